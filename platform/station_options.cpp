// The station's options parsed with getopt_long, and the message of a chosen card that is not there.
#include "station_options.h"

#include <getopt.h>

#include <cstdio>

#include "backend.h"
#include "unattended.h"

namespace platform {

// Turns the arguments into StationOptions in one getopt_long pass, then rejects combinations that
// make no sense together. The first error ends the parse with nothing returned and the reason in
// `error`. The second function is used after a run and reads what the card filter remembers of its
// searches.
std::optional<StationOptions> parse_station_options(int argc, char** argv, std::string& error) {
    // Values from 256 up cannot collide with the characters getopt_long itself returns, such as
    // ':' and '?'.
    enum { OPT_LOOPBACK = 256, OPT_DURATION, OPT_CHECK, OPT_CARD };
    static const option longopts[] = {
        {"loopback", no_argument, nullptr, OPT_LOOPBACK},
        {"duration", required_argument, nullptr, OPT_DURATION},
        {"check", no_argument, nullptr, OPT_CHECK},
        {"card", required_argument, nullptr, OPT_CARD},
        {nullptr, 0, nullptr, 0},
    };
    StationOptions o;
    // getopt keeps global state: its own messages are silenced, and the scan restarts at argv[1]
    // even after an earlier parse.
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":", longopts, nullptr)) != -1) {
        switch (c) {
        case OPT_LOOPBACK: o.loopback = true; break;
        case OPT_CHECK: o.check = true; break;
        case OPT_DURATION:
            if (!(o.duration_ms = parse_duration(optarg, error))) return std::nullopt;
            break;
        case OPT_CARD:
            if (!(o.card = parse_card_location(optarg, error))) return std::nullopt;
            break;
        case ':':
            error = std::string("option '") + argv[optind - 1] + "' needs a value";
            return std::nullopt;
        default:
            error = std::string("unknown option '") + argv[optind - 1] + "'";
            return std::nullopt;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return std::nullopt;
    }
    if (o.loopback && o.check) {
        error = "--loopback and --check are two runs: give one of them";
        return std::nullopt;
    }
    // Tested after the loop, so --duration may stand before --loopback.
    if (o.duration_ms && !o.loopback) {
        error = "--duration sets the loopback's settle time: give it with --loopback";
        return std::nullopt;
    }
    return o;
}

void report_card_not_at(const CardFilterBus& filter, int status) {
    // The exit status alone does not suffice: a search must have been made, and the last one must
    // have missed the location.
    if (status != EXIT_CARD_MISSING || !filter.searched() || filter.found()) return;
    std::fprintf(stderr, "vantrok: no card 6666:0101 at %s (--card)\n", filter.location().text().c_str());
}

} // namespace platform
