// SPDX-License-Identifier: GPL-2.0-or-later
// The run's child processes: their lines on each stream, how each ended, their own process groups,
// the parent's ending signal passed on once, and a signal that reaches a child twice taken as one.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "children.h"
#include "signals.h"

namespace {

using host::Children;

struct Heard final : Children::Events {
    std::map<size_t, std::vector<std::string>> lines[3];
    std::map<size_t, host::ChildEnding> endings;
    std::vector<size_t> ended_order;
    std::function<void()> on_tick;
    void heard(size_t child, Children::Stream stream, std::string_view line) override {
        lines[static_cast<int>(stream)][child].emplace_back(line);
    }
    void ended(size_t child, const host::ChildEnding& ending) override {
        // Each child's output is all heard before its end.
        EXPECT_EQ(endings.count(child), 0u);
        endings[child] = ending;
        ended_order.push_back(child);
    }
    void tick() override {
        if (on_tick) on_tick();
    }
};

size_t start(Children& children, const std::function<int(int)>& body) {
    std::string error;
    const auto child = children.start(body, error);
    if (!child) ADD_FAILURE() << error;
    return child.value_or(0);
}

TEST(Children, EachChildsLinesComeByStreamAndItsEndAfterThem) {
    Heard heard;
    Children children;
    const size_t talker = start(children, [](int news) {
        std::printf("out 1\nout 2\n");
        std::fprintf(stderr, "err 1\n");
        for (int i = 0; i < 3000; ++i) dprintf(news, "news %d\n", i); // more than a pipe holds at once
        std::printf("no newline at the end");
        return 3;
    });
    const size_t killed = start(children, [](int) {
        std::printf("before\n");
        std::fflush(stdout);
        raise(SIGKILL);
        return 0;
    });
    const size_t quiet = start(children, [](int) { return 0; });
    EXPECT_NE(children.pid(talker), children.pid(killed));
    for (size_t c : {talker, killed, quiet})
        EXPECT_EQ(getpgid(children.pid(c)), children.pid(c)) << "a group of its own";
    EXPECT_EQ(children.wait(heard, 50'000'000), 0);

    EXPECT_EQ(heard.lines[0][talker], (std::vector<std::string>{"out 1", "out 2", "no newline at the end"}));
    EXPECT_EQ(heard.lines[1][talker], (std::vector<std::string>{"err 1"}));
    ASSERT_EQ(heard.lines[2][talker].size(), 3000u);
    EXPECT_EQ(heard.lines[2][talker].back(), "news 2999");
    EXPECT_FALSE(heard.endings[talker].killed);
    EXPECT_EQ(heard.endings[talker].status, 3);
    EXPECT_EQ(heard.lines[0][killed], (std::vector<std::string>{"before"}));
    EXPECT_TRUE(heard.endings[killed].killed);
    EXPECT_EQ(heard.endings[killed].signal, SIGKILL);
    EXPECT_EQ(heard.endings[killed].status, 128 + SIGKILL);
    EXPECT_EQ(heard.endings[quiet].status, 0);
    EXPECT_EQ(heard.ended_order.size(), 3u);
}

// An ending signal to the parent goes on to each child still running, once; the parent then waits
// for them and says which signal it was.
TEST(Children, TheParentsSignalGoesOnToEachChildStillRunning) {
    Heard heard;
    Children children;
    const size_t done = start(children, [](int) { return 5; });
    const size_t waiting[] = {start(children,
                                    [](int) {
                                        for (;;) pause();
                                        return 0;
                                    }),
                              start(children, [](int) {
                                  for (;;) pause();
                                  return 0;
                              })};
    bool raised = false;
    heard.on_tick = [&] {
        if (!raised && heard.endings.count(done)) {
            raised = true;
            raise(SIGTERM); // caught by the parent's handler, passed on at its next look
        }
    };
    EXPECT_EQ(children.wait(heard, 10'000'000), SIGTERM);
    EXPECT_EQ(heard.endings[done].status, 5);
    for (size_t c : waiting) {
        EXPECT_TRUE(heard.endings[c].killed);
        EXPECT_EQ(heard.endings[c].signal, SIGTERM) << "the dispositions the parent had: the default";
    }
}

// A child that catches the run's ending signals (as every run does) takes the same signal twice as
// one request, and ends at once only at another.
TEST(Children, AChildTakesTheSameSignalTwiceAsOne) {
    Heard heard;
    Children children;
    const size_t same = start(children, [](int) {
        host::signals::catch_signals();
        raise(SIGTERM);
        raise(SIGTERM); // from the parent, and from whoever signalled every process
        return host::signals::tty.ending_signal == SIGTERM ? 7 : 1;
    });
    const size_t other = start(children, [](int) {
        host::signals::catch_signals();
        raise(SIGTERM);
        raise(SIGINT); // another: ends it at once, as 128 + that signal
        return 1;
    });
    EXPECT_EQ(children.wait(heard, 50'000'000), 0);
    EXPECT_EQ(heard.endings[same].status, 7);
    EXPECT_FALSE(heard.endings[other].killed);
    EXPECT_EQ(heard.endings[other].status, 128 + SIGINT);
}

} // namespace
