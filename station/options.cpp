// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the four binaries: one table of options, parsed with getopt_long.
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "backend.h"
#include "cardfilter.h"
#include "messages.h"

#ifndef VANTROK_VERSION
#error "VANTROK_VERSION must carry the project's version"
#endif

namespace station {
namespace {

// Codes of the options without a short form start above every character.
enum Code : int {
    CODE_HELP = 'h',
    CODE_VERSION = 'V',
    CODE_RECORD = 256,
    CODE_TRACE,
    CODE_LOOPBACK,
    CODE_DURATION,
    CODE_CHECK,
    CODE_CARD,
    CODE_NO_WAIT,
    CODE_SERIAL,
    CODE_SERIAL_PATTERN,
    CODE_SERIAL_HINT,
    CODE_ASK_SERIAL,
    CODE_OPERATOR,
    CODE_FIXTURE,
    CODE_STATION,
    CODE_ASK_VERDICT,
    CODE_REPEAT,
    CODE_SAFE_EXIT,
};

struct Spec;
// What an option does to the options: false, with `error` saying why, for a value it refuses.
using Take = bool (*)(Options& options, const Spec& spec, const char* value, std::string& error);

struct Spec {
    const char* name;
    int code;
    const char* value; // the value's name in the help, or null for an option without one
    const char* help;
    Take take;
    bool repeats = false; // may be given more than once: what goes with the rest decides (--serial)
};

std::string shown_name(const Spec& s) { return std::string("--") + s.name; }

// --serial, --operator, --fixture and --station: 1 to 64 printable characters.
bool set_unit_value(std::optional<std::string>& field, const Spec& s, const char* value, std::string& error) {
    if (auto why = unit_value_refusal(shown_name(s), value)) {
        error = *why;
        return false;
    }
    field = value;
    return true;
}

// --serial SN, or with several cards --serial SOCKET=SN once per socket: each value as given, the
// first also as the unit's serial. One with no '=' is held to the rules at once; the rest once the
// command line says how many cards there are (unit_conflict).
bool take_serial(Options& o, const Spec& s, const char* value, std::string& error) {
    if (o.unit.serials.empty() && !std::strchr(value, '=')) {
        if (auto why = unit_value_refusal(shown_name(s), value)) {
            error = *why;
            return false;
        }
    }
    o.unit.serials.emplace_back(value);
    if (!o.unit.identity.serial) o.unit.identity.serial = value;
    return true;
}

// A value parsed into `field`; nothing there means the parser refused it and said why.
template <class T>
bool parsed(std::optional<T>& field, std::optional<T> value) {
    field = std::move(value);
    return field.has_value();
}

// In the order --help lists them.
// clang-format off
constexpr Spec SPECS[] = {
    {"record", CODE_RECORD, "FILE", "append a line of JSON per test run to FILE",
     [](Options& o, const Spec&, const char* v, std::string&) { o.record = v; return true; }},
    {"trace", CODE_TRACE, "FILE", "trace every port access, BIOS call, delay and key to FILE",
     [](Options& o, const Spec&, const char* v, std::string&) { o.trace = v; return true; }},
    {"help", CODE_HELP, nullptr, "show this help",
     [](Options& o, const Spec&, const char*, std::string&) { o.action = Options::Action::Help; return true; }},
    {"version", CODE_VERSION, nullptr, "show the version, the edition and the card it works on",
     [](Options& o, const Spec&, const char*, std::string&) { o.action = Options::Action::Version; return true; }},
    {"loopback", CODE_LOOPBACK, nullptr, "run the loopback test unattended; the verdict on stdout",
     [](Options& o, const Spec&, const char*, std::string&) { return o.station.loopback = true; }},
    {"duration", CODE_DURATION, "MS", "its settle time: 1 (the default), 2, 4 ... 512 ms",
     [](Options& o, const Spec&, const char* v, std::string& e) { return parsed(o.station.duration_ms, parse_duration(v, e)); }},
    {"check", CODE_CHECK, nullptr, "check this station: one line per item, OK or PROBLEM",
     [](Options& o, const Spec&, const char*, std::string&) { return o.station.check = true; }},
    {"card", CODE_CARD, "BB:DD.F", "test the card at this PCI location, not the first one\n"
                                      "(all, or BB:DD.F,BB:DD.F,...: several cards at once)",
     [](Options& o, const Spec&, const char* v, std::string& e) { return parse_card_choice(v, o.station, e); }},
    {"no-wait", CODE_NO_WAIT, nullptr, "--loopback on a terminal: no key after the big verdict",
     [](Options& o, const Spec&, const char*, std::string&) { return o.station.no_wait = true; }},
    {"repeat", CODE_REPEAT, nullptr, "--loopback --ask-serial: card after card until ESC",
     [](Options& o, const Spec&, const char*, std::string&) { return o.station.repeat = true; }},
    {"safe-exit", CODE_SAFE_EXIT, nullptr, "put the card in its reset state at every way out",
     [](Options& o, const Spec&, const char*, std::string&) { return o.station.safe_exit = true; }},
    {"serial", CODE_SERIAL, "SN", "the serial number of the card under test\n"
                                  "(several cards: SOCKET=SN per socket, slot3=TV000061)",
     take_serial, true},
    {"serial-pattern", CODE_SERIAL_PATTERN, "REGEX", "a serial must match this (RE2, ERE-like), whole",
     [](Options& o, const Spec&, const char* v, std::string& e) { return parsed(o.unit.rule.pattern, SerialPattern::compile(v, e)); }},
    {"serial-hint", CODE_SERIAL_HINT, "TEXT", "the pattern's rule in words, for the prompt and refusals",
     [](Options& o, const Spec& s, const char* v, std::string& e) { return set_unit_value(o.unit.rule.hint, s, v, e); }},
    {"ask-serial", CODE_ASK_SERIAL, nullptr, "ask for the serial first (a scanner types it)",
     [](Options& o, const Spec&, const char*, std::string&) { return o.unit.ask_serial = true; }},
    {"operator", CODE_OPERATOR, "NAME", "who tests",
     [](Options& o, const Spec& s, const char* v, std::string& e) { return set_unit_value(o.unit.identity.operator_name, s, v, e); }},
    {"fixture", CODE_FIXTURE, "ID", "the fixture the card is tested on",
     [](Options& o, const Spec& s, const char* v, std::string& e) { return set_unit_value(o.unit.identity.fixture, s, v, e); }},
    {"station", CODE_STATION, "NAME", "the station's name in the record, not the host's",
     [](Options& o, const Spec& s, const char* v, std::string& e) { return set_unit_value(o.unit.identity.station, s, v, e); }},
    {"ask-verdict", CODE_ASK_VERDICT, nullptr, "after tests 2-8 ask: P pass, F fail (--record)",
     [](Options& o, const Spec&, const char*, std::string&) { return o.unit.ask_verdict = true; }},
};
// clang-format on

// The station's forms, which the help shows under the usage line.
bool in_station_usage(int code) { return code != CODE_RECORD && code != CODE_TRACE; }
// One form of the usage: `words` after the name, carried over to a line of their own, under the
// first of them, where they would pass the help's width.
std::string usage_form(const std::string& indent, const std::string& name, std::initializer_list<const char*> words) {
    constexpr size_t HELP_WIDTH = 80;
    std::string text = indent + name;
    size_t line_start = 0;
    const std::string carry(indent.size() + name.size() + 1, ' ');
    for (const char* w : words) {
        if (text.size() - line_start + 1 + std::strlen(w) > HELP_WIDTH) {
            text += "\n";
            line_start = text.size();
            text += carry + w;
        } else {
            text += std::string(" ") + w;
        }
    }
    return text + "\n";
}
std::string station_usage(const std::string& name) {
    const std::string indent = "       ";
    return usage_form(indent, name,
                      {"[--card BB:DD.F]", "--loopback", "[--duration MS]", "[--no-wait]", "[--record FILE]"}) +
           usage_form(
               indent, name,
               {"[--card BB:DD.F]", "--loopback", "--ask-serial", "--repeat", "[--duration MS]", "[--record FILE]"}) +
           indent + name + " [--card BB:DD.F] --check\n" + indent +
           "with any run: [--serial SN | --ask-serial] [--serial-pattern REGEX\n" + indent +
           "  [--serial-hint TEXT]] [--operator NAME] [--fixture ID] [--station NAME]\n" + indent +
           "  [--safe-exit]\n" + indent + "the menu with --record: [--ask-verdict]\n" +
           usage_form(indent, name,
                      {"--card all|BB:DD.F,BB:DD.F,...", "--loopback|--check", "[--serial SOCKET=SN ...]", "..."}) +
           indent + "  several cards at once, each in its socket (slot 3: --serial slot3=SN),\n" + indent +
           "  once a start: no --repeat\n";
}

const Spec* spec_of(int code) {
    for (const Spec& s : SPECS) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

// How an argument that getopt_long did not take is named in a message: a long option without its
// "=value", a short one as "-x".
std::string element_name(const char* element, int short_code) {
    if (element && std::strncmp(element, "--", 2) == 0) {
        const char* eq = std::strchr(element, '=');
        return eq ? std::string(element, static_cast<size_t>(eq - element)) : std::string(element);
    }
    if (short_code > 0 && short_code < 256) return std::string("-") + static_cast<char>(short_code);
    return element ? std::string(element) : std::string("?");
}

std::nullopt_t given_twice(const Spec& s, std::string& error) {
    error = shown_name(s) + " is given twice";
    return std::nullopt;
}

// Why the unit's options do not go with the rest, or nothing when they do.
std::optional<std::string> unit_conflict(const Options& o) {
    const UnitOptions& unit = o.unit;
    if (o.station.check && unit.given()) {
        return "--check runs no test: it takes no --serial, --serial-pattern, --serial-hint, --ask-serial, "
               "--operator, --fixture, --station or --ask-verdict";
    }
    if (unit.ask_serial && unit.identity.serial) return "--serial and --ask-serial both give the serial: give one";
    if (unit.rule.hint && !unit.rule.pattern) {
        return "--serial-hint says the rule of --serial-pattern in words: give it with --serial-pattern";
    }
    if (o.station.cards) {
        if (auto why = socket_serials_refusal(unit.serials, unit.rule)) return why;
    } else if (unit.serials.size() > 1) {
        return "--serial is given twice";
    } else if (unit.identity.serial) {
        if (auto why = serial_refusal("--serial", *unit.identity.serial, unit.rule)) return why;
    }
    if (o.station.repeat && !unit.ask_serial) {
        return "--repeat asks for each card's serial before its test: give it with --ask-serial";
    }
    if (unit.ask_verdict && o.station.loopback) {
        return "--ask-verdict asks after the menu's tests 2 to 8; the loopback judges itself";
    }
    if (unit.ask_verdict && !o.record) return "--ask-verdict records the operator's verdict: give it with --record";
    return std::nullopt;
}

bool put_out(const std::string& text, const ProgramIdentity& program) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return true;
    const int saved = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program.name.c_str(), std::strerror(saved));
    return false;
}

} // namespace

