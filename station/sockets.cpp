// SPDX-License-Identifier: GPL-2.0-or-later
// Several cards at once: the sockets and their names, a process per card running the one card's
// loopback, and the parent that shows them, records a socket that died and sums them up.
#include "sockets.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "card.h"
#include "cardfilter.h"
#include "children.h"
#include "messages.h"
#include "run.h"
#include "run_ids.h"
#include "signals.h"
#include "terminal.h"
#include "testplan.h"
#include "unattended.h"
#include "utf8.h"
#include "verdict.h"
#include "verdict_question.h"

namespace station {

// ---- the sockets and their names ---------------------------------------------------------------

std::string Socket::name() const { return slot ? "slot " + *slot : machine::pcibios::location_text(location); }

std::string Socket::file_part() const {
    std::string part = slot ? "slot" + *slot : machine::pcibios::location_text(location);
    for (char& c : part) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) c = c == ':' ? '-' : '_';
    }
    return part;
}

bool Socket::named_by(std::string_view text) const {
    if (text == name() || text == file_part()) return true;
    if (slot && text == *slot) return true;
    const auto written = machine::pcibios::parse_location(text);
    return written && written->in_range() && (!written->domain || *written->domain == 0) &&
           written->location() == location;
}

namespace {

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool slot_order(const Socket& a, const Socket& b) {
    if (a.slot && b.slot) {
        if (*a.slot != *b.slot && all_digits(*a.slot) && all_digits(*b.slot)) {
            // As numbers: fewer digits first (no name has leading zeros to speak of), then by digit.
            if (a.slot->size() != b.slot->size()) return a.slot->size() < b.slot->size();
        }
        if (*a.slot != *b.slot) return *a.slot < *b.slot;
        return a.location < b.location;
    }
    if (a.slot || b.slot) return a.slot.has_value();
    return a.location < b.location;
}

std::string socket_file(const std::string& path, const Socket& socket) {
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const std::string part = "." + socket.file_part();
    if (dot == std::string::npos || dot <= base) return path + part;
    return path.substr(0, dot) + part + path.substr(dot);
}

Record::SocketNames socket_names(const std::function<std::optional<std::string>(machine::PciLocation)>& slot_of) {
    return [slot_of](machine::PciLocation location) {
        return Socket{location, slot_of ? slot_of(location) : std::nullopt}.name();
    };
}

// ---- verdicts, statuses and the summary --------------------------------------------------------

const char* verdict_word(SocketVerdict verdict) {
    switch (verdict) {
    case SocketVerdict::Pass: return "PASS";
    case SocketVerdict::Fail: return "FAIL";
    case SocketVerdict::CheckFixture: return "CHECK FIXTURE";
    case SocketVerdict::Incomplete: return "INCOMPLETE";
    case SocketVerdict::Error: return "ERROR";
    case SocketVerdict::NoCard: return "NO CARD";
    case SocketVerdict::NotTested: return "NOT TESTED";
    }
    return "ERROR";
}

SocketVerdict verdict_of_status(int status) {
    switch (status) {
    case machine::EXIT_OK: return SocketVerdict::Pass;
    case machine::EXIT_LOOPBACK_FAILED: return SocketVerdict::Fail;
    case machine::EXIT_NOT_TESTED: return SocketVerdict::CheckFixture;
    case machine::EXIT_CARD_MISSING: return SocketVerdict::NoCard;
    default: return status > 128 ? SocketVerdict::Incomplete : SocketVerdict::Error;
    }
}

int combined_status(const std::vector<int>& statuses) {
    // From the worst down; a socket ended by a signal was not judged, as after a platform error.
    constexpr int WORST_FIRST[] = {machine::EXIT_PLATFORM_ERROR, machine::EXIT_LOOPBACK_FAILED,
                                   machine::EXIT_NOT_TESTED, machine::EXIT_CARD_MISSING};
    for (const int worst : WORST_FIRST) {
        for (int s : statuses) {
            const int counted = s > 128 || s < 0 || s > machine::EXIT_NOT_TESTED ? machine::EXIT_PLATFORM_ERROR : s;
            if (counted == worst) return worst;
        }
    }
    return machine::EXIT_OK;
}

std::string summary_line(const std::vector<SocketResult>& results) {
    size_t tested = 0;
    for (const SocketResult& r : results) {
        // A card the fixture did not answer for was not judged: not tested, as its status says.
        if (r.verdict != SocketVerdict::NoCard && r.verdict != SocketVerdict::NotTested &&
            r.verdict != SocketVerdict::CheckFixture) {
            ++tested;
        }
    }
    std::string line = "cards: " + std::to_string(tested) + " tested";
    constexpr SocketVerdict ORDER[] = {SocketVerdict::Pass,       SocketVerdict::Fail,  SocketVerdict::CheckFixture,
                                       SocketVerdict::Incomplete, SocketVerdict::Error, SocketVerdict::NoCard,
                                       SocketVerdict::NotTested};
    for (const SocketVerdict v : ORDER) {
        std::string sockets;
        size_t n = 0;
        for (const SocketResult& r : results) {
            if (r.verdict != v) continue;
            ++n;
            sockets += (sockets.empty() ? "" : ", ") + r.socket;
        }
        if (n == 0 && v != SocketVerdict::Pass) continue;
        line += ", " + std::to_string(n) + " " + verdict_word(v);
        if (v != SocketVerdict::Pass && n > 0) line += " (" + sockets + ")";
    }
    return line;
}

// ---- the verdict screen ------------------------------------------------------------------------

SocketView socket_view(std::string socket, const std::optional<std::string>& serial, SocketVerdict verdict,
                       const std::vector<std::string>& lines, const LoopbackVerdict& steps, bool recorded) {
    SocketView v;
    v.socket = std::move(socket);
    v.verdict = verdict;
    v.text.serial = serial;
    v.text.more_where = "after the verdicts";
    if (lines.size() > 1) v.text.details.assign(lines.begin() + 1, lines.end());
    switch (verdict) {
    case SocketVerdict::Fail: v.text.summary = failing_pins_line(steps, recorded); break;
    case SocketVerdict::CheckFixture:
        v.text.details.emplace_back(CHECK_THE_FIXTURE);
        v.text.summary = NO_FIXTURE_LINE;
        break;
    default: v.text.summary = lines.empty() ? std::string() : lines.front(); break;
    }
    return v;
}

namespace {

constexpr char OTHER_COLOUR[] = "1;33"; // bold yellow: neither a pass nor a fail, as CHECK FIXTURE
constexpr int MAX_COLUMNS = 4;
constexpr size_t COLUMN_GAP = 2;
constexpr size_t MAX_SOCKET_COLS = 16; // a row's socket and serial, at most
constexpr size_t MAX_SERIAL_COLS = 24;

const char* colour_of(SocketVerdict v) {
    switch (v) {
    case SocketVerdict::Pass: return PASS_COLOUR;
    case SocketVerdict::Fail: return FAIL_COLOUR;
    case SocketVerdict::CheckFixture: return CHECK_COLOUR;
    default: return OTHER_COLOUR;
    }
}

std::string serial_text(const std::optional<std::string>& serial) { return serial ? *serial : "none given"; }

// `text` made printable and cut to `width` columns.
std::string fitted(const std::string& text, size_t width) {
    return std::string(text::fit_columns(text::printable(text), width));
}

// `text` made printable in `cols` columns: cut, or filled with spaces.
std::string padded(const std::string& text, size_t cols) {
    std::string out = fitted(text, cols);
    return out + std::string(cols - std::min(cols, text::display_width(out)), ' ');
}

// A socket's text in a column of `width` by `rows`: one card's (verdict_text), but where a failed
// card's does not fit, its faults go before its summary, and then each fault is its kind and wires
// without what was seen; the lines after the verdicts and the record have them in full.
std::vector<std::string> column_text(const SocketView& v, size_t width, int rows) {
    BigVerdict text = v.text;
    const auto fits = [&] {
        return verdict_text(text, width, std::numeric_limits<int>::max(), {}).size() <= static_cast<size_t>(rows);
    };
    if (v.verdict == SocketVerdict::Fail && !text.details.empty() && !fits()) {
        text.summary.clear();
        if (!fits()) {
            for (std::string& d : text.details) {
                if (d.rfind("fault: ", 0) == 0) d = d.substr(0, d.find(" ("));
            }
        }
    }
    return verdict_text(text, width, rows, {});
}

// Side by side: each column its word in large letters as tall as one card's at this screen size
// (or the word as it stands where its letters do not fit the column), its socket, and its text as
// one card's large verdict has it, in `room` rows.
host::FullScreen in_columns(const std::vector<SocketView>& views, size_t width, int letter_rows, size_t room) {
    const size_t n = views.size();
    const size_t col = (width - COLUMN_GAP * (n - 1)) / n;
    std::vector<std::vector<std::string>> columns;
    std::vector<std::vector<size_t>> painted; // per column, the rows of its word
    for (const SocketView& v : views) {
        std::vector<std::string> c{""};
        std::vector<size_t> word_rows;
        const std::string word = verdict_word(v.verdict);
        const auto letters = large_word(word, static_cast<int>(col), letter_rows);
        if (letters) {
            for (const std::string& r : *letters) {
                word_rows.push_back(c.size());
                c.push_back(r);
            }
        } else {
            // As it stands, where the large letters would be: the columns' rows stay side by side.
            word_rows.push_back(c.size());
            c.push_back(fitted(word, col));
            c.resize(c.size() + static_cast<size_t>(letter_rows) - 1);
        }
        c.emplace_back();
        c.push_back(fitted(v.socket, col));
        const int text_rows = static_cast<int>(room) - static_cast<int>(c.size());
        for (std::string& r : column_text(v, col, text_rows)) c.push_back(std::move(r));
        columns.push_back(std::move(c));
        painted.push_back(std::move(word_rows));
    }
    host::FullScreen screen;
    size_t rows = 0;
    for (const auto& c : columns) rows = std::max(rows, c.size());
    rows = std::min(rows, room);
    for (size_t r = 0; r < rows; ++r) {
        std::string row;
        for (size_t k = 0; k < n; ++k) {
            const size_t at = k * (col + COLUMN_GAP);
            if (r >= columns[k].size() || columns[k][r].empty()) continue;
            row.resize(at, ' ');
            const std::string& cell = columns[k][r];
            if (std::find(painted[k].begin(), painted[k].end(), r) != painted[k].end()) {
                screen.paints.push_back({r, at, cell.size(), colour_of(views[k].verdict)});
            }
            row += cell;
        }
        screen.rows.push_back(row);
    }
    return screen;
}

// A socket's lines under its row: the details, then the summary, each wrapped to `width`.
std::vector<std::string> view_lines(const SocketView& v, size_t width) {
    std::vector<std::string> rows;
    for (const std::string& d : v.text.details) {
        for (std::string& r : wrapped(d, width)) rows.push_back(std::move(r));
    }
    if (!v.text.summary.empty()) {
        for (std::string& r : wrapped(v.text.summary, width)) rows.push_back(std::move(r));
    }
    return rows;
}

// A row each: the socket, the serial and the word, then the details and the summary under it, as
// many as fit; a last row counts the rest.
host::FullScreen in_rows(const std::vector<SocketView>& views, size_t width, size_t room) {
    size_t socket_cols = 0, serial_cols = 0;
    for (const SocketView& v : views) {
        socket_cols = std::max(socket_cols, text::display_width(v.socket));
        serial_cols = std::max(serial_cols, text::display_width(text::printable(serial_text(v.text.serial))));
    }
    socket_cols = std::min(socket_cols, MAX_SOCKET_COLS);
    serial_cols = std::min(serial_cols, MAX_SERIAL_COLS);
    struct Row {
        std::string text;
        std::optional<std::pair<size_t, std::string>> paint; // the word's column and colour
        size_t word_length = 0;
    };
    std::vector<Row> all;
    std::vector<Row> heads;
    for (const SocketView& v : views) {
        Row head;
        head.text = " " + padded(v.socket, socket_cols) + "  " + padded(serial_text(v.text.serial), serial_cols) + "  ";
        const std::string word = verdict_word(v.verdict);
        head.paint = {head.text.size(), colour_of(v.verdict)};
        head.word_length = word.size();
        head.text += word;
        heads.push_back(head);
    }
    // Every socket's head row first keeps each on the screen; the lines under them as room allows.
    // Less the blank row at the top and the one that counts what did not fit.
    size_t lines_room = room > views.size() + 2 ? room - views.size() - 2 : 0;
    size_t dropped = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        all.push_back(heads[i]);
        for (const std::string& l : view_lines(views[i], width > 4 ? width - 4 : width)) {
            if (lines_room == 0) {
                ++dropped;
                continue;
            }
            --lines_room;
            all.push_back(Row{"    " + l, std::nullopt, 0});
        }
    }
    host::FullScreen screen;
    screen.rows.emplace_back();
    for (const Row& r : all) {
        if (r.paint) screen.paints.push_back({screen.rows.size(), r.paint->first, r.word_length, r.paint->second});
        screen.rows.push_back(fitted(r.text, width));
    }
    if (dropped > 0) {
        screen.rows.push_back(" (" + std::to_string(dropped) + " more lines, on the terminal after the verdicts)");
    }
    return screen;
}

} // namespace

