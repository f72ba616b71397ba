// SPDX-License-Identifier: GPL-2.0-or-later
// The memory reserve and the handler of a failed allocation, in place before any other start-up code.
#include "memory.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>

#include "backend.h"
#include "signals.h"

namespace host::memory {
namespace {

// Enough for the end of a run: the messages, the record's line (a hundred failing steps at most), the
// verdict, an exception or two on the way out.
constexpr size_t RESERVE_BYTES = 256 * 1024;

void* reserve = nullptr;
volatile sig_atomic_t ran_out = 0;

void out_of_memory() {
    if (reserve) {
        // The allocation is tried again with the reserve given back; the run ends at its next service.
        std::free(reserve);
        reserve = nullptr;
        ran_out = 1;
        signals::tty.news = 1;
        return;
    }
    // Nothing left to end in order with: the terminal back and a word, with no allocation.
    signals::restore_settings_now(TCSANOW);
    // The binary's name was made at start-up: reading it allocates nothing.
    const std::string& name = machine::program_name();
    constexpr char WORDS[] = ": out of memory\n";
    ssize_t ignored = ::write(STDERR_FILENO, name.data(), name.size());
    ignored = ::write(STDERR_FILENO, WORDS, sizeof WORDS - 1);
    (void)ignored;
    _exit(machine::EXIT_PLATFORM_ERROR);
}

// Before every constructor of the program's own (the default priority is 65535): an allocation
// that fails in one of them ends the process with a message too, not with std::terminate.
__attribute__((constructor(101))) void keep_reserve() {
    std::set_new_handler(out_of_memory);
    reserve = std::malloc(RESERVE_BYTES);
}

} // namespace

bool take_ran_out() {
    if (!ran_out) return false;
    ran_out = 0;
    return true;
}

} // namespace host::memory
