// SPDX-License-Identifier: GPL-2.0-or-later
// Several cards at once (--card all, --card LOC,LOC,...): each card in its socket, tested in a
// process of its own by the one card's unattended loopback, and the parent that starts them, shows
// how they go and sums them up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "pcibios.h"
#include "prompt.h"
#include "record.h"
#include "startup.h"
#include "verdict.h"
#include "verdict_question.h"

namespace station {

// Where a card sits in the PC, as the operator knows it: the PC's physical slot where the machine
// knows one, else the card's PCI location.
struct Socket {
    machine::PciLocation location;
    std::optional<std::string> slot; // the slot's name ("3")

    // "slot 3", or "0000:04:00.0": the record's `socket` and what the operator reads.
    std::string name() const;
    // The name as a part of a file's name, without spaces or colons: "slot3", or "0000-04-00.0".
    std::string file_part() const;
    // Whether `text` names this socket: as name() or file_part() writes it, the slot's name alone,
    // or the location with or without its domain.
    bool named_by(std::string_view text) const;
    bool operator==(const Socket&) const = default;
};

// Slot order: the sockets in slots by the slots' names (numbers as numbers), then the others by
// their locations.
bool slot_order(const Socket& a, const Socket& b);

// The file of one socket's run: `path` with the socket's file part inserted before the extension
// of its last part ("run.log" -> "run.slot3.log"), or added where there is none ("run" ->
// "run.slot3", ".hidden" -> ".hidden.slot3").
std::string socket_file(const std::string& path, const Socket& socket);

// The record's socket names from a back end's slots (BackEnd::slot_of, which may be empty).
Record::SocketNames socket_names(const std::function<std::optional<std::string>(machine::PciLocation)>& slot_of);

// What a socket's run came to.
enum class SocketVerdict { Pass, Fail, CheckFixture, Incomplete, Error, NoCard, NotTested };
// Its word, as the screen and the summary write it: "PASS", "CHECK FIXTURE", "NOT TESTED" ...
const char* verdict_word(SocketVerdict verdict);
// The verdict of a socket's process that ended with `status` (run_loopback's, or 128 + the signal
// that ended it).
SocketVerdict verdict_of_status(int status);

// The one status of several sockets' statuses, worst first: 2 (a platform error, and a socket
// ended by a signal) > 3 (a card failed) > 4 (a card not tested: no fixture, no serial) > 1 (a
// card named and not found) > 0.
int combined_status(const std::vector<int>& statuses);

// "cards: 4 tested, 3 PASS, 1 FAIL (slot 3)": how many were tested (all but those not found and
// those not tested: no serial, or CHECK FIXTURE), how many passed, and each other verdict with its sockets, in slot order.
struct SocketResult {
    std::string socket;
    SocketVerdict verdict = SocketVerdict::Error;
};
std::string summary_line(const std::vector<SocketResult>& results);

// What the verdict screen shows of one socket: its word, and the text one card's large verdict
// has under its word (the serial, the fault lines or what to check, a short summary).
struct SocketView {
    std::string socket;
    SocketVerdict verdict = SocketVerdict::Error;
    BigVerdict text; // its word aside
};
// The view of a socket whose process gave `lines` (its verdict line, then its fault lines) and whose
// loopback's steps the parent heard as `steps`; `recorded`: a record takes every pin.
SocketView socket_view(std::string socket, const std::optional<std::string>& serial, SocketVerdict verdict,
                       const std::vector<std::string>& lines, const LoopbackVerdict& steps, bool recorded);
// The verdicts filling a screen of `size`: side by side, each under its word in large letters as
// tall as one card's large verdict has them at that size (big_letter_rows), for up to four where
// their columns are wide enough, else a row each with its lines under it; then, as under one card's
// verdict, the note on keys `typed` during the run, and with `waits` the request for a key. At most
// size.rows - 1 rows. The bell unless every card passed and nothing was typed.
host::FullScreen sockets_screen(const std::vector<SocketView>& views, host::TerminalSize size, bool waits, bool typed);

// Several cards at once: their sockets found (every card, or those named), the serials matched
// to them or asked for in slot order, every socket's files checked, then a process for each card,
// which runs run_card on it alone; on a terminal a row per socket while they run, then their
// verdicts side by side until a key, else a verdict line per socket and the summary. With --check,
// the check of every socket. Returns combined_status, or 128 + a signal that reached the parent
// (passed on to every socket's process, each of which records itself).
int run_sockets(const ProgramIdentity& program, const Options& options, BackEnd& back_end, int (*program_main)(void));

} // namespace station
