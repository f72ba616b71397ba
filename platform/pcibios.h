// The PCI BIOS interface at interrupt 0x1A as the back ends answer it: status codes in AH.
#pragma once

#include <cstdint>

enum : uint8_t {
    PCI_SUCCESSFUL = 0x00,
    PCI_FUNC_NOT_SUPPORTED = 0x81,
    PCI_BAD_VENDOR_ID = 0x83,
    PCI_DEVICE_NOT_FOUND = 0x86,
    PCI_BAD_REGISTER_NUMBER = 0x87,
};