host::FullScreen sockets_screen(const std::vector<SocketView>& views, host::TerminalSize size, bool waits, bool typed) {
    const size_t width = size.cols > 0 ? static_cast<size_t>(size.cols) : 80;
    const size_t rows = size.rows > 1 ? static_cast<size_t>(size.rows) : 24;
    std::vector<std::string> foot;
    if (typed) foot = wrapped(TYPED_DURING_THE_TEST, width);
    if (waits) foot.emplace_back(KEY_REQUEST);
    const size_t room = rows - 1 > foot.size() ? rows - 1 - foot.size() : 0;
    const size_t n = views.size();
    // Side by side where each column holds a word of four large letters, as tall as one card's
    // large verdict has them at this size of screen.
    const int letter_rows = big_letter_rows(static_cast<int>(rows) - 1);
    const bool columns = n >= 1 && n <= MAX_COLUMNS && width > COLUMN_GAP * (n - 1) &&
                         letter_rows >= LARGE_WORD_ROWS / 2 &&
                         large_word("PASS", static_cast<int>((width - COLUMN_GAP * (n - 1)) / n), letter_rows);
    host::FullScreen screen = columns ? in_columns(views, width, letter_rows, room) : in_rows(views, width, room);
    if (screen.rows.size() > room) screen.rows.resize(room);
    screen.rows.insert(screen.rows.end(), foot.begin(), foot.end());
    // As one card's: the bell unless every card passed and nothing was typed.
    screen.bell = typed || std::any_of(views.begin(), views.end(),
                                       [](const SocketView& v) { return v.verdict != SocketVerdict::Pass; });
    return screen;
}

