// SPDX-License-Identifier: GPL-2.0-or-later
// The card lookup through the PCI BIOS: results, stored base and the BIOS calls each case makes.
#include <string>
#include <vector>

#include "pci.h"
#include "rig.h"

namespace program_tests {
namespace {

TEST(PciLookup, CasesGiveTheirResultBaseAndCalls) {
    // The PCI BIOS calls in the order the lookup makes them: B101 checks that the BIOS is there,
    // B102 finds the device, and B10A reads a configuration dword. Only the registers going in are
    // compared, not the results.
    const std::string B101 = "int1a ax=B101 bx=0000 cx=0000 dx=0000 si=0000 di=0000";
    const std::string B102 = "int1a ax=B102 bx=0000 cx=0101 dx=6666 si=0000 di=0000";
    // Registers 2 to 5 stand at offsets 0x18, 0x1C, 0x20 and 0x24.
    auto R = [](int reg) { // a configuration read of the card at 01:00.0
        char buf[64];
        std::snprintf(buf, sizeof buf, "int1a ax=B10A bx=0100 cx=0000 dx=0000 si=0000 di=%04X", reg);
        return std::string(buf);
    };
    struct Case {
        const char* what;
        const char* settings;
        // 0 means the card was found, even when no register gave a base and 0 is stored; 2 means
        // no PCI BIOS, 3 no such device.
        int16_t result;
        uint16_t base; // what the target holds afterwards (it starts at 0x4321)
        // Compared whole and in order, so a read made after the base was found fails the case.
        std::vector<std::string> calls;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no PCI BIOS", "bios=absent", 2, 0x4321, {B101}},
        {"no such device: target untouched", "card=absent", 3, 0x4321, {B101, B102}},
        {"device at location 0 counts as none", "location=00:00.0", 3, 0x4321, {B101, B102}},
        {"I/O base in the third register, bit 0 cleared", "bar2=0000E001", 0, 0xE000, {B101, B102, R(0x18)}},
        {"third reads 0, fourth holds the base", "bar2=0,bar3=0000D001", 0, 0xD000,
         {B101, B102, R(0x18), R(0x1C)}},
        {"bit 1 stays as read", "bar2=0000E003", 0, 0xE002, {B101, B102, R(0x18)}},
        {"low half 0 passed over whatever the high half", "bar2=FFFF0000,bar3=0000C001", 0, 0xC000,
         {B101, B102, R(0x18), R(0x1C)}},
        {"low half 1 passed over", "bar2=00010001,bar3=0,bar4=0000B001", 0, 0xB000,
         {B101, B102, R(0x18), R(0x1C), R(0x20)}},
        {"the last register gives the base", "bar2=0,bar5=0000A001", 0, 0xA000,
         {B101, B102, R(0x18), R(0x1C), R(0x20), R(0x24)}},
        {"a memory register is taken like an I/O one", "bar2=FEBF1000,bar3=0000E001", 0, 0x1000,
         {B101, B102, R(0x18)}},
        {"registers 0 and 1 are never read", "bar0=0000C001,bar1=0000C101,bar2=0", 0, 0x0000,
         {B101, B102, R(0x18), R(0x1C), R(0x20), R(0x24)}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.settings);
        // A start value that no case yields as a base, so an untouched target can be told from one
        // set to 0.
        uint16_t target = 0x4321;
        // Bit 0 is cleared before the test for zero: E003 gives E002, while a low half of 0001
        // becomes 0 and the next register is tried.
        EXPECT_EQ(GetPCICardInfo(CARD_DEVICE_ID, &target), c.result);
        EXPECT_EQ(target, c.base);
        EXPECT_EQ(testing_support::bios_calls(rig.tp.events()), c.calls);
    }
}

TEST(PciLookup, NullTargetMakesNoCall) {
    Rig rig;
    // The pointer is checked before the first BIOS call, hence the empty event list.
    EXPECT_EQ(GetPCICardInfo(CARD_DEVICE_ID, nullptr), 1);
    EXPECT_TRUE(rig.tp.events().empty());
}

TEST(PciLookup, OtherDeviceIdIsNotFound) {
    Rig rig;
    uint16_t target = 0x4321;
    // The simulated card answers to device 0101, so asking for 0102 gives the same result as a
    // missing card and leaves the target alone.
    EXPECT_EQ(GetPCICardInfo(0x0102, &target), 3);
    EXPECT_EQ(target, 0x4321);
}

} // namespace
} // namespace program_tests
