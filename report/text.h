// SPDX-License-Identifier: GPL-2.0-or-later
// Text made safe for where the report writes it: JSON strings, HTML and XML, CSV fields (a
// terminal's is text::printable); times, and days in the time zone the report counts in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);
// `text` for an HTML or XML text node or attribute value; bytes that are not UTF-8 become U+FFFD,
// control characters too (XML 1.0 has no way to write them).
std::string html_escape(std::string_view text);
// `text` as one field of RFC 4180 CSV: quoted when it holds a comma, a quote or a line end; a
// value a spreadsheet would run as a formula (a leading = + - @, tab or carriage return) gets a
// leading ' so that it stays text. Bytes that are not UTF-8 become U+FFFD.
std::string csv_field(std::string_view text);
// `text` cut to at most `columns` display columns (text::display_width), whole characters only,
// with an ellipsis where it was cut.
std::string cut_to_width(std::string_view text, size_t columns);

// The instants a record may hold, so that each is written back as RFC 3339 with a four-digit
// year: 0000-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z.
inline constexpr int64_t FIRST_INSTANT = -62167219200000;
inline constexpr int64_t LAST_INSTANT = 253402300799999;

// Milliseconds since 1970-01-01T00:00:00Z of an RFC 3339 time ("2026-12-24T06:37:10.123Z",
// "2026-12-24T07:37:10+01:00"), or nothing if `text` is not one or its instant falls outside
// FIRST_INSTANT..LAST_INSTANT.
std::optional<int64_t> parse_time(std::string_view text);
// A day as YYYY-MM-DD: its number (days since 1970-01-01).
std::optional<int32_t> parse_day(std::string_view text);
// Days since 1970-01-01 of a time in milliseconds (floor), in UTC.
int32_t day_of(int64_t ms);
// 2026-12-24 of a day number; 2026-12-24T06:37:10.123Z of a time.
std::string day_text(int32_t day);
std::string time_text(int64_t ms);

// The time zone: the C library's, from TZ. use_zone(ZONE) sets TZ for the process (--tz,
// --utc's "UTC0"); use_zone(nullptr) keeps the TZ the process was given. Either way the zone is
// checked first, since the C library takes a zone it cannot find for UTC without a word: a zone
// file under TZDIR or /usr/share/zoneinfo, or a POSIX TZ string ("<+08>-8", "CET-1CEST").
// False, with why, for a zone that is neither. `shown` is the zone's name for the page.
bool use_zone(const char* zone, const std::string& shown, std::string& why);
// The zone's name as the page and the summary give it ("Asia/Shanghai", "UTC").
const std::string& zone_name();
// The day (days since 1970-01-01 of the local calendar) in which `ms` falls in the zone.
int32_t local_day(int64_t ms);
// The first millisecond of local day `day` in the zone (the first that exists, where the day
// begins in a clock change).
int64_t local_day_start(int32_t day);
// A time as the page shows it: 2026-12-24 08:37 in the zone.
std::string local_minute_text(int64_t ms);

// A fraction with four decimals ("0.9650"); "-" for none.
std::string fraction_text(std::optional<double> value);

} // namespace report
