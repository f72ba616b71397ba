// SPDX-License-Identifier: GPL-2.0-or-later
// Shared declarations of the test program: the card base, the screen rows, run control, tests.
#pragma once

#include <cstdint>

#ifndef VANTROK_FULL
#error "VANTROK_FULL must be defined as 1 (full edition) or 0 (basic edition)"
#endif

// Card base: I/O port of register 0; 0 means no usable base.
extern uint16_t ioport;

// The menu screen: every line of it begins with this margin, so its text starts in column 22. Its
// last row is the prompt "Choose:", with the cursor behind it.
#define MENU_MARGIN "                     " // 21 spaces
#if VANTROK_FULL
#define CHOOSE_ROW 16
#else
#define CHOOSE_ROW 15
#endif

// Rows below the menu that the tests write in, per edition.
#if VANTROK_FULL
#define STATUS_ROW 20
#define PROMPT_ROW 21
#define PROBE_ROW 22
#define HELP_ROW 23
#else
#define STATUS_ROW 16
#define PROMPT_ROW 17
#define PROBE_ROW 17
#endif

// Columns of the status lines.
#define CHIP_STATUS_COL 3
#define BOARD_STATUS_COL 10
#define PROMPT_COL 3
#define PROBE_COL 3
#define HELP_COL 5

#define KEY_ESC 27

// The menu cycle; returns the exit status: 0 after ESC, 1 when the card is not found.
int vantrok_menu(void);

// Writes the low n bits of x as '1' and '0', most significant first.
void dumpbits(uint32_t x, int16_t n);

// Run-control state of one test run.
struct runctl {
    uint16_t duration; // per-step delay, ms: a power of two from 1 to 512
    int16_t step;      // 1: every step waits for a key
    int c;             // last key read
};
// One pass of the key rules after a step's delay; returns 1 when ESC ended the test.
int16_t runcontrol(struct runctl* rc);
// On the way back to the menu: a pending key is read and discarded.
void closingaction(void);

void test8255loopback(void);
void test8255output(void);
void test8255input(void);
void test8253(void);
#if VANTROK_FULL
void test8relay8photo(void);
void test16relay(void);
void test16photo(void);
#endif
