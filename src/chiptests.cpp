// SPDX-License-Identifier: GPL-2.0-or-later
// The chip tests: 8255 loopback, 8255 output walk, 8255 input monitor and 8253 counters.
#include "card.h"
#include "conio.h"
#include "dos.h"
#include "station.h"
#include "testplan.h"
#include "vantrok.h"

#define CHIP_LINES 24 // ports A, B and C of one 8255

// Loopback: the first 8255 drives one line at a time, the second reads all 24; output line n is
// wired to input line 23 - n.
void test8255loopback(void) {
    uint16_t duration = LOOPBACK_START_MS;
    int16_t step = 0;
    int c = 0;
    int16_t loop, i;
    uint32_t x, y;
    uint8_t x1, x2, x3, y1, y2, y3, z1, z2, z3;

    if (ioport == 0) return;

    outportb((uint16_t)(ioport + CW1), MODE_ALL_OUT);
    outportb((uint16_t)(ioport + CW2), MODE_ALL_IN);

    for (loop = 0; loop < LOOPBACK_PASSES; loop++) {
        for (i = 0; i < LOOPBACK_PINS; i++) {
            x = (uint32_t)1 << i;
            x1 = (uint8_t)(x & 0xFF);
            x2 = (uint8_t)((x >> 8) & 0xFF);
            x3 = (uint8_t)((x >> 16) & 0xFF);
            y = (uint32_t)0x800000 >> i;
            y1 = (uint8_t)(y & 0xFF);
            y2 = (uint8_t)((y >> 8) & 0xFF);
            y3 = (uint8_t)((y >> 16) & 0xFF);

            outportb((uint16_t)(ioport + PA1), x1);
            outportb((uint16_t)(ioport + PB1), x2);
            outportb((uint16_t)(ioport + PC1), x3);
            delay(duration);
            z1 = inportb((uint16_t)(ioport + PA2));
            z2 = inportb((uint16_t)(ioport + PB2));
            z3 = inportb((uint16_t)(ioport + PC2));

            gotoxy(CHIP_STATUS_COL, STATUS_ROW);
            cprintf("Loop: %3d  Testing Pin:%2d  Output: %02X%02X%02X  Input:%02X%02X%02X  "
                    "Correct:%02X%02X%02X",
                    loop + 1, i, x3, x2, x1, z3, z2, z1, y3, y2, y1);
            loopstep((int16_t)(loop + 1), i, x, (uint32_t)z3 << 16 | (uint32_t)z2 << 8 | z1, y);
            teststep(duration);
            if (z1 == y1 && z2 == y2 && z3 == y3) {
                cputs("  OK   ");
            } else {
                cputs(" Error ");
                // An error holds the test until a key; only ESC means anything here.
                c = getch();
                if (c == KEY_ESC) goto closing;
            }

            // Keys are taken only when waiting: single step never holds this test.
            if (kbhit()) {
                c = getch();
                switch (c) {
                case KEY_ESC: goto closing;
                case ' ': step = step ? 0 : 1; break;
                case '+':
                    if (duration > MIN_DURATION_MS) duration /= 2;
                    break;
                case '-':
                    if (duration < MAX_DURATION_MS) duration *= 2;
                    break;
                default:
                    if (step == 0) getch();
                    break;
                }
            }
        }
    }

closing:
    gotoxy(PROMPT_COL, PROMPT_ROW);
    cputs("Press any key when ready");
    getch();
}

// Output walk: one high line over all 48, the chips taking turns, the other chip held low.
void test8255output(void) {
    struct runctl rc = {WALK_START_MS, 0, 0};
    int16_t flag;
    int16_t first = 1;
    uint16_t iop = 0;
    int16_t i;
    uint32_t x;
    uint64_t loop; // cannot wrap in any real run, so the status line only ever grows

    if (ioport == 0) return;

    outportb((uint16_t)(ioport + CW1), MODE_ALL_OUT);
    outportb((uint16_t)(ioport + CW2), MODE_ALL_OUT);
    outportb((uint16_t)(ioport + PA1), 0);
    outportb((uint16_t)(ioport + PB1), 0);
    outportb((uint16_t)(ioport + PC1), 0);
    outportb((uint16_t)(ioport + PA2), 0);
    outportb((uint16_t)(ioport + PB2), 0);
    outportb((uint16_t)(ioport + PC2), 0);
    flag = 0;
    loop = 0;

    for (;;) {
        // The chip driven in the previous pass goes low before the other one is driven.
        if (!first) {
            outportb((uint16_t)(iop + PPI_A), 0);
            outportb((uint16_t)(iop + PPI_B), 0);
            outportb((uint16_t)(iop + PPI_C), 0);
        }
        first = 0;
        iop = (uint16_t)(ioport + (flag ? PPI2_BLOCK : PPI1_BLOCK));

        for (i = 0, x = 1; i < CHIP_LINES; i++, x <<= 1) {
            outportb((uint16_t)(iop + PPI_A), (uint8_t)(x & 0xFF));
            outportb((uint16_t)(iop + PPI_B), (uint8_t)((x >> 8) & 0xFF));
            outportb((uint16_t)(iop + PPI_C), (uint8_t)((x >> 16) & 0xFF));

            gotoxy(CHIP_STATUS_COL, STATUS_ROW);
            cprintf("Loop: %8llu : ", (unsigned long long)loop);
            // The second chip is shown on the left.
            dumpbits(flag ? x : 0, CHIP_LINES);
            dumpbits(flag ? 0 : x, CHIP_LINES);

            delay(rc.duration);
            if (runcontrol(&rc)) {
                closingaction();
                return;
            }
            loop++;
        }
        flag = flag ? 0 : 1;
    }
}

