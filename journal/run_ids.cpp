// SPDX-License-Identifier: GPL-2.0-or-later
// A new run's id from the clock and the kernel's random source.
#include "run_ids.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace journal {
namespace {

// Fills `out` with random bytes; getrandom(2) first, /dev/urandom where it is missing. Should
// both fail (no /dev in a bare chroot), the clock's nanoseconds and the process id stand in, so
// that a run still gets an id, if not an unguessable one.
void random_bytes(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == size) return;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (got < size) {
            const ssize_t n = ::read(fd, out + got, size - got);
            if (n > 0) got += static_cast<size_t>(n);
            else if (!(n < 0 && errno == EINTR)) break;
        }
        ::close(fd);
    }
    if (got == size) return;
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(::getpid()) << 40);
    for (size_t i = got; i < size; ++i) {
        mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        out[i] = static_cast<uint8_t>(mix >> 56);
    }
}

} // namespace

vocabulary::Uuid new_run_id() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    uint8_t bits[10];
    random_bytes(bits, sizeof bits);
    const uint16_t rand_a = static_cast<uint16_t>(bits[0] << 8 | bits[1]);
    uint64_t rand_b = 0;
    for (size_t i = 2; i < sizeof bits; ++i) rand_b = rand_b << 8 | bits[i];
    return vocabulary::uuid_v7(static_cast<uint64_t>(ms), rand_a, rand_b);
}

} // namespace journal
