// libFuzzer target of the key decoder: any bytes, in any split and timing, decode without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "keys.h"

namespace {

using platform::keys::Decoded;
using platform::keys::KeyQueue;

void check(bool ok) {
    if (!ok) std::abort();
}

// What the pure decoder says about every suffix: a sane length and one code or a pair.
void check_decode(std::span<const uint8_t> input) {
    for (size_t start = 0; start < input.size(); ++start) {
        for (bool complete : {false, true}) {
            const Decoded d = platform::keys::decode(input.subspan(start), complete);
            if (d.kind == Decoded::Kind::NeedMore) {
                check(!complete);
                check(input.size() - start < platform::keys::MAX_SEQUENCE_BYTES);
                continue;
            }
            check(d.length >= 1 && d.length <= input.size() - start);
            if (d.kind == Decoded::Kind::Dropped) {
                check(d.count == 0);
            } else {
                check(d.count == 1 || d.count == 2);
                check((d.count == 2) == (d.codes[0] == 0)); // a 0 always comes with its scan code
            }
        }
    }
}

std::vector<uint8_t> drain(KeyQueue& q) {
    std::vector<uint8_t> codes;
    while (q.has_code()) codes.push_back(q.pop());
    return codes;
}

// Codes never end on the 0 of a pair without its second code.
void check_pairs(const std::vector<uint8_t>& codes) {
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0) {
            check(i + 1 < codes.size());
            ++i;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    check_decode(input);

    // All bytes at once, and one byte per read: the split changes nothing.
    KeyQueue whole;
    whole.feed(input, 0);
    check(whole.held_bytes() <= platform::keys::MAX_SEQUENCE_BYTES);
    whole.expire(platform::keys::ESC_TIMEOUT_NS);
    check(whole.held_bytes() == 0 && !whole.deadline_ns());
    const std::vector<uint8_t> at_once = drain(whole);
    check_pairs(at_once);

    KeyQueue split;
    std::vector<uint8_t> by_byte;
    for (size_t i = 0; i < size; ++i) {
        split.feed(input.subspan(i, 1), 0);
        check(split.held_bytes() <= platform::keys::MAX_SEQUENCE_BYTES);
        for (uint8_t c : drain(split)) by_byte.push_back(c);
    }
    split.expire(platform::keys::ESC_TIMEOUT_NS);
    for (uint8_t c : drain(split)) by_byte.push_back(c);
    check(by_byte == at_once);

    // Reads with timeouts between them, the gaps taken from the input: the codes stay well formed.
    KeyQueue timed;
    std::vector<uint8_t> codes;
    uint64_t now = 0;
    for (size_t i = 0; i < size;) {
        const size_t chunk = 1 + data[i] % 7;
        now += (data[i] >> 3) * (platform::keys::ESC_TIMEOUT_NS / 16);
        timed.expire(now);
        const size_t n = chunk < size - i ? chunk : size - i;
        timed.feed(input.subspan(i, n), now);
        i += n;
        for (uint8_t c : drain(timed)) codes.push_back(c);
    }
    timed.expire(now + platform::keys::ESC_TIMEOUT_NS);
    for (uint8_t c : drain(timed)) codes.push_back(c);
    check(timed.held_bytes() == 0);
    check_pairs(codes);
    return 0;
}
