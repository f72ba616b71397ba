// SPDX-License-Identifier: GPL-2.0-or-later
// Runs one test of the program on virtual time with the trace and the waveform file on, for the viewers' tools to check.
//
// Usage: vcd_scenes SCENE DIR. Writes DIR/SCENE.vcd, DIR/SCENE.trace and DIR/SCENE.times: the time
// in microseconds of each port access, one line for each in or out line of the trace, in order.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "test_platform.h"
#include "vantrok.h"
#include "vcd_rig.h"

namespace {

using testing_support::ESC;

struct Scene {
    const char* name;
    const char* settings;
    void (*keys)(testing_support::ScriptedKeys&);
};

// The speed keys take a test from 64 ms down to 1 ms a step, one key a step.
void faster(testing_support::ScriptedKeys& k) {
    for (int i = 0; i < 6; ++i) k.press('+');
}

// clang-format off
const Scene SCENES[] = {
    // A whole loopback pass and a part of the next, at 1 ms a step from the seventh.
    {"loopback", "", [](testing_support::ScriptedKeys& k) {
         k.press('1');
         faster(k);
         k.press(ESC, 160);
         k.press('x', 1);
         k.press(ESC, 100);
     }},
    // Both chips' walk without the fixture, 50 steps.
    {"walk", "fixture=none", [](testing_support::ScriptedKeys& k) {
         k.press('2');
         faster(k);
         k.press(ESC, 126 + 44);
         k.press(ESC, 100);
     }},
    // The input monitor with levels from outside on two ports.
    {"monitor", "in=PA1:5A in=PB2:C3", [](testing_support::ScriptedKeys& k) {
         k.press('3');
         k.press(ESC, 2);
         k.press(ESC, 100);
     }},
    // A loopback pass on a card whose input PB2.3 is stuck low: 'x' goes on after the Error.
    {"stuck", "fault=stuck0:PB2.3", [](testing_support::ScriptedKeys& k) {
         k.press('1');
         faster(k);
         k.press('x', 200);
         k.press(ESC, 20); // pin 8 of the next pass
         k.press('x', 1);
         k.press(ESC, 100);
     }},
    {"short", "fixture=none fault=short:PA1.0+PA1.1", [](testing_support::ScriptedKeys& k) {
         k.press('2');
         faster(k);
         k.press(ESC, 126 + 10);
         k.press(ESC, 100);
     }},
    // The counter test on a slow clock, and the menu after it while the counters run on.
    {"counter", "clock=1000", [](testing_support::ScriptedKeys& k) {
         k.press('4');
         k.press(ESC, 100);
         k.press(ESC, 100);
     }},
    // For the picture in the README: the first chip's 24 steps at 64 ms and two of the second's.
    {"picture-walk", "fixture=none", [](testing_support::ScriptedKeys& k) {
         k.press('2');
         k.press(ESC, 64 * 26 - 32);
         k.press(ESC, 100);
     }},
    // The counter test at the default clock: the bursts on PB2 and outputs at 100 kHz.
    {"counter-1mhz", "", [](testing_support::ScriptedKeys& k) {
         k.press('4');
         k.press(ESC, 20);
         k.press(ESC, 5);
     }},
};
// clang-format on

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vcd_scenes SCENE DIR\n");
        return 2;
    }
    for (const Scene& scene : SCENES) {
        if (std::strcmp(scene.name, argv[1]) != 0) continue;
        const std::string base = std::string(argv[2]) + "/" + scene.name;
        try {
            vcd_testing::Rig rig(std::string(scene.settings) + " vcd=" + base + ".vcd trace=" + base + ".trace");
            scene.keys(rig.platform().keys());
            const auto outcome = rig.platform().run(vantrok_menu);
            if (outcome.kind != testing_support::Outcome::Kind::Returned) {
                std::fprintf(stderr, "vcd_scenes: %s: the run did not return to the shell (%s)\n", scene.name,
                             outcome.message.c_str());
                return 1;
            }
            rig.vcd().finish();
            std::ofstream times(base + ".times");
            for (const vcd_testing::Access& a : rig.log()) times << a.ns / 1000 << '\n';
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vcd_scenes: %s: %s\n", scene.name, e.what());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "vcd_scenes: no scene %s\n", argv[1]);
    return 2;
}
