// SPDX-License-Identifier: GPL-2.0-or-later
// Strict parsing of VANTROK_SIM into the simulated card's settings.
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <iterator>

namespace sim {
namespace {

// Turns one settings string into a checked Settings for each simulated card, and turns a Settings
// back into text. parse_cards splits the string into items, some for every card and some for one,
// and runs each scope through a Parser, whose table maps a key to the method that checks and
// stores its value. The first failure stops the parse and leaves its message in `error`. The items
// are views into the caller's text, which has to stay alive until parsing ends.
constexpr std::string_view SEPARATORS = " \t\n,";
constexpr uint64_t NS_PER_S = 1'000'000'000u;
constexpr std::string_view KEYS =
    "bios, card, location, bar0 to bar5, switch, trace, vcd, fixture, fault, in, clock, seed, slot, cards";
// The keys of the PC as a whole, which no card has a value of its own for.
constexpr std::string_view PC_KEYS[] = {"bios", "cards", "trace", "vcd"};
constexpr uint32_t CARD_IO_STEP = 0x1000; // card k's default I/O base: E000 less this for each card before it
constexpr size_t MAX_SLOT_CHARS = 16;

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
    // The prefix goes only when something follows it. A bare "0x" keeps its x, where from_chars
    // stops, so the whole-text check refuses it. The digit limit counts what is left after the
    // prefix.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint32_t> parse_decimal(std::string_view s) {
    // Ten digits always fit 64 bits, so the parse cannot overflow and the range test sees the true
    // value: 4294967296 is refused, not wrapped to 0. Leading zeros count towards the ten.
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size() || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// BB:DD.F, no domain.
std::optional<Location> parse_location(std::string_view s) {
    const auto written = machine::pcibios::parse_location(s);
    if (!written || written->domain || !written->in_range()) return std::nullopt;
    return written->location();
}

// SECONDS after @: decimal, up to 9 places, at most MAX_FAULT_FROM_S; in nanoseconds.
std::optional<uint64_t> parse_seconds(std::string_view s) {
    const size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view places = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    // A dot needs digits on both sides, so "1." and ".5" are refused. Nine places at most keep the
    // fraction to whole nanoseconds.
    if (whole.empty() || (dot != std::string_view::npos && (places.empty() || places.size() > 9))) return std::nullopt;
    const auto seconds = parse_decimal(whole);
    if (!seconds || *seconds > MAX_FAULT_FROM_S) return std::nullopt;
    uint64_t ns = 0;
    if (!places.empty()) {
        const auto fraction = parse_decimal(places);
        if (!fraction) return std::nullopt;
        ns = *fraction;
        // Scales the fraction to nine places: "1.5" gives 5, then eight multiplications make it
        // 500000000, and the result is 1500000000 ns. "1.05" starts from the same 5 but has two
        // places, so seven multiplications give 50000000.
        for (size_t i = places.size(); i < 9; ++i) ns *= 10;
    }
    // The limit itself is allowed, with or without zero places, but nothing beyond it.
    if (*seconds == MAX_FAULT_FROM_S && ns > 0) return std::nullopt;
    return uint64_t{*seconds} * NS_PER_S + ns;
}

// A decimal from `min` to `max`.
std::optional<uint32_t> parse_bounded(std::string_view s, uint32_t min, uint32_t max) {
    const auto v = parse_decimal(s);
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}

std::optional<Fault> parse_fault(std::string_view s) {
    Fault f;
    if (const size_t at = s.find('@'); at != std::string_view::npos) {
        f.from_ns = parse_seconds(s.substr(at + 1));
        if (!f.from_ns) return std::nullopt;
        s = s.substr(0, at);
    }
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = s.substr(0, colon);
    std::string_view rest = s.substr(colon + 1);
    if (kind == "short") {
        auto plus = rest.find('+');
        if (plus == std::string_view::npos) return std::nullopt;
        auto a = parse_line(rest.substr(0, plus));
        auto b = parse_line(rest.substr(plus + 1));
        // A line shorted to itself would be no short, so the two have to differ.
        if (!a || !b || *a == *b) return std::nullopt;
        f.kind = FaultKind::Short;
        f.line = *a;
        f.other = *b;
        return f;
    }
    // The kinds on one line, and those with a number after it.
    const struct {
        std::string_view name;
        FaultKind kind;
        uint32_t Fault::*number; // null: none
        uint32_t min, max;
    } kinds[] = {
        {"stuck0", FaultKind::Stuck0, nullptr, 0, 0},
        {"stuck1", FaultKind::Stuck1, nullptr, 0, 0},
        {"open", FaultKind::Open, nullptr, 0, 0},
        {"slow", FaultKind::Slow, &Fault::rise_us, 1, MAX_RISE_US},
        {"flaky", FaultKind::Flaky, &Fault::one_in, MIN_ONE_IN, MAX_ONE_IN},
    };
    for (const auto& k : kinds) {
        if (kind != k.name) continue;
        f.kind = k.kind;
        // `number` points at the Fault field that takes the value after the second colon. For
        // "slow:PA1.0:50" that puts 50 in rise_us and cuts `rest` back to "PA1.0" for parse_line;
        // a missing or out-of-range number fails the whole item.
        if (k.number) {
            const size_t second = rest.find(':');
            if (second == std::string_view::npos) return std::nullopt;
            const auto n = parse_bounded(rest.substr(second + 1), k.min, k.max);
            if (!n) return std::nullopt;
            f.*k.number = *n;
            rest = rest.substr(0, second);
        }
        const auto line = parse_line(rest);
        if (!line) return std::nullopt;
        f.line = *line;
        return f;
    }
    return std::nullopt;
}

// Checks and stores the items of one scope: those for every card, or those of one card. What has
// been seen is kept per Parser, so a card's own item may repeat a key given for every card and,
// where the key holds one value, replace it. A repeat within one scope is an error.
class Parser {
public:
    explicit Parser(std::string& error) : error_(error) {}

