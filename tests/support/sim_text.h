// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card's settings and line names as tests write them; a bad text is the test's own
// mistake, so it throws (and fails the test) instead of going on with a default.
#pragma once

#include <stdexcept>
#include <string>

#include "lines.h"
#include "settings.h"

namespace testing_support {

inline sim::Settings sim_settings(const std::string& text) {
    std::string error;
    auto s = sim::parse_settings(text, error);
    if (!s) throw std::invalid_argument("bad test settings '" + text + "': " + error);
    return *s;
}

inline sim::Line line(const char* name) {
    auto l = sim::parse_line(name);
    if (!l) throw std::invalid_argument(std::string("bad line name ") + name);
    return *l;
}

} // namespace testing_support