// ---- a socket's process and what it tells its parent -------------------------------------------

namespace {

// The news a socket's process gives its parent, one line each: what its record hears, so that the
// parent can write the line of a process that dies before its own record wrote it, and how far the
// loopback is.
//   i IN OUT                 a BIOS call, each register block in hex
//   b KEY BASE SWITCH        a test begins
//   s MS                     a step of it is done
//   l PASS PIN OUT IN RIGHT  a loopback step
//   r                        the record has written the run's line, or had none to write
class NewsToParent final : public machine::ServiceListener {
public:
    explicit NewsToParent(int fd) : fd_(fd) {}

    void on_int86(const REGS& in, const REGS& out) override { say("i " + hex(in) + " " + hex(out)); }
    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override {
        say(format("b %d %u %u", key, base, switch_byte));
    }
    void on_test_step(uint16_t duration_ms) override { say(format("s %u", duration_ms)); }
    void on_loop_step(const machine::LoopStep& s) override {
        say(format("l %d %d %" PRIu32 " %" PRIu32 " %" PRIu32, s.pass, s.pin, s.output, s.input, s.correct));
    }
    // After the record in the chain: what it writes at these is written by now.
    void on_test_end() override { say("r"); }
    void on_run_end(const machine::RunEnding&) override { say("r"); }

private:
    static std::string hex(const REGS& r) {
        std::string h;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        for (size_t i = 0; i < sizeof r; ++i) h += format("%02x", bytes[i]);
        return h;
    }
    static std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
    void say(std::string line) {
        line += '\n';
        // Whole or not at all: a parent gone takes nothing more, and the run goes on without it.
        for (size_t done = 0; done < line.size() && fd_ >= 0;) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (!(n < 0 && errno == EINTR)) fd_ = -1;
        }
    }
    int fd_;
};

