// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal on a real pty: refusals, raw mode and its exact restore, what goes out and when, keys in.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "clock.h"
#include "conio.h"
#include "failure.h"
#include "messages.h"
#include "pseudo_terminal.h"
#include "run.h"
#include "terminal.h"
#include "utf8.h"
#include "virtual_clock.h"

namespace {

using host::Terminal;
using machine::Screen;
using testing_support::Pty; // the test plays the terminal on the master side

// Drives the terminal back end on a pseudo-terminal: the slave side is handed over as input and
// output, while the test types and reads on the master side. A typical test builds the Pty, then a
// clock, then the Terminal, so that the Terminal is destroyed first and its closing bytes can
// still be read. Settings taken before it opens are compared with those left afterwards. Signal
// dispositions, TERM and the active terminal belong to the whole process, so what one test leaves
// changed would reach the next. The last tests run small programs through a whole session, over a
// bus that counts accesses.
termios settings(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

// An environment variable set (or unset, for nullptr) for one scope.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the string
    // literals used here do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, because the pointer getenv returns may no longer
        // hold it once setenv or unsetenv has run.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Empty means the variable was not set, which the destructor must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> old_;
};

// Compares field by field rather than the whole struct as bytes, so that padding cannot make equal
// settings look different. The speeds go through their accessors.
bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(Terminal, RefusesWhatCannotCarryTheScreensSayingWhatItHasAndNeeds) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Each limit is tried on its own: 80x23 is exactly the minimum, 79x25 lacks one column with
    // rows to spare, and 80x22 lacks one row with the columns just right. 0x0 is what a terminal
    // reports when nobody has set its size.
    Pty ok(80, 23), wide(200, 60), narrow(79, 25), short_(80, 22), unknown(0, 0);
    struct Case {
        const char* what;
        int in, out;
        const char* says; // nullptr: accepted
    } cases[] = {
        {"input a pipe", pipe_fds[0], ok.slave(), "standard input is not a terminal"},
        {"output a pipe", ok.slave(), pipe_fds[1], "standard output is not a terminal"},
        {"79 columns", narrow.slave(), narrow.slave(),
         "has 79 columns and 25 rows; vantrok needs at least 80 columns and 23 rows"},
        {"22 rows", short_.slave(), short_.slave(), "has 80 columns and 22 rows"},
        {"no size", unknown.slave(), unknown.slave(), "does not tell its size"},
        {"80x23", ok.slave(), ok.slave(), nullptr},
        {"200x60", wide.slave(), wide.slave(), nullptr},
    };
    for (const Case& c : cases) {
        const auto refusal = host::terminal_refusal(c.in, c.out);
        if (!c.says) {
            EXPECT_FALSE(refusal) << c.what << ": " << refusal.value_or("");
        } else {
            // An assertion that returns, since the next line dereferences the refusal.
            ASSERT_TRUE(refusal) << c.what;
            EXPECT_NE(refusal->find(c.says), std::string::npos) << c.what << ": " << *refusal;
        }
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(Terminal, IsRawWithSignalsWhileOpenAndRestoredExactlyOnEveryWayOut) {
    // In the first round the destructor makes a third restore after the two explicit ones; in the
    // second it is the only one.
    for (const char* way : {"restore twice", "destructor"}) {
        Pty pty;
        const termios before = settings(pty.slave());
        host::MonotonicClock clock;
        {
            Terminal t(pty.slave(), pty.slave(), clock);
            const termios raw = settings(pty.slave());
            EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | IEXTEN)) << way;
            EXPECT_TRUE(raw.c_lflag & ISIG) << way << ": Ctrl-C and Ctrl-Z stay the terminal's";
            EXPECT_FALSE(raw.c_oflag & OPOST) << way << ": a line feed must stay a bare line feed";
            EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON)) << way;
            if (std::string(way) == "restore twice") {
                t.restore();
                EXPECT_TRUE(same(settings(pty.slave()), before)) << way;
                // The effect of this repeated call is checked after the scope, together with that
                // of the destructor.
                t.restore();
            }
        }
        EXPECT_TRUE(same(settings(pty.slave()), before)) << way;
        EXPECT_NE(pty.output().find("\x1b[?25h"), std::string::npos) << way << ": the cursor is shown";
    }
}

