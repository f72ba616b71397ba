// SPDX-License-Identifier: GPL-2.0-or-later
// What a binary is: its name, version, edition and card, for --help, --version and the record.
#pragma once

#include <string>

namespace station {

// What a binary is: for --help and --version, and for the record's lines.
struct ProgramIdentity {
    std::string name;    // the binary's name, e.g. "vantrok-basic-sim"
    std::string version; // the version the build and the package carry
    bool full_edition = true;
    bool simulated = false; // the simulated card, or the real one through Linux

    const char* edition() const { return full_edition ? "full" : "basic"; }
    // The identity of the binary being built: its name, the edition it was built as and its back end.
    static ProgramIdentity of_this_build(std::string name, bool full_edition, bool simulated);
};

} // namespace station
