// SPDX-License-Identifier: GPL-2.0-or-later
// Locating the card on the PCI bus and reading its I/O base.
#pragma once

#include <cstdint>

// Finds the first device with the card's vendor ID and `deviceID` and stores its I/O base, from
// the first of the base address registers 2 to 5 that is not 0, through `addr`.
// Returns 0 when found (the base may be 0), 1 when addr is null, 2 with no PCI BIOS, 3 when
// there is no such device.
int16_t GetPCICardInfo(uint16_t deviceID, uint16_t* addr);
