#include "DBFailureLog.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "DruRateLimitedLog.h"

namespace Uvra {

namespace {

std::mutex stateLock;
std::map<int32_t, std::unique_ptr<DruRateLimitedLog>> logs;  // one per code; guarded by stateLock
std::atomic<uint64_t> lines{0};

DruRateLimitedLog& logOf(int32_t code) {
    std::lock_guard<std::mutex> guard(stateLock);
    std::unique_ptr<DruRateLimitedLog>& log = logs[code];
    if (!log) log = std::make_unique<DruRateLimitedLog>(DBFailureLog::kQuietSeconds * 1000);
    return *log;
}

}  // namespace

void DBFailureLog::report(const char* what, int32_t code, const std::string& message) {
    // The server's text is cut: it may quote a statement.
    const std::string line =
        std::string("database ") + what + " failed: error " + std::to_string(code) + ": " + message.substr(0, 300);
    if (logOf(code).write(line)) lines.fetch_add(1);
}

uint64_t DBFailureLog::linesWritten() { return lines.load(); }

}  // namespace Uvra