    // `item` into `s`; `shown` is the item as given (with its card's prefix), for the messages.
    bool item(std::string_view item, Settings& s, std::string_view shown = {}) {
        if (shown.empty()) shown = item;
        auto eq = item.find('=');
        // Only the first = splits, so a value may hold more of them; an item that starts with =
        // has no key.
        if (eq == std::string_view::npos || eq == 0) {
            return fail(quoted(shown) + " is not of the form key=value; keys: " + std::string(KEYS));
        }
        const std::string_view key = item.substr(0, eq);
        // Set before the key's method runs, since bad() and the duplicate messages quote it.
        item_ = shown;
        const Key* k = find_key(key);
        if (!k) {
            return fail("unknown key " + quoted(key) + " in " + quoted(shown) + "; keys: " + std::string(KEYS));
        }
        if (!k->repeats) {
            if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) {
                return fail(quoted(shown) + ": " + std::string(key) +
                            " is given twice; give each key once (only fault= and in= repeat)");
            }
            seen_.push_back(key);
        }
        // The method gets the key as well because bar0 to bar5 share one method.
        return (this->*k->parse)(key, item.substr(eq + 1), s);
    }

private:
    // One row of the table. With `repeats` false, item() refuses a second use; fault= and in= are
    // let through and look for duplicates themselves, since those depend on the line or the port.
    struct Key {
        std::string_view name;
        bool repeats;
        bool (Parser::*parse)(std::string_view key, std::string_view value, Settings& s);
    };
    static const Key TABLE[];
    static const Key* find_key(std::string_view name);

    std::string& error_;
    std::string_view item_;
    // Views into the parsed text, not copies.
    std::vector<std::string_view> seen_;
    std::array<bool, CHIP_COUNT * PORTS_PER_CHIP> in_seen_{}; // in= of this scope, by port

    // Returns false so that a caller can report and give up in one return statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool bad(const std::string& forms) { return fail("bad item " + quoted(item_) + ": expected " + forms); }

    // The match is exact, case included; on any other value `out` keeps what it had.
    bool choice(std::string_view value, bool& out, const char* forms, const char* yes, const char* no) {
        if (value == yes) out = true;
        else if (value == no) out = false;
        else return bad(forms);
        return true;
    }

