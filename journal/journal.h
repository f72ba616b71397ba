// SPDX-License-Identifier: GPL-2.0-or-later
// The journal beside a record: one small file per run going on, so that a run that never writes
// its line (the PC hung, lost its power, or the process was killed with SIGKILL) is still recorded.
//
// Beside the record RECORD is the folder RECORD.journal; a run of station STATION keeps there
//
//     STATION.RUNID.json     {"journal":1,"run_id":RUNID,"station":STATION,"host":...,"boot_id":...,
//                             "pid":...,"pid_start":...,"record":{"dev":...,"ino":...,"size":...},
//                             "line":{...the line the run leaves should it never write its own...}}
//
// with STATION made a file name (entry_name), written to a file without a name (O_TMPFILE; where
// the file system has none, STATION.RUNID.PID.START.tmp), synced, linked (or renamed) into place
// and the folder synced, before the run touches the card; the run's own
// line, once written and synced, removes it (and the folder is synced again). The next start on
// the same record and station (and vantrok-ship before it ships) finds the entries whose process
// is gone or whose boot is over and appends their "line" to the record, then removes them.
// Standard C++ and POSIX; the record's appends go through the host's locked whole-line writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "run_id.h"

namespace journal {

// The folder of the record's journal: RECORD.journal.
std::string folder_of(const std::string& record_path);

// The part of an entry's file name that names its station: the station's bytes with '%', '/' and a
// leading '.' written as %25, %2F and %2E; a name longer than 128 bytes is cut at a character and
// ends in '~' and 16 hexadecimal digits of its SHA-1, so that every file name stays short.
std::string entry_station(std::string_view station);
// STATION.RUNID.json.
std::string entry_name(std::string_view station, const vocabulary::Uuid& run_id);

// What the recovery did, for the messages the caller prints (each names the record or the entry).
struct Recovery {
    int lost_lines = 0;                // written to the record
    std::vector<std::string> messages; // a lost run written, an entry left that cannot be read...
};

// A journal of one station on one record.
class Journal {
public:
    // The journal of `station` beside `record_path`; with `create`, its folder is made when it is
    // not there (and the record's folder synced). Nothing, and `error` saying why, when the folder
    // cannot be made or opened, or this process is not found in PROC (no /proc mounted).
    static std::optional<Journal> open(const std::string& record_path, const std::string& station, bool create,
                                       std::string& error, const std::string& proc_root = "/proc");

    Journal(Journal&& other) noexcept;
    Journal& operator=(Journal&& other) noexcept;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // Keeps the entry of run `run_id`: `lost_line` is the record line (one JSON object, no newline,
    // "run_id" the same id, "ended_by" "lost") that the recovery writes for it should the run never
    // write its own. Synced with its folder before it returns; nothing, or why it could not be.
    std::optional<std::string> begin(const vocabulary::Uuid& run_id, std::string_view lost_line);
    // The run's line is written and synced: its entry goes. A failure is left to the next recovery,
    // which finds the line in the record and removes the entry then.
    void end(const vocabulary::Uuid& run_id);

    // Turns this station's entries whose process is gone or whose boot is over into lines of the
    // record, each through `append` (the record's locked whole-line write of a line with its
    // newline), and removes them: the line first, then the entry, so that a crash between the two
    // leaves a line and an entry, and the next recovery, finding the entry's run id in what the
    // record got since the entry was written, only removes the entry. Runs of this station still
    // going, and other stations' entries, are left alone; an entry that cannot be read, and a file
    // that is no entry, are left too, with a message. Recoveries of one journal take turns (a lock
    // on its folder). What was done goes into `done` as it is done, so that it is there when
    // `append` throws.
    void recover(const std::function<void(const std::string& line)>& append, Recovery& done);

    const std::string& folder() const { return folder_; }

private:
    Journal(int dir, std::string record_path, std::string folder, std::string station, ProcessMark self,
            std::string proc_root);

    int dir_ = -1;
    std::string record_path_;
    std::string folder_;
    std::string station_;
    std::string prefix_; // entry_station(station_)
    ProcessMark self_;
    std::string proc_root_;
};

// vantrok-ship's recovery: the journal of `station` beside `record_path`, when there is one, recovered
// into the record (opened for appending only when an entry is to be written). A record that cannot be
// opened or written is a message; the entries then stay for the next recovery.
Recovery recover_beside(const std::string& record_path, const std::string& station,
                        const std::string& proc_root = "/proc");

} // namespace journal
