// SPDX-License-Identifier: GPL-2.0-or-later
// The report as one self-contained HTML page: inline SVG charts with their numbers as text, no
// script, no network; printable on A4 (no chart or row cut across a page) and readable in a
// dark-mode browser (text on every shaded cell at a contrast of 4.5:1 or more).
#pragma once

#include <string>

#include "summary.h"

namespace report {

struct PageContext {
    std::string version;  // of vantrok-report
    std::string narrowed; // the options that narrowed what is counted, as given; empty: none
    double target = 0.95; // the yield a station should reach: its bar is coloured against it
};

std::string render_page(const Summary& s, const PageContext& context);

} // namespace report