// Input monitor: all 48 lines as inputs, shown as fast as they can be read.
void test8255input(void) {
    uint32_t x, y;
    uint64_t loop;
    int c;

    if (ioport == 0) return;

    outportb((uint16_t)(ioport + CW1), MODE_ALL_IN);
    outportb((uint16_t)(ioport + CW2), MODE_ALL_IN);
    loop = 0;

    for (;;) {
        x = (uint32_t)inportb((uint16_t)(ioport + PC1)) << 16;
        x |= (uint32_t)inportb((uint16_t)(ioport + PB1)) << 8;
        x |= (uint32_t)inportb((uint16_t)(ioport + PA1));
        y = (uint32_t)inportb((uint16_t)(ioport + PC2)) << 16;
        y |= (uint32_t)inportb((uint16_t)(ioport + PB2)) << 8;
        y |= (uint32_t)inportb((uint16_t)(ioport + PA2));

        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %8llu : ", (unsigned long long)loop);
        dumpbits(y, CHIP_LINES);
        dumpbits(x, CHIP_LINES);
        teststep(0);

        if (kbhit()) {
            c = getch();
            if (c == KEY_ESC) break;
        }
        loop++;
    }
    closingaction();
}

#define COUNT_LOW 0x0A  // count 10, low byte
#define COUNT_HIGH 0x00 // count 10, high byte
#define PULSES 10
#define BUSY_WAIT 10 // empty iterations between pulse edges
// PB2 in a burst: bits 0, 2 and 4 pulse low and high; bits 1, 3 and 5 stay high, 6 and 7 low.
#define PB2_PULSE_LOW 0x2A
#define PB2_PULSE_HIGH 0x3F // also where PB2 rests between bursts

// A counted wait between pulse edges: its length follows the processor and the bus, not a
// clock. The counter is volatile so that the optimizer cannot drop the empty loop.
static void busywait(void) {
    volatile int16_t j;
    j = 0;
    while (j < BUSY_WAIT) j = (int16_t)(j + 1);
}

// Counters: all three as square-wave generators of count 10, for the operator's probe, with a
// burst of pulses on PB2 every pass.
void test8253(void) {
    struct runctl rc = {COUNTER_START_MS, 0, 0};
    uint64_t loop;
    int16_t i;

    if (ioport == 0) return;

    outportb((uint16_t)(ioport + CW1), MODE_ALL_IN);
    outportb((uint16_t)(ioport + CW2), MODE_AB_OUT);
    outportb((uint16_t)(ioport + CNTCW), CTL_CNT0_SQUARE);
    outportb((uint16_t)(ioport + CNT0), COUNT_LOW);
    outportb((uint16_t)(ioport + CNT0), COUNT_HIGH);
    outportb((uint16_t)(ioport + CNTCW), CTL_CNT1_SQUARE);
    outportb((uint16_t)(ioport + CNT1), COUNT_LOW);
    outportb((uint16_t)(ioport + CNT1), COUNT_HIGH);
    outportb((uint16_t)(ioport + CNTCW), CTL_CNT2_SQUARE);
    outportb((uint16_t)(ioport + CNT2), COUNT_LOW);
    outportb((uint16_t)(ioport + CNT2), COUNT_HIGH);

    gotoxy(PROBE_COL, PROBE_ROW);
    cputs("Please use probe to check if OUT0, OUT1, and OUT2 are blinking.");
    loop = 0;

    for (;;) {
        for (i = 0; i < PULSES; i++) {
            outportb((uint16_t)(ioport + PB2), PB2_PULSE_LOW);
            busywait();
            outportb((uint16_t)(ioport + PB2), PB2_PULSE_HIGH);
            busywait();
        }
        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %8llu : ", (unsigned long long)loop);
        delay(rc.duration);
        if (runcontrol(&rc)) break;
        loop++;
    }
    closingaction();
}
