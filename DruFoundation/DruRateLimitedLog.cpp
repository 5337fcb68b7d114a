/*
 * Passes a line on only if the quiet time since the last accepted one is over, and otherwise
 * counts it for the next.
 */
#include "DruRateLimitedLog.h"

#include "DruLogLine.h"

namespace Uvra {

DruRateLimitedLog::DruRateLimitedLog(int64_t quietMs, Clock clock) : _quietMs(quietMs), _clock(std::move(clock)) {}

bool DruRateLimitedLog::write(const std::string& line)
{
    uint64_t leftOut = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        const int64_t now = _clock();
        // _any lets the first line through whatever the clock reads. With quietMs 1000 and a line
        // at 5000, one at 5999 is dropped and one at 6000 is written.
        if (_any && now - _lastLine < _quietMs) {
            ++_leftOut;
            _leftOutTotal.fetch_add(1);
            return false;
        }
        _any = true;
        _lastLine = now;
        leftOut = _leftOut;
        _leftOut = 0;
    }
    // Written after the lock is released, so slow output does not hold up other callers.
    if (leftOut != 0)
        DruLogLine::write(line + " (" + std::to_string(leftOut) + " more like it not shown)");
    else
        DruLogLine::write(line);
    _written.fetch_add(1);
    return true;
}

}  // namespace Uvra
