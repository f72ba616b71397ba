// SPDX-License-Identifier: GPL-2.0-or-later
// The run's child processes: forked, read through pipes, waited for, and sent the parent's signals.
#include "children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "backend.h"
#include "clock.h"
#include "signals.h"

namespace host {
namespace {

constexpr size_t READ_CHUNK_BYTES = 4096;

// Setting the descriptor to -1 makes a second call harmless. Closing the same number twice could
// hit a file opened in between.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

Children::Children() {
    // Non-blocking, so that the loop in wait that empties the pipe stops when nothing is left.
    // Should the pipe fail, both ends are -1, and poll skips a negative descriptor.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    signals::tty = signals::TtyState{};
    signals::tty.wake_read = wake_[0];
    signals::tty.wake_write = wake_[1];
    signals::catch_signals();
}

Children::~Children() {
    for (Child& c : children_) {
        // An ended child has been waited for already, and its pid may belong to another process by
        // now.
        if (c.ended) continue;
        ::kill(c.pid, SIGTERM);
        int ignored = 0;
        while (::waitpid(c.pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        for (int& fd : c.fds) close_fd(fd);
    }
    signals::release_signals();
    signals::tty = signals::TtyState{};
    // Closed only after the signals are released and the shared state no longer holds these
    // descriptors.
    close_fd(wake_[0]);
    close_fd(wake_[1]);
}

// The index returned stays valid for the life of this object, as children are added at the end and
// not removed, even once they have ended.
std::optional<size_t> Children::start(const std::function<int(int news_fd)>& body, std::string& error) {
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (auto& p : pipes) {
        if (pipe2(p, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe for a child process: ") + std::strerror(errno);
            for (auto& q : pipes) {
                close_fd(q[0]);
                close_fd(q[1]);
            }
            return std::nullopt;
        }
    }
    // What stdio holds goes out once, from here, not again from the child.
    std::fflush(nullptr);
    // Taken before the fork for the child to compare with. The death signal covers only a parent
    // that dies after prctl, so one that died earlier shows as a changed parent pid.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start a child process: ") + std::strerror(errno);
        for (auto& p : pipes) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return std::nullopt;
    }
    if (pid == 0) {
        // The dispositions the parent had before it caught its signals, none blocked, no terminal.
        signals::release_signals();
        signals::tty = signals::TtyState{};
        signals::take_repeats_as_one();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(machine::EXIT_PLATFORM_ERROR); // the parent is gone already
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(pipes[0][1], STDOUT_FILENO) < 0 ||
            ::dup2(pipes[1][1], STDERR_FILENO) < 0) {
            _exit(machine::EXIT_PLATFORM_ERROR);
        }
        ::close(null_fd);
        // The child has copies of the read ends of its siblings' pipes. Kept open, they would stop
        // a sibling from noticing that the parent, its real reader, is gone.
        for (Child& c : children_) {
            for (int& fd : c.fds) close_fd(fd);
        }
        close_fd(wake_[0]);
        close_fd(wake_[1]);
        close_fd(pipes[0][0]);
        close_fd(pipes[1][0]);
        close_fd(pipes[2][0]);
        close_fd(pipes[0][1]);
        close_fd(pipes[1][1]);
        // Stays the result when body throws, so an exception does not unwind into the parent's
        // code running on in the child.
        int status = machine::EXIT_PLATFORM_ERROR;
        try {
            status = body(pipes[2][1]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: internal error: %s\n", machine::program_name().c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "%s: internal error in a child process\n", machine::program_name().c_str());
        }
        std::fflush(nullptr);
        // Skips the exit handlers and static destructors copied from the parent, which is why
        // stdio is flushed by hand first.
        _exit(status);
    }
    ::setpgid(pid, pid); // as the child does, whichever comes first
    Child c;
    c.pid = pid;
    for (int s = 0; s < 3; ++s) {
        // With a write end still open here, the pipe would never come to its end and wait would
        // not finish. Children forked later would inherit it too.
        close_fd(pipes[s][1]);
        c.fds[s] = pipes[s][0];
        ::fcntl(c.fds[s], F_SETFL, O_NONBLOCK);
    }
    children_.push_back(std::move(c));
    return children_.size() - 1;
}

void Children::read_from(size_t child, int stream, Events& events) {
    Child& c = children_[child];
    char buffer[READ_CHUNK_BYTES];
    const ssize_t n = ::read(c.fds[stream], buffer, sizeof buffer);
    // Nothing to read after all; the stream stays open for the next poll.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::string& partial = c.partial[stream];
    // End of the pipe or a read error closes the stream. Text without a final newline is handed on
    // now, as no more will come.
    if (n <= 0) {
        close_fd(c.fds[stream]);
        if (!partial.empty()) events.heard(child, static_cast<Stream>(stream), partial);
        partial.clear();
        return;
    }
    // Lines may be split over reads: "ab" and then "c\nde" gives the line "abc" and keeps "de" for
    // later.
    partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        // The view points into partial, which is erased below, so a listener that keeps the line
        // has to copy it.
        events.heard(child, static_cast<Stream>(stream), std::string_view(partial).substr(start, nl - start));
    }
    partial.erase(0, start);
}

// Blocks until the child has exited. wait calls it only once all three pipes are at their end, so
// no output is heard after the ending.
void Children::reap(size_t child, Events& events) {
    Child& c = children_[child];
    int ws = 0;
    pid_t got;
    while ((got = ::waitpid(c.pid, &ws, 0)) < 0 && errno == EINTR) {
    }
    ChildEnding ending;
    if (got == c.pid && WIFSIGNALED(ws)) {
        ending.killed = true;
        ending.signal = WTERMSIG(ws);
        // A child killed by SIGKILL, signal 9, gets 137.
        ending.status = 128 + ending.signal;
    } else {
        ending.status = got == c.pid && WIFEXITED(ws) ? WEXITSTATUS(ws) : machine::EXIT_PLATFORM_ERROR;
    }
    // From here on pass_on and the destructor leave this pid alone.
    c.ended = true;
    events.ended(child, ending);
}

void Children::pass_on(int signal) {
    // Remembered as the result of wait, and also what keeps wait from passing on a signal again in
    // its next round.
    forwarded_ = signal;
    for (const Child& c : children_) {
        if (!c.ended) ::kill(c.pid, signal);
    }
}

int Children::wait(Events& events, uint64_t tick_ns) {
    const MonotonicClock clock;
    uint64_t next_tick = clock.now_ns() + tick_ns;
    for (;;) {
        if (signals::tty.ending_signal && !forwarded_) pass_on(signals::tty.ending_signal);
        if (signals::tty.resumed || signals::tty.resized) {
            signals::tty.resumed = 0;
            signals::tty.resized = 0;
            events.terminal_changed();
        }
        // Built anew each round, since streams close as they end. The wake pipe is always first,
        // which is why stream k is found at k - 1 in the other list.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        std::vector<std::pair<size_t, int>> of; // each pollfd after the first: child and stream
        bool running = false;
        for (size_t i = 0; i < children_.size(); ++i) {
            Child& c = children_[i];
            if (c.ended) continue;
            if (c.fds[0] < 0 && c.fds[1] < 0 && c.fds[2] < 0) {
                reap(i, events); // its output is all in: it has ended, or is about to
                continue;
            }
            running = true;
            for (int s = 0; s < 3; ++s) {
                if (c.fds[s] < 0) continue;
                fds.push_back({c.fds[s], POLLIN, 0});
                of.emplace_back(i, s);
            }
        }
        if (!running) break;
        const uint64_t now = clock.now_ns();
        // Rounded up to whole milliseconds: 1,500,000 ns left gives 2. Rounded down, the last part
        // of a millisecond would be a timeout of 0 and the loop would spin.
        const int timeout_ms = now >= next_tick ? 0 : static_cast<int>((next_tick - now + 999'999) / 1'000'000);
        const int n = ::poll(fds.data(), fds.size(), timeout_ms);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
            if (fds[0].revents) {
                char drained[64];
                while (::read(wake_[0], drained, sizeof drained) > 0) {
                }
            }
            for (size_t k = 1; k < fds.size(); ++k) {
                // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and
                // the read then finds its end.
                if (fds[k].revents) read_from(of[k - 1].first, of[k - 1].second, events);
            }
        }
        if (clock.now_ns() >= next_tick) {
            events.tick();
            // Counted from after the call, so a slow tick delays the next one and missed ticks are
            // not made up in a burst.
            next_tick = clock.now_ns() + tick_ns;
        }
    }
    return forwarded_;
}

} // namespace host