ProgramIdentity ProgramIdentity::of_this_build(std::string name, bool full_edition, bool simulated) {
    ProgramIdentity p;
    p.name = std::move(name);
    p.version = VANTROK_VERSION;
    p.full_edition = full_edition;
    p.simulated = simulated;
    return p;
}

namespace {

// getopt_long's view of the table: the long options and the short ones' string.
struct GetoptTables {
    std::vector<option> longs;
    std::string shorts = "+:"; // stop at the first argument that is no option; ':' tells a missing value

    GetoptTables() {
        for (const Spec& s : SPECS) {
            longs.push_back({s.name, s.value ? required_argument : no_argument, nullptr, s.code});
            if (s.code < 256) {
                shorts += static_cast<char>(s.code);
                if (s.value) shorts += ':';
            }
        }
        longs.push_back({nullptr, 0, nullptr, 0});
    }
};

// What getopt_long could not take (code ':' a missing value, '?' an unknown option or a value where
// none goes), said as the user wrote it.
std::string not_taken(int code, const char* element) {
    const Spec* s = spec_of(optopt);
    if (code == ':')
        return (s ? shown_name(*s) : element_name(element, optopt)) + " needs a " + (s ? s->value : "value");
    if (s && element && std::strncmp(element, "--", 2) == 0) return shown_name(*s) + " takes no value";
    return "unknown option '" + element_name(element, optopt) + "'";
}

// Options that do not go together, or an argument left over.
std::optional<std::string> conflict_of(const Options& options, int argc, char* const argv[]) {
    if (auto conflict = station_conflict(options.station)) return conflict;
    if (options.station.check && (options.record || options.trace)) {
        return "--check runs no test and touches no port: it writes no record and no trace";
    }
    if (auto conflict = unit_conflict(options)) return conflict;
    if (optind < argc) return "unexpected argument '" + std::string(argv[optind]) + "'";
    return std::nullopt;
}

// With several cards the serials are each socket's, and the unit has none of its own.
void take_socket_serials(Options& options) {
    if (!options.station.cards) return;
    options.unit.socket_serials = socket_serials(options.unit.serials);
    options.unit.identity.serial.reset();
}

} // namespace

