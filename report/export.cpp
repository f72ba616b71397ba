// SPDX-License-Identifier: GPL-2.0-or-later
// A test line as a CSV row and as a JUnit test case; the spools they wait in.
#include "export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace report {
namespace {

// Turns counted lines into CSV rows and JUnit test cases and puts them out as one file per form.
// Sink::add() formats a line into the sink's two text buffers; spool() moves these to the sink's
// temporary file and notes each piece as a segment with its input, form, offset and length. At the
// end copy() sorts the segments of all sinks by input and streams them to the descriptor, after
// the header row or between the XML head and tail. The sinks take no lock, so the reading threads
// must be done before anything is written out.
constexpr size_t SPOOLED_AT = size_t{1} << 20; // a thread's rows written out at this size

// write() may take fewer bytes than offered, so the rest is offered again from where it stopped,
// and a call broken off by a signal is repeated. A result of 0 counts as a failure, since
// repeating it might never end.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string faults_text(const Line& line) {
    std::string text;
    for (const RunFault& f : line.faults) text += (text.empty() ? "" : "; ") + f.label();
    return text;
}

std::string verdict_word(const Line& line) {
    return line.verdict >= 0 ? std::string(vocabulary::VERDICTS[static_cast<size_t>(line.verdict)]) : std::string();
}

// The cells are filled by position, so the calls below must keep the order of CSV_COLUMNS: 19
// names there, 19 calls here. A column added in one place alone would put the cells after it under
// the wrong headings.
void csv_row(std::string& out, const Line& line, const std::string& file, uint64_t number) {
    const auto field = [&](std::string_view value, bool last = false) {
        out += csv_field(value);
        out += last ? "\r\n" : ",";
    };
    field(time_text(line.started));
    field(line.lost() ? std::string() : time_text(line.ended));
    field(day_text(local_day(line.started)));
    field(line.host);
    field(line.socket);
    field(line.serial);
    field(line.operator_name);
    field(line.fixture);
    field(line.test ? line.test->name : std::string_view());
    field(vocabulary::ENDED_BY[static_cast<size_t>(line.ended_by)]);
    field(verdict_word(line));
    // A count below 0 stands for one the line does not give and leaves the cell empty; a count of
    // 0 is written as 0.
    field(line.steps >= 0 ? std::to_string(line.steps) : std::string());
    field(line.duration >= 0 ? std::to_string(line.duration) : std::string());
    field(faults_text(line));
    field(line.program);
    field(line.version);
    field(line.run_id);
    field(file);
    field(std::to_string(number), true);
}

// A test line's JUnit result: a failure for a failing card, an error for a run the station could
// not do (ended_by error, no fixture), skipped for a run without a verdict; nothing for a pass.
enum class Result { Pass, Failure, Error, Skipped };

Result result_of(const Line& line) {
    using vocabulary::Verdict;
    // This has to come before the verdict: a fixture fault also carries the verdict Fail and would
    // otherwise count as a failure of the card.
    if (line.ended_by == static_cast<int>(vocabulary::EndedBy::Error) || line.fixture_fault()) return Result::Error;
    if (line.has_verdict(Verdict::Fail)) return Result::Failure;
    if (line.has_verdict(Verdict::Pass)) return Result::Pass;
    return Result::Skipped;
}

void junit_case(std::string& out, const Line& line, Result result) {
    const std::string name = std::string(line.test ? line.test->name : "run") + " " +
                             (line.has_serial ? std::string(line.serial) : std::string("(no serial)")) + " " +
                             time_text(line.started);
    char seconds[32] = "0.000";
    // The times are in milliseconds: 12345 between them gives "12.345". A lost run, or an end
    // before its start, keeps "0.000", so the time is never negative.
    if (!line.lost() && line.ended >= line.started) {
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(line.ended - line.started) / 1000.0);
    }
    out += "    <testcase classname=\"" + html_escape(line.host) + "\" name=\"" + html_escape(name) + "\" time=\"" +
           seconds + "\"";
    const std::string ended_by(vocabulary::ENDED_BY[static_cast<size_t>(line.ended_by)]);
    switch (result) {
    // A pass is an element closed in itself, so it returns here; the other results open the
    // element and share the closing tag after the switch.
    case Result::Pass: out += "/>\n"; return;
    case Result::Failure: {
        const std::string faults = faults_text(line);
        const std::string message = faults.empty() ? "failed by the operator" : faults;
        out += ">\n      <failure type=\"fail\" message=\"" + html_escape(message) + "\">" + html_escape(message) +
               "</failure>\n";
        break;
    }
    case Result::Error: {
        const std::string message =
            line.fixture_fault() ? "not tested: no fixture (CHECK FIXTURE)" : std::string(line.message);
        out += ">\n      <error type=\"" +
               html_escape(line.fixture_fault() ? vocabulary::fault_kind_name(vocabulary::FaultKind::NoFixture)
                                                : ended_by) +
               "\" message=\"" + html_escape(message) + "\">" + html_escape(message) + "</error>\n";
        break;
    }
    case Result::Skipped:
        out += ">\n      <skipped message=\"" +
               html_escape(line.lost()                                       ? "lost: the run never ended"
                           : line.has_verdict(vocabulary::Verdict::Operator) ? "no verdict given"
                                                                             : "incomplete: " + ended_by) +
               "\"/>\n";
        break;
    }
    out += "    </testcase>\n";
}

} // namespace

