// SPDX-License-Identifier: GPL-2.0-or-later
// vocabulary/run_id.h: SHA-1 against the standard's test vectors, the name-based and time-ordered
// UUIDs against RFC 9562's examples, the text form both ways.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_id.h"

namespace vocabulary {
namespace {

std::string hex(const Sha1::Digest& d) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) out += {HEX[b >> 4], HEX[b & 15]};
    return out;
}

TEST(RunIdSha1, TheStandardsTestVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // The lengths around the padding's edge: 55 bytes fit one block, 56 need two.
        {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(sha1(c.input)), c.digest) << c.input.size() << " bytes";
    // Fed in pieces of any size, the same digest.
    const std::string text(1000, 'q');
    for (size_t piece : {1u, 7u, 63u, 64u, 65u, 999u}) {
        Sha1 h;
        for (size_t at = 0; at < text.size(); at += piece) h.update(std::string_view(text).substr(at, piece));
        EXPECT_EQ(h.final(), sha1(text)) << "pieces of " << piece;
    }
}

TEST(RunIdUuid, TheTextFormBothWays) {
    const char* canonical = "017f22e2-79b0-7cc3-98c4-dc0c0c07398f";
    const std::optional<Uuid> id = parse_uuid(canonical);
    ASSERT_TRUE(id);
    EXPECT_EQ(format_uuid(*id), canonical);
    EXPECT_EQ(parse_uuid("017F22E2-79B0-7CC3-98C4-DC0C0C07398F"), id) << "upper case reads the same";
    for (const char* bad : {"", "017f22e2-79b0-7cc3-98c4-dc0c0c07398", "017f22e2-79b0-7cc3-98c4-dc0c0c07398f0",
                            "017f22e279b07cc398c4dc0c0c07398f", "{017f22e2-79b0-7cc3-98c4-dc0c0c07398f}",
                            "017f22e2-79b0-7cc3-98c4_dc0c0c07398f", "017f22e-279b0-7cc3-98c4-dc0c0c07398f",
                            "017f22e2-79b0-7cc3-98c4-dc0c0c07398g", "urn:uuid:017f22e2-79b0-7cc3-98c4-dc0c07"}) {
        EXPECT_FALSE(parse_uuid(bad)) << bad;
    }
}

TEST(RunIdUuid, NameBasedIdsAreRfc9562s) {
    // RFC 9562's example: www.example.com in the DNS namespace.
    const Uuid dns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const Uuid id = uuid_v5(dns, "www.example.com");
    EXPECT_EQ(format_uuid(id), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
    EXPECT_EQ(id.version(), 5);
    EXPECT_TRUE(id.rfc_variant());
    // A record line's derived id: the namespace the manual page gives, the bytes without the
    // newline; computed independently (Python's uuid.uuid5) for this line.
    EXPECT_EQ(format_uuid(RUN_ID_NAMESPACE), "39656451-33f5-4bd9-a06e-8d0c0254e226");
    const std::string line = R"({"event":"card_missing","time":"2026-12-24T07:00:50.622Z","host":"qc-1"})";
    EXPECT_EQ(format_uuid(derived_run_id(line)), "bed0ed59-1427-51ba-9941-24df2b504773");
    EXPECT_NE(derived_run_id(line), derived_run_id(line + " ")) << "every byte counts";
}

TEST(RunIdUuid, TimeOrderedIdsLayOutTimeVersionVariantAndRandomBits) {
    // RFC 9562's example: 2022-02-22T19:22:22Z, the random bits CC3 and 18C4DC0C0C07398F.
    const Uuid id = uuid_v7(0x017F22E279B0, 0xCC3, 0x18C4DC0C0C07398F);
    EXPECT_EQ(format_uuid(id), "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
    EXPECT_EQ(id.version(), 7);
    EXPECT_TRUE(id.rfc_variant());
    EXPECT_EQ(uuid_v7_ms(id), 0x017F22E279B0u);
    // Bits above the 12 and the 62 are not used: the version and the variant stay.
    const Uuid ones = uuid_v7(0, 0xFFFF, ~uint64_t{0});
    EXPECT_EQ(format_uuid(ones), "00000000-0000-7fff-bfff-ffffffffffff");
    // Later milliseconds sort after earlier ones whatever the random bits, as text and as bytes.
    const Uuid early = uuid_v7(1798095650622, 0xFFF, ~uint64_t{0});
    const Uuid late = uuid_v7(1798095650623, 0, 0);
    EXPECT_LT(early, late);
    EXPECT_LT(format_uuid(early), format_uuid(late));
    EXPECT_EQ(uuid_v7_ms(uuid_v7(uint64_t{1} << 47, 0, 0)), uint64_t{1} << 47) << "the 48th bit kept";
}

} // namespace
} // namespace vocabulary