std::optional<Options> parse_options(int argc, char* const argv[], std::string& error) {
    const GetoptTables tables;
    Options options;
    unsigned seen[std::size(SPECS)] = {};
    opterr = 0; // the messages are ours
    optind = 0; // a fresh scan, whatever an earlier call left
    for (int code; (code = getopt_long(argc, argv, tables.shorts.c_str(), tables.longs.data(), nullptr)) != -1;) {
        if (code == ':' || code == '?') {
            error = not_taken(code, optind > 0 && optind <= argc ? argv[optind - 1] : nullptr);
            return std::nullopt;
        }
        const Spec& s = *spec_of(code);
        // Every option counts once: a second one is a command line written wrong, not a repeat; of
        // one that may repeat, the rest of the command line decides.
        if (seen[&s - SPECS]++ && !s.repeats) return given_twice(s, error);
        if (!s.take(options, s, optarg, error)) return std::nullopt;
    }
    if (auto conflict = conflict_of(options, argc, argv)) {
        error = *conflict;
        return std::nullopt;
    }
    take_socket_serials(options);
    return options;
}

std::string usage_text(const ProgramIdentity& program) {
    std::string text = "usage: " + program.name;
    for (const Spec& s : SPECS) {
        if (s.value && !in_station_usage(s.code)) text += " [" + shown_name(s) + " " + s.value + "]";
    }
    text += " | --help | --version\n";
    return text;
}

