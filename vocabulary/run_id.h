// SPDX-License-Identifier: GPL-2.0-or-later
// A run's id: a UUID, in its text form, as a record line's "run_id" carries it. A line written from
// now on gets a version 7 (time-ordered) id; a line without one (vantrok 1.2.0, 1.3.0) gets a
// version 5 (name-based) id derived from its bytes, which anyone can compute again:
//
//     SHA-1 over RUN_ID_NAMESPACE's 16 bytes and then the line's bytes without its newline, the
//     first 16 bytes of the digest with the version (5) and the variant (10) set.
//
// That is RFC 9562's name-based UUID, as PostgreSQL's uuid_generate_v5(namespace, line) and
// Python's uuid.uuid5(namespace, line) make it. Standard C++ only, and header only, so that the
// station, the shipper and the report share it without a library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vocabulary {

struct Uuid {
    std::array<uint8_t, 16> bytes{};
    int version() const { return bytes[6] >> 4; }
    // RFC 9562's variant: the two bits 10 at the top of byte 8.
    bool rfc_variant() const { return (bytes[8] & 0xC0) == 0x80; }
    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// The text form: 36 characters, 8-4-4-4-12 lower-case hexadecimal digits.
inline std::string format_uuid(const Uuid& id) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[id.bytes[i] >> 4];
        out += HEX[id.bytes[i] & 0x0F];
    }
    return out;
}

// The text form back, hex digits of either case; nothing for any other text (braces, a "urn:uuid:"
// prefix, missing or misplaced hyphens, a character too many or too few).
inline std::optional<Uuid> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Uuid id;
    size_t at = 0;
    for (size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at++] != '-') return std::nullopt;
        }
        const int high = digit(text[at]), low = digit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[i] = static_cast<uint8_t>(high << 4 | low);
        at += 2;
    }
    return id;
}

// SHA-1 (FIPS 180-4), fed in pieces.
class Sha1 {
public:
    using Digest = std::array<uint8_t, 20>;

    Sha1& update(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        length_ += size;
        while (size > 0) {
            const size_t take = std::min(size, block_.size() - held_);
            std::memcpy(block_.data() + held_, p, take);
            held_ += take, p += take, size -= take;
            if (held_ == block_.size()) {
                compress();
                held_ = 0;
            }
        }
        return *this;
    }
    Sha1& update(std::string_view text) { return update(text.data(), text.size()); }

    // The digest of everything fed; the object is spent.
    Digest final() {
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80;
        update(&one, 1);
        const uint8_t zero = 0;
        while (held_ != 56) update(&zero, 1);
        std::array<uint8_t, 8> size{};
        for (size_t i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        update(size.data(), size.size());
        Digest out{};
        for (size_t i = 0; i < 5; ++i) {
            for (size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(h_[i] >> (24 - 8 * k));
        }
        return out;
    }

private:
    static uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

    void compress() {
        std::array<uint32_t, 80> w{};
        for (size_t i = 0; i < 16; ++i) {
            w[i] = uint32_t{block_[4 * i]} << 24 | uint32_t{block_[4 * i + 1]} << 16 |
                   uint32_t{block_[4 * i + 2]} << 8 | block_[4 * i + 3];
        }
        for (size_t i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
        for (size_t i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
    }

    std::array<uint32_t, 5> h_ = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::array<uint8_t, 64> block_{};
    size_t held_ = 0;
    uint64_t length_ = 0;
};

inline Sha1::Digest sha1(std::string_view data) { return Sha1().update(data).final(); }

// The name-based UUID (version 5) of `name` in `space`.
inline Uuid uuid_v5(const Uuid& space, std::string_view name) {
    const Sha1::Digest digest = Sha1().update(space.bytes.data(), space.bytes.size()).update(name).final();
    Uuid id;
    std::memcpy(id.bytes.data(), digest.data(), id.bytes.size());
    id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x50);
    id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

// The time-ordered UUID (version 7): the Unix time in milliseconds in the first 48 bits, then the
// version, 12 bits of `rand_a`, the variant and 62 bits of `rand_b` (the caller's random source;
// the bits above those are not used). Ids of later milliseconds sort after earlier ones, as text
// and as bytes.
inline Uuid uuid_v7(uint64_t unix_ms, uint16_t rand_a, uint64_t rand_b) {
    Uuid id;
    for (size_t i = 0; i < 6; ++i) id.bytes[i] = static_cast<uint8_t>(unix_ms >> (40 - 8 * i));
    id.bytes[6] = static_cast<uint8_t>(0x70 | ((rand_a >> 8) & 0x0F));
    id.bytes[7] = static_cast<uint8_t>(rand_a);
    for (size_t i = 8; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(rand_b >> (56 - 8 * (i - 8)));
    id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}
// The 48 bits of milliseconds a version 7 id carries.
inline uint64_t uuid_v7_ms(const Uuid& id) {
    uint64_t ms = 0;
    for (size_t i = 0; i < 6; ++i) ms = ms << 8 | id.bytes[i];
    return ms;
}

// The namespace of the ids derived from record lines: fixed for good, so that an id derived once
// is the same everywhere and for ever.
inline constexpr Uuid RUN_ID_NAMESPACE = {
    {0x39, 0x65, 0x64, 0x51, 0x33, 0xf5, 0x4b, 0xd9, 0xa0, 0x6e, 0x8d, 0x0c, 0x02, 0x54, 0xe2, 0x26}};

// The id of a record line that carries none: `line` is its bytes without the newline.
inline Uuid derived_run_id(std::string_view line) { return uuid_v5(RUN_ID_NAMESPACE, line); }

} // namespace vocabulary