std::string NewsToParent::format(const char* f, ...) {
    char text[64];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

bool unhex(std::string_view h, REGS& r) {
    if (h.size() != 2 * sizeof r) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) {
        unsigned v = 0;
        if (std::sscanf(std::string(h.substr(2 * i, 2)).c_str(), "%2x", &v) != 1) return false;
        bytes[i] = static_cast<unsigned char>(v);
    }
    return true;
}

// One socket of the run, as the parent keeps it.
struct SocketRun {
    Socket socket;
    std::optional<std::string> serial;
    bool not_tested = false; // no serial given for it
    std::optional<size_t> child;
    std::vector<std::string> lines;    // its process's verdict lines
    std::vector<std::string> messages; // and what it said on standard error
    // The record's line as the parent would write it, heard from the process's news; written only
    // when the process dies before its own record has written the line.
    std::unique_ptr<Record> shadow;
    vocabulary::Uuid run_id{}; // the socket's run, its process's record line and journal entry
    bool recorded = false;
    LoopbackVerdict steps;
    std::optional<host::ChildEnding> ending;
    int status = machine::EXIT_PLATFORM_ERROR;
    bool written = false; // its lines are out

    void hear(std::string_view news);
};

void SocketRun::hear(std::string_view news) {
    if (news.empty()) return;
    const std::string line(news);
    switch (news.front()) {
    case 'i': {
        REGS in{}, out{};
        if (line.size() == 2 + 4 * sizeof(REGS) + 1 && unhex(news.substr(2, 2 * sizeof in), in) &&
            unhex(news.substr(3 + 2 * sizeof in), out) && shadow) {
            shadow->on_int86(in, out);
        }
        break;
    }
    case 'b': {
        int key = 0;
        unsigned base = 0, switch_byte = 0;
        if (std::sscanf(line.c_str(), "b %d %u %u", &key, &base, &switch_byte) == 3 && shadow) {
            shadow->on_test_begin(key, static_cast<uint16_t>(base), static_cast<uint16_t>(switch_byte));
        }
        break;
    }
    case 's': {
        unsigned ms = 0;
        if (std::sscanf(line.c_str(), "s %u", &ms) == 1 && shadow) shadow->on_test_step(static_cast<uint16_t>(ms));
        break;
    }
    case 'l': {
        machine::LoopStep s;
        if (std::sscanf(line.c_str(), "l %d %d %" SCNu32 " %" SCNu32 " %" SCNu32, &s.pass, &s.pin, &s.output, &s.input,
                        &s.correct) == 5) {
            steps.step(s);
            if (shadow) shadow->on_loop_step(s);
        }
        break;
    }
    case 'r': recorded = true; break;
    default: break;
    }
}

