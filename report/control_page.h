// SPDX-License-Identifier: GPL-2.0-or-later
// The control charts on the page: each an inline SVG p-chart (the limits and zones per day, the
// points out of control marked) and a table of the same figures.
#pragma once

#include <string>

#include "control.h"

namespace report {

// The section's HTML, and the lines of CSS it needs in the page's style.
std::string control_section(const Control& control);
extern const char* const CONTROL_STYLE;

} // namespace report
