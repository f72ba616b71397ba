// SPDX-License-Identifier: GPL-2.0-or-later
// The station's record checked as its users check it: against the packaged schema, by a real JSON
// Schema validator (tests/support/validate_record.py, python3-jsonschema).
#pragma once

#include <string>

namespace testing_support {

// The packaged schema of a record line.
const char* record_schema_path();

// Whether every line of the file is one the schema takes (the validator's findings are not shown).
bool record_validates(const std::string& path);

} // namespace testing_support
