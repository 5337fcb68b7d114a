#pragma once

#include <cstdint>
#include <string>

namespace Uvra {

// Database failures on standard error, which is the service's log (its supervisor stamps every
// line with the time): at most one line per error code every `kQuietSeconds`; the failures of
// that code left out meanwhile are counted in the next line. The server's text may quote request
// or printer text: it stays on its one line (control characters escaped). Safe from any thread.
class DBFailureLog {
public:
    static constexpr int64_t kQuietSeconds = 10;

    // `what` says where it happened ("connect", "statement", ...).
    static void report(const char* what, int32_t code, const std::string& message);
    // Lines written so far (tests).
    static uint64_t linesWritten();
};

}  // namespace Uvra
