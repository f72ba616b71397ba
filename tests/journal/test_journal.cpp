// SPDX-License-Identifier: GPL-2.0-or-later
// The journal on a fixture /proc tree (this process and the runs' processes as its stat files say,
// the boot id a file): entries named safely for any station, a run judged still going or over, and
// the recovery writing each lost run exactly once, leaving what is not its to take.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal.h"
#include "proc_fixture.h"
#include "record_check.h"
#include "run_ids.h"

namespace {

namespace fs = std::filesystem;
using journal::Journal;
using journal::Liveness;
using journal::ProcessMark;
using vocabulary::Uuid;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record, its journal and a /proc of their own: the processes that exist are the ones made here.
class Station : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vantrok-journal-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir_ = name;
        proc_.emplace(dir_ / "proc");
        record_ = (dir_ / "record.jsonl").string();
        be(100, 5000);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void boot(const std::string& id) { proc_->boot(id); }
    void process(int64_t pid, uint64_t start, char state = 'S') { proc_->process(pid, start, state); }
    void gone(int64_t pid) { proc_->gone(pid); }
    // The process that opens the next journal.
    void be(int64_t pid, uint64_t start) { proc_->be(pid, start); }

    Journal open(const std::string& station) {
        std::string error;
        std::optional<Journal> j = Journal::open(record_, station, true, error, proc_->path());
        if (!j) throw std::runtime_error(error);
        return std::move(*j);
    }

    // A run of `station` that keeps its entry, as the station keeps it, from process `pid`.
    Uuid start_run(const std::string& station, int64_t pid, const std::string& serial = "SN1") {
        be(pid, 7000 + static_cast<uint64_t>(pid));
        const Uuid id = journal::new_run_id();
        Journal j = open(station);
        const std::optional<std::string> error = j.begin(id, lost_line(id, station, serial));
        EXPECT_FALSE(error) << *error;
        return id;
    }

    static std::string lost_line(const Uuid& id, const std::string& station, const std::string& serial) {
        nlohmann::ordered_json j;
        j["event"] = "test";
        j["run_id"] = vocabulary::format_uuid(id);
        j["started"] = "2026-12-24T07:00:00.000Z";
        j["host"] = station;
        j["program"] = "vantrok-sim";
        j["version"] = "1.3.0";
        j["edition"] = "full";
        j["simulated"] = true;
        j["serial"] = serial;
        j["operator"] = nullptr;
        j["fixture"] = nullptr;
        j["test"] = "loopback";
        j["key"] = "1";
        j["ended_by"] = "lost";
        return j.dump();
    }

    // The next start of `station`, in a process of its own: what its recovery did.
    journal::Recovery next_start(const std::string& station, int64_t pid = 900) {
        be(pid, 90000);
        Journal j = open(station);
        journal::Recovery done;
        j.recover([&](const std::string& line) { std::ofstream(record_, std::ios::app) << line; }, done);
        return done;
    }

    void append_line(const std::string& line) { std::ofstream(record_, std::ios::app) << line << "\n"; }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(record_);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(journal::folder_of(record_))) out.insert(e.path().filename());
        return out;
    }
    size_t lines_of(const Uuid& id) const {
        size_t n = 0;
        for (const std::string& l : lines()) n += l.find(vocabulary::format_uuid(id)) != std::string::npos;
        return n;
    }

    fs::path dir_;
    std::optional<testing_support::ProcFixture> proc_;
    std::string record_;
};

TEST(EntryNames, AStationBecomesAFileNameThatNoOtherStationGets) {
    const struct {
        std::string station, name;
    } cases[] = {
        {"qc-1", "qc-1"},
        {"line/3", "line%2F3"},        // a folder otherwise
        {"50%", "50%25"},              // so that no station's name is another's encoded
        {"line%2F3", "line%252F3"},    // not the same file as line/3's
        {".qc", "%2Eqc"},              // no hidden file
        {"..", "%2E."},                // no folder's name
        {"a.b c", "a.b c"},            // dots and spaces inside are kept
        {"Prüfplatz 2", "Prüfplatz 2"} // characters as they are
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        EXPECT_EQ(journal::entry_station(c.station), c.name) << c.station;
        names.insert(journal::entry_station(c.station));
    }
    EXPECT_EQ(names.size(), std::size(cases));
}

