// SPDX-License-Identifier: GPL-2.0-or-later
// --alarm: the judged days' points that break a rule of their chart, and the stations whose
// first-pass yield fell below the target (Control::target) on one of those days; a line each.
#pragma once

#include <string>
#include <vector>

#include "control.h"

namespace report {

struct AlarmSettings {
    bool rises = false; // a point out of control above the centre line is an alarm too
};

struct Alarm {
    bool fleet = true;
    std::string station;
    int32_t day = 0;
    int rule = 0; // 1 to 4; 0: below the target
    bool high = false;
    DayUnits counts;
    double centre = 0, lower = 0, upper = 0; // of a rule's chart
    double target = 0;
};

// The fleet's alarms first, then each station's by name; each by day, the rules before the target.
std::vector<Alarm> find_alarms(const Control& control, const AlarmSettings& settings);

// "2026-12-24 station st-03: rule 1 (beyond_3_sigma), low: first-pass yield 0.9400, 282 of 300
// units; centre 0.9800, limits 0.9558 to 1.0000", with a newline.
std::string alarm_line(const Alarm& alarm);

} // namespace report
