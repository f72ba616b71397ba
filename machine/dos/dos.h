// SPDX-License-Identifier: GPL-2.0-or-later
// Machine services of the program: byte ports, the millisecond delay and the software interrupt.
#pragma once

#include <cstdint>

// The 16-bit register image of a software interrupt. The byte view overlays ax..dx low byte first,
// as on the processor the program was written for.
struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
static_assert(sizeof(WORDREGS) == 16 && sizeof(BYTEREGS) == 8, "register block layout");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "h.ah must be the high byte of x.ax");

// Raises software interrupt `intno` with the registers of `in`; the registers as they come back,
// with cflag the carry flag, are stored in `out` (which may be `in`). Returns out->x.ax.
int int86(int intno, REGS* in, REGS* out);

// One byte from / to an I/O port of the processor's I/O space.
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// Returns after `ms` milliseconds; keys pressed meanwhile stay queued.
void delay(uint16_t ms);
