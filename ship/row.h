// SPDX-License-Identifier: GPL-2.0-or-later
// A record line checked and made a row of the table: its run id (its own, or derived from its
// bytes), the typed columns, or why the table cannot take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "run_id.h"

namespace ship {

struct Row {
    vocabulary::Uuid run_id;
    bool derived_id = false; // the line has no run_id: the id is derived from its bytes
    std::string event;       // test or card_missing
    int64_t started = 0;     // ms since 1970; a card_missing line's time
    std::optional<int64_t> ended;
    std::string host;
    std::optional<std::string> socket, serial, operator_name, fixture, program;
    std::string version;
    std::optional<std::string> test, verdict, ended_by;
    std::optional<int64_t> steps;
};

// The row of a line (its bytes without the newline), or why it cannot be one: the reasons of
// vantrok-report (not JSON, not a record line, a field of the wrong type), and those of the table
// (a run_id that is not a UUID, a socket or steps of the wrong type, what PostgreSQL cannot hold).
std::variant<Row, std::string> read_line(std::string_view line);

} // namespace ship
