#include "DBFailureLog.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace Uvra {

namespace {

struct CodeState {
    int64_t lastLine = 0;  // seconds, monotonic
    uint64_t skipped = 0;
};

std::mutex stateLock;
std::map<int32_t, CodeState> states;  // guarded by stateLock
std::atomic<uint64_t> lines{0};

int64_t monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

}  // namespace

void DBFailureLog::report(const char* what, int32_t code, const std::string& message) {
    uint64_t skipped = 0;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        CodeState& state = states[code];
        const int64_t now = monotonicSeconds();
        if (state.lastLine != 0 && now - state.lastLine < kQuietSeconds) {
            ++state.skipped;
            return;
        }
        state.lastLine = now;
        skipped = state.skipped;
        state.skipped = 0;
    }
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    tm utc{};
    gmtime_r(&wall.tv_sec, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(wall.tv_nsec / 1000000) % 1000);
    // The server's text is cut: it may quote a statement.
    std::string text = message.substr(0, 300);
    if (skipped != 0)
        std::fprintf(stderr, "%s database %s failed: error %d: %s (%llu more like it not shown)\n", stamp, what, code,
                     text.c_str(), static_cast<unsigned long long>(skipped));
    else
        std::fprintf(stderr, "%s database %s failed: error %d: %s\n", stamp, what, code, text.c_str());
    lines.fetch_add(1);
}

uint64_t DBFailureLog::linesWritten() { return lines.load(); }

}  // namespace Uvra
