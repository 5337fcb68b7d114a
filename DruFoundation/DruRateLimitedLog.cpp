#include "DruRateLimitedLog.h"

#include <cstdio>

namespace Uvra {

DruRateLimitedLog::DruRateLimitedLog(int64_t quietMs, Clock clock) : _quietMs(quietMs), _clock(std::move(clock)) {}

bool DruRateLimitedLog::write(const std::string& line)
{
    uint64_t leftOut = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        const int64_t now = _clock();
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
    if (leftOut != 0)
        std::fprintf(stderr, "%s (%llu more like it not shown)\n", line.c_str(), static_cast<unsigned long long>(leftOut));
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    _written.fetch_add(1);
    return true;
}

}  // namespace Uvra
