// SPDX-License-Identifier: GPL-2.0-or-later
// The run's output files: the check that changes nothing, the lock, appending, and whole lines on a failed write.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "backend.h"
#include "failure.h"
#include "outfile.h"

namespace {

using platform::OutputFile;
using Kind = platform::OutputFile::Kind;

using testing_support::PlatformFailure;

// Each test gets a new folder of its own, removed with all it holds afterwards. While `failures_`
// lives, a platform failure reaches the test as a PlatformFailure that it can catch.
class OutputFiles : public ::testing::Test {
protected:
    testing_support::FailuresThrow failures_;
    std::string dir_;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/vantrok-outfile-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Reads through a stream of its own, so it sees only what has already reached the file, even
    // while an OutputFile is open on it. A missing file reads as "" just like an empty one;
    // exists() tells them apart.
    static std::string contents(const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next line runs.
    static void put(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    static bool exists(const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0;
    }
    OutputFile open(const std::string& p, Kind kind) {
        std::string error;
        auto f = OutputFile::open(p, kind, "trace file", error);
        // Thrown because gtest's ASSERT macros cannot be used in a function that returns a value.
        if (!f) throw std::runtime_error(error);
        return std::move(*f);
    }
};

TEST_F(OutputFiles, CheckChangesNothingAndNamesWhatIsWrong) {
    put(path("old"), "kept\n");
    EXPECT_EQ(OutputFile::check(path("old")), std::nullopt);
    EXPECT_EQ(contents(path("old")), "kept\n");
    // A name not yet taken passes the check, but the check must not create the file.
    EXPECT_EQ(OutputFile::check(path("new")), std::nullopt);
    EXPECT_FALSE(exists(path("new")));

    const auto no_folder = OutputFile::check(path("none/x.trace"));
    ASSERT_TRUE(no_folder);
    EXPECT_NE(no_folder->find("none"), std::string::npos) << *no_folder;
    EXPECT_NE(no_folder->find("No such file or directory"), std::string::npos) << *no_folder;
    EXPECT_EQ(OutputFile::check(dir_), std::optional<std::string>("it is a folder"));
    EXPECT_TRUE(OutputFile::check(""));
}

TEST_F(OutputFiles, AnExclusiveFileIsEmptiedAndRefusedToASecondRun) {
    put(path("t"), "an earlier run\n");
    OutputFile first = open(path("t"), Kind::Exclusive);
    EXPECT_EQ(contents(path("t")), "");
    first.write("in E000 01\n");

    std::string error;
    // `first` is still open in this same process. A lock owned by the process, as fcntl record
    // locks are, would let this second open through. The lock must also come before the emptying,
    // or the refused run would wipe the first one's line.
    EXPECT_FALSE(OutputFile::open(path("t"), Kind::Exclusive, "trace file", error));
    EXPECT_EQ(error, "trace file " + path("t") + ": another run is writing it; give each run a file of its own");
    EXPECT_EQ(contents(path("t")), "in E000 01\n"); // the refused run emptied nothing
}

TEST_F(OutputFiles, ASharedFileIsAppendedToByEveryRun) {
    put(path("r"), "line 1\n");
    OutputFile a = open(path("r"), Kind::Shared);
    OutputFile b = open(path("r"), Kind::Shared);
    a.write("line 2\n");
    b.write("line 3\n");
    a.write("line 4\n");
    EXPECT_EQ(contents(path("r")), "line 1\nline 2\nline 3\nline 4\n");
}

TEST_F(OutputFiles, AFailedWriteLeavesWholeLinesAndEndsTheRun) {
    // A file size limit stops the third line part-way; the file is cut back to two whole lines.
    const std::string line(100, 'x');
    OutputFile f = open(path("t"), Kind::Exclusive);
    f.write(line + "\n");
    f.write(line + "\n");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Each line is 101 bytes with its line feed, so two take 202 and only 48 bytes of the third
    // fit. Only the soft limit is lowered, so that it can be raised again below.
    small.rlim_cur = 250;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int status = 0;
    std::string message;
    try {
        f.write(line + "\n");
    } catch (const PlatformFailure& e) {
        status = e.status;
        message = e.what();
    }
    // The limit holds for the whole process, so it is lifted before the checks. It also leaves
    // room in the file again: the last write is refused because of the earlier failure, not for
    // lack of space.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, platform::EXIT_PLATFORM_ERROR);
    EXPECT_EQ(message, "trace file " + path("t") + ": write failed: File too large");
    EXPECT_EQ(contents(path("t")), line + "\n" + line + "\n");
    f.write("nothing more\n"); // after the failure the file takes nothing
    EXPECT_EQ(contents(path("t")), line + "\n" + line + "\n");
}

TEST_F(OutputFiles, ADeviceThatTakesNothingIsAReportedFailure) {
    // /dev/full opens normally and fails each write with ENOSPC, so the failure can only come from
    // write().
    OutputFile f = open("/dev/full", Kind::Shared);
    try {
        f.write("{}\n");
        FAIL() << "no failure";
    } catch (const PlatformFailure& e) {
        EXPECT_EQ(std::string(e.what()), "trace file /dev/full: write failed: No space left on device");
    }
}

} // namespace
