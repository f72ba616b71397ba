// SPDX-License-Identifier: GPL-2.0-or-later
// The card's register block as the program addresses it: offsets from the base and the mode words.
#pragma once

#include <cstdint>

// Offsets of the 13 byte-wide registers from the card base.
enum : uint16_t {
    PA1 = 0,    // first 8255, port A
    PB1 = 1,    // first 8255, port B
    PC1 = 2,    // first 8255, port C
    CW1 = 3,    // first 8255, control word (write only)
    PA2 = 4,    // second 8255, port A
    PB2 = 5,    // second 8255, port B
    PC2 = 6,    // second 8255, port C
    CW2 = 7,    // second 8255, control word (write only)
    CNT0 = 8,   // 8253 counter 0 (write only)
    CNT1 = 9,   // 8253 counter 1 (write only)
    CNT2 = 10,  // 8253 counter 2 (write only)
    CNTCW = 11, // 8253 control word (write only)
    IOSW = 12,  // switch register (read only)
};

// Each 8255's four registers, as offsets from its first one, and where each chip's block starts.
enum : uint16_t {
    PPI_A = 0,  // port A
    PPI_B = 1,  // port B
    PPI_C = 2,  // port C
    PPI_CW = 3, // control word (write only)
};
constexpr uint16_t PPI1_BLOCK = PA1;
constexpr uint16_t PPI2_BLOCK = PA2;
static_assert(PPI1_BLOCK + PPI_CW == CW1 && PPI2_BLOCK + PPI_A == PA2 && PPI2_BLOCK + PPI_CW == CW2);

// The card's PCI identity.
constexpr uint16_t CARD_VENDOR_ID = 0x6666;
constexpr uint16_t CARD_DEVICE_ID = 0x0101;

// 8255 mode-set words, both groups in mode 0; a direction bit of 1 means input.
constexpr uint8_t MODE_ALL_OUT = 0x80;    // A, B, C out
constexpr uint8_t MODE_ALL_IN = 0x9B;     // A, B, C in
constexpr uint8_t MODE_A_IN_B_OUT = 0x99; // A in, B out, C in
constexpr uint8_t MODE_AB_OUT = 0x89;     // A, B out, C in

// 8253 control words: low then high byte, mode 3 (square wave), binary; bits 7-6 pick the counter.
constexpr uint8_t CTL_CNT0_SQUARE = 0x36;
constexpr uint8_t CTL_CNT1_SQUARE = 0x76;
constexpr uint8_t CTL_CNT2_SQUARE = 0xB6;