    bool bios(std::string_view, std::string_view value, Settings& s) {
        return choice(value, s.bios_present, "bios=present or bios=absent", "present", "absent");
    }
    bool card(std::string_view, std::string_view value, Settings& s) {
        return choice(value, s.card_present, "card=present or card=absent", "present", "absent");
    }
    bool fixture(std::string_view, std::string_view value, Settings& s) {
        bool loopback = true;
        if (!choice(value, loopback, "fixture=loopback or fixture=none", "loopback", "none")) return false;
        s.fixture = loopback ? Fixture::Loopback : Fixture::None;
        return true;
    }
    bool location(std::string_view, std::string_view value, Settings& s) {
        auto loc = parse_location(value);
        if (!loc) return bad("location=BB:DD.F, hex bus 00-FF, device 00-1F, function 0-7, e.g. location=01:00.0");
        s.location = *loc;
        return true;
    }
    bool bar(std::string_view key, std::string_view value, Settings& s) {
        auto v = parse_hex(value, 8);
        if (!v) {
            return bad(std::string(key) + "=HEX, a 32-bit value of up to 8 hex digits, e.g. " + std::string(key) +
                       "=0x0000E001");
        }
        // find_key has let only bar0 to bar5 through, so the fourth character is a digit and the
        // index stays from 0 to 5: bar2 goes to bars[2].
        s.bars[static_cast<size_t>(key[3] - '0')] = *v;
        return true;
    }
    bool switch_byte(std::string_view, std::string_view value, Settings& s) {
        auto v = parse_hex(value, 2);
        if (!v) return bad("switch=HH, one byte in hex, e.g. switch=5A");
        s.switch_value = static_cast<uint8_t>(*v);
        return true;
    }
    bool trace(std::string_view, std::string_view value, Settings& s) {
        // settings_text takes an empty path as no trace at all, so an empty value is refused here
        // and not read as switching the trace off.
        if (value.empty()) return bad("trace=PATH, the file to write the bus trace to");
        s.trace_path = std::string(value);
        return true;
    }
    bool vcd(std::string_view, std::string_view value, Settings& s) {
        if (value.empty()) return bad("vcd=PATH, the file to write the waveforms to");
        s.vcd_path = std::string(value);
        return true;
    }
    bool clock(std::string_view, std::string_view value, Settings& s) {
        auto v = parse_bounded(value, 1, MAX_CLOCK_HZ);
        if (!v) {
            return bad("clock=HZ, the counter input clock in Hz, decimal, 1 to " + std::to_string(MAX_CLOCK_HZ) +
                       ", e.g. clock=1000000");
        }
        s.clock_hz = *v;
        return true;
    }
    bool seed(std::string_view, std::string_view value, Settings& s) {
        auto v = parse_decimal(value);
        if (!v) return bad("seed=NUMBER, the flaky reads' pseudo-random sequence, decimal, 0 to 4294967295");
        s.seed = *v;
        return true;
    }

    bool fault(std::string_view, std::string_view value, Settings& s) {
        auto f = parse_fault(value);
        if (!f) {
            return bad("fault=stuck0:LINE, fault=stuck1:LINE, fault=open:LINE, fault=short:LINE+LINE "
                       "with two different lines, fault=slow:LINE:US (US 1 to " +
                       std::to_string(MAX_RISE_US) + ") or fault=flaky:LINE:N (N " + std::to_string(MIN_ONE_IN) +
                       " to " + std::to_string(MAX_ONE_IN) +
                       "), LINE being PA1.0 to PC2.7, each optionally followed by @SECONDS (at most " +
                       std::to_string(MAX_FAULT_FROM_S) + ", up to 9 places) (e.g. fault=stuck0:PB2.3@1.5)");
        }
        // s.faults also holds what an earlier scope added, so a card's own fault is checked
        // against those given for every card. A short clashes only with the same pair in either
        // order: PA1.0+PB1.0 equals PB1.0+PA1.0. It may share a line with a fault of another kind.
        for (const Fault& g : s.faults) {
            if (f->kind == FaultKind::Short && g.kind == FaultKind::Short &&
                ((g.line == f->line && g.other == f->other) || (g.line == f->other && g.other == f->line))) {
                return fail("bad item " + quoted(item_) + ": this short is given twice");
            }
            if (f->kind != FaultKind::Short && g.kind != FaultKind::Short && g.line == f->line) {
                return fail("bad item " + quoted(item_) + ": " + line_name(f->line) +
                            " already has a fault of its own; give at most one of stuck0, stuck1, open, slow and "
                            "flaky per line");
            }
        }
        s.faults.push_back(*f);
        return true;
    }