TEST(Terminal, ExitPutsThePromptOnAFreshLineOnlyWhenTheCursorIsInsideALine) {
    // "Choose:" leaves the cursor in column 7, so a line break must come before the prompt. The
    // other text ends in a carriage return, which leaves column 0 and needs none.
    struct Case {
        const char* text;
        bool new_line;
    } cases[] = {{"Choose:", true}, {"Can not find PCI 8255/8253 card.\n\r", false}};
    for (const Case& c : cases) {
        Pty pty;
        host::MonotonicClock clock;
        Screen screen;
        screen.write(c.text);
        {
            Terminal t(pty.slave(), pty.slave(), clock);
            t.changed(screen); // not yet shown: the exit shows it
        }
        const std::string out = pty.output();
        // Seven characters are the whole of "Choose:" and the start of the longer text, enough to
        // show that the pending screen went out at exit.
        EXPECT_NE(out.find(std::string(c.text).substr(0, 7)), std::string::npos) << c.text;
        const std::string tail = c.new_line ? "\r\n\x1b[?25h" : "\x1b[?25h";
        // If the output were shorter than the tail, the unsigned subtraction below would wrap and
        // substr would throw.
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.text;
        // The tail check alone would also pass with a line break just before the cursor sequence,
        // so the whole output is searched for one.
        if (!c.new_line) {
            EXPECT_EQ(out.find("\r\n"), std::string::npos) << c.text;
        }
    }
}

TEST(Terminal, SendsOnlyWhatChangedInOneWritePerFlush) {
    Pty pty;
    host::MonotonicClock clock;
    Screen screen; // outlives the terminal, whose restore shows it
    Terminal t(pty.slave(), pty.slave(), clock);
    pty.output(); // the reports switched off at start
    screen.write("                     TALVERON I/O CARD Q.C. Program V1.2\n\r");
    screen.write("Choose:");
    t.flush(screen);
    // Both rows written above go out in this one write, and what the constructor sent is not in
    // the count.
    EXPECT_EQ(t.writes(), 1u);
    EXPECT_NE(pty.output().find("TALVERON I/O CARD"), std::string::npos);

    t.flush(screen);
    EXPECT_EQ(t.writes(), 1u) << "nothing changed, nothing sent";

    screen.move_to(3, 20);
    screen.write("PA1 00000001");
    screen.move_to(8, 2);
    t.flush(screen);
    EXPECT_EQ(t.writes(), 2u);
    // The earlier output has already been read, so this holds the second update alone.
    const std::string update = pty.output();
    EXPECT_NE(update.find("PA1 00000001"), std::string::npos);
    EXPECT_EQ(update.find("TALVERON"), std::string::npos) << "unchanged rows are not sent again";
    // The new text is 12 characters, so at most 27 bytes are left for placing the cursor. Sending
    // a full row of 80 columns would break the limit.
    EXPECT_LT(update.size(), 40u) << update;
}

TEST(Terminal, ShowsALoopThatNeverWaitsAtMostEveryFlushIntervalAndEverythingBeforeAWait) {
    Pty pty;
    // A clock moved by hand lets the test stop one nanosecond short of the interval and then
    // exactly on it, which real time could not do reliably.
    testing_support::VirtualClock clock;
    Screen screen; // outlives the terminal, whose restore shows it
    Terminal t(pty.slave(), pty.slave(), clock);
    screen.write("0");
    t.changed(screen);
    clock.advance_ns(host::FLUSH_INTERVAL_NS - 1);
    screen.write("1");
    t.changed(screen);
    EXPECT_EQ(t.writes(), 0u) << "inside the interval nothing goes out";
    clock.advance_ns(1);
    screen.write("2");
    t.changed(screen);
    // The count is read after both changed() and service(), so the due change must go out once
    // between them, not once in each.
    t.service();
    EXPECT_EQ(t.writes(), 1u) << "a due change goes out at the next service call";

    pty.output();
    screen.write("3");
    t.changed(screen);
    clock.advance_ns(host::FLUSH_INTERVAL_NS);
    // No key has been typed, so the answer is false, yet the poll itself must still send the due
    // change.
    EXPECT_FALSE(t.available());
    EXPECT_EQ(t.writes(), 2u) << "a due change goes out when the loop polls the keys";
    EXPECT_NE(pty.output().find('3'), std::string::npos);

    screen.write("4");
    t.changed(screen);
    // The clock has not moved since the last write, so this shows that flush() does not wait for
    // the interval.
    t.flush(screen);
    EXPECT_EQ(t.writes(), 3u) << "a wait shows everything at once";
    EXPECT_NE(pty.output().find('4'), std::string::npos);
}

