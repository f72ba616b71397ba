// SPDX-License-Identifier: GPL-2.0-or-later
#include "record_check.h"

#include <cstdlib>

#if !defined(RECORD_SCHEMA) || !defined(VALIDATE_RECORD)
#error "RECORD_SCHEMA must name the schema, VALIDATE_RECORD its validator"
#endif

namespace testing_support {

const char* record_schema_path() { return RECORD_SCHEMA; }

bool record_validates(const std::string& path) {
    const std::string command =
        std::string("python3 '") + VALIDATE_RECORD + "' '" + RECORD_SCHEMA + "' '" + path + "' >/dev/null";
    // Only the exit status counts: zero means valid. A shell that cannot find python3 returns 127,
    // so that gives false just as a rejected record does.
    return std::system(command.c_str()) == 0;
}

} // namespace testing_support
