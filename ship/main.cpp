// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-ship: the stations' record lines delivered into PostgreSQL, each once.
#include "cli.h"

int main(int argc, char** argv) { return ship::run(argc, argv); }
