// SPDX-License-Identifier: GPL-2.0-or-later
// The shipper's three jobs: the tables made (--init), the record files delivered (once, or as they
// grow with --follow), and what is still to send (--status).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ship {

struct Settings {
    std::vector<std::string> paths; // record files and folders
    std::string conninfo;           // empty: libpq's environment
    std::string state_dir;          // empty: each state beside its record
    bool follow = false;
    double retry_seconds = 60; // without --follow: how long a server that is down is waited for
    size_t batch_lines = 5000;
};

int init_database(const Settings& settings);
int ship_records(const Settings& settings);
int show_status(const Settings& settings);

// SIGTERM and SIGINT end a run after the batch in flight; the exit status is then 128 + the signal.
void install_stop_signals();

} // namespace ship
