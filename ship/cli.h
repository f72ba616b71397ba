// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-ship's command line: the options checked, then one of --init, --status or the shipping.
#pragma once

namespace ship {

int run(int argc, char** argv);

} // namespace ship
