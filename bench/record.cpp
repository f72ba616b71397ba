// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback at duration 1 through a pseudo terminal with the station's record kept and without:
// the step time beside the ideal, so that keeping a record is seen to cost a step nothing that counts;
// and the journal's share of a run: its entry kept and removed, the start's look for lost runs.
#include "record.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backend.h"
#include "identity.h"
#include "journal.h"
#include "loopback_run.h"
#include "outfile.h"
#include "pseudo_terminal.h"
#include "report.h"
#include "run_ids.h"
#include "station.h"
#include "vantrok.h" // the full edition's rows

#ifndef VANTROK_SIM_BIN
#error "VANTROK_SIM_BIN must name the simulator binary"
#endif

namespace {

using bench::LOOPBACK_STEPS;
constexpr int RUNS = 5;
constexpr double GOAL_RATIO = 1.02;    // the loopback's goal: wall time at most 2 % above the ideal
constexpr double JOURNAL_SHARE = 0.01; // the journal's goal: at most 1 % of a run
constexpr int JOURNAL_ROUNDS = 200;    // runs' worth of the journal's work, timed

// One loopback run at duration 1, with --record RECORD unless it is empty: its wall time over the
// ideal. Without its journal, a file stands where the journal's folder would be made.
double run_loopback(const std::string& simulator, const std::string& record, bool journal = true) {
    std::vector<std::string> argv = {simulator};
    if (!record.empty()) argv.insert(argv.end(), {"--record", record});
    const std::string folder = journal::folder_of(record);
    if (!journal) std::ofstream(folder).put('\n');
    const double ratio = bench::run_loopback(argv, STATUS_ROW).ratio;
    if (!journal) std::remove(folder.c_str());
    return ratio;
}

// What the journal adds to one run, in milliseconds: the entry kept as a run keeps it (written,
// synced, renamed into place, the folder synced), removed after the line (the folder synced), and
// the start's look through the folder for lost runs; on the file system of the record.
double journal_ms_per_run(const std::string& record) {
    std::string error;
    std::optional<journal::Journal> j = journal::Journal::open(record, "bench", true, error);
    if (!j) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        std::exit(2);
    }
    const std::string line = R"({"event":"test","run_id":"ID","started":"2026-12-24T07:00:00.000Z","host":"bench",)"
                             R"("program":"vantrok-sim","version":"1.3.0","edition":"full","simulated":true,)"
                             R"("serial":"SN1","operator":null,"fixture":null,"test":"loopback","key":"1",)"
                             R"("ended_by":"lost"})";
    const uint64_t t0 = bench::monotonic_ns();
    for (int i = 0; i < JOURNAL_ROUNDS; ++i) {
        journal::Recovery done;
        j->recover([](const std::string&) {}, done);
        const vocabulary::Uuid id = journal::new_run_id();
        std::string entry = line;
        entry.replace(entry.find("ID"), 2, vocabulary::format_uuid(id));
        if (const auto failed = j->begin(id, entry)) {
            std::fprintf(stderr, "bench: %s\n", failed->c_str());
            std::exit(2);
        }
        j->end(id);
    }
    const uint64_t t1 = bench::monotonic_ns();
    return static_cast<double>(t1 - t0) / 1e6 / JOURNAL_ROUNDS;
}

// What the record adds to a step in this process: the two service calls of a loopback step with a
// record listening, over a whole run's worth of steps of a card that fails every step (the dearer
// case: each failing step is kept or counted), in nanoseconds a step.
double record_calls_ns(const std::string& path) {
    std::string error;
    auto file = host::OutputFile::open(path, host::OutputFile::Kind::Shared, "record file", error);
    if (!file) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        std::exit(2);
    }
    station::Record record(std::move(*file), station::ProgramIdentity::of_this_build("vantrok-sim", true, true));
    machine::Backends backends;
    backends.listener = &record;
    machine::install(backends);
    constexpr int ROUNDS = 200;
    testbegin('1', 0xE000, 0);
    const uint64_t t0 = bench::monotonic_ns();
    for (int r = 0; r < ROUNDS; ++r) {
        for (int16_t step = 0; step < LOOPBACK_STEPS; ++step) {
            const int16_t pin = static_cast<int16_t>(step % 24);
            loopstep(static_cast<int16_t>(step / 24 + 1), pin, 1u << pin, 0x800800u >> pin, 0x800000u >> pin);
            teststep(1);
        }
    }
    const uint64_t t1 = bench::monotonic_ns();
    testend();
    machine::install(machine::Backends{});
    return static_cast<double>(t1 - t0) / (ROUNDS * LOOPBACK_STEPS);
}

} // namespace

