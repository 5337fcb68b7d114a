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
    // The server's text is cut: it may quote a statement.
    std::string text = message.substr(0, 300);
    if (skipped != 0)
        std::fprintf(stderr, "database %s failed: error %d: %s (%llu more like it not shown)\n", what, code,
                     text.c_str(), static_cast<unsigned long long>(skipped));
    else
        std::fprintf(stderr, "database %s failed: error %d: %s\n", what, code, text.c_str());
    lines.fetch_add(1);
}

uint64_t DBFailureLog::linesWritten() { return lines.load(); }

}  // namespace Uvra
