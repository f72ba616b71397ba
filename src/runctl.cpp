// SPDX-License-Identifier: GPL-2.0-or-later
// The keys that drive a test loop (speed, single step, exit), the bit display and the closing.
#include "conio.h"
#include "station.h"
#include "testplan.h"
#include "vantrok.h"

void dumpbits(uint32_t x, int16_t n) {
    int16_t i;
    for (i = (int16_t)(n - 1); i >= 0; i--) putch((x >> i) & 1 ? '1' : '0');
}

int16_t runcontrol(struct runctl* rc) {
    teststep(rc->duration);
    if (!kbhit() && rc->step == 0) return 0;
    rc->c = getch();
    switch (rc->c) {
    case KEY_ESC: return 1;
    case ' ': rc->step = rc->step ? 0 : 1; break;
    case '+':
        if (rc->duration > MIN_DURATION_MS) rc->duration /= 2;
        break;
    case '-':
        if (rc->duration < MAX_DURATION_MS) rc->duration *= 2;
        break;
    default:
        // An unassigned key holds a free-running test until one more key, which is swallowed.
        if (rc->step == 0) getch();
        break;
    }
    return 0;
}

void closingaction(void) {
    if (kbhit()) getch();
}