TEST(EntryNames, ALongStationIsCutAtACharacterAndKeptApartByItsDigest) {
    // 64 characters of three bytes each, and two that differ only at their end.
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "\xE2\x82\xAC"; // the euro sign
    const std::string a(64, 'x'), b = std::string(63, 'x') + "y";
    const std::string slashes(64, '/'); // 192 bytes encoded
    for (const std::string& s : {wide, slashes}) {
        const std::string name = journal::entry_station(s);
        EXPECT_LE(name.size(), 128u) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        ASSERT_GT(name.size(), 17u);
        EXPECT_EQ(name[name.size() - 17], '~') << name;
        // Cut between characters, not inside one or inside a %XX.
        const std::string kept = name.substr(0, name.size() - 17);
        EXPECT_EQ(kept.size() % 3, 0u) << kept; // three bytes a character, three a %XX
    }
    EXPECT_EQ(journal::entry_station(a), a); // 64 bytes: no need to cut
    EXPECT_NE(journal::entry_station(wide + "x"), journal::entry_station(wide + "y"));
    EXPECT_NE(journal::entry_station(a), journal::entry_station(b));
}

TEST_F(Station, AProcessIsGoneWhenItsIdNamesNoneOrAnotherOrAZombieAndEveryOneIsOverWithItsBoot) {
    const std::optional<ProcessMark> self = journal::this_process(proc_->path());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pid, 100);
    EXPECT_EQ(self->start, 5000u);
    EXPECT_EQ(self->boot_id, "boot-1");

    const ProcessMark run{300, 4444, "boot-1"};
    const struct {
        const char* what;
        std::function<void()> arrange;
        Liveness expected;
    } cases[] = {
        {"running", [&] { process(300, 4444, 'S'); }, Liveness::Running},
        {"in a disk wait", [&] { process(300, 4444, 'D'); }, Liveness::Running},
        {"no such process", [&] { gone(300); }, Liveness::Gone},
        {"its id taken by a later process", [&] { process(300, 9999, 'S'); }, Liveness::Gone},
        {"ended, not reaped yet", [&] { process(300, 4444, 'Z'); }, Liveness::Gone},
        {"another boot, its id and start taken again", [&] { process(300, 4444, 'S'), boot("boot-2"); },
         Liveness::BootOver},
    };
    for (const auto& c : cases) {
        boot("boot-1");
        c.arrange();
        EXPECT_EQ(journal::liveness_of(run, proc_->path(), journal::boot_id(proc_->path())), c.expected) << c.what;
    }
}

TEST_F(Station, ARunOverWithoutItsLineBecomesItsLostLineOnceAndItsEntryGoes) {
    append_line(R"({"an":"earlier line"})");
    const Uuid id = start_run("qc-1", 300, "SN7");
    ASSERT_EQ(entries().size(), 1u);
    const nlohmann::json entry =
        nlohmann::json::parse(read_file(journal::folder_of(record_) + "/" + journal::entry_name("qc-1", id)));
    EXPECT_EQ(entry["pid"], 300);
    EXPECT_EQ(entry["pid_start"], 7300);
    EXPECT_EQ(entry["boot_id"], "boot-1");
    EXPECT_EQ(entry["station"], "qc-1");
    EXPECT_EQ(entry["line"]["serial"], "SN7");

    gone(300);
    const journal::Recovery done = next_start("qc-1");
    EXPECT_EQ(done.lost_lines, 1);
    ASSERT_EQ(done.messages.size(), 1u);
    EXPECT_NE(done.messages[0].find("serial SN7"), std::string::npos) << done.messages[0];
    EXPECT_NE(done.messages[0].find("its process is gone"), std::string::npos) << done.messages[0];
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], lost_line(id, "qc-1", "SN7")); // as the station composed it
    EXPECT_TRUE(entries().empty());

    EXPECT_EQ(next_start("qc-1").lost_lines, 0);
    EXPECT_EQ(lines().size(), 2u);
    // The lost line against the record's schema, with the earlier line left out.
    write_file(dir_ / "lost.jsonl", lines()[1] + "\n");
    EXPECT_TRUE(testing_support::record_validates((dir_ / "lost.jsonl").string()));
}

