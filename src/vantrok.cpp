// SPDX-License-Identifier: GPL-2.0-or-later
// The menu cycle: locate the card, show its base and switch and the menu, run the chosen test.
#include "vantrok.h"

#include "card.h"
#include "conio.h"
#include "dos.h"
#include "pci.h"
#include "station.h"

uint16_t ioport = 0;

// clang-format off
static const char* const menulines[] = {
#if VANTROK_FULL
    "(1): 8255 Loopback",
    "(2): Output",
    "(3): Input",
    "(4): Counter (8253)",
    "(5): 8 relay 8 photo terminal board",
    "(6): 8 SSR 8 logic output terminal board",
    "(7): 16 relay terminal board",
    "(8): 16 photo terminal board",
#else
    "(1): 8255 Loopback test",
    "(2): Output Test",
    "(3): Input Test",
    "(4): Counter Test (8253)",
#endif
};
// clang-format on

#define MENU_ENTRIES ((int)(sizeof menulines / sizeof menulines[0]))

// A digit that names an entry of this edition, or ESC.
static int16_t accepted(char ch) {
    if (ch == KEY_ESC) return 1;
    return ch >= '1' && ch < '1' + MENU_ENTRIES;
}

static void runentry(char ch) {
    switch (ch) {
    case '1': test8255loopback(); break;
    case '2': test8255output(); break;
    case '3': test8255input(); break;
    case '4': test8253(); break;
#if VANTROK_FULL
    case '5': test8relay8photo(); break;
    case '6': test8relay8photo(); break;
    case '7': test16relay(); break;
    case '8': test16photo(); break;
#endif
    default: break;
    }
}

int vantrok_menu(void) {
    int16_t iosw = 0;
    int16_t flag = 1;
    int16_t result;
    int16_t i;
    char ch;

    while (flag == 1) {
        clrscr();
        result = GetPCICardInfo(CARD_DEVICE_ID, &ioport);
        if (result != 0) {
            ioport = 0;
            cputs("Can not find PCI 8255/8253 card.\n\r");
            return 1;
        }
        // At base 0 the switch register is not at a port of the card, so it is not read.
        if (ioport != 0) iosw = (int16_t)inportb((uint16_t)(ioport + IOSW));

#if !VANTROK_FULL
        cputs("\n\n\n\r");
#endif
        cputs(MENU_MARGIN "TALVERON I/O CARD Q.C. Program V1.2\n\r");
        cputs(MENU_MARGIN "===================================\n\r");
        cputs("\n\r");
        cprintf(MENU_MARGIN "I/O Address: %04X\n\r", ioport);
        if (ioport != 0)
            cprintf(MENU_MARGIN "I/O Switch: %04X\n\r", iosw);
        else
            cputs(MENU_MARGIN "I/O Switch: ----\n\r");
        cputs("\n\r");
        for (i = 0; i < MENU_ENTRIES; i++) {
            cputs(MENU_MARGIN);
            cputs(menulines[i]);
            cputs("\n\r");
        }
        cputs(MENU_MARGIN "ESC: EXIT\n\r");
        cputs(MENU_MARGIN "Choose:");

        do {
            ch = (char)getch();
        } while (!accepted(ch));

        if (ch == KEY_ESC) {
            flag = 0;
        } else {
            testbegin(ch, ioport, (uint16_t)iosw);
            runentry(ch);
            testend();
        }
    }
    return 0;
}