// Only the address of `inputs` is kept and a name is looked up as its row is made, so the vector
// must outlive this object.
Exports::Exports(bool csv, bool junit, const std::vector<std::string>& inputs)
    : csv_(csv), junit_(junit), inputs_(&inputs) {}

Exports::~Exports() {
    // A file from tmpfile() is removed when it is closed, so nothing is left to delete.
    for (const auto& s : sinks_) {
        if (s->spool_) std::fclose(s->spool_);
    }
}

void Exports::set_threads(unsigned threads) {
    // Sinks are added and never taken away. Each is allocated on its own, so a reference from
    // sink() stays good when the vector grows, but the growing itself must not run beside threads
    // that call sink().
    while (sinks_.size() < threads) {
        sinks_.push_back(std::make_unique<Sink>());
        sinks_.back()->exports_ = this;
    }
}

void Exports::Sink::add(const Line& line, uint32_t file, uint64_t number) {
    // The buffers hold rows of one input at a time. They are spooled under the old index before
    // the first row of another input goes in, since a segment names a single input.
    if (file != file_) spool(file_);
    file_ = file;
    if (exports_->csv_) csv_row(csv_, line, (*exports_->inputs_)[file], number);
    if (exports_->junit_) {
        const Result result = result_of(line);
        junit_case(junit_, line, result);
        ++cases_;
        failures_ += result == Result::Failure;
        errors_ += result == Result::Error;
        skipped_ += result == Result::Skipped;
    }
    if (csv_.size() + junit_.size() > SPOOLED_AT) spool(file);
}

void Exports::Sink::end_block(uint32_t file) {
    // If the sink has moved on to another input, add() has already spooled the rows of this one.
    if (file == file_) spool(file);
}

void Exports::Sink::spool(uint32_t file) {
    if (csv_.empty() && junit_.empty()) return;
    // The file is opened at the first text to spool, so a sink without rows has none. After a
    // failure it is not tried again.
    if (!spool_ && !failed_) spool_ = std::tmpfile();
    for (std::string* text : {&csv_, &junit_}) {
        if (text->empty()) continue;
        const long at = spool_ ? std::ftell(spool_) : -1;
        // A failure is kept in `failed_` for copy() to report, as add() has no result to give it
        // in. The text is dropped either way, so the buffers do not grow without end.
        if (at < 0 || std::fwrite(text->data(), 1, text->size(), spool_) != text->size()) failed_ = true;
        else segments_.push_back({file, text == &junit_, at, text->size()});
        text->clear();
    }
}

bool Exports::copy(int fd, bool junit) {
    struct Piece {
        const Sink* sink;
        Sink::Segment segment;
        size_t order;
    };
    std::vector<Piece> pieces;
    for (const auto& s : sinks_) {
        s->spool(s->file_);
        // The pieces are read back through the descriptor, past stdio's buffer, so what is still
        // in that buffer must reach the file first.
        if (s->failed_ || (s->spool_ && std::fflush(s->spool_) != 0)) {
            errno = errno ? errno : EIO;
            return false;
        }
        for (const Sink::Segment& seg : s->segments_) {
            // `order` numbers the pieces as gathered and settles ties in the sort: inputs 1, 0, 0
            // gathered as 0, 1, 2 come out as 1, 2, 0.
            if (seg.junit == junit) pieces.push_back({s.get(), seg, pieces.size()});
        }
    }
    // An input is read by one thread: its pieces are in that thread's spool, in their order.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return std::tie(a.segment.file, a.order) < std::tie(b.segment.file, b.order);
    });
    std::vector<char> buffer(size_t{1} << 16);
    for (const Piece& p : pieces) {
        const int from = ::fileno(p.sink->spool_);
        for (size_t done = 0; done < p.segment.length;) {
            const size_t want = std::min(buffer.size(), p.segment.length - done);
            // pread() leaves the file position alone, so the same spool can be read once for each
            // form. A read of 0 inside a noted piece means the file is shorter than it should be,
            // and is given an errno of its own.
            const ssize_t got = ::pread(from, buffer.data(), want, p.segment.offset + static_cast<off_t>(done));
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return false;
            }
            if (!write_all(fd, buffer.data(), static_cast<size_t>(got))) return false;
            done += static_cast<size_t>(got);
        }
    }
    return true;
}

bool Exports::write_csv(int fd) {
    const std::string header = std::string(CSV_COLUMNS) + "\r\n";
    return write_all(fd, header.data(), header.size()) && copy(fd, false);
}

bool Exports::write_junit(int fd) {
    uint64_t cases = 0, failures = 0, errors = 0, skipped = 0;
    // The totals stand in the opening tags, ahead of the cases, which is why add() counts the
    // results as it goes.
    for (const auto& s : sinks_) {
        cases += s->cases_, failures += s->failures_, errors += s->errors_, skipped += s->skipped_;
    }
    const std::string counts = "tests=\"" + std::to_string(cases) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
                               "\"";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vantrok-report\" " +
                             counts + ">\n  <testsuite name=\"vantrok-report\" " + counts + ">\n";
    const std::string tail = "  </testsuite>\n</testsuites>\n";
    return write_all(fd, head.data(), head.size()) && copy(fd, true) && write_all(fd, tail.data(), tail.size());
}

} // namespace report
