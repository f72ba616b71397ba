// The bus trace: one text line per access or wait, written straight to its file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos.h"

namespace sim {

// Each line goes out in its own write(2), with nothing held in user space, so the file is whole
// up to the last event however the process ends: ESC, a platform error, exit(), Ctrl-C, SIGTERM.
class Trace {
public:
    // Creates or truncates `path` (mode 0644). On failure returns nothing and sets `error`.
    static std::optional<Trace> open(const std::string& path, std::string& error);

    Trace(Trace&& other) noexcept;
    Trace& operator=(Trace&& other) noexcept;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    void in(uint16_t port, uint8_t value);
    void out(uint16_t port, uint8_t value);
    // `before` as the program passed it, `after` as the BIOS returned it.
    void int1a(const REGS& before, const REGS& after);
    void delay(uint16_t ms);
    void getch(int code);

private:
    Trace(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int fd_ = -1;
    std::string path_;
};

} // namespace sim
