// SPDX-License-Identifier: GPL-2.0-or-later
// Lays out a sysfs PCI tree with the card at 0000:01:00.0 (ports E000, switch byte 5A) in a folder, for tests of the binaries.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "card.h"
#include "sysfs_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER   (made; it then holds devices/0000:01:00.0/...)\n", argv[0]);
        return 2;
    }
    linux_tests::SysfsTree tree;
    const linux_tests::FixtureDevice card = linux_tests::card_at(0, 0x01, 0x00, 0, 0xE000);
    tree.add(card);
    tree.set_range_byte(card, 2, IOSW, 0x5A);
    const std::string copy = "cp -a '" + tree.root() + "' '" + std::string(argv[1]) + "'";
    return std::system(copy.c_str()) == 0 ? 0 : 1;
}
