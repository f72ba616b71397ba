// SPDX-License-Identifier: GPL-2.0-or-later
// The outputs checked against the inputs, and written through a temporary file.
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace report {
namespace {

namespace fs = std::filesystem;

// Puts a path in single quotes for a message. Quotes within the path are not escaped, so the
// result is for reading and is not fit for a shell.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The input that is the file of `st`, or nullptr.
const Input* input_of(const struct stat& st, const std::vector<Input>& inputs) {
    // Files are matched by device and inode, not by name, so a hard link or another spelling of
    // the path is still found. An input with a skip reason, or with device and inode both 0,
    // matches nothing.
    for (const Input& i : inputs) {
        if (i.skipped.empty() && (i.device || i.inode) && i.device == st.st_dev && i.inode == st.st_ino) return &i;
    }
    // nullptr lets the caller go on to its test for a regular file.
    return nullptr;
}

// A folder among `args` whose walk would read a file of this new name.
const std::string* folder_reading(const std::string& path, const std::vector<std::string>& args) {
    // The name test comes first: a name the record walk would not pick up cannot become an input,
    // whatever folder it lies in.
    if (!record_file_name(fs::path(path).filename().string())) return nullptr;
    std::error_code ec;
    // The output does not exist yet, so its parent is resolved instead, links included, to be
    // comparable with the canonical folders below.
    const fs::path parent = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    if (ec) return nullptr;
    // Standard input and plain files among the arguments are passed over, since they have no walk
    // that could meet a new file.
    for (const std::string& arg : args) {
        std::error_code e;
        if (arg == "-" || !fs::is_directory(arg, e)) continue;
        const fs::path folder = fs::canonical(arg, e);
        if (e) continue;
        // Paths are compared component by component: /data/a holds /data/a/b because the folder's
        // components run out first, while /data/ab differs at its second name and is no match.
        const auto [f, p] = std::mismatch(folder.begin(), folder.end(), parent.begin(), parent.end());
        if (f == folder.end()) return &arg;
    }
    return nullptr;
}

// Fills in the message and returns false, so that a check can refuse and return in one statement.
bool refuse(std::string& error, const Output& o, const std::string& why) {
    error = o.option + " " + quoted(o.path) + ": " + why + "; nothing was written";
    return false;
}

// Checks one output that is not "-". The steps run from the name itself to what it leads to, and
// the path is changed only at the end, for a link that passed the earlier tests.
bool check_output(Output& o, const std::vector<std::string>& args, const std::vector<Input>& inputs,
                  std::string& error) {
    struct stat own {};
    // lstat looks at the name itself. stat would report ENOENT for a link to nothing, and that
    // would pass as a new file.
    if (::lstat(o.path.c_str(), &own) != 0) {
        if (errno != ENOENT) return refuse(error, o, std::strerror(errno));
        if (const std::string* folder = folder_reading(o.path, args))
            return refuse(error, o, "the folder " + quoted(*folder) + " is an input, and it would read this file");
        return true;
    }
    // From here `own` describes the name and `st` what it leads to; they differ only for a
    // symbolic link.
    struct stat st = own;
    if (S_ISLNK(own.st_mode) && ::stat(o.path.c_str(), &st) != 0) return refuse(error, o, "a symbolic link to nothing");
    // A link is refused when it leads to an input or to what is not a regular file, and is
    // written through to its target otherwise.
    if (const Input* input = input_of(st, inputs)) {
        return refuse(error, o,
                      std::string(S_ISLNK(own.st_mode) ? "a symbolic link to " : "is ") + "the input " +
                          quoted(input->name));
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse(error, o,
                      std::string(S_ISLNK(own.st_mode) ? "a symbolic link to what is " : "") +
                          "not a regular file (a device, FIFO, socket or folder)");
    }
    // write_output renames a temporary file over the path, which would replace the link itself.
    // Storing the target keeps the link and puts the temporary file beside the real file.
    if (S_ISLNK(own.st_mode)) {
        std::error_code ec;
        o.path = fs::canonical(o.path, ec).string();
        if (ec) return refuse(error, o, ec.message());
    }
    return true;
}

} // namespace

bool check_outputs(std::vector<Output>& outputs, const std::vector<std::string>& args, const std::vector<Input>& inputs,
                   std::string& error) {
    // Runs before the comparison of pairs because check_output may replace a link by its target;
    // the pairs are then compared by where they really write.
    for (Output& o : outputs) {
        if (o.path != "-" && !check_output(o, args, inputs, error)) return false;
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            std::error_code ec;
            // Equal text also catches two outputs to "-". Existing files are compared by identity
            // as well; when equivalent() fails, the error code makes it count as false instead of
            // throwing.
            const bool same = outputs[i].path == outputs[j].path ||
                              (outputs[i].path != "-" && fs::equivalent(outputs[i].path, outputs[j].path, ec));
            if (same) return refuse(error, outputs[j], "named by " + outputs[i].option + " too");
        }
    }
    return true;
}

bool write_all(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the bytes, as on a pipe, so each call starts after what is
        // already done. Empty text makes no call and succeeds.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, and the caller builds its message from errno.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_output(const std::string& path, const std::function<bool(int fd)>& write, std::string& error) {
    if (path == "-") {
        if (write(STDOUT_FILENO)) return true;
        error = std::string("standard output: ") + std::strerror(errno);
        return false;
    }
    // The temporary file lies in the same folder as the target, which keeps the rename within one
    // file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0); // mkstemp made it 0600: the file gets a new file's mode
    ::umask(mask);
    // The file is synced before it is renamed, so the new name does not come to stand for data
    // that is not yet on disk. A failed step skips the ones after it.
    const bool ok = write(fd) && ::fchmod(fd, 0644 & ~mask) == 0 && ::fsync(fd) == 0;
    // Saved now because close may change errno.
    const int write_errno = errno;
    // close stands first so that the descriptor is closed on failure too; the rename is reached
    // only when the writing and the close both succeeded.
    if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(ok ? errno : write_errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace report
