#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "DruSystem.h"

namespace Uvra {

// Lines of one kind on standard error, which is the service's log (its supervisor stamps every
// line with the time): at most one every quietMs; the lines left out meanwhile are counted in
// the next line written. Safe from any thread.
class DruRateLimitedLog {
public:
    // Monotonic milliseconds.
    using Clock = std::function<int64_t()>;

    explicit DruRateLimitedLog(int64_t quietMs, Clock clock = DruSystem::monotonicMilliseconds);

    // Writes the line (as one line: control characters are escaped, see `DruLogLine`) unless
    // one was written less than quietMs ago; true when written.
    bool write(const std::string& line);

    uint64_t linesWritten() const { return _written.load(); }
    uint64_t linesLeftOut() const { return _leftOutTotal.load(); }

private:
    const int64_t _quietMs;
    Clock _clock;
    std::mutex _lock;
    bool _any = false;       // guarded by _lock
    int64_t _lastLine = 0;   // guarded by _lock
    uint64_t _leftOut = 0;   // since the last line; guarded by _lock
    std::atomic<uint64_t> _written{0};
    std::atomic<uint64_t> _leftOutTotal{0};
};

}  // namespace Uvra
