// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal bytes to PC key codes: a pure decoder of the control-sequence grammar, and a queue that
// decides on arrival times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace host::keys {

// How long a lone ESC waits for the rest of a sequence before it counts as the ESC key, counted
// from the arrival of the last byte, so a sequence split over a slow link is still put together.
constexpr uint64_t ESC_TIMEOUT_NS = 40'000'000; // 40 ms
// The longest ESC timeout the environment may ask for, in milliseconds: beyond it ESC would feel
// dead to the operator, and no link is that slow.
constexpr uint64_t MAX_ESC_DELAY_MS = 10'000;

// The ESC timeout in nanoseconds that ESCDELAY asks for (milliseconds as plain decimal digits,
// 0 to MAX_ESC_DELAY_MS, as ncurses reads it); the default when `escdelay` is null, malformed or
// out of range.
uint64_t esc_timeout_ns(const char* escdelay);

// The code of a character outside ASCII that code page 437 does not have.
constexpr uint8_t NOT_IN_CODE_PAGE = '?';

// The code page 437 code of a Unicode character outside ASCII (0x80..0xFF), or NOT_IN_CODE_PAGE.
uint8_t code_page_437(uint32_t code_point);

// The longest sequence held while waiting for its end; anything longer is not a key and is dropped.
constexpr size_t MAX_SEQUENCE_BYTES = 32;

// What the bytes at the front of the input are.
struct Decoded {
    enum class Kind {
        Key,      // a key: `count` codes (1, or 0 and a scan code), `length` bytes used
        Dropped,  // a complete sequence that names no key (or a paste marker): `length` bytes used
        NeedMore, // the start of a sequence; wait for more bytes (or the timeout)
    };
    Kind kind = Kind::NeedMore;
    // Dropped a control sequence longer than MAX_SEQUENCE_BYTES whose end has not come yet: the
    // bytes up to its end are not keys either.
    bool unfinished = false;
    // Dropped a key that the PC gives no code for with its modifier (rxvt's Alt with a keypad
    // character): an Alt prefix before it is part of it, not the ESC key.
    bool no_code = false;
    size_t length = 0;
    std::array<uint8_t, 2> codes{};
    size_t count = 0;
    // A key that types a character outside ASCII: the character, whatever its code page 437 code
    // (NOT_IN_CODE_PAGE for most); 0 for every other key.
    uint32_t character = 0;
};

// Decodes the first key of `input` (not empty). With `complete` set no more bytes will come (the
// ESC timeout ran out), so a prefix is decided now: ESC alone is the ESC key, and so on.
Decoded decode(std::span<const uint8_t> input, bool complete = false);

// The decoder with its memory: bytes in as they arrive, PC key codes out, decided on the times
// the bytes arrived rather than on when they are looked at. Bytes that arrived further apart than
// the ESC timeout never make one key.
class KeyQueue {
public:
    explicit KeyQueue(uint64_t esc_timeout_ns = ESC_TIMEOUT_NS) : timeout_ns_(esc_timeout_ns) {}

    // Bytes that arrived together at `arrival_ns`, no earlier than the bytes fed before them.
    void feed(std::span<const uint8_t> bytes, uint64_t arrival_ns);
    // Decides a held sequence whose timeout has run out by `now_ns`.
    void expire(uint64_t now_ns);
    // When a held sequence times out, if one is held.
    std::optional<uint64_t> deadline_ns() const;

    bool has_code() const { return !codes_.empty(); }
    // The next code; has_code() must be true.
    uint8_t pop();
    // The code pop() would give next; has_code() must be true.
    uint8_t front() const { return codes_.front(); }
    // The character outside ASCII that the code pop() gave last was typed as (Decoded::character),
    // or 0: a line editor takes it as typed, while the program gets the code.
    uint32_t popped_character() const { return popped_character_; }
    // Forgets every code and every byte held.
    void clear();
    size_t held_bytes() const { return held_.size(); }
    size_t queued_codes() const { return codes_.size(); }

private:
    void decode_held(bool complete);

    uint64_t timeout_ns_;
    std::vector<uint8_t> held_;
    bool skipping_ = false; // inside an over-long sequence, until its final byte
    uint64_t last_byte_ns_ = 0;
    std::deque<uint8_t> codes_;
    std::deque<uint32_t> characters_; // beside codes_: each code's Decoded::character
    uint32_t popped_character_ = 0;
};

} // namespace host::keys