    bool external(std::string_view, std::string_view value, Settings& s) {
        auto colon = value.find(':');
        std::optional<PortRef> port;
        std::optional<uint32_t> level;
        if (colon != std::string_view::npos) {
            port = parse_port(value.substr(0, colon));
            level = parse_hex(value.substr(colon + 1), 2);
        }
        // Without a colon both parts stay empty, so one test covers a missing colon, a bad port
        // and a bad level.
        if (!port || !level) return bad("in=PORT:HH, PORT being PA1, PB1, PC1, PA2, PB2 or PC2 (e.g. in=PA1:0F)");
        // in_seen_ and not external_levels decides what is a repeat: the level may already be set
        // by an item for every card, which a card's own item may override.
        if (in_seen_[static_cast<size_t>(port->id())]) {
            return fail("bad item " + quoted(item_) + ": in= is given twice for " + port_name(*port) +
                        "; give one in= per port");
        }
        in_seen_[static_cast<size_t>(port->id())] = true;
        s.external_levels[static_cast<size_t>(port->id())] = static_cast<uint8_t>(*level);
        return true;
    }

    bool slot(std::string_view, std::string_view value, Settings& s) {
        const bool word =
            !value.empty() && value.size() <= MAX_SLOT_CHARS && std::all_of(value.begin(), value.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
            });
        if (!word) {
            return bad("slot=NAME, 1 to " + std::to_string(MAX_SLOT_CHARS) +
                       " letters, digits, - or _ (e.g. slot=3), or slot=none for a card in no slot");
        }
        // "none" becomes the empty string, which stands for no slot in Pc::slot_of and in the
        // duplicate check of parse_cards.
        s.slot = value == "none" ? std::string() : std::string(value);
        return true;
    }
    bool cards(std::string_view, std::string_view value, Settings& s) {
        auto v = parse_bounded(value, 1, MAX_CARDS);
        if (!v) return bad("cards=N, the cards in the simulated PC, 1 to " + std::to_string(MAX_CARDS));
        // parse_cards reads this after its first pass to learn how many cards to build.
        s.cards = *v;
        return true;
    }
};

// clang-format off
const Parser::Key Parser::TABLE[] = {
    {"bios", false, &Parser::bios},
    {"card", false, &Parser::card},
    {"fixture", false, &Parser::fixture},
    {"location", false, &Parser::location},
    {"bar0", false, &Parser::bar}, {"bar1", false, &Parser::bar}, {"bar2", false, &Parser::bar},
    {"bar3", false, &Parser::bar}, {"bar4", false, &Parser::bar}, {"bar5", false, &Parser::bar},
    {"switch", false, &Parser::switch_byte},
    {"trace", false, &Parser::trace},
    {"vcd", false, &Parser::vcd},
    {"clock", false, &Parser::clock},
    {"seed", false, &Parser::seed},
    {"fault", true, &Parser::fault},
    {"in", true, &Parser::external},
    {"slot", false, &Parser::slot},
    {"cards", false, &Parser::cards},
};
// clang-format on
static_assert(BAR_COUNT == 6, "a bar key for each base address register");

// Null for a name not in the table, which item() turns into the unknown-key message.
const Parser::Key* Parser::find_key(std::string_view name) {
    for (const Key& k : TABLE) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

// A value as one item can hold it, and a VCD comment and a terminal too: a byte outside printable
// ASCII, `$` and `\` as \xHH.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        // Made unsigned before comparing and printing: where char is signed, byte 0xE9 would be
        // negative and print as FFFFFFE9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E || c == '$' || c == '\\') {
            // Room for the backslash, the x, two digits and the closing null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
}

} // namespace

namespace {

// An item of the text: for every card (card 0), or for card K alone with its prefix taken off.
struct Item {
    unsigned card = 0;
    std::string_view text;  // KEY=VALUE
    std::string_view shown; // as given
};

std::string location_item(const Location& l) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X.%X", l.bus, l.device, l.function);
    return text;
}