int main(int argc, char** argv) {
    // Usage: bench_record [SIMULATOR]: another build of vantrok-sim, to compare (it gets no --record).
    const std::string simulator = argc > 1 ? argv[1] : VANTROK_SIM_BIN;
    const bool other = argc > 1;
    char dir[] = "/tmp/vantrok-bench-record-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    const std::string record = std::string(dir) + "/record.jsonl";

    bench::heading("the record's service calls in a loopback step, in this process");
    const double calls_ns = record_calls_ns(record);
    bench::note("loopstep() and teststep() with a record listening: %.0f ns a step, %.5f of a 1 ms step", calls_ns,
                calls_ns / 1e6);
    std::remove(record.c_str());

    bench::heading("the journal's work for one run, on the record's file system (%d runs' worth)", JOURNAL_ROUNDS);
    const double journal_ms = journal_ms_per_run(record);
    rmdir(journal::folder_of(record).c_str());
    const double run_ms = LOOPBACK_STEPS * 1.0; // the loopback at duration 1: 2400 steps of 1 ms
    bench::note("entry kept and removed, lost runs looked for: %.3f ms a run", journal_ms);

    bench::heading("loopback at duration 1 with --record and without, and with --record and no journal (%d runs "
                   "each, alternating)",
                   RUNS);
    std::vector<double> with, without, unjournaled;
    for (int i = 0; i < RUNS; ++i) {
        // Each pair in the other order the next time, so that neither side always runs second.
        if (i % 2 == 0 && !other) with.push_back(run_loopback(simulator, record));
        without.push_back(run_loopback(simulator, ""));
        if (i % 2 == 1 && !other) with.push_back(run_loopback(simulator, record));
        if (!other) unjournaled.push_back(run_loopback(simulator, record, false));
    }
    int lines = 0;
    {
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) lines += l.find("\"verdict\":\"pass\"") != std::string::npos;
    }
    std::remove(record.c_str());
    rmdir(journal::folder_of(record).c_str());
    rmdir(dir);
    const double off = bench::quantile(without, 0.5);
    if (other) {
        bench::note("%s: median step %.1f us beside the delay", simulator.c_str(), (off - 1.0) * 1e3);
        return 0;
    }
    const double on = bench::quantile(with, 0.5);
    bench::note("median step %.1f us beside the delay without the record, %.1f us with it; %d lines of pass written",
                (off - 1.0) * 1e3, (on - 1.0) * 1e3, lines);
    bench::figure("loopback wall time / ideal, --record off (median run)", bench::format("%.4f", off),
                  bench::format("<= %.2f", GOAL_RATIO), off <= GOAL_RATIO);
    bench::figure("loopback wall time / ideal, --record on (median run)", bench::format("%.4f", on),
                  bench::format("<= %.2f", GOAL_RATIO), on <= GOAL_RATIO && lines == 2 * RUNS);
    const double bare = bench::quantile(unjournaled, 0.5);
    bench::note("median run over the ideal with --record and its journal %.4f, with --record and no journal %.4f", on,
                bare);
    bench::figure("the journal's time / a loopback run at duration 1", bench::format("%.5f", journal_ms / run_ms),
                  bench::format("<= %.2f", JOURNAL_SHARE), journal_ms / run_ms <= JOURNAL_SHARE);
    return bench::summary();
}
