// SPDX-License-Identifier: GPL-2.0-or-later
// --repeat: the station's loop in the program, card after card on one take-over of the terminal.
#pragma once

#include "startup.h"

namespace station {

// The loopback card after card (--loopback --ask-serial --repeat), on one take-over of the terminal
// for the whole session: the serial asked for, the files opened once the first is taken (ESC there
// creates nothing), then for each card its test, its own record line with its serial, and its
// verdict, in large letters where standard output is a terminal, held with the next card's prompt
// under it and cleared the moment the next serial is taken. Keys typed during a test are thrown
// away, with the bell and a line under the verdict. Returns 0 after ESC at a prompt; the status
// of the card that ended the session otherwise: 1 the card not found, 2 a platform error or a
// hang-up, 128 + n a signal (the card's line says how its run ended).
int run_repeat(const ProgramIdentity& program, const Options& options, BackEnd& back_end, machine::Bus& bus,
               int (*program_main)(void));

} // namespace station
