#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "DruSystem.h"

namespace Uvra {

// Slows password guessing down. Failed password checks are counted per login id and per
// source address; once either count is past kFreeFailures, checks for that login id or from
// that address take turns spaced by a delay that doubles with every further failure, up to
// kMaxDelayMs. A check asked for before its turn is not made (and takes no turn). A success
// clears its login id's count (not the address's); a count is forgotten kForgetMs after its
// last failure. At most kMaxTracked login ids and as many addresses are tracked; past that the
// one whose last failure is oldest is forgotten first. Thread-safe.
class VekLoginThrottle {
public:
    static constexpr uint32_t kFreeFailures = 3;
    static constexpr int64_t kFirstDelayMs = 1000;
    static constexpr int64_t kMaxDelayMs = 30000;
    static constexpr int64_t kForgetMs = 15 * 60 * 1000;
    static constexpr size_t kMaxTracked = 4096;

    // Monotonic milliseconds.
    using Clock = std::function<int64_t()>;

    // A check's turn: due now (check true, the turn is taken), or not yet (check false: the
    // check is refused unchecked; its turn comes in waitMs).
    struct Turn {
        int64_t waitMs = 0;
        bool check = true;
    };

    explicit VekLoginThrottle(Clock clock = DruSystem::monotonicMilliseconds);

    // Takes the turn for a check of the login id from the address when it is due now.
    Turn reserve(const std::string& loginId, const std::string& address);
    // Whether that check would be due now (nothing is taken).
    bool isDue(const std::string& loginId, const std::string& address);
    void recordFailure(const std::string& loginId, const std::string& address);
    void recordSuccess(const std::string& loginId);

    // The spacing after that many failures: 0 up to kFreeFailures, then 1 s, 2 s, 4 s, ...
    // up to kMaxDelayMs.
    static int64_t delayAfter(uint32_t failures);
private:
    struct Count {
        uint32_t failures = 0;
        int64_t lastFailure = 0;
        int64_t nextTurn = 0;  // no check before this time
    };
    using Table = std::unordered_map<std::string, Count>;

    // The entry of the key, made when missing (may forget another); null when make is false
    // and there is none. Forgets the entry when its count has expired.
    Count* entry(Table& table, const std::string& key, int64_t now, bool make);
    void fail(Table& table, const std::string& key, int64_t now);

    Clock _clock;
    std::mutex _lock;
    Table _logins;     // guarded by _lock
    Table _addresses;  // guarded by _lock
};

}  // namespace Uvra
