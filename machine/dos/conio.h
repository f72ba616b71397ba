// SPDX-License-Identifier: GPL-2.0-or-later
// Console and keyboard services of the program: an 80x25 text screen and a PC keyboard.
#pragma once

// Blanks the screen; the cursor goes to column 1, row 1.
void clrscr(void);
// Moves the cursor to column x, row y (1-based); a position off the screen is ignored.
void gotoxy(int x, int y);
// Writes through the console writer: "\n" one row down (same column), "\r" to column 1, anything
// else shown at the cursor, which then moves right and wraps after column 80.
int cputs(const char* s);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int putch(int c);
// Waits for a key and returns its code 0..255 without echo; a function or cursor key gives 0 and
// then its scan code on the next call.
int getch(void);
// Nonzero when a key code is waiting; consumes nothing and never blocks.
int kbhit(void);
