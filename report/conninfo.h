// SPDX-License-Identifier: GPL-2.0-or-later
// The connection string as given (a libpq URL or key=value words) and what messages may say of it.
#pragma once

#include <string>
#include <string_view>

namespace report {

// `message` with every password that `conninfo` holds (postgresql://user:PASSWORD@..., ?password=,
// password=...) written as "***", in its percent-encoded and its plain form; made one line.
std::string redact(std::string_view message, std::string_view conninfo);

} // namespace report
