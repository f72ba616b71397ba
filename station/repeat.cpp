// SPDX-License-Identifier: GPL-2.0-or-later
// --repeat: scan, test, verdict, card after card, on one terminal taken over once.
#include "repeat.h"

#include <unistd.h>

#include <exception>

#include "messages.h"
#include "prompt.h"
#include "unattended.h"

namespace station {
namespace {

// The session's cards, from the first serial on: each card's test, its line, its verdict, the next
// serial; `last_lines` keeps the last card's verdict lines, for the terminal once it is given back
// (under the first card's serial prompt there: a later card's lines say whose they are).
int cards(host::TerminalPrompt& prompt, machine::Bus& bus, machine::ServiceListener* also, RunOutputs& outputs,
          const Options& options, int (*program)(void), std::string serial, std::vector<std::string>& last_lines) {
    RunWiring wiring(bus, outputs, options.station, also);
    Record* record = outputs.record ? &*outputs.record : nullptr;
    const LoopbackRunner runner = [&](machine::ServiceListener* listener, machine::KeySource& keys, bool& typed) {
        return prompt.run_program(wiring.front(), listener, keys, program, typed);
    };
    for (bool first = true;; first = false) {
        outputs.unit.serial = serial;
        if (record) {
            record->set_serial(serial);
            record->expect_test(LoopbackOperator::START_KEY);
        }
        const LoopbackCard card =
            run_loopback_card(wiring.listeners(), options.station.settle_ms(), runner, record, serial);
        const int status = card.outcome.status;
        // The large verdict where standard output is this terminal, at its size now; the lines where
        // it is not.
        const std::optional<host::TerminalSize> screen = host::full_screen_size(STDOUT_FILENO);
        if (screen) {
            last_lines = card.lines;
            if (!first) last_lines.insert(last_lines.begin(), "serial: " + serial);
        }
        if (card.interrupted) return status;
        if (!screen && !write_verdict_lines(card.lines)) return machine::EXIT_PLATFORM_ERROR;
        // A card that is not there, or a platform error, ends the session: the next card would meet it too.
        if (status == machine::EXIT_CARD_MISSING || status == machine::EXIT_PLATFORM_ERROR) return status;
        if (screen) {
            prompt.show_screen(verdict_full_screen(card.big, *screen, {}, card.lines));
        } else if (!card.big.notes.empty()) {
            prompt.write(std::string("\a") + TYPED_DURING_THE_TEST + "\r\n");
        }
        std::optional<std::string> next = read_serial(prompt, NEXT_SERIAL_PROMPT, options.unit.rule);
        if (!next) return machine::EXIT_MENU_ESC;
        if (screen) prompt.clear_screen(); // the last card's verdict is not the next card's
        serial = std::move(*next);
    }
}

} // namespace

int run_repeat(const ProgramIdentity& program, const Options& options, BackEnd& back_end, machine::Bus& bus,
               int (*program_main)(void)) {
    if (auto status = check_output_files(options, back_end.waveform_path)) return *status;
    std::string error;
    const std::optional<int> out = serial_prompt_fd(error);
    if (!out) {
        host::print_message(error);
        return machine::EXIT_PLATFORM_ERROR;
    }
    RunOutputs outputs;
    outputs.unit = options.unit.identity;
    std::vector<std::string> last_lines;
    int status = machine::EXIT_PLATFORM_ERROR;
    try {
        host::TerminalPrompt prompt(STDIN_FILENO, *out);
        status = prompt.run([&](host::TerminalPrompt& p) {
            std::optional<std::string> first = read_serial(p, SERIAL_PROMPT, options.unit.rule);
            if (!first) return machine::EXIT_MENU_ESC; // nothing created, the card not touched
            outputs.unit.serial = first;
            if (auto why = open_outputs(program, options, outputs, back_end)) {
                machine::fail(machine::EXIT_PLATFORM_ERROR, *why);
            }
            const auto run = [&](machine::Bus& front, machine::ServiceListener* also) {
                return cards(p, front, also, outputs, options, program_main, *first, last_lines);
            };
            return outputs.waveform_file && back_end.with_waveforms
                       ? back_end.with_waveforms(bus, std::move(*outputs.waveform_file), run)
                       : run(bus, nullptr);
        });
    } catch (const std::exception& e) {
        host::print_message(e.what());
        return machine::EXIT_PLATFORM_ERROR;
    }
    // The terminal given back as it was found, with the last card's verdict under it.
    if (!last_lines.empty() && !write_verdict_lines(last_lines) && status == machine::EXIT_OK) {
        status = machine::EXIT_PLATFORM_ERROR;
    }
    return status;
}

} // namespace station
