// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report's command line and its run: inputs read, figures made, the summary, the JSON or
// the page written; its exit statuses are machine/exit_status.h's EXIT_REPORT_*.
#pragma once

namespace report {

int run(int argc, char** argv);

} // namespace report
