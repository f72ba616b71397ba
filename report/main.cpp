// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report: the fleet's loopback yield from the stations' record files.
#include "cli.h"

int main(int argc, char** argv) { return report::run(argc, argv); }
