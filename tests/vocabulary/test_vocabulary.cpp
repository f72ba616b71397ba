// SPDX-License-Identifier: GPL-2.0-or-later
// The record's words as the station writes them and the report reads them, held to the packaged
// schema that the record's users validate against.
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_check.h"
#include "vocabulary.h"

namespace {

nlohmann::json schema() {
    std::ifstream in(testing_support::record_schema_path());
    return nlohmann::json::parse(in);
}

std::vector<std::string> strings(const nlohmann::json& list) { return list.get<std::vector<std::string>>(); }

// Keeps the array's order, so the comparisons below hold the order of the words as well as the
// words themselves.
template <size_t N>
std::vector<std::string> strings(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

TEST(Vocabulary, TheWordsAreTheSchemasEnums) {
    const nlohmann::json s = schema();
    // A reference into `s`, which must stay alive as long as it is used.
    const nlohmann::json& test = s["$defs"]["test"]["properties"];

    std::vector<std::string> names, keys, judged;
    for (const vocabulary::Test& t : vocabulary::TESTS) {
        keys.emplace_back(1, t.key);
        // Several keys may share a test name, so a name equal to the last one is skipped. Only
        // neighbours collapse: A, A, B gives A, B, but A, B, A stays as it is, so entries of one
        // name must stand together in TESTS.
        if (names.empty() || names.back() != t.name) names.emplace_back(t.name);
        if (t.judged && (judged.empty() || judged.back() != t.name)) judged.emplace_back(t.name);
    }
    EXPECT_EQ(names, strings(test["test"]["enum"]));
    EXPECT_EQ(keys, strings(test["key"]["enum"]));
    // Held to the table's own judged flags, not to the schema.
    EXPECT_EQ(judged, strings(vocabulary::JUDGED_TESTS));
    EXPECT_EQ(strings(vocabulary::ENDED_BY), strings(test["ended_by"]["enum"]));
    EXPECT_EQ(strings(vocabulary::VERDICTS), strings(test["verdict"]["enum"]));
    EXPECT_EQ(strings(vocabulary::FAULT_KINDS), strings(s["$defs"]["fault"]["properties"]["kind"]["enum"]));

    const vocabulary::Test* loopback = vocabulary::test_of_key(vocabulary::LOOPBACK_KEY);
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->name, vocabulary::LOOPBACK);
    EXPECT_FALSE(loopback->judged);
    // An unknown key gives null, and so does a name in the wrong case.
    EXPECT_EQ(vocabulary::test_of_key('9'), nullptr);
    EXPECT_EQ(vocabulary::test_of_name("LOOPBACK"), nullptr);
}

TEST(Vocabulary, TheConnectorsLinesAreNamedOnceEachAsTheSchemaNamesThem) {
    const nlohmann::json s = schema();
    const std::regex chip1(s["$defs"]["line_of_chip1"]["pattern"].get<std::string>());
    const std::regex chip2(s["$defs"]["line_of_chip2"]["pattern"].get<std::string>());
    std::set<std::string> seen;
    for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i) {
        const std::string name(vocabulary::line_name(i).view());
        // The whole name must match; indices below LINES_PER_CHIP belong to the first chip's
        // pattern, the rest to the second's.
        EXPECT_TRUE(std::regex_match(name, i < vocabulary::LINES_PER_CHIP ? chip1 : chip2)) << name;
        EXPECT_EQ(vocabulary::line_index(name), i) << name;
        seen.insert(name);
    }
    // The set drops repeats, so its size reaches the full count only if no two indices share a
    // name.
    EXPECT_EQ(seen.size(), size_t{vocabulary::CONNECTOR_LINES});
    EXPECT_EQ(std::string(vocabulary::line_name(12).view()), "PB1.4");
    // One slip each: port letter, chip number, bit past 7, lower case, missing bit, extra digit,
    // nothing at all.
    for (const char* bad : {"PD1.0", "PA3.0", "PA1.8", "pa1.0", "PA1.", "PA1.00", ""}) {
        EXPECT_EQ(vocabulary::line_index(bad), -1) << bad;
    }
}

} // namespace
