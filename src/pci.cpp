// SPDX-License-Identifier: GPL-2.0-or-later
// PCI BIOS wrappers (interrupt 0x1A, function group 0xB1) and the card's base lookup.
#include "pci.h"

#include "card.h"
#include "dos.h"

#define PCI_BIOS_INT 0x1A

// Each wrapper makes one BIOS call and returns its result register, or 0 when the BIOS reports a
// failure in AH. A failed call and a value of 0 look the same to the caller.

static int16_t IsPCIPresent(void) {
    REGS regs = {};
    regs.x.ax = 0xB101;
    int86(PCI_BIOS_INT, &regs, &regs);
    if (regs.h.ah == 0) return 1;
    return 0;
}

static uint16_t FindPCIDevice(uint16_t deviceID) {
    REGS regs = {};
    regs.x.ax = 0xB102;
    regs.x.cx = deviceID;
    regs.x.dx = CARD_VENDOR_ID;
    regs.x.si = 0;
    int86(PCI_BIOS_INT, &regs, &regs);
    if (regs.h.ah == 0) return regs.x.bx;
    return 0;
}

[[maybe_unused]] static uint16_t FindPCIClassCode(uint16_t classCode) {
    REGS regs = {};
    regs.x.ax = 0xB103;
    regs.x.cx = classCode;
    regs.x.si = 0;
    int86(PCI_BIOS_INT, &regs, &regs);
    if (regs.h.ah == 0) return regs.x.bx;
    return 0;
}

[[maybe_unused]] static uint8_t ReadPCIConfigByte(uint16_t pciaddr, int16_t index) {
    REGS regs = {};
    regs.x.ax = 0xB108;
    regs.x.bx = pciaddr;
    regs.x.di = (uint16_t)index;
    int86(PCI_BIOS_INT, &regs, &regs);
    if (regs.h.ah == 0) return regs.h.cl;
    return 0;
}

[[maybe_unused]] static uint16_t ReadPCIConfigWord(uint16_t pciaddr, int16_t index) {
    REGS regs = {};
    regs.x.ax = 0xB109;
    regs.x.bx = pciaddr;
    regs.x.di = (uint16_t)index;
    int86(PCI_BIOS_INT, &regs, &regs);
    if (regs.h.ah == 0) return regs.x.cx;
    return 0;
}

// Only the 16-bit registers travel through the register block, so the double word arrives as
// its low half and the high half is always 0.
static uint32_t ReadPCIConfigDWord(uint16_t pciaddr, int16_t index) {
    REGS regs = {};
    regs.x.ax = 0xB10A;
    regs.x.bx = pciaddr;
    regs.x.di = (uint16_t)index;
    int86(PCI_BIOS_INT, &regs, &regs);
    if (regs.h.ah == 0) return (uint32_t)regs.x.cx;
    return 0;
}

int16_t GetPCICardInfo(uint16_t deviceID, uint16_t* addr) {
    uint16_t pciaddr;
    uint16_t index;

    if (addr == 0) return 1;
    if (IsPCIPresent() == 0) return 2;
    pciaddr = FindPCIDevice(deviceID);
    if (pciaddr == 0) return 3;

    // Base address registers 2 to 5; the first non-zero one is the base. Bit 0 (the I/O space
    // flag) is cleared, bit 1 is kept as read.
    for (index = 0x18; index <= 0x24; index += 4) {
        *addr = (uint16_t)(ReadPCIConfigDWord(pciaddr, (int16_t)index) & 0xFFFE);
        if (*addr != 0) break;
    }
    return 0;
}