TEST(Terminal, ReadsKeysInOrderAndEscAfterItsTimeout) {
    Pty pty;
    host::MonotonicClock clock;
    Terminal t(pty.slave(), pty.slave(), clock);
    EXPECT_FALSE(t.available());
    // Eight bytes make four codes: the Ctrl-Left sequence becomes the pair 0 and 0x73, then come
    // 'a' and a lone ESC. That ESC could be the start of another sequence, so it counts as a key
    // only when nothing follows within the timeout.
    pty.type("\x1b[1;5Da\x1b");
    EXPECT_EQ(t.read(), 0);
    EXPECT_TRUE(t.available()) << "the second code of a pair is waiting";
    EXPECT_EQ(t.read(), 0x73);
    EXPECT_EQ(t.read(), 'a');
    EXPECT_EQ(t.read(), 27);
    EXPECT_FALSE(t.available());
}

TEST(Terminal, RefusesADumbTerminalAndTakesAnUnsetTermAsAPcStyleOne) {
    Pty pty;
    const struct {
        const char* term;
        bool refused;
    } cases[] = {{"dumb", true}, {nullptr, false}, {"", false}, {"xterm", false}, {"linux", false}};
    for (const auto& c : cases) {
        // Set before the check is called, and put back at the end of each round.
        ScopedEnv term("TERM", c.term);
        const auto refusal = host::terminal_refusal(pty.slave(), pty.slave());
        // The null case is printed as "unset", because streaming a null character pointer is
        // undefined.
        EXPECT_EQ(refusal.has_value(), c.refused) << (c.term ? c.term : "unset") << ": " << refusal.value_or("");
        if (refusal) {
            EXPECT_NE(refusal->find("cannot place the cursor (TERM=dumb)"), std::string::npos) << *refusal;
        }
    }
}

TEST(Terminal, AsksWhatTheTerminalHasAndOnASilentOneSetsNothingButTheKeypadTransmitMode) {
    // A pty with nobody answering: the first round waits out its time, and nothing of another
    // terminal's protocol goes out; the Linux console is asked nothing and gets nothing.
    const std::string never[] = {"\x1b[>", "\x1b[<u", "\x1b[?1036", "\x1b[?1039", "\x1b[?4m", "$p"};
    for (const char* term : {"xterm", "linux"}) {
        // TERM must be in place before the Terminal is built, since the opening bytes checked
        // below depend on it.
        ScopedEnv set_term("TERM", term);
        const bool console = std::string(term) == "linux";
        Pty pty;
        host::MonotonicClock clock;
        std::string at_start;
        {
            Terminal t(pty.slave(), pty.slave(), clock);
            at_start = pty.output();
        }
        // The opening bytes were taken inside the scope, so only what the destructor sent is left
        // here.
        const std::string at_end = pty.output();
        // Comparing with !console checks both ways in one line: the bytes must be there for xterm
        // and must be missing for linux. The two queries must also stand next to each other, in
        // this order.
        EXPECT_EQ(at_start.find("\x1b[?u\x1b[c") != std::string::npos, !console) << term;
        EXPECT_EQ(at_start.find("\x1b[?1h\x1b=") != std::string::npos, !console) << term;
        EXPECT_EQ(at_end.find("\x1b[?1l\x1b>") != std::string::npos, !console) << term;
        for (const std::string& s : never) {
            EXPECT_EQ(at_start.find(s), std::string::npos) << term << ": " << s;
            EXPECT_EQ(at_end.find(s), std::string::npos) << term << ": " << s;
        }
    }
}

TEST(Terminal, AKeyPressedDuringADelayIsTakenWhenItComes) {
    // The ESC comes at the start of a 100 ms delay: its timeout has run out by the delay's end,
    // so the program finds the ESC key there instead of one step later.
    Pty pty;
    host::MonotonicClock monotonic;
    Terminal t(pty.slave(), pty.slave(), monotonic);
    // Waiting through this clock gives the terminal turns to read its input, so the ESC timeout
    // starts during the delay and not at the first poll after it.
    host::ClockWithTurns clock(t);
    constexpr uint64_t DELAY_NS = 100'000'000;
    // Keeps the delay more than twice the timeout, so that the ESC is settled before the deadline
    // even if the constants change.
    static_assert(DELAY_NS > 2 * host::keys::ESC_TIMEOUT_NS);
    pty.type("\x1b");
    const uint64_t deadline = clock.now_ns() + DELAY_NS;
    clock.wait_until_ns(deadline);
    EXPECT_GE(clock.now_ns(), deadline);
    ASSERT_TRUE(t.available());
    EXPECT_EQ(t.read(), 27);
    EXPECT_FALSE(t.available());
}

