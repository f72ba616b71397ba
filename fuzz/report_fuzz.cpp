// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report's reading of record lines under libFuzzer: any bytes are counted without a crash,
// every line is either counted or unreadable, and the JSON it writes of them is JSON; the control
// charts and alarms of whatever days the lines give are made without a fault.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alarm.h"
#include "page.h"
#include "summary.h"
#include "tally.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const report::Filter all;
    report::Tally tally(all);
    tally.add_text(text, 0);
    uint64_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t nl = text.find('\n', at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    if (tally.lines != lines ||
        tally.unreadable + tally.filtered_out + tally.test_lines + tally.card_missing != lines) {
        std::abort();
    }
    report::Summary summary = report::summarise(tally, {"fuzz.jsonl"});
    report::ControlSettings charts;
    charts.all_stations = true;
    charts.target = 0.95;
    summary.control = report::make_control(summary.first_days, charts);
    for (const report::Alarm& a : report::find_alarms(summary.control, {true})) (void)report::alarm_line(a);
    const std::string json = report::summary_json(summary);
    simdjson::dom::parser parser;
    simdjson::dom::element parsed;
    if (parser.parse(json).get(parsed) != simdjson::SUCCESS) std::abort();
    (void)report::summary_text(summary);
    (void)report::render_page(summary, {"fuzz", ""});
    return 0;
}
