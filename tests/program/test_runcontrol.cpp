// SPDX-License-Identifier: GPL-2.0-or-later
// The keys that drive the test loops, as scripts and the delays and key reads they give; the bit display.
#include <string>
#include <vector>

#include "conio.h"
#include "rig.h"

namespace program_tests {
namespace {

void menu_routine() { vantrok_menu(); }

constexpr int ALT_X_SCAN = 0x2D; // a function key's second code that equals '-'

struct Case {
    const char* what;
    void (*routine)();
    const char* settings;
    std::vector<Key> keys;
    const char* trace; // waits_and_keys of the run
    Outcome::Kind end;
    size_t left = 0; // keys still queued at the end
};

// Keys due now are taken one per step; a key due later is read when a step's check finds it due,
// or at once by a read that waits. The counter test starts at 4 ms, the others at 64 ms.
const std::vector<Case>& cases() {
    using K = Outcome::Kind;
    // clang-format off
    static const std::vector<Case> table = {
        // Speed bounds.
        {"'+' halves 64 down to 1, and 1 stays", test8255output, "",
         {{'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {ESC}},
         "d64 k2B d32 k2B d16 k2B d8 k2B d4 k2B d2 k2B d1 k2B d1 k1B", K::Returned},
        {"'-' doubles 64 up to 512, and 512 stays", test8255output, "",
         {{'-'}, {'-'}, {'-'}, {'-'}, {ESC}}, "d64 k2D d128 k2D d256 k2D d512 k2D d512 k1B", K::Returned},
        {"counter test: '+' from 4 reaches 1", test8253, "", {{'+'}, {'+'}, {'+'}, {ESC}},
         "d4 k2B d2 k2B d1 k2B d1 k1B", K::Returned},
        {"counter test: '-' from 4 reaches 512 in seven", test8253, "",
         {{'-'}, {'-'}, {'-'}, {'-'}, {'-'}, {'-'}, {'-'}, {'-'}, {ESC}},
         "d4 k2D d8 k2D d16 k2D d32 k2D d64 k2D d128 k2D d256 k2D d512 k2D d512 k1B", K::Returned},

        // Single step.
        {"space: every step then waits for a key", test8255output, "", {{' '}}, "d64 k20 d64", K::WaitingForKey},
        {"single step: a key runs one step, '+' too with its speed; space runs freely again",
         test8255output, "", {{' '}, {'a', 5000}, {'+', 5000}, {' ', 5000}, {'b'}},
         "d64 k20 d64 k61 d64 k2B d32 k20 d32 k62", K::WaitingForKey},
        {"single step: ESC ends", test8255output, "", {{' '}, {ESC, 5000}}, "d64 k20 d64 k1B", K::Returned},

        // Unassigned keys and function keys.
        {"an unassigned key holds until one more key", test8255output, "", {{'a'}}, "d64 k61",
         K::WaitingForKey},
        {"the key that ends the hold is swallowed, ESC too", test8255output, "", {{'a'}, {ESC}, {ESC}},
         "d64 k61 k1B d64 k1B", K::Returned},
        {"free running: a function key's 0 swallows its second code at once", test8255output, "",
         {{0}, {ALT_X_SCAN}, {ESC}}, "d64 k00 k2D d64 k1B", K::Returned},
        {"single step: a function key is two keys, the second acted on", test8255output, "",
         {{' '}, {0}, {ALT_X_SCAN}, {ESC}}, "d64 k20 d64 k00 d64 k2D d128 k1B", K::Returned},

        // The loopback test's own variant: its own speed keys, no single step, the Error hold.
        {"loopback: '+' reaches 1", test8255loopback, "",
         {{'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {ESC}, {'p'}},
         "d64 k2B d32 k2B d16 k2B d8 k2B d4 k2B d2 k2B d1 k2B d1 k1B k70", K::Returned},
        {"loopback: '-' reaches 512", test8255loopback, "", {{'-'}, {'-'}, {'-'}, {'-'}, {ESC}, {'p'}},
         "d64 k2D d128 k2D d256 k2D d512 k2D d512 k1B k70", K::Returned},
        {"loopback: space never holds; a key due later is read by the step it is due at", test8255loopback,
         "", {{' '}, {ESC, 1000}, {'p'}}, "d64 k20 d64*15 k1B k70", K::Returned},
        {"loopback: an unassigned key holds, swallowing ESC", test8255loopback, "",
         {{'a'}, {ESC}, {ESC}, {'p'}}, "d64 k61 k1B d64 k1B k70", K::Returned},
        {"loopback: with step set, an unassigned key does not hold", test8255loopback, "",
         {{' '}, {'a'}, {ESC}, {'p'}}, "d64 k20 d64 k61 d64 k1B k70", K::Returned},
        {"loopback: an Error holds; its key is not acted on; ESC there ends", test8255loopback,
         "fixture=none", {{'+'}, {ESC, 10000}, {'p'}}, "d64 k2B d64 k1B k70", K::Returned},
        {"loopback: no key at an Error waits", test8255loopback, "fixture=none", {}, "d64", K::WaitingForKey},

        // The input monitor: no delay, one key a pass, only ESC acted on, no second read.
        {"monitor: keys but ESC are taken and dropped", test8255input, "",
         {{' '}, {'+'}, {'-'}, {'a'}, {ESC}, {ESC, 1}}, "k20 k2B k2D k61 k1B", K::Returned, 1},

        // The closing action.
        {"closing: a queued key is discarded", test8255output, "", {{ESC}, {'q'}}, "d64 k1B k71",
         K::Returned},
        {"closing: a key not yet due is not waited for", test8255output, "", {{ESC}, {'q', 1000}},
         "d64 k1B", K::Returned, 1},
        {"closing: after the discarded key the menu waits afresh", menu_routine, "", {{'2'}, {ESC}, {'1'}},
         "k32 d64 k1B k31", K::WaitingForKey},
#if VANTROK_FULL
        {"board tests start at 64 under the same rules", test16relay, "fixture=none",
         {{'+'}, {'-'}, {'-'}, {ESC}}, "d64 k2B d32 k2D d64 k2D d128 k1B", K::Returned},
#endif
    };
    // clang-format on
    return table;
}

TEST(RunControl, KeyScriptsGiveTheirDelaysAndKeyReads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Rig rig(c.settings);
        Watch watch(rig);
        ioport = BASE;
        script(rig, c.keys);
        Outcome o = rig.tp.run(c.routine);
        EXPECT_EQ(o.kind, c.end) << kind_name(o.kind) << " " << o.message;
        EXPECT_EQ(waits_and_keys(rig.tp.events()), c.trace);
        EXPECT_EQ(rig.tp.keys().pending(), c.left);
    }
}

// The monitor takes a key in one pass and goes straight on: the pass counter rises by one a key.
TEST(RunControl, MonitorCountsOnePassPerKey) {
    Rig rig;
    Watch watch(rig);
    ioport = BASE;
    script(rig, {{' '}, {'+'}, {'-'}, {'a'}, {ESC}});
    Outcome o = rig.tp.run(test8255input);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    EXPECT_EQ(rig.row(STATUS_ROW).substr(0, 19), "  Loop:        4 : ");
}

TEST(RunControl, DumpbitsWritesExactlyTheLowBits) {
    struct Bits {
        uint32_t x;
        int16_t n;
        std::string shown;
    };
    // clang-format off
    const std::vector<Bits> cases = {
        {5, 8, "00000101"},
        {0x800001, 24, "1" + std::string(22, '0') + "1"},
        {0x10000, 16, std::string(16, '0')},
        {0xFFFFFFFF, 32, std::string(32, '1')},
        {0x80000000, 32, "1" + std::string(31, '0')},
        {0xFFFFFFFE, 1, "0"},
    };
    // clang-format on
    for (const Bits& b : cases) {
        SCOPED_TRACE(b.shown);
        Rig rig;
        gotoxy(5, 3);
        dumpbits(b.x, b.n);
        EXPECT_EQ(rig.row(3), "    " + b.shown);
        EXPECT_EQ(rig.screen().cursor_col(), 5 + b.n);
        EXPECT_EQ(rig.screen().cursor_row(), 3);
    }
}

// The loops cannot be run to a nine-digit count here: a monitor pass costs about 1.3 us of real
// time, so 100,000,000 of them take over two minutes. So the status lines are drawn as the tests
// draw them, on the same console, with the counts they show from then on, up to the largest.
TEST(RunControl, StatusLineAtNineAndTenDigitsWidensAndStaysUnsigned) {
    struct Count {
        unsigned long loop;
        std::string shown;
    };
    // clang-format off
    const std::vector<Count> counts = {
        {99'999'999ul, "99999999"},
        {100'000'000ul, "100000000"},
        {2'147'483'648ul, "2147483648"}, // past the largest signed 32-bit value
        {4'294'967'295ul, "4294967295"},
    };
    // clang-format on
    for (const Count& c : counts) {
        SCOPED_TRACE(c.shown);
        Rig rig;
        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %8lu : ", c.loop);
        dumpbits(0x800000, 24);
        dumpbits(1, 24);
        int extra = static_cast<int>(c.shown.size()) - 8;
        std::string bits = "1" + std::string(46, '0') + "1";
        EXPECT_EQ(rig.row(STATUS_ROW), "  Loop: " + c.shown + " : " + bits);
        EXPECT_EQ(rig.screen().at(20 + extra, STATUS_ROW), '1') << "the bits move right by the extra digits";
        EXPECT_EQ(rig.screen().cursor_col(), 68 + extra);
        EXPECT_EQ(rig.screen().cursor_row(), STATUS_ROW);
    }
}

} // namespace
} // namespace program_tests
