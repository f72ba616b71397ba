// SPDX-License-Identifier: GPL-2.0-or-later
// Escaping for JSON, HTML and the terminal; RFC 3339 times to milliseconds and back.
#include "text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "utf8.h"

namespace report {
namespace {

// The length of the UTF-8 character that starts `text` at `i`, or 0 if it is not a whole one.
size_t utf8_length(std::string_view text, size_t i) {
    // Only a result of Kind::Char counts as whole. The callers use 0 to mean "replace this byte
    // and step one", so a length has to be above 0 or their loops would stand still.
    const ::text::Utf8Char u = ::text::utf8_char(text.substr(i));
    return u.kind == ::text::Utf8Char::Kind::Char ? u.length : 0;
}

// U+FFFD as its three UTF-8 bytes. One is written for each byte that starts no whole character, so
// two stray bytes in a row give two of them.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Reads exactly `count` ASCII digits, with no sign or space. False past the end of the text, so
// callers need not check the length first; `value` may hold a part of the number after a failure.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    // Division in C++ rounds toward zero; taking 399 off a negative year makes it round down. Year
    // -1 gives era -1 and yoe 399, so yoe stays in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before the n-th month after March: 0 for March, 31
    // for April, 61 for May, 306 for January.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years are 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For that date era is 4, yoe 369 and doy 306, so doe is 135080 and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, by the same eras and March years; day 0 gives 1970-01-01.
void civil_from_days(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the last day of an
    // era alone: for doe 146096 it gives 145999 / 365 = 399, where 146000 / 365 would give a year
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year that days_from_civil took them from.
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool valid_date(int y, int m, int d) {
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it is used as an index. February passes with 29 here and is
    // settled below.
    if (m < 1 || m > 12 || d < 1 || d > DAYS[m - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
}

} // namespace

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        // A run of printable ASCII but the two escaped, as it is.
        size_t plain = i;
        // Bytes from 0x80 up end the run whether char is signed or not: signed they are below
        // 0x20, unsigned they are above 0x7F.
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
               text[plain] != '\\')
            ++plain;
        out.append(text.substr(i, plain - i));
        // Moves `i` to the end of the run; the text may end there, and text[i] must not be read
        // then.
        if ((i = plain) == text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

// Both kinds of quote are escaped too, so the result can stand in a quoted attribute as well as in
// text.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters, tab and newline among them, are replaced rather than kept.
            if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) out += REPLACEMENT;
            else out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string csv_field(std::string_view text) {
    std::string value;
    value.reserve(text.size() + 2);
    // A spreadsheet may take a field that starts with one of these as a formula; the apostrophe
    // makes it text. A value of -5 is written as '-5.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) value += '\'';
    bool quoted = false;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            value += REPLACEMENT;
            ++i;
            continue;
        }
        const char c = text[i];
        if (c == '"' || c == ',' || c == '\n' || c == '\r') quoted = true;
        // A quote inside a field is doubled, and the field is then put in quotes: a"b becomes
        // "a""b". A field without quotes, commas or line ends stays bare.
        if (c == '"') value += '"';
        value.append(text.substr(i, n));
        i += n;
    }
    return quoted ? "\"" + value + "\"" : value;
}

// Text that fits is returned as it is. Otherwise whole characters are kept while one column is
// left for the ellipsis: abcdef cut to 4 columns gives abc and the ellipsis.
std::string cut_to_width(std::string_view text, size_t columns) {
    if (::text::display_width(text) <= columns) return std::string(text);
    std::string out;
    size_t used = 0;
    for (size_t i = 0; i < text.size();) {
        const ::text::Utf8Char u = ::text::utf8_char(text.substr(i));
        // A byte that is not part of a whole character is measured and copied alone, so the loop
        // still moves on.
        const size_t n = u.kind == ::text::Utf8Char::Kind::Char ? u.length : 1;
        const size_t w = ::text::display_width(text.substr(i, n));
        if (used + w + 1 > columns) break; // room for the ellipsis
        out.append(text.substr(i, n));
        used += w;
        i += n;
    }
    return out + "\u2026";
}

std::optional<int32_t> parse_day(std::string_view text) {
    int y = 0, m = 0, d = 0;
    // The length is tested first, which keeps the fixed positions read after it within the text.
    if (text.size() != 10 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, m) || text[7] != '-' ||
        !digits(text, 8, 2, d) || !valid_date(y, m, d)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

std::optional<int64_t> parse_time(std::string_view text) {
    // The shortest time has 20 characters, as 1970-01-01T00:00:00Z, so positions 0 to 19 can be
    // read below without a check.
    if (text.size() < 20) return std::nullopt;
    // Lines come day by day: the date of the time before, as its day, when it is the same.
    thread_local char last_date[10] = {'1', '9', '7', '0', '-', '0', '1', '-', '0', '1'};
    // Day 0 belongs to the date last_date starts with. The two change together, and only for a
    // date that parsed, so a bad date never becomes the remembered one.
    thread_local int32_t last_day = 0;
    std::optional<int32_t> day = last_day;
    if (std::memcmp(text.data(), last_date, sizeof last_date) != 0) {
        day = parse_day(text.substr(0, 10));
        if (day) std::memcpy(last_date, text.data(), sizeof last_date), last_day = *day;
    }
    int hh = 0, mm = 0, ss = 0;
    // A space or a small t may stand for the T. Second 60 is let through for leap seconds, and the
    // sum below makes it the first second of the next minute.
    if (!day || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hh) ||
        text[13] != ':' || !digits(text, 14, 2, mm) || text[16] != ':' || !digits(text, 17, 2, ss) || hh > 23 ||
        mm > 59 || ss > 60) {
        return std::nullopt;
    }
    size_t i = 19;
    int64_t ms = 0;
    if (text[i] == '.') {
        ++i;
        const size_t first = i;
        int64_t scale = 100;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // `scale` goes 100, 10, 1 and then stays 0, so digits after the third are read but add
            // nothing: .5 is 500 ms and .1239 is 123 ms.
            ms += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first) return std::nullopt;
    }
    int64_t offset_minutes = 0;
    if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        int oh = 0, om = 0;
        if (!digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' || !digits(text, i + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Minutes ahead of UTC, taken off below: 12:00+02:00 is 10:00 UTC.
        offset_minutes = (oh * 60 + om) * (text[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the whole time unreadable.
    if (i != text.size()) return std::nullopt;
    // 1970-01-02T01:00:00.250+01:00 is 86400000 + (3600 - 3600) * 1000 + 250 = 86400250.
    const int64_t instant =
        int64_t{*day} * 86400000 + ((hh * 60 + mm) * 60 + ss - offset_minutes * 60) * int64_t{1000} + ms;
    // Tested after the offset is applied, since the offset can carry a time near either end over
    // it.
    if (instant < FIRST_INSTANT || instant > LAST_INSTANT) return std::nullopt;
    return instant;
}

int32_t day_of(int64_t ms) {
    int64_t day = ms / 86400000;
    // Rounds down for times before 1970: -1 ms is day -1, while -86400000, with no remainder, is
    // day -1 already.
    if (ms % 86400000 < 0) --day;
    return static_cast<int32_t>(day);
}

namespace {

// `value`'s last `count` digits at `at`.
void put_digits(char* at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

} // namespace

std::string day_text(int32_t day) {
    int y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(day, y, m, d);
    char text[32];
    // put_digits would cut a longer year to its last four digits and cannot write a sign.
    if (y < 0 || y > 9999) {
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, m, d);
        return text;
    }
    put_digits(text, static_cast<unsigned>(y), 4);
    text[4] = '-';
    put_digits(text + 5, m, 2);
    text[7] = '-';
    put_digits(text + 8, d, 2);
    return std::string(text, 10);
}

std::string time_text(int64_t ms) {
    const int32_t day = day_of(ms);
    // Never negative, because day_of rounds down: -1 ms is day -1 with 86399999 ms in it, or
    // 23:59:59.999.
    const unsigned in_day = static_cast<unsigned>(ms - int64_t{day} * 86400000);
    std::string text = day_text(day);
    // The zeros are places for digits, and no NUL ends the array, so it is appended by its size.
    char clock[14] = {'T', 0, 0, ':', 0, 0, ':', 0, 0, '.', 0, 0, 0, 'Z'};
    put_digits(clock + 1, in_day / 3600000, 2);
    put_digits(clock + 4, in_day / 60000 % 60, 2);
    put_digits(clock + 7, in_day / 1000 % 60, 2);
    put_digits(clock + 10, in_day % 1000, 3);
    return text.append(clock, sizeof clock);
}

namespace {

// Has no lock, and zone_name() hands out a reference to it: use_zone must not run while another
// thread reads the name.
std::string current_zone = "UTC";
// Changed with the zone, so that each thread's cache of offsets knows it is stale.
std::atomic<uint32_t> zone_generation{1};

bool zone_file(const std::string& path) {
    struct stat st {};
    // A directory of zones, such as Europe, exists too but is no zone; only a regular file goes on
    // to have its first four bytes checked.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

// A zone the C library will take as it is meant: a zone file, or a POSIX TZ string.
bool known_zone(std::string zone) {
    if (zone.empty()) return true; // the C library's UTC
    if (zone[0] == ':') zone.erase(0, 1);
    if (zone.empty()) return false;
    if (zone[0] == '/') return zone_file(zone);
    // A name with .. in it is not looked up under the zone directory; it goes on to the pattern,
    // which cannot match it.
    if (zone.find("..") == std::string::npos) {
        const char* dir = std::getenv("TZDIR");
        if (zone_file(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zone)) return true;
    }
    // std offset [dst [offset] [,start[/time],end[/time]]], as tzset(3) reads it.
    static const std::regex POSIX(
        R"(^(<[A-Za-z0-9+-]{3,}>|[A-Za-z]{3,})[+-]?[0-9]{1,2}(:[0-9]{2}){0,2})"
        R"(((<[A-Za-z0-9+-]{3,}>|[A-Za-z]{3,})([+-]?[0-9]{1,2}(:[0-9]{2}){0,2})?)"
        R"(((,(M[0-9]{1,2}\.[0-9]\.[0-9]|J?[0-9]{1,3})(/[+-]?[0-9]{1,3}(:[0-9]{2}){0,2})?){2})?)?$)");
    // CET-1CEST,M3.5.0,M10.5.0/3 matches. The pattern checks the form alone, not whether the
    // numbers are in range.
    return std::regex_match(zone, POSIX);
}

// The machine's own zone when TZ is not set: the name /etc/localtime links to.
std::string machine_zone() {
    char target[4096];
    // readlink writes no NUL, so the length it returns is what bounds the name. It fails when
    // /etc/localtime is a plain file, and the C library's short name is used instead.
    const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        const std::string link(target, static_cast<size_t>(n));
        const size_t at = link.find("zoneinfo/");
        if (at != std::string::npos) return link.substr(at + 9);
    }
    ::tzset();
    return std::string("local time (") + (tzname[0] ? tzname[0] : "UTC") + ")";
}

// The zone's offset from UTC at `ms`, in milliseconds.
int64_t offset_at(int64_t ms) {
    // Rounds down to the second, so that -1 ms is looked up in second -1 and not in second 0.
    const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    tm local{};
    if (!::localtime_r(&seconds, &local)) return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

int64_t local_ms(int64_t ms) {
    // An hour's offset is looked up once a thread: a record's lines come in the order of time. An
    // hour whose two ends differ holds a change of the clock, and each line in it is looked up.
    struct Cache {
        uint32_t generation = 0;
        int64_t hour = 0;
        int64_t offset = 0;
    };
    thread_local Cache cache;
    const int64_t hour = ms >= 0 ? ms / 3600000 : (ms - 3599999) / 3600000;
    const uint32_t generation = zone_generation.load(std::memory_order_relaxed);
    // A new cache has generation 0 and zone_generation starts at 1, so a thread's first call looks
    // its hour up.
    if (cache.generation != generation || cache.hour != hour) {
        const int64_t start = offset_at(hour * 3600000);
        // Returns without touching the cache, which goes on holding the hour it had.
        if (start != offset_at(hour * 3600000 + 3599999)) return ms + offset_at(ms);
        cache = {generation, hour, start};
    }
    return ms + cache.offset;
}

} // namespace

bool use_zone(const char* zone, const std::string& shown, std::string& why) {
    // `zone` goes before TZ. When it is null, setenv is not called below, so a pointer got from
    // the environment stays good until the name is copied.
    const char* given = zone ? zone : std::getenv("TZ");
    if (given && !known_zone(given)) {
        why = std::string(zone ? "--tz '" : "TZ '") + given +
              "' names no time zone: neither a zone of /usr/share/zoneinfo (tzdata) nor a POSIX TZ string";
        return false;
    }
    if (zone && ::setenv("TZ", zone, 1) != 0) {
        why = "TZ cannot be set";
        return false;
    }
    ::tzset();
    // The name to show: `shown` if given, else the zone without its leading colon, UTC for an
    // empty one, and the machine's zone when neither `zone` nor TZ is set.
    current_zone = !shown.empty()    ? shown
                   : given && *given ? std::string(given[0] == ':' ? given + 1 : given)
                   : given           ? std::string("UTC")
                                     : machine_zone();
    // Comes after tzset: raised earlier, a cache filled in between would keep the old zone's
    // offset under the new number.
    zone_generation.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const std::string& zone_name() { return current_zone; }

int32_t local_day(int64_t ms) { return day_of(local_ms(ms)); }

int64_t local_day_start(int32_t day) {
    int y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(day, y, m, d);
    tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = static_cast<int>(m) - 1;
    local.tm_mday = static_cast<int>(d);
    // Leaves it to mktime to find whether summer time holds at that midnight.
    local.tm_isdst = -1;
    const time_t t = ::mktime(&local);
    int64_t ms = static_cast<int64_t>(t) * 1000;
    // mktime gives the local midnight, or the hour after it where the clock skips midnight; a
    // day that begins late in a change keeps its first millisecond in that day.
    while (local_day(ms) < day) ms += 60000;
    while (local_day(ms - 1) == day) ms -= 60000;
    return ms;
}

std::string local_minute_text(int64_t ms) {
    const int64_t local = local_ms(ms);
    const int32_t day = day_of(local);
    // Seconds are dropped, not rounded, so a run at 10:59:59 shows 10:59.
    const int64_t in_day = local - int64_t{day} * 86400000;
    char text[64];
    std::snprintf(text, sizeof text, "%s %02d:%02d", day_text(day).c_str(), static_cast<int>(in_day / 3600000),
                  static_cast<int>(in_day / 60000 % 60));
    return text;
}

std::string fraction_text(std::optional<double> value) {
    if (!value) return "-";
    char text[32];
    // Rounded to four places: two thirds gives 0.6667.
    std::snprintf(text, sizeof text, "%.4f", *value);
    return text;
}

} // namespace report
