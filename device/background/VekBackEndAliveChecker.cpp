/*
 * Keeps two counters per connection and turns them into one action per round: wait, ask for a sign
 * of life, ask for the battery status, or disconnect. Rounds push the counters up, while answers
 * and announced transfers set them back through change(). All of this happens under _lock, which
 * is recursive because a disconnect may call removeSession on the same thread in the middle of a
 * round.
 */
#include "VekBackEndAliveChecker.h"

#include <algorithm>

#include "DruLockGuard.h"

#include <cstdio>
#include <exception>

namespace Uvra {

VekBackEndAliveChecker::VekBackEndAliveChecker(Target& target)
    : DruLooper(DruString("VekBackEndAliveChecker")), _target(target)
{
    setPeriod(PERIOD_MS);
}

void VekBackEndAliveChecker::addSession(int32_t handle, int32_t missCount)
{
    DruLockGuard guard(_lock);
    // Overwrites an entry left under the same handle, so a reused handle starts afresh. A negative
    // missCount gives grace: -2 means two rounds without a request.
    _sessions[handle] = Counts{missCount, -1};
}

void VekBackEndAliveChecker::removeSession(int32_t handle)
{
    DruLockGuard guard(_lock);
    _sessions.erase(handle);
}

// An unknown handle is ignored, so a late answer cannot bring a removed session back.
template <class Change>
void VekBackEndAliveChecker::change(int32_t handle, const Change& apply)
{
    DruLockGuard guard(_lock);
    auto it = _sessions.find(handle);
    if (it != _sessions.end()) apply(it->second);
}

void VekBackEndAliveChecker::startRoundCount(int32_t handle)
{
    // Only the first call has an effect; resetting a running count would put off the battery
    // request.
    change(handle, [](Counts& c) { if (c.rounds == -1) c.rounds = 0; });
}

void VekBackEndAliveChecker::clearMisses(int32_t handle)
{
    change(handle, [](Counts& c) { c.misses = 0; });
}

void VekBackEndAliveChecker::aliveAnswered(int32_t handle)
{
    // Touches positive counts only, so an answer during a transfer does not cut its grace short.
    // clearMisses does end it.
    change(handle, [](Counts& c) { if (c.misses > 0) c.misses = 0; });
}

void VekBackEndAliveChecker::batteryAnswered(int32_t handle)
{
    change(handle, [](Counts& c) {
        if (c.rounds > 0) c.rounds = 0;
        if (c.misses > 0) c.misses = 0;
    });
}

void VekBackEndAliveChecker::postpone(int32_t handle, uint32_t milliseconds)
{
    // Whole rounds only: 150000 ms gives 2, and anything under 60000 ms gives none. The result
    // replaces any longer grace still running.
    int32_t grace = static_cast<int32_t>(milliseconds / ROUND_MS);
    change(handle, [grace](Counts& c) { c.misses = -grace; });
}

void VekBackEndAliveChecker::extendGrace(int32_t handle, uint32_t milliseconds)
{
    int32_t grace = static_cast<int32_t>(milliseconds / ROUND_MS);
    // The lower value wins: with a grace of 2, misses of -5 stay -5 and misses of 1 become -2.
    change(handle, [grace](Counts& c) { c.misses = std::min(c.misses, -grace); });
}

bool VekBackEndAliveChecker::counts(int32_t handle, Counts& out)
{
    DruLockGuard guard(_lock);
    auto it = _sessions.find(handle);
    if (it == _sessions.end()) return false;
    out = it->second;
    return true;
}

void VekBackEndAliveChecker::checkSessions()
{
    DruLockGuard guard(_lock);
    // The target may close a connection whose removal comes back on this thread; walk by key.
    for (auto it = _sessions.begin(); it != _sessions.end();) {
        const int32_t handle = it->first;
        Counts& c = it->second;
        try {
            // A silent session that starts at 0 is asked in three rounds and closed in the fourth.
            if (c.misses >= MAX_MISSES) {
                _target.disconnectSession(handle);
            } else {
                if (c.misses >= 0) {
                    // The round count stays at or above the interval until a battery answer resets
                    // it, so the battery request repeats each round until then.
                    if (c.rounds >= _batteryInterval.load()) _target.requestBatteryStatus(handle);
                    else _target.requestAliveCheck(handle);
                }
                // The call to the target may have erased the entry, which leaves c dangling, so
                // the entry is looked up again.
                auto same = _sessions.find(handle);
                if (same != _sessions.end()) {
                    ++same->second.misses;
                    if (same->second.rounds >= 0) ++same->second.rounds;
                }
            }
        } catch (const std::exception& error) {
            // One failing session does not end the round for the others. Its counters were not
            // raised, so the same action is tried again next round.
            std::fprintf(stderr, "alive check of handle %d: %s\n", handle, error.what());
        } catch (...) {
            std::fprintf(stderr, "alive check of handle %d failed\n", handle);
        }
        // Searching by key finds the next session whether or not this one was erased.
        it = _sessions.upper_bound(handle);
    }
}

void VekBackEndAliveChecker::step()
{
    checkSessions();
    suspend();
}

} // namespace Uvra
