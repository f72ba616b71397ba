// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target of the key decoder: any bytes, in any split and arrival times, decode without a crash;
// and of the take-over's answer reader, which the same bytes reach first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "keys.h"
#include "terminal_answers.h"

namespace {

using host::keys::Decoded;
using host::keys::ESC_TIMEOUT_NS;
using host::keys::KeyQueue;
using host::keys::MAX_SEQUENCE_BYTES;

void check(bool ok) {
    if (!ok) std::abort();
}

// What the pure decoder says about every suffix: a sane length and one code or a pair.
void check_decode(std::span<const uint8_t> input) {
    for (size_t start = 0; start < input.size(); ++start) {
        for (bool complete : {false, true}) {
            const Decoded d = host::keys::decode(input.subspan(start), complete);
            if (d.kind == Decoded::Kind::NeedMore) {
                check(!complete);
                check(input.size() - start < MAX_SEQUENCE_BYTES);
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

// The input read as bytes arriving over time: a header byte before each chunk gives its length
// (low 3 bits, plus 1), whether the program looks at the queue when the chunk has come (bit 3),
// and the gap since the chunk before (high 4 bits, in eighths of the ESC timeout, so up to about
// two timeouts).
struct Chunk {
    std::span<const uint8_t> bytes;
    uint64_t arrival_ns;
    bool looked_at;
};

std::vector<Chunk> chunks_of(std::span<const uint8_t> input) {
    std::vector<Chunk> chunks;
    uint64_t now = 0;
    for (size_t i = 0; i < input.size();) {
        const uint8_t header = input[i++];
        const size_t length = std::min<size_t>(1 + (header & 7), input.size() - i);
        now += (header >> 4) * (ESC_TIMEOUT_NS / 8);
        chunks.push_back({input.subspan(i, length), now, (header & 8) != 0});
        i += length;
    }
    return chunks;
}

// The codes of bytes fed at their arrival times; `look` says when the queue is looked at
// besides the end.
std::vector<uint8_t> timed(const std::vector<Chunk>& chunks, bool look_at_every_chunk) {
    KeyQueue q;
    std::vector<uint8_t> codes;
    uint64_t last = 0;
    for (const Chunk& c : chunks) {
        q.feed(c.bytes, c.arrival_ns);
        check(q.held_bytes() <= MAX_SEQUENCE_BYTES);
        if (look_at_every_chunk || c.looked_at) {
            q.expire(c.arrival_ns);
            for (uint8_t code : drain(q)) codes.push_back(code);
        }
        last = c.arrival_ns;
    }
    q.expire(last + ESC_TIMEOUT_NS);
    check(q.held_bytes() == 0 && !q.deadline_ns());
    for (uint8_t code : drain(q)) codes.push_back(code);
    return codes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    check_decode(input);

    // All bytes at once, and one byte per read at the same time: the split changes nothing.
    KeyQueue whole;
    whole.feed(input, 0);
    check(whole.held_bytes() <= MAX_SEQUENCE_BYTES);
    whole.expire(ESC_TIMEOUT_NS);
    check(whole.held_bytes() == 0 && !whole.deadline_ns());
    const std::vector<uint8_t> at_once = drain(whole);
    check_pairs(at_once);

    KeyQueue split;
    std::vector<uint8_t> by_byte;
    for (size_t i = 0; i < size; ++i) {
        split.feed(input.subspan(i, 1), 0);
        check(split.held_bytes() <= MAX_SEQUENCE_BYTES);
        for (uint8_t c : drain(split)) by_byte.push_back(c);
    }
    split.expire(ESC_TIMEOUT_NS);
    for (uint8_t c : drain(split)) by_byte.push_back(c);
    check(by_byte == at_once);

    // Bytes over time: what they give depends on when they arrived, never on when the program
    // looked.
    const std::vector<Chunk> chunks = chunks_of(input);
    const std::vector<uint8_t> looked_often = timed(chunks, true);
    check_pairs(looked_often);
    check(timed(chunks, false) == looked_often);

    // The answer reader: what it leaves for more bytes is an unfinished sequence at the end, and
    // every byte it does not take as an answer goes on as a key, in order.
    host::answers::Answers answers;
    std::vector<uint8_t> keys;
    const size_t used = host::answers::take(input, false, answers, keys);
    check(used <= size && keys.size() <= used);
    check(used == size || input[used] == 0x1B);
    std::vector<uint8_t> all_keys;
    check(host::answers::take(input, true, answers, all_keys) == size);
    check(all_keys.size() <= size);
    const host::answers::KeyModes modes = host::answers::key_modes(answers);
    check(modes.on.size() <= 96 && modes.back.size() <= 96);
    return 0;
}