TEST(Terminal, KeysTypedAheadDuringADelayAreAllKeptInOrderBeyondWhatTheQueueTakes) {
    Pty pty;
    host::MonotonicClock monotonic;
    Terminal t(pty.slave(), pty.slave(), monotonic);
    host::ClockWithTurns clock(t);
    std::string typed;
    // 6000 bytes are more than the 4096 that the Linux terminal's input buffer holds, and the
    // repeating alphabet shows keys out of order as well as keys lost.
    for (int i = 0; i < 6000; ++i) typed += static_cast<char>('a' + i % 26); // a paste, say
    pty.type(typed);
    clock.wait_until_ns(clock.now_ns() + 50'000'000);
    // Polling before each read makes a lost key end the loop and fail the comparison; a bare
    // read() would wait for it forever.
    std::string got;
    while (got.size() < typed.size() && t.available()) got += static_cast<char>(t.read());
    EXPECT_EQ(got, typed);
    EXPECT_FALSE(t.available());
}

TEST(Terminal, EndOfInputEndsTheRunWithStatus2InsteadOfAWaitOrABusyLoop) {
    for (const char* call : {"read", "available"}) {
        // Turns the failure that would end the process into an exception, so that its status and
        // message can be checked.
        testing_support::FailuresThrow failures;
        Pty pty;
        host::MonotonicClock clock;
        Terminal t(pty.slave(), pty.slave(), clock);
        pty.close_master();
        try {
            if (std::string(call) == "read") {
                t.read();
            } else {
                // The hang-up may be noticed at any of the three polls; the test fails only if all
                // of them return.
                for (int i = 0; i < 3; ++i) t.available();
            }
            ADD_FAILURE() << call << " returned";
        } catch (const testing_support::PlatformFailure& f) {
            EXPECT_EQ(f.status, machine::EXIT_PLATFORM_ERROR) << call;
            EXPECT_NE(f.message.find("terminal"), std::string::npos) << call << ": " << f.message;
        }
    }
}

TEST(Terminal, AnEndingSignalEndsTheRunAtTheNextServiceWithItsConventionalStatus) {
    // The usual status is 128 plus the signal's number, so SIGINT, which is 2, gives 130. SIGHUP
    // is the exception and gives 2, the status of a lost terminal. The real-time limits are
    // computed because the C library fixes them only at run time.
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130},
                 {SIGTERM, 143},
                 {SIGHUP, 2},
                 {SIGQUIT, 131},
                 {SIGUSR1, 138},
                 {SIGALRM, 142},
                 {SIGXCPU, 152},
                 {SIGIO, 157},
                 {SIGRTMIN, 128 + SIGRTMIN},
                 {SIGRTMAX, 128 + SIGRTMAX}};
    for (const auto& c : cases) {
        Pty pty;
        const termios before = settings(pty.slave());
        host::MonotonicClock clock;
        Terminal t(pty.slave(), pty.slave(), clock);
        // The signal is handled before raise() returns, so read() must find it already noted.
        // Without the Terminal's handler the default action would kill the test process.
        raise(c.signal);
        try {
            t.read(); // would wait for a key forever
            ADD_FAILURE() << "signal " << c.signal << " did not end the run";
        } catch (const host::RunEnded& ended) {
            EXPECT_EQ(ended.status, c.status) << c.signal;
        }
        // The Terminal is still alive here, so its settings must be given back before they are
        // compared.
        t.restore();
        EXPECT_TRUE(same(settings(pty.slave()), before)) << c.signal;
    }
}

void (*disposition(int signal))(int) {
    struct sigaction now {};
    // With nullptr as the new action, sigaction only reports the current one and changes nothing.
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(Terminal, AWriteThatWouldEndTheProcessFailsInsteadWhileTheTerminalIsOpenAndThenAllIsAsBefore) {
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        Pty pty;
        host::MonotonicClock clock;
        {
            Terminal t(pty.slave(), pty.slave(), clock);
            EXPECT_EQ(disposition(signal), SIG_IGN) << signal;
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // With no reader left, a write to this pipe raises SIGPIPE; as that is ignored,
            // write() returns -1 with EPIPE instead.
            close(fds[0]);
            if (signal == SIGPIPE) {
                EXPECT_EQ(write(fds[1], "x", 1), -1);
                EXPECT_EQ(errno, EPIPE) << "the writer sees the error and reports it";
            }
            close(fds[1]);
            raise(signal);
            EXPECT_FALSE(t.available()) << signal << ": the run goes on";
        }
        // Expects the default action back, so it relies on the test process having started with
        // these signals at their default.
        EXPECT_EQ(disposition(signal), SIG_DFL) << signal;
    }
}

