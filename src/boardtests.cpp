// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal-board tests of the full edition: relay outputs and photo inputs on the first 8255.
#include "card.h"
#include "conio.h"
#include "dos.h"
#include "testplan.h"
#include "vantrok.h"

#if VANTROK_FULL

static void boardhelp(void) {
    gotoxy(HELP_COL, HELP_ROW);
    cputs("'+','-' : speed   space : pause  ESC : exit");
}

// 64 bits: the count cannot wrap in any real run, so the status line only ever grows.
static void boardstatus(uint64_t loop) {
    gotoxy(BOARD_STATUS_COL, STATUS_ROW);
    cprintf("Loop: %8llu ", (unsigned long long)loop);
}

// 8 relays on PB1 walked one bit at a time, 8 photo inputs on PA1 shown beside them.
void test8relay8photo(void) {
    struct runctl rc = {WALK_START_MS, 0, 0};
    uint64_t loop = 0;
    uint16_t x;
    uint16_t y;

    if (ioport == 0) return;

    boardhelp();
    outportb((uint16_t)(ioport + CW1), MODE_A_IN_B_OUT);
    x = 1;

    for (;;) {
        outportb((uint16_t)(ioport + PB1), (uint8_t)x);
        y = inportb((uint16_t)(ioport + PA1));
        boardstatus(loop);
        loop++;
        dumpbits(y, 8);
        cputs("   ");
        dumpbits(x, 8);
        if (x == 0x80)
            x = 1;
        else
            x <<= 1;
        delay(rc.duration);
        if (runcontrol(&rc)) break;
    }
    closingaction();
}

// 16 relays on PA1 (low byte) and PB1 (high byte), one bit walked over them.
void test16relay(void) {
    struct runctl rc = {WALK_START_MS, 0, 0};
    uint64_t loop = 0;
    uint16_t x;

    if (ioport == 0) return;

    boardhelp();
    outportb((uint16_t)(ioport + CW1), MODE_AB_OUT);
    x = 1;

    for (;;) {
        outportb((uint16_t)(ioport + PA1), (uint8_t)(x & 0xFF));
        outportb((uint16_t)(ioport + PB1), (uint8_t)(x >> 8));
        boardstatus(loop);
        loop++;
        dumpbits(x, 16);
        if (x == 0x8000)
            x = 1;
        else
            x <<= 1;
        delay(rc.duration);
        if (runcontrol(&rc)) break;
    }
    closingaction();
}

// 16 photo inputs on PA1 (low byte) and PB1 (high byte).
void test16photo(void) {
    struct runctl rc = {WALK_START_MS, 0, 0};
    uint64_t loop = 0;
    uint16_t x;

    if (ioport == 0) return;

    boardhelp();
    outportb((uint16_t)(ioport + CW1), MODE_ALL_IN);

    for (;;) {
        x = (uint16_t)(inportb((uint16_t)(ioport + PB1)) << 8);
        x |= inportb((uint16_t)(ioport + PA1));
        boardstatus(loop);
        loop++;
        dumpbits(x, 16);
        delay(rc.duration);
        if (runcontrol(&rc)) break;
    }
    closingaction();
}

#endif