std::string help_text(const ProgramIdentity& program) {
    std::string text = usage_text(program) + station_usage(program.name);
    text += "\nThe quality-control test program for the TALVERON PCI digital-I/O card.\n";
    text += program.full_edition ? "Full edition (chip and terminal-board tests)" : "Basic edition (chip tests)";
    text += program.simulated ? ", on a simulated card (VANTROK_SIM).\n" : ", on the card in this PC.\n";
    text += "Without options it shows its menu of tests on this terminal.\n\n";
    for (const Spec& s : SPECS) {
        std::string left = s.code < 256 ? std::string("-") + static_cast<char>(s.code) + ", " : "    ";
        left += shown_name(s);
        if (s.value) left += std::string(" ") + s.value;
        // A name too long for its column stands on a line of its own, the help under it.
        constexpr size_t COLUMN = 20;
        if (left.size() > COLUMN) left += "\n  " + std::string(COLUMN, ' ');
        // A help of more than one line goes on under its first.
        std::string help = s.help;
        for (size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1)) {
            help.insert(nl + 1, std::string(COLUMN + 3, ' '));
        }
        char line[400];
        std::snprintf(line, sizeof line, "  %-*s %s\n", static_cast<int>(COLUMN), left.c_str(), help.c_str());
        text += line;
    }
    text += "\nExit status: 0 ESC at the menu, 1 the card not found, 2 a platform error (with a\n"
            "message), 128+N the signal N (130 Ctrl-C, 143 SIGTERM).\n"
            "--loopback: 0 pass, 3 fail, 4 not tested: the fixture answered nothing.\n"
            "--repeat: 0 ESC at the prompt. --check: 0 ready, 1 no card, 2 a problem.\n"
            "Several cards: the worst of 2 an error, 3 a card failed, 4 a card not tested\n"
            "(no fixture, or no serial given for it), 1 a card named not found, 0 every\n"
            "card passed.\n";
    text += std::string("More: man ") + (program.simulated ? "vantrok-sim" : "vantrok") + "\n";
    return text;
}

std::string version_text(const ProgramIdentity& program) {
    return program.name + " " + program.version + " (" + program.edition() + " edition, " +
           (program.simulated ? "simulated card" : "hardware") + ")\n";
}

std::optional<int> take_command_line(int argc, char* const argv[], const ProgramIdentity& program, Options& options) {
    machine::set_program_name(program.name); // every message from here on starts with it
    std::string error;
    std::optional<Options> parsed = parse_options(argc, argv, error);
    if (!parsed) {
        host::print_message(error);
        std::fputs(usage_text(program).c_str(), stderr);
        return machine::EXIT_PLATFORM_ERROR;
    }
    options = std::move(*parsed);
    switch (options.action) {
    case Options::Action::Help:
        return put_out(help_text(program), program) ? machine::EXIT_OK : machine::EXIT_PLATFORM_ERROR;
    case Options::Action::Version:
        return put_out(version_text(program), program) ? machine::EXIT_OK : machine::EXIT_PLATFORM_ERROR;
    case Options::Action::Run: break;
    }
    return std::nullopt;
}

} // namespace station
