// SPDX-License-Identifier: GPL-2.0-or-later
// The binaries' command line: a table of argument lists and what each asks for, or the message that refuses it.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "startup.h"

namespace {

using Action = station::Options::Action;

// One row of the table. The defaults let a row stop early: a null error means the line is
// accepted, a null record or trace means that option must be absent. When error is set the other
// expectations are not compared.
struct Case {
    std::vector<std::string> args; // after argv[0]
    Action action = Action::Run;
    const char* error = nullptr; // the message, when the command line is refused
    const char* record = nullptr;
    const char* trace = nullptr;
};

// Builds a C-style argument vector over strings that live only for this call. The pointers in argv
// stay good because words is complete before the first is taken; growing it later could move the
// strings. The tests read the returned options after words is gone, so they rely on values held
// there, not on pointers into argv.
std::optional<station::Options> parse(const std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> words = {"vantrok"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The terminating null is part of argv but not of the count, as for main: {"--help"} gives a
    // count of 2 and three entries.
    argv.push_back(nullptr);
    return station::parse_options(static_cast<int>(words.size()), argv.data(), error);
}

// Quotes each argument so that empty ones and ones with spaces can be told apart in a failure
// message: {"--serial", ""} becomes '--serial' ''.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "'" + a + "' ";
    return s;
}

// An accepted row checks the action and both file names; a refused one needs no options and the
// exact message. A repeat counts across spellings, so -h with --help is refused as --help given
// twice.
TEST(Options, EachCommandLineAsksForItsActionOrIsRefusedWithAMessageNamingWhatIsWrong) {
    // clang-format off
    const std::vector<Case> cases = {
        {{}, Action::Run},
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--he"}, Action::Help}, // a long option may be cut short while it stays unambiguous
        {{"--version"}, Action::Version},
        {{"-V"}, Action::Version},
        {{"--"}, Action::Run},
        {{"--record", "r.jsonl"}, Action::Run, nullptr, "r.jsonl"},
        {{"--record=r.jsonl", "--trace", "-t"}, Action::Run, nullptr, "r.jsonl", "-t"}, // a FILE may look like an option
        {{"--rec", "r", "--tr=t"}, Action::Run, nullptr, "r", "t"},
        {{"--record"}, Action::Run, "--record needs a FILE"},
        {{"--trace", "a", "--trace", "b"}, Action::Run, "--trace is given twice"},
        {{"--record", "a", "--record=a"}, Action::Run, "--record is given twice"},
        {{"--loopback", "--loopback"}, Action::Run, "--loopback is given twice"},
        {{"--check", "--check"}, Action::Run, "--check is given twice"},
        {{"-h", "--help"}, Action::Run, "--help is given twice"},
        {{"--version", "-V"}, Action::Run, "--version is given twice"},
        {{"--frobnicate"}, Action::Run, "unknown option '--frobnicate'"},
        {{"--frobnicate=3"}, Action::Run, "unknown option '--frobnicate'"},
        {{"-x"}, Action::Run, "unknown option '-x'"},
        {{"-hx"}, Action::Run, "unknown option '-x'"},
        {{"--help=yes"}, Action::Run, "--help takes no value"},
        {{"extra"}, Action::Run, "unexpected argument 'extra'"},
        {{"--", "extra"}, Action::Run, "unexpected argument 'extra'"},
        {{"extra", "--help"}, Action::Run, "unexpected argument 'extra'"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Fresh for each row, so a message left by an earlier row cannot satisfy this one.
        std::string error;
        const auto options = parse(c.args, error);
        if (c.error) {
            EXPECT_FALSE(options) << joined(c.args);
            EXPECT_EQ(error, c.error) << joined(c.args);
            // A refused row has no options to look into, so the dereferences below must not be
            // reached.
            continue;
        }
        // An assertion, not an expectation, since the next lines dereference options. A failure
        // here ends the whole test, and the rows after it do not run.
        ASSERT_TRUE(options) << joined(c.args) << ": " << error;
        EXPECT_EQ(options->action, c.action) << joined(c.args);
        // An absent file is written as (none) on both sides, which keeps a null pointer out of the
        // string comparison and shows in the failure text which side lacked the name.
        EXPECT_EQ(options->record.value_or("(none)"), c.record ? c.record : "(none)") << joined(c.args);
        EXPECT_EQ(options->trace.value_or("(none)"), c.trace ? c.trace : "(none)") << joined(c.args);
    }
}

TEST(Options, VersionAndHelpNameTheBinaryItsEditionAndItsCard) {
    // The two identities differ in both flags, so one pair covers both words of each: false, true
    // reads as basic and simulated, true, false as full and hardware.
    const auto sim = station::ProgramIdentity::of_this_build("vantrok-basic-sim", false, true);
    const auto hw = station::ProgramIdentity::of_this_build("vantrok", true, false);
    EXPECT_EQ(station::version_text(sim), "vantrok-basic-sim " + sim.version + " (basic edition, simulated card)\n");
    EXPECT_EQ(station::version_text(hw), "vantrok " + hw.version + " (full edition, hardware)\n");
    // The comparisons above take the version from the identity itself and would also hold for an
    // empty one; this rules that out.
    EXPECT_FALSE(hw.version.empty());

    const std::string help = station::help_text(hw);
    // A search backwards from position 0 can match only at position 0, which makes this a test for
    // a prefix.
    EXPECT_EQ(help.rfind(station::usage_text(hw), 0), 0u) << "the help starts with the usage";
    for (const char* part : {"--help", "--version", "Exit status", "man vantrok"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    // The manual page named for vantrok-basic-sim is vantrok-sim, without the edition, so the page
    // cannot be looked for under the program's own name.
    EXPECT_NE(station::help_text(sim).find("man vantrok-sim"), std::string::npos);
    // Fits the terminal it is read on, the longest name's too; the unattended run's form shows the
    // record that it writes.
    for (const auto& program : {hw, sim}) {
        const std::string text = station::help_text(program);
        size_t start = 0;
        // Takes the text line by line, the newline not counted: in "ab\ncd\n" the lengths are 5 -
        // 3 = 2 for the second line and 2 - 0 = 2 for the first. Lengths are in bytes, and text
        // after the last newline is not measured.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        }
    }
    const size_t loopback = help.find("vantrok [--card BB:DD.F] --loopback");
    const size_t check = help.find("vantrok [--card BB:DD.F] --check");
    // Both positions must be real before they are used below: substr throws when it starts at
    // npos.
    ASSERT_NE(loopback, std::string::npos) << help;
    ASSERT_NE(check, std::string::npos) << help;
    // Looks only between the two usage forms, so a [--record FILE] shown elsewhere in the help
    // does not count. This needs the loopback form to come before the check form.
    EXPECT_NE(help.substr(loopback, check - loopback).find("[--record FILE]"), std::string::npos) << help;
}

// Two outputs of one run in one file would write over each other: an emptied trace would take the
// record's history with it. Refused before anything is opened, however the two names are spelled.
TEST(Options, TwoOutputsInOneFileAreRefusedAndTheRecordKeepsItsLines) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/vantrok-options-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string record = dir + "/station.jsonl";
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before any check runs.
    std::ofstream(record) << "{\"event\":\"test\"}\n";
    std::filesystem::create_symlink(record, dir + "/link.jsonl");
    // An empty waveforms means that no waveform file is asked for; the loop then passes an absent
    // optional, not an empty name.
    const struct {
        const char* what;
        std::string trace, waveforms;
        bool refused;
    } cases[] = {
        {"the same name", record, "", true},
        {"a link to it", dir + "/link.jsonl", "", true},
        {"another spelling of the path", dir + "/./station.jsonl", "", true},
        {"the waveforms in it", dir + "/run.trace", record, true},
        {"trace and waveforms in one new file", dir + "/new", dir + "/new", true},
        {"three files of their own", dir + "/run.trace", dir + "/run.vcd", false},
        {"a new file spelled two ways", "new.vcd", "./new.vcd", true},
        {"the trace on standard output", "/dev/stdout", "", true},
        {"the waveforms on standard output", dir + "/run.trace", "/dev/stdout", true},
        {"the trace and standard output in /dev/null", "/dev/null", "", false},
    };
    // Standard output a file here, as where a script keeps the verdict; relative names in the folder.
    const auto cwd = std::filesystem::current_path();
    // Makes new.vcd and ./new.vcd name one file in the temporary folder. The old folder is
    // restored before this one is removed.
    std::filesystem::current_path(dir);
    const int saved_stdout = dup(STDOUT_FILENO);
    for (const auto& c : cases) {
        // Puts standard output in a regular file, so /dev/stdout names a file that the verdict
        // goes to as well. The /dev/null row sends both to the null device, where sharing is
        // allowed.
        const int out =
            ::open((c.trace == "/dev/null" ? "/dev/null" : (dir + "/verdict").c_str()), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(out, 0);
        // After this, descriptor 1 keeps the file open by itself and the first descriptor can be
        // closed.
        dup2(out, STDOUT_FILENO);
        ::close(out);
        // Filled by hand, not parsed, so the row tests the file check apart from the command
        // line's own rules.
        station::Options options;
        options.record = record;
        options.trace = c.trace;
        std::optional<std::string> waveforms;
        if (!c.waveforms.empty()) waveforms = c.waveforms;
        // A returned value is the refusal; an empty result lets the run go on.
        const bool refused = station::check_output_files(options, waveforms).has_value();
        // Standard output goes back before the expectation, or a failure message would land in the
        // verdict file. The saved descriptor is used once per row, so it is closed only after the
        // loop.
        dup2(saved_stdout, STDOUT_FILENO);
        EXPECT_EQ(refused, c.refused) << c.what;
    }
    ::close(saved_stdout);
    std::filesystem::current_path(cwd);
    // The record is read back after all rows, accepted ones included: the check must neither empty
    // it nor add to it.
    std::ifstream in(record);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "{\"event\":\"test\"}\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/new")) << "a check creates nothing";
    EXPECT_FALSE(std::filesystem::exists(dir + "/new.vcd")) << "a check creates nothing";
    std::filesystem::remove_all(dir);
}

// The unit's values (--serial, --operator, --fixture, --station) and the serial's pattern: what is
// taken as it stands and what is refused, with the message that says why.
TEST(Options, TheUnitsValuesAreOneToSixtyFourPrintableCharactersAndTheSerialMatchesItsPatternWhole) {
    // The tail shared by the refusals of a bad value; the rows add what is wrong in front of it,
    // and the whole message is compared.
    const std::string rule = ": give 1 to 64 printable characters";
    const std::string bad_text =
        " has a control character, a format character (zero-width or bidirectional) or a byte that is not UTF-8" + rule;
    // Shows that the limit counts characters: these 128 bytes are taken, and one more letter is
    // refused as 65 characters, not 129.
    std::string u64;
    for (int i = 0; i < 64; ++i) u64 += "\u00e4"; // 64 characters, 128 bytes
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: taken
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"--serial", "SN-0042", "--operator", "Ann Lee", "--fixture", "LB/3", "--station", "qc-7"}, ""},
        {{"--serial", std::string(64, 'S')}, ""},
        {{"--operator", u64}, ""},
        {{"--loopback", "--serial", "x", "--operator=o", "--no-wait"}, ""},
        {{"--serial", ""}, "--serial is empty" + rule},
        {{"--fixture="}, "--fixture is empty" + rule},
        {{"--serial", std::string(65, 'S')}, "--serial '" + std::string(65, 'S') + "' has 65 characters" + rule},
        {{"--operator", u64 + "a"}, "--operator '" + u64 + "a' has 65 characters" + rule},
        {{"--serial", "SN\t1"}, "--serial 'SN\\x091'" + bad_text},
        {{"--station", "qc\x1b[2J"}, "--station 'qc\\x1b[2J'" + bad_text},
        {{"--fixture", "F\x7f"}, "--fixture 'F\\x7f'" + bad_text},
        {{"--operator", "ann\xc2\x85"}, "--operator 'ann\\xc2\\x85'" + bad_text}, // U+0085, a C1 control
        {{"--serial", "SN\xff"}, "--serial 'SN\\xff'" + bad_text},                  // not UTF-8
        {{"--serial", "\xc3\x28"}, "--serial '\\xc3('" + bad_text},
        {{"--serial", "a", "--serial", "b"}, "--serial is given twice"},
        {{"--serial", "AB123456", "--serial-pattern", "^[A-Z]{2}[0-9]{6}$"}, ""},
        {{"--serial-pattern", "[A-Z]{2}[0-9]{6}", "--serial", "AB123456"}, ""}, // the order does not matter
        {{"--serial", "AB1234567", "--serial-pattern", "[A-Z]{2}[0-9]{6}"},
         "--serial 'AB1234567' does not match --serial-pattern '[A-Z]{2}[0-9]{6}'"}, // whole, not a part
        {{"--serial", "xAB123456", "--serial-pattern", "[A-Z]{2}[0-9]{6}"},
         "--serial 'xAB123456' does not match --serial-pattern '[A-Z]{2}[0-9]{6}'"},
        {{"--serial", "A|B", "--serial-pattern", "A|B|C"}, "--serial 'A|B' does not match --serial-pattern 'A|B|C'"},
        {{"--serial-pattern", "A|AB", "--serial", "AB"}, ""},
        {{"--ask-serial", "--serial-pattern", "^SN"}, ""},
        {{"--ask-serial", "--serial", "x"}, "--serial and --ask-serial both give the serial: give one"},
        {{"--ask-verdict"}, "--ask-verdict records the operator's verdict: give it with --record"},
        {{"--ask-verdict", "--record", "r"}, ""},
        {{"--ask-verdict", "--record", "r", "--loopback"},
         "--ask-verdict asks after the menu's tests 2 to 8; the loopback judges itself"},
        {{"--check", "--serial", "x"}, "--check runs no test: it takes no --serial, --serial-pattern, --serial-hint, "
                                       "--ask-serial, --operator, --fixture, --station or --ask-verdict"},
        {{"--no-wait"}, "--no-wait is for the verdict of --loopback: give it with --loopback"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Starts empty for each row, so the message compared below was written for this command
        // line.
        std::string error;
        const auto options = parse(c.args, error);
        if (!c.error.empty()) {
            EXPECT_FALSE(options) << joined(c.args);
            EXPECT_EQ(error, c.error) << joined(c.args);
        } else {
            EXPECT_TRUE(options) << joined(c.args) << ": " << error;
        }
    }
    std::string error;
    // One card: a value with '=' is one serial, held to the rules whole.
    auto one = parse({"--serial", "slot3=TV1"}, error);
    ASSERT_TRUE(one) << error;
    EXPECT_EQ(one->unit.identity.serial, "slot3=TV1");
    // Without several cards the text before '=' is not split off as a socket, so the list per
    // socket stays empty.
    EXPECT_TRUE(one->unit.socket_serials.empty());
    const auto options = parse({"--serial", "SN-1", "--operator", "ann", "--fixture", "F", "--station", "qc"}, error);
    ASSERT_TRUE(options) << error;
    const station::UnitIdentity& unit = options->unit.identity;
    // Compares the four values as one list, which also catches two of them stored in each other's
    // place.
    EXPECT_EQ(std::vector<std::string>({*unit.serial, *unit.operator_name, *unit.fixture, *unit.station}),
              std::vector<std::string>({"SN-1", "ann", "F", "qc"}));
}