TEST_F(Station, ALineOfTheRunAlreadyInTheRecordIsNotWrittenAgain) {
    // Killed after its line and before its entry went; or a recovery that died after the lost line.
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"the run's own line", R"({"event":"test","run_id":"ID","ended_by":"complete"})"},
        {"its lost line, from a recovery cut short", R"({"event":"test","run_id":"ID","ended_by":"lost"})"},
    };
    for (const auto& c : cases) {
        fs::remove(record_);
        const Uuid id = start_run("qc-1", 300);
        std::string line = c.line;
        line.replace(line.find("ID"), 2, vocabulary::format_uuid(id));
        append_line(line);
        gone(300);
        const journal::Recovery done = next_start("qc-1");
        EXPECT_EQ(done.lost_lines, 0) << c.what;
        EXPECT_EQ(lines_of(id), 1u) << c.what;
        EXPECT_TRUE(entries().empty()) << c.what;
    }
}

TEST_F(Station, ARecordRotatedSinceTheRunBeganIsLookedIntoWhereverTheRunsLineWent) {
    append_line(R"({"before":"the run"})");
    // The run's line went to the file before logrotate renamed it: found by its inode.
    const Uuid kept = start_run("qc-1", 300);
    append_line(R"({"event":"test","run_id":")" + vocabulary::format_uuid(kept) + R"(","ended_by":"esc"})");
    fs::rename(record_, record_ + ".1");
    append_line(R"({"in":"the new file"})");
    // Its line went to the new file.
    const Uuid moved = start_run("qc-1", 301);
    fs::rename(record_, record_ + ".2");
    append_line(R"({"event":"test","run_id":")" + vocabulary::format_uuid(moved) + R"(","ended_by":"esc"})");
    // No line anywhere, and the file it began in compressed and gone since: lost.
    const Uuid lost = start_run("qc-1", 302);
    fs::remove(record_ + ".2");
    gone(300), gone(301), gone(302);
    const journal::Recovery done = next_start("qc-1");
    EXPECT_EQ(done.lost_lines, 1);
    EXPECT_EQ(lines_of(kept), 0u); // its line is in record.jsonl.1
    EXPECT_EQ(lines_of(moved), 1u);
    EXPECT_EQ(lines_of(lost), 1u);
    EXPECT_TRUE(entries().empty());
}

