// SPDX-License-Identifier: GPL-2.0-or-later
// Messages on standard error: text from outside (settings, paths, a library's reasons, file contents) made inert.
#pragma once

#include <string>
#include <string_view>

#include "format.h"

namespace host {

// Prints "<binary's name>: <text>" (machine::program_name()) and a line end on standard error,
// the text made printable. Should nobody read standard error any more, the message is lost
// without ending the process.
void print_message(std::string_view text);

} // namespace host