// A socket's process: the one card's run on its card alone, with its serial and its files, its
// messages named by its socket, its news to the parent.
int socket_process(const SocketRun& run, int news_fd, const ProgramIdentity& program, const Options& options,
                   BackEnd& back_end, int (*program_main)(void)) {
    machine::set_program_name(program.name + ": " + run.socket.name());
    machine::set_fail_handler(nullptr); // the run's own, from here
    Options one = options;
    one.station.cards.reset();
    one.station.card = run.socket.location;
    one.station.run_id = run.run_id; // the socket's run is one, whichever process writes its line
    one.unit.ask_serial = false;
    one.unit.serials.clear();
    one.unit.socket_serials.clear();
    one.unit.identity.serial = run.serial;
    if (options.trace) one.trace = socket_file(*options.trace, run.socket);
    BackEnd mine = back_end;
    if (back_end.waveform_path) mine.waveform_path = socket_file(*back_end.waveform_path, run.socket);
    NewsToParent news(news_fd);
    return run_card(program, one, mine, program_main, &news);
}

// ---- the parent ----------------------------------------------------------------------------------

int refused(const std::string& message) {
    host::print_message(message);
    return machine::EXIT_PLATFORM_ERROR;
}

// The cards the program would find, found as it finds one: the PCI BIOS asked whether it is there,
// then for each card 6666:0101 in turn; and the calls, for a record of a PC without one.
struct FoundCards {
    std::vector<machine::PciLocation> locations;
    std::vector<std::pair<REGS, REGS>> calls;
};

FoundCards find_cards(machine::Bus& bus) {
    FoundCards found;
    const auto call = [&](REGS regs) {
        const REGS in = regs;
        bus.int1a(regs);
        found.calls.emplace_back(in, regs);
        return regs;
    };
    REGS present{};
    present.x.ax = machine::pcibios::INSTALLATION_CHECK;
    if (call(present).h.ah != PCI_SUCCESSFUL) return found;
    for (uint16_t index = 0;; ++index) {
        REGS search{};
        search.x.ax = machine::pcibios::FIND_DEVICE;
        search.x.cx = CARD_DEVICE_ID;
        search.x.dx = CARD_VENDOR_ID;
        search.x.si = index;
        const REGS answer = call(search);
        if (answer.h.ah != PCI_SUCCESSFUL || answer.x.cflag) break;
        // The program takes 0000 for "not found": a card there cannot be tested, nor named.
        if (answer.x.bx != 0) found.locations.push_back(machine::PciLocation::from_pciaddr(answer.x.bx));
        if (index == UINT16_MAX) break;
    }
    return found;
}

std::vector<Socket> sockets_of(const BackEnd& back_end, const CardSet& set, const FoundCards& found) {
    std::vector<Socket> sockets;
    for (const machine::PciLocation& l : set.all ? found.locations : set.named) {
        sockets.push_back({l, back_end.slot_of ? back_end.slot_of(l) : std::nullopt});
    }
    std::sort(sockets.begin(), sockets.end(), slot_order);
    return sockets;
}

std::string socket_list(const std::vector<SocketRun>& runs) {
    std::string list;
    for (const SocketRun& r : runs) list += (list.empty() ? "" : ", ") + r.socket.name();
    return list;
}

// --serial SOCKET=SN to the sockets; a message for a socket that is none of them, or one given twice.
std::optional<std::string> match_serials(const std::vector<SocketSerial>& given, std::vector<SocketRun>& runs) {
    std::vector<std::string> by_whom(runs.size());
    for (const SocketSerial& g : given) {
        const auto it =
            std::find_if(runs.begin(), runs.end(), [&](const SocketRun& r) { return r.socket.named_by(g.socket); });
        if (it == runs.end()) {
            return "--serial " + text::printable(g.socket) + "=" + text::printable(g.serial) +
                   " names no socket of the cards tested: " + socket_list(runs);
        }
        const size_t i = static_cast<size_t>(it - runs.begin());
        if (it->serial) {
            return "--serial gives " + it->socket.name() + " two serials (as " + text::printable(by_whom[i]) +
                   " and as " + text::printable(g.socket) + "): give each socket one";
        }
        it->serial = g.serial;
        by_whom[i] = g.socket;
    }
    return std::nullopt;
}

