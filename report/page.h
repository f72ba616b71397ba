// SPDX-License-Identifier: GPL-2.0-or-later
// The report as one self-contained HTML page: inline SVG charts with their numbers as text, no
// script, no network; printable on A4 and readable in a dark-mode browser.
#pragma once

#include <string>

#include "summary.h"

namespace report {

struct PageContext {
    std::string version;  // of vantrok-report
    std::string narrowed; // the options that narrowed what is counted, as given; empty: none
};

std::string render_page(const Summary& s, const PageContext& context);

} // namespace report