TEST_F(Station, RunsStillGoingAndOtherStationsEntriesAreLeftAlone) {
    const Uuid live = start_run("qc-1", 300);
    const Uuid other = start_run("qc-2", 301);       // gone, but not qc-1's to judge
    const Uuid nested = start_run("qc-1/left", 302); // a name that begins like ours
    const Uuid over = start_run("qc-1", 303);        // gone
    gone(301), gone(302), gone(303);
    const journal::Recovery done = next_start("qc-1");
    EXPECT_EQ(done.lost_lines, 1);
    EXPECT_EQ(lines_of(over), 1u);
    EXPECT_EQ(lines_of(live) + lines_of(other) + lines_of(nested), 0u);
    EXPECT_EQ(entries(), (std::set<std::string>{journal::entry_name("qc-1", live), journal::entry_name("qc-2", other),
                                                journal::entry_name("qc-1/left", nested)}));

    // A new boot: the run that looked alive is over, though a process of its id and start is there.
    boot("boot-2");
    const journal::Recovery after_boot = next_start("qc-1");
    EXPECT_EQ(after_boot.lost_lines, 1);
    ASSERT_EQ(after_boot.messages.size(), 1u);
    EXPECT_NE(after_boot.messages[0].find("its boot is over"), std::string::npos) << after_boot.messages[0];
    EXPECT_EQ(lines_of(live), 1u);
    EXPECT_EQ(next_start("qc-2").lost_lines, 1);
    EXPECT_EQ(next_start("qc-1/left").lost_lines, 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(Station, WhatCannotBeReadIsSaidAndLeftAndAnUnfinishedEntryOfAGoneWriterIsRemoved) {
    const Uuid id = journal::new_run_id();
    const std::string folder = journal::folder_of(record_);
    const std::string cut = journal::entry_name("qc-1", id);
    fs::create_directories(folder);
    write_file(folder + "/" + cut, R"({"journal":1,"run_id":")"); // a file cut short
    write_file(folder + "/notes.txt", "who put this here\n");
    const std::string wrong = journal::entry_name("qc-1", journal::new_run_id()); // another id inside
    write_file(folder + "/" + wrong, read_file(folder + "/" + cut) + vocabulary::format_uuid(id) + "\"}");
    // Temporary files where the file system has no unnamed ones: each names its writer.
    const auto temp = [](const char* writer) {
        return "qc-1." + vocabulary::format_uuid(journal::new_run_id()) + "." + writer + ".tmp";
    };
    const std::string temp_gone = temp("4242.1"), temp_reused = temp("4444.1"), temp_live = temp("4343.1");
    for (const std::string& t : {temp_gone, temp_reused, temp_live}) write_file(folder + "/" + t, "{");
    process(4343, 1);
    process(4444, 2); // its id taken by a later process

    const journal::Recovery done = next_start("qc-1");
    EXPECT_EQ(done.lost_lines, 0);
    EXPECT_TRUE(lines().empty());
    std::string said;
    for (const std::string& m : done.messages) said += m + "\n";
    EXPECT_EQ(done.messages.size(), 5u) << said;
    EXPECT_NE(said.find(cut + " cannot be read (not JSON (cut short?)): left as it is"), std::string::npos) << said;
    EXPECT_NE(said.find(wrong + " cannot be read"), std::string::npos) << said;
    EXPECT_NE(said.find("notes.txt is no journal entry: left as it is"), std::string::npos) << said;
    EXPECT_NE(said.find("removed " + temp_gone), std::string::npos) << said;
    EXPECT_NE(said.find("removed " + temp_reused), std::string::npos) << said;
    EXPECT_EQ(entries(), (std::set<std::string>{cut, wrong, "notes.txt", temp_live}));
}

TEST_F(Station, NoJournalWhereItsFolderCannotBeMadeAndNoJudgingWithoutABootId) {
    std::string error;
    const std::string inside_a_file = record_ + "/deeper";
    write_file(record_, "");
    EXPECT_FALSE(Journal::open(inside_a_file, "qc-1", true, error, proc_->path()));
    EXPECT_NE(error.find("cannot create it"), std::string::npos) << error;
    EXPECT_FALSE(Journal::open(record_, "qc-1", true, error, (dir_ / "no-proc").string()));
    EXPECT_NE(error.find("this process is not found"), std::string::npos) << error;

    const Uuid id = start_run("qc-1", 300);
    gone(300);
    fs::remove(proc_->root() / "sys/kernel/random/boot_id");
    const journal::Recovery done = next_start("qc-1");
    EXPECT_EQ(done.lost_lines, 0);
    ASSERT_EQ(done.messages.size(), 1u);
    EXPECT_NE(done.messages[0].find("no run is taken for lost"), std::string::npos) << done.messages[0];
    EXPECT_EQ(entries(), std::set<std::string>{journal::entry_name("qc-1", id)});
}

TEST(RunIds, EachIsAVersionSevenIdOfItsOwnInTheOrderTheyWereMade) {
    std::set<Uuid> seen;
    Uuid before{};
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = journal::new_run_id();
        EXPECT_EQ(id.version(), 7);
        EXPECT_TRUE(id.rfc_variant());
        EXPECT_GE(vocabulary::uuid_v7_ms(id), vocabulary::uuid_v7_ms(before));
        before = id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