// Every file of every socket's run checked before any is made: the record, and each socket's
// trace and waveform file, none of them another's.
std::optional<int> check_socket_files(const Options& options, const BackEnd& back_end,
                                      const std::vector<SocketRun>& runs) {
    std::vector<std::string> files;
    for (const SocketRun& r : runs) {
        Options one = options;
        if (options.trace) one.trace = socket_file(*options.trace, r.socket);
        std::optional<std::string> waveforms;
        if (back_end.waveform_path) waveforms = socket_file(*back_end.waveform_path, r.socket);
        if (auto status = check_output_files(one, waveforms)) return status;
        for (const auto& f : {one.trace, waveforms}) {
            if (!f) continue;
            for (const std::string& other : files) {
                if (host::OutputFile::same_file(*f, other)) {
                    return refused("two sockets' files are one file, " + *f + "; give each socket a file of its own");
                }
            }
            files.push_back(*f);
        }
    }
    return std::nullopt;
}

// --ask-serial for every socket with a card, in slot order.
std::optional<int> ask_socket_serials(const Options& options, std::vector<SocketRun>& runs,
                                      const std::vector<machine::PciLocation>& found) {
    std::vector<size_t> asked;
    std::vector<std::string> prompts;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Socket& s = runs[i].socket;
        if (std::find(found.begin(), found.end(), s.location) == found.end()) continue; // no card to ask about
        asked.push_back(i);
        std::string prompt = "Serial of the card in " + s.name();
        if (s.slot) prompt += " (" + machine::pcibios::location_text(s.location) + ")";
        prompts.push_back(prompt);
    }
    std::vector<std::string> serials;
    const auto already = [&](size_t earlier) { return runs[asked[earlier]].socket.name(); };
    if (auto status = ask_for_serials(prompts, options.unit.rule, already, serials)) return status;
    for (size_t k = 0; k < asked.size(); ++k) runs[asked[k]].serial = serials[k];
    return std::nullopt;
}

[[noreturn]] void parent_failed(int status, const std::string& message) {
    host::print_message(message);
    throw host::RunEnded{status};
}

// The parent's part while the sockets' processes run: their lines, their news, how each ended;
// the rows of progress; the lines of a socket that died written for it.
class Parent final : public host::Children::Events {
public:
    Parent(std::vector<SocketRun>& runs, host::ProgressRows& rows, bool lines_as_they_end, bool hold_messages)
        : runs_(runs), rows_(rows), lines_as_they_end_(lines_as_they_end), hold_messages_(hold_messages) {
        for (const SocketRun& r : runs_) {
            socket_cols_ = std::max(socket_cols_, text::display_width(r.socket.name()));
            serial_cols_ = std::max(serial_cols_, text::display_width(text::printable(r.serial.value_or("-"))));
        }
        socket_cols_ = std::min(socket_cols_, MAX_SOCKET_COLS);
        serial_cols_ = std::min(serial_cols_, MAX_SERIAL_COLS);
    }

    void heard(size_t child, host::Children::Stream stream, std::string_view line) override {
        SocketRun& r = run_of(child);
        switch (stream) {
        case host::Children::Stream::Out: r.lines.emplace_back(line); break;
        case host::Children::Stream::Err:
            if (hold_messages_) r.messages.emplace_back(line);
            else std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            break;
        case host::Children::Stream::News: r.hear(line); break;
        }
    }

    void ended(size_t child, const host::ChildEnding& ending) override {
        SocketRun& r = run_of(child);
        r.ending = ending;
        r.status = ending.status;
        if (ending.killed) {
            // Its own verdict never came: the parent says what it heard of the run, and records it.
            r.lines = {"loopback: " + r.steps.summary() + ", ended by " + host::signals::signal_name(ending.signal)};
            if (r.shadow && !r.recorded) {
                machine::RunEnding e{machine::RunEnding::Way::Signal, ending.status, ending.signal, ""};
                try {
                    r.shadow->on_run_end(e);
                    // The line is the run's, under the id its process kept its journal entry by:
                    // the entry goes, as the process would have taken it away itself.
                    r.shadow->drop_entry_of(r.run_id);
                } catch (const host::RunEnded&) {
                    write_failed_ = true; // said by the record's message
                }
            }
        } else if (r.lines.empty()) {
            r.lines = {"loopback: NOT RUN, its process ended with status " + std::to_string(ending.status)};
        }
        if (lines_as_they_end_) write_in_order();
        tick();
    }

    // Piped, the lines of each socket in slot order as soon as it and those before it are done.
    void write_in_order() {
        for (; next_ < runs_.size() && (runs_[next_].ending || !runs_[next_].child); ++next_) write_lines(runs_[next_]);
    }

    void tick() override {
        if (!rows_.shown_anywhere()) return;
        std::vector<std::string> shown;
        for (const SocketRun& r : runs_) shown.push_back(progress(r));
        rows_.show(shown);
    }
    void terminal_changed() override {
        rows_.lost();
        tick();
    }