// The items of `text`, each card's apart; nothing, with `error` saying why, for a prefix that
// names no card ("card0.", "card02.", "card2" without its dot and key).
std::optional<std::vector<Item>> split_items(std::string_view text, std::string& error) {
    std::vector<Item> items;
    size_t pos = 0;
    while (pos < text.size()) {
        pos = text.find_first_not_of(SEPARATORS, pos);
        // Only separators were left. An empty text likewise gives no items, and the settings keep
        // their defaults.
        if (pos == std::string_view::npos) break;
        size_t end = text.find_first_of(SEPARATORS, pos);
        if (end == std::string_view::npos) end = text.size();
        Item item{0, text.substr(pos, end - pos), text.substr(pos, end - pos)};
        pos = end;
        constexpr std::string_view PREFIX = "card";
        const std::string_view t = item.text;
        // A digit has to follow "card" for this to be a prefix, which keeps card=present and
        // cards=2 as ordinary items.
        if (t.substr(0, PREFIX.size()) == PREFIX && t.size() > PREFIX.size() && t[PREFIX.size()] >= '0' &&
            t[PREFIX.size()] <= '9') {
            // The nearer of the two marks ends the number; npos is the largest value, so a missing
            // one loses. In "card2.location=01:00.0" that is the dot at 5, giving "2"; in
            // "card2=1.5" it is the =, which is refused below. With neither mark, npos has to be
            // tested before t[dot] is read.
            const size_t dot = std::min(t.find('.'), t.find('='));
            const std::string_view number = t.substr(PREFIX.size(), dot - PREFIX.size());
            // The leading zero needs its own test, as parse_bounded alone would take "02" as 2.
            const auto k = number.front() == '0' ? std::nullopt : parse_bounded(number, 1, MAX_CARDS);
            if (dot == std::string_view::npos || t[dot] != '.' || !k) {
                error = "bad item " + quoted(t) + ": expected cardK.KEY=VALUE, K a card's number from 1 to " +
                        std::to_string(MAX_CARDS) + " (e.g. card2.fault=stuck0:PB2.3)";
                return std::nullopt;
            }
            item.card = *k;
            item.text = t.substr(dot + 1);
        }
        items.push_back(item);
    }
    return items;
}

} // namespace

// The values a card has before any item is applied, chosen so that cards do not collide: number 2
// gets bus 2, slot "4" and an I/O base 0x1000 below card 1's. Numbers start at 1; with 0, number -
// 1 would wrap.
Settings card_defaults(unsigned number, unsigned cards) {
    Settings s;
    s.number = number;
    s.cards = cards;
    s.location = Location{static_cast<uint8_t>(number), 0, 0};
    // The step leaves the low twelve bits alone, so the I/O space flag in bit 0 survives the
    // subtraction.
    s.bars[2] -= CARD_IO_STEP * (number - 1);
    s.slot = std::to_string(number + 2);
    return s;
}

// Works in passes: the items for every card go into a Settings used only to learn cards=, the
// single-card items are checked against that count, and then each card is built from its own
// defaults.
std::optional<std::vector<Settings>> parse_cards(std::string_view text, std::string& error) {
    const std::optional<std::vector<Item>> items = split_items(text, error);
    if (!items) return std::nullopt;
    // The items for every card first, once, for their errors and for cards=.
    const auto apply = [&](Settings& s, unsigned card) {
        // A new Parser for each pass, so that applying the shared items again for the next card
        // does not count as giving them twice.
        Parser parser(error);
        for (const Item& i : *items) {
            if (i.card == card && !parser.item(i.text, s, i.shown)) return false;
        }
        return true;
    };
    Settings every = card_defaults(1, 1);
    if (!apply(every, 0)) return std::nullopt;
    const unsigned cards = every.cards;
    for (const Item& i : *items) {
        if (i.card == 0) continue;
        // Checked before any card is built: with cards=2, an item for card 3 would match no k in
        // the loop below and be dropped without a word.
        if (i.card > cards) {
            error = "bad item " + quoted(i.shown) + ": card " + std::to_string(i.card) +
                    " is not in the PC (cards=" + std::to_string(cards) + "); give card1 to card" +
                    std::to_string(cards) + ", or more cards=";
            return std::nullopt;
        }
        // Without an =, find gives npos and the whole text is the key, so "card2.bios" gets the
        // message below as well.
        const std::string_view key = i.text.substr(0, i.text.find('='));
        if (std::find(std::begin(PC_KEYS), std::end(PC_KEYS), key) != std::end(PC_KEYS)) {
            error = "bad item " + quoted(i.shown) + ": " + std::string(key) +
                    "= is the simulated PC's, not one card's: give it without the card's prefix";
            return std::nullopt;
        }
    }
    std::vector<Settings> settings;
    for (unsigned k = 1; k <= cards; ++k) {
        Settings s = card_defaults(k, cards);
        // The order matters: the shared items first, then the card's own, so that the later write
        // wins. With "seed=1 card2.seed=7", card 1 keeps 1 and card 2 ends with 7. Faults add up
        // instead.
        if (!apply(s, 0) || !apply(s, k)) return std::nullopt;
        for (const Settings& other : settings) {
            const std::string pair = "cards " + std::to_string(other.number) + " and " + std::to_string(k);
            // With two cards at one location, the first would answer all of Pc's configuration
            // reads there and the second could not be reached.
            if (other.location == s.location) {
                error = pair + " are both at " + location_item(s.location) +
                        ": give each card a location of its own (cardK.location=)";
                return std::nullopt;
            }
            // Cards in no slot have an empty name and do not clash with each other.
            if (!s.slot.empty() && other.slot == s.slot) {
                error = pair + " are both in slot " + s.slot + ": give each card a slot of its own (cardK.slot=)";
                return std::nullopt;
            }
        }
        settings.push_back(std::move(s));
    }
    return settings;
}

