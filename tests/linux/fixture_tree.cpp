// SPDX-License-Identifier: GPL-2.0-or-later
// Lays out a sysfs PCI tree in a folder, for tests of the binaries: the card at 0000:01:00.0 (ports
// E000, switch byte 5A), or N cards at 0000:0K:00.0 (ports E000 less 1000 for each card before),
// each but the last in the physical slot K+2.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "card.h"
#include "sysfs_fixture.h"

int main(int argc, char** argv) {
    const int cards = argc == 3 ? std::atoi(argv[2]) : 1;
    if ((argc != 2 && argc != 3) || cards < 1 || cards > 8) {
        std::fprintf(stderr, "usage: %s FOLDER [CARDS]   (made; it then holds devices/0000:01:00.0/...)\n", argv[0]);
        return 2;
    }
    linux_tests::SysfsTree tree;
    for (int k = 1; k <= cards; ++k) {
        const auto base = static_cast<uint16_t>(0xE000 - 0x1000 * (k - 1));
        const linux_tests::FixtureDevice card = linux_tests::card_at(0, static_cast<uint8_t>(k), 0x00, 0, base);
        tree.add(card);
        if (k == 1) tree.set_range_byte(card, 2, IOSW, 0x5A);
        char address[16];
        std::snprintf(address, sizeof address, "0000:%02x:00", k);
        if (cards > 1 && k < cards) tree.add_slot(std::to_string(k + 2), address);
    }
    const std::string copy = "cp -a '" + tree.root() + "' '" + std::string(argv[1]) + "'";
    return std::system(copy.c_str()) == 0 ? 0 : 1;
}
