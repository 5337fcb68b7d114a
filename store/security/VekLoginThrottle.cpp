/*
 * Spaces out login checks by keeping failure counts for login ids and addresses in two tables
 * under one lock. A caller asks reserve for a turn, makes the check only if granted, and then
 * reports the result, which sets the delay for later turns. The clock is called with the lock
 * held, so it must not call back into this object.
 */
#include "VekLoginThrottle.h"

#include <algorithm>

namespace Uvra {

VekLoginThrottle::VekLoginThrottle(Clock clock) : _clock(std::move(clock)) {}

int64_t VekLoginThrottle::delayAfter(uint32_t failures)
{
    if (failures <= kFreeFailures) return 0;
    const uint32_t doublings = failures - kFreeFailures - 1;
    // The shift must stay below 64 bits, and 1000 << 15 is already far past the maximum. Four
    // failures give 1000 ms, five 2000, eight 16000, and nine would give 32000 but are capped at
    // 30000.
    if (doublings >= 15) return kMaxDelayMs;
    return std::min(kFirstDelayMs << doublings, kMaxDelayMs);
}

VekLoginThrottle::Count* VekLoginThrottle::entry(Table& table, const std::string& key, int64_t now, bool make)
{
    auto it = table.find(key);
    // The second condition keeps an entry whose granted turn is still running: with the last
    // failure at 0 and a 30 s delay taken at 890000, it survives 900000 and can go from 920000.
    if (it != table.end() && now - it->second.lastFailure >= kForgetMs && now >= it->second.nextTurn) {
        table.erase(it);
        it = table.end();
    }
    if (it != table.end()) return &it->second;
    if (!make) return nullptr;
    // Only a new key gets this far, so updating a tracked key does not push another out.
    if (table.size() >= kMaxTracked) {
        auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
        table.erase(oldest);
    }
    return &table[key];
}

VekLoginThrottle::Turn VekLoginThrottle::reserve(const std::string& loginId, const std::string& address)
{
    std::lock_guard<std::mutex> guard(_lock);
    const int64_t now = _clock();
    Count* login = entry(_logins, loginId, now, false);
    Count* from = entry(_addresses, address, now, false);
    int64_t turn = now;
    if (login) turn = std::max(turn, login->nextTurn);
    if (from) turn = std::max(turn, from->nextTurn);
    if (turn > now) return Turn{turn - now, false};
    // The next turn is set at the grant, before the result is known, so checks running at once are
    // spaced too. With five failures, a second request 500 ms later is told to wait 1500 ms.
    if (login) login->nextTurn = now + delayAfter(login->failures);
    if (from) from->nextTurn = now + delayAfter(from->failures);
    return Turn{0, true};
}

bool VekLoginThrottle::isDue(const std::string& loginId, const std::string& address)
{
    std::lock_guard<std::mutex> guard(_lock);
    const int64_t now = _clock();
    const Count* login = entry(_logins, loginId, now, false);
    const Count* from = entry(_addresses, address, now, false);
    // Only a snapshot: another thread may take the turn before the caller reserves it.
    return (!login || login->nextTurn <= now) && (!from || from->nextTurn <= now);
}

void VekLoginThrottle::fail(Table& table, const std::string& key, int64_t now)
{
    Count* count = entry(table, key, now, true);
    if (count->failures < UINT32_MAX) ++count->failures;
    count->lastFailure = now;
    // Keeps the later of the two times, so a failure cannot shorten a wait already set.
    count->nextTurn = std::max(count->nextTurn, now + delayAfter(count->failures));
}

void VekLoginThrottle::recordFailure(const std::string& loginId, const std::string& address)
{
    std::lock_guard<std::mutex> guard(_lock);
    const int64_t now = _clock();
    fail(_logins, loginId, now);
    fail(_addresses, address, now);
}

void VekLoginThrottle::recordSuccess(const std::string& loginId)
{
    std::lock_guard<std::mutex> guard(_lock);
    // Drops the pending turn along with the count.
    _logins.erase(loginId);
}

}  // namespace Uvra
