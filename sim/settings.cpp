// SPDX-License-Identifier: GPL-2.0-or-later
// Strict parsing of VANTROK_SIM into the simulated card's settings.
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace sim {
namespace {

constexpr std::string_view SEPARATORS = " \t\n,";
constexpr std::string_view KEYS = "bios, card, location, bar0 to bar5, switch, trace, vcd, fixture, fault, in, clock";

std::string quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '"';
    q += s;
    q += '"';
    return q;
}

// Hex with an optional 0x prefix, 1 to max_digits digits.
std::optional<uint32_t> parse_hex(std::string_view s, size_t max_digits) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint32_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size() || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// BB:DD.F, no domain.
std::optional<Location> parse_location(std::string_view s) {
    const auto written = platform::pcibios::parse_location(s);
    if (!written || written->domain || !written->in_range()) return std::nullopt;
    return written->location();
}

std::optional<Fault> parse_fault(std::string_view s) {
    auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view kind = s.substr(0, colon);
    std::string_view rest = s.substr(colon + 1);
    Fault f;
    if (kind == "short") {
        auto plus = rest.find('+');
        if (plus == std::string_view::npos) return std::nullopt;
        auto a = parse_line(rest.substr(0, plus));
        auto b = parse_line(rest.substr(plus + 1));
        if (!a || !b || *a == *b) return std::nullopt;
        f.kind = FaultKind::Short;
        f.line = *a;
        f.other = *b;
        return f;
    }
    if (kind == "stuck0") f.kind = FaultKind::Stuck0;
    else if (kind == "stuck1") f.kind = FaultKind::Stuck1;
    else if (kind == "open") f.kind = FaultKind::Open;
    else return std::nullopt;
    auto line = parse_line(rest);
    if (!line) return std::nullopt;
    f.line = *line;
    return f;
}

class Parser {
public:
    explicit Parser(std::string& error) : error_(error) {}

    bool item(std::string_view item, Settings& s) {
        auto eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            return fail(quoted(item) + " is not of the form key=value; keys: " + std::string(KEYS));
        }
        std::string_view key = item.substr(0, eq);
        std::string_view value = item.substr(eq + 1);
        item_ = item;

        if (key != "fault" && key != "in") {
            if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) {
                return fail(quoted(item) + ": " + std::string(key) +
                            " is given twice; give each key once (only fault= and in= repeat)");
            }
            seen_.push_back(key);
        }

        if (key == "bios") return choice(value, s.bios_present, "bios=present or bios=absent", "present", "absent");
        if (key == "card") return choice(value, s.card_present, "card=present or card=absent", "present", "absent");
        if (key == "fixture") {
            bool loopback = true;
            if (!choice(value, loopback, "fixture=loopback or fixture=none", "loopback", "none")) return false;
            s.fixture = loopback ? Fixture::Loopback : Fixture::None;
            return true;
        }
        if (key == "location") {
            auto loc = parse_location(value);
            if (!loc) return bad("location=BB:DD.F, hex bus 00-FF, device 00-1F, function 0-7, e.g. location=01:00.0");
            s.location = *loc;
            return true;
        }
        if (key.size() == 4 && key.substr(0, 3) == "bar" && key[3] >= '0' && key[3] < '0' + BAR_COUNT) {
            auto v = parse_hex(value, 8);
            if (!v)
                return bad(std::string(key) + "=HEX, a 32-bit value of up to 8 hex digits, e.g. " + std::string(key) +
                           "=0x0000E001");
            s.bars[static_cast<size_t>(key[3] - '0')] = *v;
            return true;
        }
        if (key == "switch") {
            auto v = parse_hex(value, 2);
            if (!v) return bad("switch=HH, one byte in hex, e.g. switch=5A");
            s.switch_value = static_cast<uint8_t>(*v);
            return true;
        }
        if (key == "trace") {
            if (value.empty()) return bad("trace=PATH, the file to write the bus trace to");
            s.trace_path = std::string(value);
            return true;
        }
        if (key == "vcd") {
            if (value.empty()) return bad("vcd=PATH, the file to write the waveforms to");
            s.vcd_path = std::string(value);
            return true;
        }
        if (key == "clock") {
            auto v = parse_decimal(value);
            if (!v || *v == 0 || *v > MAX_CLOCK_HZ) {
                return bad("clock=HZ, the counter input clock in Hz, decimal, 1 to " + std::to_string(MAX_CLOCK_HZ) +
                           ", e.g. clock=1000000");
            }
            s.clock_hz = *v;
            return true;
        }
        if (key == "fault") return fault(value, s);
        if (key == "in") return external(value, s);
        return fail("unknown key " + quoted(key) + " in " + quoted(item) + "; keys: " + std::string(KEYS));
    }

private:
    std::string& error_;
    std::string_view item_;
    std::vector<std::string_view> seen_;

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool bad(const std::string& forms) { return fail("bad item " + quoted(item_) + ": expected " + forms); }

    bool choice(std::string_view value, bool& out, const char* forms, const char* yes, const char* no) {
        if (value == yes) out = true;
        else if (value == no) out = false;
        else return bad(forms);
        return true;
    }

    bool fault(std::string_view value, Settings& s) {
        auto f = parse_fault(value);
        if (!f) {
            return bad("fault=stuck0:LINE, fault=stuck1:LINE, fault=open:LINE or fault=short:LINE+LINE "
                       "with two different lines, LINE being PA1.0 to PC2.7 (e.g. fault=stuck0:PB2.3)");
        }
        for (const Fault& g : s.faults) {
            if (f->kind == FaultKind::Short && g.kind == FaultKind::Short &&
                ((g.line == f->line && g.other == f->other) || (g.line == f->other && g.other == f->line))) {
                return fail("bad item " + quoted(item_) + ": this short is given twice");
            }
            if (f->kind != FaultKind::Short && g.kind != FaultKind::Short && g.line == f->line) {
                return fail("bad item " + quoted(item_) + ": " + line_name(f->line) +
                            " already has a stuck or open fault; give at most one of stuck0, stuck1 "
                            "and open per line");
            }
        }
        s.faults.push_back(*f);
        return true;
    }

    bool external(std::string_view value, Settings& s) {
        auto colon = value.find(':');
        std::optional<PortRef> port;
        std::optional<uint32_t> level;
        if (colon != std::string_view::npos) {
            port = parse_port(value.substr(0, colon));
            level = parse_hex(value.substr(colon + 1), 2);
        }
        if (!port || !level) return bad("in=PORT:HH, PORT being PA1, PB1, PC1, PA2, PB2 or PC2 (e.g. in=PA1:0F)");
        auto& slot = s.external_levels[static_cast<size_t>(port->id())];
        if (slot) {
            return fail("bad item " + quoted(item_) + ": in= is given twice for " + port_name(*port) +
                        "; give one in= per port");
        }
        slot = static_cast<uint8_t>(*level);
        return true;
    }
};

} // namespace

std::optional<Settings> parse_settings(std::string_view text, std::string& error) {
    Settings settings;
    Parser parser(error);
    size_t pos = 0;
    while (pos < text.size()) {
        pos = text.find_first_not_of(SEPARATORS, pos);
        if (pos == std::string_view::npos) break;
        size_t end = text.find_first_of(SEPARATORS, pos);
        if (end == std::string_view::npos) end = text.size();
        if (!parser.item(text.substr(pos, end - pos), settings)) return std::nullopt;
        pos = end;
    }
    return settings;
}

} // namespace sim