    // A socket's verdict lines on standard output, each after its socket's name; the first write
    // that fails is said once all are done.
    void write_lines(SocketRun& r) {
        if (r.written) return;
        r.written = true;
        bool ok = true;
        for (const std::string& l : r.lines)
            ok = std::printf("%s: %s\n", r.socket.name().c_str(), l.c_str()) >= 0 && ok;
        if ((std::fflush(stdout) != 0 || !ok) && !write_errno_) write_errno_ = errno ? errno : EIO;
    }
    // The summary, the same way.
    void write_summary(const std::string& line) {
        if ((std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) && !write_errno_) {
            write_errno_ = errno ? errno : EIO;
        }
    }
    // Whether a verdict could not be written (said), or the record's line of a socket that died.
    bool failed() const {
        if (write_errno_) {
            host::print_message(std::string("cannot write the verdicts to standard output: ") +
                                std::strerror(write_errno_));
        }
        return write_errno_ || write_failed_;
    }

private:
    SocketRun& run_of(size_t child) {
        for (SocketRun& r : runs_) {
            if (r.child == child) return r;
        }
        return runs_.front(); // every child is a socket's
    }

    std::string progress(const SocketRun& r) const {
        std::string state;
        if (r.not_tested) {
            state = "NOT TESTED: no serial given";
        } else if (r.ending) {
            state = std::string(verdict_word(verdict_of_status(r.status)));
        } else if (r.steps.complete()) {
            state = r.steps.failed() ? "diagnosing" : "done";
        } else if (r.steps.steps() == 0) {
            state = "starting";
        } else {
            char text[48];
            const uint64_t pass = (r.steps.steps() - 1) / LOOPBACK_PINS + 1;
            std::snprintf(text, sizeof text, "pass %3" PRIu64 " of %d", pass, LOOPBACK_PASSES);
            state = text;
            if (r.steps.failed()) state += ", " + std::to_string(r.steps.failed()) + " failed";
        }
        return " " + padded(r.socket.name(), socket_cols_) + "  " + padded(r.serial.value_or("-"), serial_cols_) +
               "  " + state;
    }

    std::vector<SocketRun>& runs_;
    host::ProgressRows& rows_;
    size_t socket_cols_ = 0;
    size_t serial_cols_ = 0;
    bool lines_as_they_end_;
    bool hold_messages_;
    bool write_failed_ = false; // the record's line of a socket that died
    int write_errno_ = 0;
    size_t next_ = 0; // the first socket whose lines are not out
};

// --check with several cards: the items of every socket's card.
int check_sockets(BackEnd& back_end, const std::vector<Socket>& sockets) {
    CheckReport report;
    std::deque<CardFilterBus> filters;
    std::vector<CheckedCard> cards;
    for (const Socket& s : sockets) {
        filters.emplace_back(back_end.card, back_end.bios, s.location);
        cards.push_back({filters.back(), s.location, s.name()});
    }
    // No card at all: the check of the first card, which says so.
    if (cards.empty()) cards.push_back({back_end.card, std::nullopt, std::nullopt});
    back_end.check(report, cards);
    return print_check(report);
}

// The parent's own hold of the record file, for the lines it writes itself (a PC without a card, a
// socket's process that died before its line), with `unit` in them: every line the parent writes
// comes from a Record made here. Nothing, and `error`, where the file cannot be opened.
std::unique_ptr<Record> parent_record(const ProgramIdentity& program, const Options& options, const UnitIdentity& unit,
                                      std::string& error) {
    auto file = host::OutputFile::open(*options.record, host::OutputFile::Kind::Shared, "record file", error);
    if (!file) return nullptr;
    return std::make_unique<Record>(std::move(*file), program, unit);
}

// A PC without a card, with --card all: the record's line of a card not found, from the calls
// that found none, and the summary.
int no_cards(const ProgramIdentity& program, const Options& options, const FoundCards& found) {
    host::print_message("no card " + card_ids_text() + " in PCI domain 0000 (--card all)");
    if (options.record) {
        if (auto status = check_output_files(options)) return *status;
        std::string error;
        const std::unique_ptr<Record> record = parent_record(program, options, options.unit.identity, error);
        if (!record) return refused(error);
        machine::set_fail_handler(parent_failed);
        try {
            for (const auto& [in, out] : found.calls) record->on_int86(in, out);
            record->on_run_end(
                machine::RunEnding{machine::RunEnding::Way::Returned, machine::EXIT_CARD_MISSING, 0, ""});
        } catch (const host::RunEnded& ended) {
            machine::set_fail_handler(nullptr);
            return ended.status;
        }
        machine::set_fail_handler(nullptr);
    }
    if (std::printf("%s\n", summary_line({}).c_str()) < 0 || std::fflush(stdout) != 0) {
        return refused(std::string("cannot write the verdict to standard output: ") + std::strerror(errno));
    }
    return machine::EXIT_CARD_MISSING;
}

} // namespace