TEST(Terminal, ASignalTheShellIgnoredStaysIgnored) {
    for (int signal : {SIGUSR1, SIGTERM, SIGPIPE}) {
        struct sigaction ignore {
        }, before{};
        // Stands in for a shell that started the program with the signal ignored, so it must be
        // set before the Terminal is built.
        ignore.sa_handler = SIG_IGN;
        sigaction(signal, &ignore, &before);
        Pty pty;
        host::MonotonicClock clock;
        {
            Terminal t(pty.slave(), pty.slave(), clock);
            EXPECT_EQ(disposition(signal), SIG_IGN) << signal;
            raise(signal);
            EXPECT_FALSE(t.available()) << signal << ": the run goes on";
        }
        // For SIGPIPE, which an open Terminal ignores anyway, this is the check that counts:
        // closing must bring back the earlier ignore, not the default.
        EXPECT_EQ(disposition(signal), SIG_IGN) << signal;
        // Puts back the test process's own action, so that later tests do not inherit the ignored
        // signal.
        sigaction(signal, &before, nullptr);
    }
}

// A bus with nothing behind it that counts what reaches it.
struct CountingBus final : machine::Bus {
    int accesses = 0;
    // A read returns the running count, so the first access yields 1 and a program can tell that
    // its read reached this bus.
    uint8_t in(uint16_t) override { return static_cast<uint8_t>(++accesses); }
    void out(uint16_t, uint8_t) override { ++accesses; }
    void int1a(REGS&) override { ++accesses; }
};

TEST(TerminalSession, RunsTheProgramToItsStatusOnEveryWayOutWithTheTerminalGivenBack) {
    const struct {
        const char* what;
        int (*program)(void);
        int status;
    } cases[] = {
        {"returns", [] { return inportb(0x300) == 1 ? 5 : 6; }, 5},
        {"platform error", []() -> int { machine::fail(machine::EXIT_PLATFORM_ERROR, "port refused"); }, 2},
        {"throws", []() -> int { throw std::runtime_error("thrown"); }, 2},
        {"ending signal",
         [] {
             // The signal is already noted when getch() is called, so the call ends the run
             // instead of waiting for a key that never comes.
             raise(SIGUSR2);
             return getch();
         },
         128 + SIGUSR2},
    };
    for (const auto& c : cases) {
        Pty pty;
        const termios before = settings(pty.slave());
        // A new bus each round starts the count at 0; the "returns" program gives 5 only if its
        // read is the first access.
        CountingBus bus;
        host::TerminalSession::Options options;
        options.in_fd = options.out_fd = pty.slave();
        {
            host::TerminalSession session(bus, nullptr, options);
            EXPECT_NE(host::Terminal::active(), nullptr) << c.what;
            EXPECT_EQ(session.run(c.program), c.status) << c.what;
            // Checked while the session still exists, so it is run() and not the destructor that
            // must give the settings back.
            EXPECT_TRUE(same(settings(pty.slave()), before)) << c.what << ": given back when run() returns";
        }
        EXPECT_EQ(host::Terminal::active(), nullptr) << c.what;
    }
}

TEST(TerminalSession, InstallsWhatItsWrapMakesOfItsBackEnds) {
    Pty pty;
    CountingBus bus;
    CountingBus wrapper;
    host::TerminalSession::Options options;
    options.in_fd = options.out_fd = pty.slave();
    // The hook gets the session's own back ends, copies them and swaps only the bus, so the keys
    // stay the session's. The wrapper is declared before the session because the returned set
    // points to it.
    options.wrap = [&](const machine::Backends& own) {
        EXPECT_NE(own.bus, nullptr);
        EXPECT_NE(own.keys, nullptr);
        machine::Backends wrapped = own;
        wrapped.bus = &wrapper;
        return wrapped;
    };
    host::TerminalSession session(bus, nullptr, options);
    EXPECT_EQ(session.run([] {
        outportb(0x300, 1);
        return 0;
    }),
              0);
    EXPECT_EQ(wrapper.accesses, 1);
    // The wrapper passes nothing on, so a count here would mean the program's write had gone round
    // it.
    EXPECT_EQ(bus.accesses, 0);
}

TEST(TerminalSession, ATerminalThatCannotBeTakenOverEndsTheRunWithStatus2AndRunsNothing) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    CountingBus bus;
    host::TerminalSession::Options options;
    options.in_fd = pipe_fds[0];
    options.out_fd = pipe_fds[1];
    // Building the session on pipes must not throw or end the process; the failure comes out as
    // the status of run().
    host::TerminalSession session(bus, nullptr, options);
    EXPECT_EQ(session.run([] {
        outportb(0x300, 1);
        return 0;
    }),
              machine::EXIT_PLATFORM_ERROR);
    // The program's only act is a port write, so a count of 0 shows that it was not started.
    EXPECT_EQ(bus.accesses, 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

} // namespace
