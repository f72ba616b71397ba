// SPDX-License-Identifier: GPL-2.0-or-later
// The exports for other tools, one entry per test line counted: CSV (RFC 4180, for a
// spreadsheet) and JUnit XML (for a CI tool). Streamed: each reading thread writes its rows to a
// spool file of its own as it reads, and the spools are put together in the order of the inputs
// at the end, so that neither form is held in memory and the rows do not depend on the threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tally.h"

namespace report {

// The CSV's columns, as its header row names them (vantrok-report(1), EXPORTS).
inline constexpr const char* CSV_COLUMNS =
    "started,ended,day,station,socket,serial,operator,fixture,test,ended_by,verdict,steps,duration,faults,"
    "program,version,run_id,file,line";

class Exports {
public:
    // `inputs`: the names the rows give as their file. Either form may be off.
    Exports(bool csv, bool junit, const std::vector<std::string>& inputs);
    ~Exports();
    Exports(const Exports&) = delete;
    Exports& operator=(const Exports&) = delete;

    // A reading thread's sink: the lines it counts, written to its spool a block at a time.
    class Sink : public LineSink {
    public:
        void add(const Line& line, uint32_t file, uint64_t number) override;
        // The rows of input `file` so far are written to the spool.
        void end_block(uint32_t file);

    private:
        friend class Exports;
        void spool(uint32_t file);
        Exports* exports_ = nullptr;
        std::FILE* spool_ = nullptr;
        std::string csv_, junit_;
        uint32_t file_ = 0;
        struct Segment {
            uint32_t file;
            bool junit;
            long offset;
            size_t length;
        };
        std::vector<Segment> segments_;
        uint64_t cases_ = 0, failures_ = 0, errors_ = 0, skipped_ = 0;
        bool failed_ = false;
    };
    void set_threads(unsigned threads);
    Sink& sink(unsigned thread) { return *sinks_[thread]; }

    // The whole CSV or JUnit file onto `fd`; false, with errno set, when a write fails.
    bool write_csv(int fd);
    bool write_junit(int fd);

private:
    bool copy(int fd, bool junit);
    bool csv_, junit_;
    const std::vector<std::string>* inputs_;
    std::vector<std::unique_ptr<Sink>> sinks_;
};

} // namespace report
