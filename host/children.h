// SPDX-License-Identifier: GPL-2.0-or-later
// The run's own child processes, run at once: each with its output read line by line by the parent,
// in a process group of its own and ended with the parent, the parent's ending signals passed on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// How a child ended: its exit status, or the signal that killed it.
struct ChildEnding {
    bool killed = false; // by a signal it did not take itself (SIGKILL, a crash)
    int status = 0;      // its exit status; killed: 128 + the signal, as a shell says it
    int signal = 0;      // killed: the signal
};

// Children forked from this process, which go on as the parent waits for them all. One at a time:
// while it lives, the parent's ending signals (those host/signals ends a run by) are caught, and
// the first is passed on to every child still running, each of which then ends its run as it would
// itself; a second one ends the parent at once, and its children with it.
class Children {
public:
    // What a child gives the parent: its standard output, its standard error, the pipe `start` gave it.
    enum class Stream { Out, Err, News };

    Children();
    // A child still running (the parent leaves early) is sent SIGTERM and waited for.
    ~Children();
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Forks a child that runs `body` and ends with its result: standard input from /dev/null,
    // standard output and error into pipes the parent reads, `body` given the write end of a
    // third (News) to tell the parent what it will. The child is in a process group of its own (a
    // Ctrl-C at the terminal reaches the parent alone, which passes it on), gets SIGTERM should the
    // parent die, takes a signal that reaches it twice (from the parent, and from whoever signals
    // every process of the run) as one, and has the signal dispositions of the parent before this
    // object. Returns the child's index, or nothing and `error` when it cannot be started.
    std::optional<size_t> start(const std::function<int(int news_fd)>& body, std::string& error);

    struct Events {
        virtual ~Events() = default;
        // A whole line (without its newline) from a child; the last one also when it has none.
        virtual void heard(size_t child, Stream stream, std::string_view line) = 0;
        // A child has ended, its output all heard.
        virtual void ended(size_t child, const ChildEnding& ending) = 0;
        // Every `tick_ns` while children run.
        virtual void tick() {}
        // The terminal was given back and taken again (a suspend and its resume), or changed its size.
        virtual void terminal_changed() {}
    };
    // Until every child has ended. Returns the ending signal the parent got meanwhile, or 0.
    int wait(Events& events, uint64_t tick_ns);

    pid_t pid(size_t child) const { return children_[child].pid; }
    size_t count() const { return children_.size(); }

private:
    struct Child {
        pid_t pid = -1;
        int fds[3] = {-1, -1, -1}; // by Stream; -1 once at its end
        std::string partial[3];    // what came after the last newline
        bool ended = false;
    };
    void read_from(size_t child, int stream, Events& events);
    void reap(size_t child, Events& events);
    void pass_on(int signal);

    std::vector<Child> children_;
    int wake_[2] = {-1, -1};
    int forwarded_ = 0;
};

} // namespace host
