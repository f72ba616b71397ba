// SPDX-License-Identifier: GPL-2.0-or-later
// The station's record: one line of JSON per test run and per card not found, appended to a shared file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "diagnosis.h"
#include "identity.h"
#include "journal.h"
#include "outfile.h"
#include "pcibios.h"
#include "unit.h"
#include "verdict.h"
#include "vocabulary.h"

namespace station {

// Hears the program's account of its tests and writes each test run as a line once it returns to
// the menu or the run ends inside it, and a line when the menu cycle cannot find the card. Every
// line has its run's id. With a journal, each run keeps its entry there from its start (the test's
// begin, or expect_test) until its line is written, so that a run that never writes it is still
// recorded by the next start (recover_lost_runs).
class Record final : public machine::ServiceListener {
public:
    // The failing steps a line lists; the rest are only counted.
    static constexpr size_t LISTED_FAILING_STEPS = 100;

    // `unit` goes into every line: the serial, the operator and the fixture (null where not
    // given), and the station's name as its host where given.
    Record(host::OutputFile file, ProgramIdentity program, UnitIdentity unit = {});
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void on_int86(const REGS& in, const REGS& out) override;
    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_step(uint16_t duration_ms) override;
    void on_loop_step(const machine::LoopStep& step) override;
    void on_test_end() override;
    void on_run_end(const machine::RunEnding& ending) override;

    // The run is the test of menu key `key` with nobody at the keyboard (--loopback): should it end
    // before the test begins (a platform error at the card's switch register, a signal during the
    // card's lookup), its line is written all the same, with no step. Its journal entry is kept
    // here, before the card is touched. `run_id` is the run's id where it was made elsewhere (a
    // parent that writes the line should this process die without writing it); else a new one.
    void expect_test(int key, std::optional<vocabulary::Uuid> run_id = {});
    // A run of this station whose line this record wrote for another process that kept its journal
    // entry (a socket's process that died before its line): that entry goes.
    void drop_entry_of(const vocabulary::Uuid& run_id);

    // Keeps the runs' journal beside the record's file, for this record's station (the --station
    // NAME, else the host name), when the file is a regular one (/dev/null keeps no line, and
    // needs no journal). Nothing, or why there can be none (the runs then go on without).
    std::optional<std::string> open_journal(const std::string& proc_root = "/proc");
    // The journal's entries of this record's station whose run is over without its line, written
    // as lines ("ended_by": "lost") through this record's file; what it did, for the messages.
    journal::Recovery recover_lost_runs();

    // The operator's verdict on the test going on (--ask-verdict), written with its line in place
    // of "operator"; nothing outside a test.
    enum class OperatorVerdict { Pass, Fail };
    void set_operator_verdict(OperatorVerdict verdict);

    // The unit tested from now on (--repeat: card after card on one record), its serial in every
    // line written after.
    void set_serial(std::optional<std::string> serial) { unit_.serial = std::move(serial); }

    // The unattended loopback's diagnosis (may be null: none): the loopback's line then carries its
    // faults and the steps of its pass. It hears the test's end before the record does.
    void diagnosed_by(const LoopbackDiagnosis* diagnosis) { diagnosis_ = diagnosis; }

    // What a line's `socket` says: `names` gives the socket's name of the card at a location (its
    // physical slot, "slot 3", else the location), and `chosen` is the card the run was started
    // for (--card, a socket of several), which a line names where the run found no card there.
    // Until set: the location found, and null without one.
    using SocketNames = std::function<std::string(machine::PciLocation)>;
    void name_sockets(SocketNames names, std::optional<machine::PciLocation> chosen);

private:
    friend struct RecordLine; // the JSON of a line, part by part (record.cpp)

    struct TestRun {
        vocabulary::Uuid run_id;
        std::string started;
        int key = 0;
        uint16_t base = 0;
        uint16_t switch_byte = 0;
        bool switch_read = false;        // the menu showed it: the test began
        std::optional<uint16_t> pciaddr; // as the last successful device search gave it
        uint64_t steps = 0;
        uint16_t duration_ms = 0;
        std::vector<machine::LoopStep> failing_listed;
        LoopbackVerdict verdict; // the loopback's steps
        std::optional<OperatorVerdict> operator_verdict;
    };
    // The card lookup of the current menu cycle, as the PCI BIOS answered it.
    struct Lookup {
        std::optional<uint8_t> present_status; // AH after B101
        std::optional<uint8_t> find_status;    // AH after B102
        uint16_t find_pciaddr = 0;             // BX after B102
        uint16_t base = 0; // the first base address register 2-5 read non-zero, bit 0 cleared, as the program takes it
    };

    using EndedBy = vocabulary::EndedBy;
    static EndedBy ended_by_of(const machine::RunEnding& ending);
    void write_test(const TestRun& run, EndedBy ended_by, const machine::RunEnding* ending);
    void write_card_missing();
    // The run's journal entry, kept before the card is touched. One that cannot be kept (a full
    // disk) leaves the run as it would be without a journal, and is said at the run's end, once
    // the terminal is given back.
    void keep_entry(const TestRun& run);
    // The run's line is out: its entry goes.
    void drop_entry(const vocabulary::Uuid& run_id);
    // The socket of a line whose device search found the card at `pciaddr` (or found none).
    std::optional<std::string> socket_of(std::optional<uint16_t> pciaddr) const;

    host::OutputFile file_;
    std::optional<journal::Journal> journal_;
    std::optional<std::string> unkept_; // the first entry that could not be kept, and why
    int unkept_count_ = 0;
    ProgramIdentity program_;
    std::string host_;
    UnitIdentity unit_;
    Lookup lookup_;
    std::optional<uint16_t> pciaddr_;
    std::optional<TestRun> current_;
    const LoopbackDiagnosis* diagnosis_ = nullptr;
    std::optional<TestRun> expected_; // expect_test(): the run's test, until it begins
    SocketNames socket_names_;
    std::optional<machine::PciLocation> chosen_;
};

} // namespace station