// With several cards --serial gives each socket's serial, SOCKET=SN, once per socket; the unit has
// none of its own.
TEST(Options, SeveralCardsTakeASerialPerSocket) {
    std::string error;
    const auto o =
        parse({"--loopback", "--card", "all", "--serial", "slot3=TV000061", "--serial", "04:00.0=TV=2"}, error);
    ASSERT_TRUE(o) << error;
    // The socket ends at the first '=' and the rest is the serial: 04:00.0=TV=2 gives socket
    // 04:00.0 and serial TV=2. The order is that of the command line.
    EXPECT_EQ(o->unit.socket_serials, (std::vector<station::SocketSerial>{{"slot3", "TV000061"}, {"04:00.0", "TV=2"}}));
    EXPECT_FALSE(o->unit.identity.serial);

    // Put in front of each row's arguments; --card all is what makes --serial take a socket.
    const std::string all[] = {"--loopback", "--card", "all"};
    const struct {
        std::vector<std::string> serials;
        std::string error;
    } cases[] = {
        {{"--serial", "TV000061"},
         "--serial 'TV000061' names no socket: with several cards give --serial SOCKET=SN for each socket (e.g. "
         "--serial slot3=TV000061)"},
        {{"--serial", "=TV000061"},
         "--serial '=TV000061' names no socket: with several cards give --serial "
         "SOCKET=SN for each socket (e.g. --serial slot3=TV000061)"},
        {{"--serial", "slot3="}, "--serial for slot3 is empty: give 1 to 64 printable characters"},
        {{"--serial", "slot3=TV	1"},
         "--serial for slot3 'TV\\x091' has a control character, a format character (zero-width or "
         "bidirectional) or a byte that is not UTF-8: give 1 to 64 printable characters"},
        {{"--serial", "slot3=TV\xe2\x80\xae"
                      "1"},
         "--serial for slot3 'TV\\xe2\\x80\\xae1' has a control character, a format character (zero-width or "
         "bidirectional) or a byte that is not UTF-8: give 1 to 64 printable characters"},
        {{"--serial", "slot3=A", "--serial", "slot3=B"},
         "--serial gives the socket slot3 twice: give each socket one serial"},
        {{"--serial", "slot3=A", "--serial", "slot4=A"},
         "--serial gives A for slot3 and for slot4: each card has a serial of its own"},
        {{"--serial", "slot3=AB", "--serial-pattern", "^[A-Z]{2}[0-9]$"},
         "--serial for slot3 'AB' does not match --serial-pattern '^[A-Z]{2}[0-9]$'"},
        {{"--serial", "slot3=AB", "--serial-pattern", "[A-Z]{2}[0-9]", "--serial-hint", "two letters, a digit"},
         "--serial for slot3 AB is not a serial here: two letters, a digit"},
        {{"--serial", "slot3=A", "--ask-serial"}, "--serial and --ask-serial both give the serial: give one"},
        {{"--serial", "slot3=A1", "--serial", "slot4=A2", "--serial-pattern", "^A[0-9]$"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args(std::begin(all), std::end(all));
        args.insert(args.end(), c.serials.begin(), c.serials.end());
        // error is carried from row to row here, so a refusal has to replace the earlier text, not
        // append to it, for the exact comparison to hold.
        const auto options = parse(args, error);
        // An empty error marks a row that must be accepted, such as A1 and A2, which differ and
        // each match the pattern.
        if (c.error.empty()) {
            EXPECT_TRUE(options) << joined(args) << ": " << error;
        } else {
            EXPECT_FALSE(options) << joined(args);
            EXPECT_EQ(error, c.error) << joined(args);
        }
    }
}

} // namespace
