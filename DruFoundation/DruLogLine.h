#pragma once

#include <string>
#include <string_view>

namespace Uvra {

// One line of the service's log. Standard error is the log, and its supervisor stamps every
// line with the time, so text from outside (a database error quoting a request, a printer's or
// a console's text) must never start a line of its own or steer a terminal: every control
// character is written escaped. Safe from any thread.
class DruLogLine {
public:
    // `text` with each control character escaped: "\n", "\r", "\t", "\xHH" for the other C0
    // bytes and DEL, "\u00HH" for the C1 characters in UTF-8. Other bytes stay as they are.
    static std::string escaped(std::string_view text);
    // Writes `text` escaped and one line end to standard error, in one call.
    static void write(std::string_view text);
};

}  // namespace Uvra