int run_sockets(const ProgramIdentity& program, const Options& options, BackEnd& back_end, int (*program_main)(void)) {
    const StationOptions& station = options.station;
    const FoundCards found = find_cards(back_end.card);
    const std::vector<Socket> sockets = sockets_of(back_end, *station.cards, found);
    if (station.check) return check_sockets(back_end, sockets);
    if (sockets.empty()) return no_cards(program, options, found);

    std::vector<SocketRun> runs;
    for (const Socket& s : sockets) {
        SocketRun r;
        r.socket = s;
        runs.push_back(std::move(r));
    }
    if (auto why = match_serials(options.unit.socket_serials, runs)) return refused(*why);
    if (auto status = check_socket_files(options, back_end, runs)) return *status;
    if (options.unit.ask_serial) {
        if (auto status = ask_socket_serials(options, runs, found.locations)) return *status;
    }
    // A card found without a serial is not tested; a card named and not found is run all the same,
    // to say so and record it.
    for (SocketRun& r : runs) {
        const bool there =
            std::find(found.locations.begin(), found.locations.end(), r.socket.location) != found.locations.end();
        r.not_tested = there && !r.serial;
        if (r.not_tested) {
            r.status = machine::EXIT_NOT_TESTED;
            r.lines = {"loopback: NOT TESTED, no serial given (--serial " + r.socket.file_part() + "=SN)"};
        }
    }
    // The parent's own hold of the record, for the line of a socket's process that dies before
    // its record wrote it.
    for (SocketRun& r : runs) {
        if (!options.record || r.not_tested) continue;
        std::string error;
        UnitIdentity unit = options.unit.identity;
        unit.serial = r.serial;
        r.shadow = parent_record(program, options, unit, error);
        if (!r.shadow) return refused(error);
        r.shadow->name_sockets(socket_names(back_end.slot_of), r.socket.location);
        r.run_id = journal::new_run_id();
        r.shadow->expect_test(LoopbackOperator::START_KEY, r.run_id);
    }

    const bool screen = host::full_screen_size(STDOUT_FILENO).has_value();
    int signal = 0;
    bool failed = false;
    bool typed = false;
    std::vector<int> statuses;
    std::vector<SocketResult> results;
    std::vector<SocketView> views;
    {
        host::Children children;
        machine::set_fail_handler(parent_failed);
        for (SocketRun& r : runs) {
            if (r.not_tested) continue;
            std::string error;
            r.child = children.start(
                [&](int news_fd) { return socket_process(r, news_fd, program, options, back_end, program_main); },
                error);
            if (!r.child) {
                host::print_message(r.socket.name() + ": " + error);
                r.lines = {"loopback: NOT RUN, " + error};
            }
        }
        host::ProgressRows rows(host::is_terminal(STDOUT_FILENO) ? STDOUT_FILENO : STDERR_FILENO);
        // Keys typed during the run are nobody's serial, as during one card's: not echoed (nor
        // shifting the rows), thrown away at its end.
        host::InputHold held(STDIN_FILENO, rows.shown_anywhere()
                                               ? (host::is_terminal(STDOUT_FILENO) ? STDOUT_FILENO : STDERR_FILENO)
                                               : -1);
        Parent parent(runs, rows, !host::is_terminal(STDOUT_FILENO),
                      rows.shown_anywhere() && host::is_terminal(STDERR_FILENO));
        if (!host::is_terminal(STDOUT_FILENO)) parent.write_in_order(); // the sockets not run, before the first run
        parent.tick();
        constexpr uint64_t ROWS_EVERY_NS = 100'000'000; // 100 ms
        signal = children.wait(parent, ROWS_EVERY_NS);
        rows.clear();
        typed = held.release();
        machine::set_fail_handler(nullptr);
        // On a terminal the lines come now, in slot order, and the messages held meanwhile.
        for (SocketRun& r : runs) {
            for (const std::string& m : r.messages) std::fprintf(stderr, "%s\n", m.c_str());
            parent.write_lines(r);
        }
        for (const SocketRun& r : runs) {
            const SocketVerdict v = r.not_tested ? SocketVerdict::NotTested : verdict_of_status(r.status);
            statuses.push_back(r.status);
            results.push_back({r.socket.name(), v});
            views.push_back(socket_view(r.socket.name(), r.serial, v, r.lines, r.steps, options.record.has_value()));
        }
        parent.write_summary(summary_line(results));
        failed = parent.failed();
    }
    if (signal) return machine::exit_status_for_signal(signal);
    if (screen) {
        if (const auto size = host::full_screen_size(STDOUT_FILENO)) {
            const bool waits = !station.no_wait && host::is_terminal(STDIN_FILENO);
            host::FullScreen shown = sockets_screen(views, *size, waits, typed);
            for (const SocketRun& r : runs) {
                for (const std::string& l : r.lines) shown.after.push_back(r.socket.name() + ": " + l);
            }
            shown.after.push_back(summary_line(results));
            host::show_full_screen(shown, STDIN_FILENO, STDOUT_FILENO, waits);
        }
    }
    return failed ? machine::EXIT_PLATFORM_ERROR : combined_status(statuses);
}

} // namespace station
