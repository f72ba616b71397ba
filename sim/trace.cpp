// Trace lines in their fixed formats, one unbuffered write each.
#include "trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "backend.h"

namespace sim {

namespace {
constexpr mode_t TRACE_FILE_MODE = 0644;
constexpr size_t MAX_LINE_BYTES = 128; // the int1a line, the longest, is 94
} // namespace

std::optional<Trace> Trace::open(const std::string& path, std::string& error) {
    // O_TRUNC drops whatever an earlier run left at this path, and O_CLOEXEC keeps the descriptor
    // out of any program this process execs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, TRACE_FILE_MODE);
    if (fd < 0) {
        // Copied first, because building the message allocates and may change errno.
        const int saved = errno;
        error = "trace=" + path + ": cannot open the trace file for writing: " + std::strerror(saved);
        return std::nullopt;
    }
    return Trace(fd, path);
}

// The source is left at -1, so its destructor closes nothing and its line() returns at once.
Trace::Trace(Trace&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Trace& Trace::operator=(Trace&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

Trace::~Trace() {
    if (fd_ >= 0) ::close(fd_);
}

void Trace::line(const char* format, ...) {
    if (fd_ < 0) return;
    char buf[MAX_LINE_BYTES];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n);
    buf[len++] = '\n';
    const char* p = buf;
    // write() may take only part of the line: if it takes 4 of the 11 bytes of "in E000 FF\n", p
    // moves on by 4 and the next pass sends the other 7.
    while (len > 0) {
        const ssize_t w = ::write(fd_, p, len);
        // A signal arrived before any byte was written, so the same bytes are tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A trace with a hole in it would pass for a complete record: end the run instead.
            const int saved = errno;
            const std::string reason = w < 0 ? std::strerror(saved) : "nothing written";
            ::close(fd_);
            // Set before fail(), so that the destructor, should it still run, does not close the
            // descriptor twice.
            fd_ = -1;
            platform::fail(platform::EXIT_PLATFORM_ERROR, "trace file " + path_ + ": write failed: " + reason);
        }
        p += w;
        len -= static_cast<size_t>(w);
    }
}

void Trace::in(uint16_t port, uint8_t value) { line("in %04X %02X", port, value); }

void Trace::out(uint16_t port, uint8_t value) { line("out %04X %02X", port, value); }

void Trace::int1a(const REGS& b, const REGS& a) {
    // Any nonzero carry flag prints as 1; si and di are shown only as passed in.
    line("int1a ax=%04X bx=%04X cx=%04X dx=%04X si=%04X di=%04X -> ax=%04X bx=%04X cx=%04X dx=%04X cf=%u",
         b.x.ax, b.x.bx, b.x.cx, b.x.dx, b.x.si, b.x.di, a.x.ax, a.x.bx, a.x.cx, a.x.dx,
         static_cast<unsigned>(a.x.cflag ? 1 : 0));
}

void Trace::delay(uint16_t ms) { line("delay %u", static_cast<unsigned>(ms)); }

// The mask keeps the field at two digits: a code of -1 prints as FF, not FFFFFFFF.
void Trace::getch(int code) { line("getch %02X", static_cast<unsigned>(code & 0xFF)); }

} // namespace sim
