// SPDX-License-Identifier: GPL-2.0-or-later
// The lost runs' lines: the journal beside each record named, or beside each record in a folder.
#include "lost_runs.h"

#include <sys/stat.h>

#include <filesystem>

#include "journal.h"
#include "reader.h"

namespace ship {
namespace {

constexpr std::string_view JOURNAL_SUFFIX = ".journal";

void recover(const std::string& record, const std::string& station, std::vector<std::string>& messages) {
    journal::Recovery done = journal::recover_beside(record, station);
    for (std::string& m : done.messages) messages.push_back(std::move(m));
}

} // namespace

std::vector<std::string> write_lost_runs(const std::string& record, const std::string& station) {
    std::vector<std::string> messages;
    struct stat st {};
    if (::stat(record.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        recover(record, station, messages);
        return messages;
    }
    // A folder: the journals of the records in it as vantrok-report finds them, at any depth (a
    // record removed since keeps its journal, whose lost runs then start it again).
    namespace fs = std::filesystem;
    std::vector<std::string> records;
    std::error_code ec;
    fs::recursive_directory_iterator it(record, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (!it->is_directory(type_error)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() <= JOURNAL_SUFFIX.size() ||
            name.compare(name.size() - JOURNAL_SUFFIX.size(), JOURNAL_SUFFIX.size(), JOURNAL_SUFFIX) != 0)
            continue;
        it.disable_recursion_pending(); // its entries are no records
        const std::string path = it->path().string();
        const std::string of = path.substr(0, path.size() - JOURNAL_SUFFIX.size());
        if (report::record_file_name(fs::path(of).filename().string())) records.push_back(of);
    }
    if (ec) messages.push_back(record + ": the journals in it not all looked at: " + ec.message());
    for (const std::string& r : records) recover(r, station, messages);
    return messages;
}

} // namespace ship
