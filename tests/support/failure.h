// SPDX-License-Identifier: GPL-2.0-or-later
// A platform error in a test: machine::fail throws it instead of ending the test process.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "backend.h"

namespace testing_support {

// What the binary would have printed and exited with.
struct PlatformFailure : std::exception {
    PlatformFailure(int status, std::string message) : status(status), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
    int status;
    std::string message;
};

[[noreturn]] inline void throw_failure(int status, const std::string& message) {
    throw PlatformFailure(status, message);
}

// While one of these lives, machine::fail throws PlatformFailure. They may nest (a test platform
// and a test that wants the failure itself): the default comes back when the last one goes.
class FailuresThrow {
public:
    FailuresThrow() {
        if (depth_++ == 0) machine::set_fail_handler(throw_failure);
    }
    ~FailuresThrow() {
        if (--depth_ == 0) machine::set_fail_handler(nullptr);
    }
    FailuresThrow(const FailuresThrow&) = delete;
    FailuresThrow& operator=(const FailuresThrow&) = delete;

private:
    static inline int depth_ = 0;
};

} // namespace testing_support
