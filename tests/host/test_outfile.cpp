// SPDX-License-Identifier: GPL-2.0-or-later
// The run's output files: the check that changes nothing, the lock, appending, and whole lines on a failed write.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

using host::OutputFile;
using Kind = host::OutputFile::Kind;

using testing_support::PlatformFailure;

class OutputFiles : public ::testing::Test {
protected:
    testing_support::FailuresThrow failures_;
    std::string dir_;
    void SetUp() override {
        char name[] = "/tmp/vantrok-outfile-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string contents(const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void put(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    static bool exists(const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0;
    }
    OutputFile open(const std::string& p, Kind kind) {
        std::string error;
        auto f = OutputFile::open(p, kind, "trace file", error);
        if (!f) throw std::runtime_error(error);
        return std::move(*f);
    }
};

TEST_F(OutputFiles, CheckChangesNothingAndNamesWhatIsWrong) {
    put(path("old"), "kept\n");
    EXPECT_EQ(OutputFile::check(path("old"), Kind::Exclusive), std::nullopt);
    EXPECT_EQ(contents(path("old")), "kept\n");
    EXPECT_EQ(OutputFile::check(path("new"), Kind::Exclusive), std::nullopt);
    EXPECT_FALSE(exists(path("new")));

    const auto no_folder = OutputFile::check(path("none/x.trace"), Kind::Shared);
    ASSERT_TRUE(no_folder);
    EXPECT_NE(no_folder->find("none"), std::string::npos) << *no_folder;
    EXPECT_NE(no_folder->find("No such file or directory"), std::string::npos) << *no_folder;
    EXPECT_EQ(OutputFile::check(dir_, Kind::Exclusive), std::optional<std::string>("it is a folder"));
    EXPECT_TRUE(OutputFile::check("", Kind::Exclusive));
}

TEST_F(OutputFiles, AnExclusiveFileIsEmptiedAndRefusedToASecondRun) {
    put(path("t"), "an earlier run\n");
    OutputFile first = open(path("t"), Kind::Exclusive);
    EXPECT_EQ(contents(path("t")), "");
    first.write("in E000 01\n");

    std::string error;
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
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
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
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, machine::EXIT_PLATFORM_ERROR);
    EXPECT_EQ(message, "trace file " + path("t") + ": write failed: File too large");
    EXPECT_EQ(contents(path("t")), line + "\n" + line + "\n");
    f.write("nothing more\n"); // after the failure the file takes nothing
    EXPECT_EQ(contents(path("t")), line + "\n" + line + "\n");
}

TEST_F(OutputFiles, ADeviceThatTakesNothingIsAReportedFailure) {
    OutputFile f = open("/dev/full", Kind::Exclusive); // a trace may go to a device; a record may not
    try {
        f.write("{}\n");
        FAIL() << "no failure";
    } catch (const PlatformFailure& e) {
        EXPECT_EQ(std::string(e.what()), "trace file /dev/full: write failed: No space left on device");
    }
}

// The record is a file every run appends to and syncs: a FIFO would hang the run until a reader came,
// a socket or a device keeps no lines. /dev/null is taken: a record that keeps nothing, as asked.
TEST_F(OutputFiles, ARecordIsARegularFileOrDevNull) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path("sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const struct {
        std::string path;
        const char* refusal; // null: taken
    } cases[] = {
        {path("fifo"), "it is a FIFO, not a regular file"},
        {path("sock"), "it is a socket, not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {"/dev/null", nullptr},
        {path("new"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto why = OutputFile::check(c.path, Kind::Shared);
        std::string error;
        auto f = OutputFile::open(c.path, Kind::Shared, "record file", error);
        if (c.refusal) {
            ASSERT_TRUE(why);
            EXPECT_EQ(why->rfind(c.refusal, 0), 0u) << *why;
            EXPECT_FALSE(f);
            EXPECT_EQ(error, "record file " + c.path + ": " + *why) << "the open refuses it as the check does";
        } else {
            EXPECT_EQ(why, std::nullopt);
            ASSERT_TRUE(f) << error;
            f->write("{}\n");
        }
    }
    ::close(sock);
}

// A lock each run holds for as long as it uses the file: shared for the record, exclusive for a file
// of its own. Whichever comes first, the other role is refused and the file keeps what it has.
TEST_F(OutputFiles, AFileInUseByAnotherRunInAnotherRoleIsRefused) {
    const struct {
        Kind first, second;
        const char* refusal;
    } cases[] = {
        {Kind::Shared, Kind::Exclusive, "another run is writing it; give each run a file of its own"},
        {Kind::Exclusive, Kind::Shared,
         "another run is writing it as its trace or VCD file; give the record a file of its own"},
        {Kind::Shared, Kind::Shared, nullptr},
    };
    for (const auto& c : cases) {
        put(path("f"), "kept\n");
        OutputFile first = open(path("f"), c.first);
        if (c.first == Kind::Exclusive) first.write("kept\n");
        std::string error;
        auto second = OutputFile::open(path("f"), c.second, "file", error);
        if (c.refusal) {
            EXPECT_FALSE(second);
            EXPECT_EQ(error, "file " + path("f") + ": " + c.refusal);
            EXPECT_EQ(contents(path("f")), "kept\n");
        } else {
            EXPECT_TRUE(second) << error;
        }
    }
}

// Rotated (renamed) or removed during the run: the next line goes to whatever file the path names.
TEST_F(OutputFiles, ARecordFollowsItsPathWhenItIsRotatedOrRemoved) {
    OutputFile f = open(path("r"), Kind::Shared);
    f.write("line 1\n");
    std::filesystem::rename(path("r"), path("r.1"));
    f.write("line 2\n"); // a new file, created by the write
    std::filesystem::rename(path("r"), path("r.2"));
    put(path("r"), "a new record\n"); // logrotate's create
    f.write("line 3\n");
    std::filesystem::remove(path("r"));
    f.write("line 4\n");
    EXPECT_EQ(contents(path("r.1")), "line 1\n");
    EXPECT_EQ(contents(path("r.2")), "line 2\n");
    EXPECT_EQ(contents(path("r")), "line 4\n");
    // The file it holds now is the one at the path, still locked as a record.
    std::string error;
    EXPECT_FALSE(OutputFile::open(path("r"), Kind::Exclusive, "trace file", error));
}

// A line cut short by a writer that died in its write is ended before the next line, so that it stands
// alone as one unreadable line and never takes a good one with it.
TEST_F(OutputFiles, ALineCutShortStandsAloneAndTheNextLineStaysWhole) {
    put(path("r"), "{\"event\":\"test\"}\n{\"event\":\"te");
    OutputFile f = open(path("r"), Kind::Shared);
    f.write("{\"event\":\"card_missing\"}\n");
    f.write("{\"event\":\"card_missing\"}\n");
    EXPECT_EQ(contents(path("r")),
              "{\"event\":\"test\"}\n{\"event\":\"te\n{\"event\":\"card_missing\"}\n{\"event\":\"card_missing\"}\n");
}

} // namespace
