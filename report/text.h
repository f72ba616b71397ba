// SPDX-License-Identifier: GPL-2.0-or-later
// Text made safe for where the report writes it: JSON strings and HTML (a terminal's is
// text::printable); times and days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);
// `text` for an HTML text node or attribute value; bytes that are not UTF-8 become U+FFFD.
std::string html_escape(std::string_view text);

// Milliseconds since 1970-01-01T00:00:00Z of an RFC 3339 time ("2026-12-24T06:37:10.123Z",
// "2026-12-24T07:37:10+01:00"), or nothing if `text` is not one.
std::optional<int64_t> parse_time(std::string_view text);
// A day as YYYY-MM-DD: its first millisecond.
std::optional<int64_t> parse_day(std::string_view text);
// Days since 1970-01-01 of a time in milliseconds (floor).
int32_t day_of(int64_t ms);
// 2026-12-24 of a day number; 2026-12-24T06:37:10.123Z of a time.
std::string day_text(int32_t day);
std::string time_text(int64_t ms);

// A fraction with four decimals ("0.9650"); "-" for none.
std::string fraction_text(std::optional<double> value);

} // namespace report