// Gives the first card alone; front() exists because cards= is at least 1. An error in another
// card's items still fails the parse.
std::optional<Settings> parse_settings(std::string_view text, std::string& error) {
    std::optional<std::vector<Settings>> cards = parse_cards(text, error);
    if (!cards) return std::nullopt;
    return std::move(cards->front());
}

std::string settings_text(const Settings& s) {
    std::string out;
    char buf[64];
    // Puts the space between items. The paths, which can be of any length, go through setting_item
    // and not this fixed buffer.
    auto item = [&](const char* format, auto... args) {
        std::snprintf(buf, sizeof buf, format, args...);
        if (!out.empty()) out += ' ';
        out += buf;
    };
    item("bios=%s", s.bios_present ? "present" : "absent");
    if (s.cards > 1) item("cards=%u", s.cards);
    item("card=%s", s.card_present ? "present" : "absent");
    item("location=%02X:%02X.%X", s.location.bus, s.location.device, s.location.function);
    // A lone card's slot shows only when it differs from the default; with several cards it is
    // always written.
    if (s.cards > 1 || s.slot != card_defaults(s.number, s.cards).slot) {
        item("slot=%s", s.slot.empty() ? "none" : s.slot.c_str());
    }
    for (int i = 0; i < BAR_COUNT; ++i) item("bar%d=0x%08X", i, s.bars[static_cast<size_t>(i)]);
    item("switch=%02X", s.switch_value);
    item("fixture=%s", s.fixture == Fixture::Loopback ? "loopback" : "none");
    item("clock=%u", s.clock_hz);
    item("seed=%u", s.seed);
    for (const Fault& f : s.faults) {
        switch (f.kind) {
        case FaultKind::Stuck0: item("fault=stuck0:%s", line_name(f.line).c_str()); break;
        case FaultKind::Stuck1: item("fault=stuck1:%s", line_name(f.line).c_str()); break;
        case FaultKind::Open: item("fault=open:%s", line_name(f.line).c_str()); break;
        case FaultKind::Short: item("fault=short:%s+%s", line_name(f.line).c_str(), line_name(f.other).c_str()); break;
        case FaultKind::Slow: item("fault=slow:%s:%u", line_name(f.line).c_str(), f.rise_us); break;
        case FaultKind::Flaky: item("fault=flaky:%s:%u", line_name(f.line).c_str(), f.one_in); break;
        }
        // Joined straight to the fault, without the space that item() would put in. The fraction
        // is padded to nine digits, since 1050000000 ns has to read @1.050000000 and not
        // @1.50000000.
        if (f.from_ns) {
            std::snprintf(buf, sizeof buf, "@%llu.%09llu", static_cast<unsigned long long>(*f.from_ns / NS_PER_S),
                          static_cast<unsigned long long>(*f.from_ns % NS_PER_S));
            out += buf;
        }
    }
    for (int id = 0; id < CHIP_COUNT * PORTS_PER_CHIP; ++id) {
        // Tests whether a level was given, not its value, so in=PA1:00 is written while a port
        // without a level is left out.
        if (const auto& level = s.external_levels[static_cast<size_t>(id)]) {
            // Splits the port's number again: with three ports a chip, id 4 gives chip 1 and port
            // 1, both counted from 0.
            const PortRef port{static_cast<uint8_t>(id / PORTS_PER_CHIP), static_cast<uint8_t>(id % PORTS_PER_CHIP)};
            item("in=%s:%02X", port_name(port).c_str(), *level);
        }
    }
    for (const auto& [key, path] : {std::pair{"trace", &s.trace_path}, std::pair{"vcd", &s.vcd_path}}) {
        if (!path->empty()) out += ' ' + setting_item(key, *path);
    }
    return out;
}

// The key goes in as it is and only the value is escaped: the path "a b" comes out as a\x20b.
std::string setting_item(std::string_view key, std::string_view value) {
    std::string text(key);
    text += '=';
    append_escaped(text, value);
    return text;
}

} // namespace sim
