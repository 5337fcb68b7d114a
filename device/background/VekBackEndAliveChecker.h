#pragma once

#include "DruLooper.h"
#include "DruRecursiveLock.h"

#include <atomic>
#include <cstdint>
#include <map>

namespace Uvra {

// Asks every connected printer once a round whether it is still there and closes the connection
// of a printer that has not answered for three rounds. Every `batteryInterval` counted rounds it
// asks for the battery status instead, so battery-powered printers report it regularly.
//
// Per session: a miss count (rounds since the last answer; a negative value is a number of grace
// rounds counted up to 0 without a request) and a round count (rounds since the last battery
// answer; -1 until the printer's information has arrived).
//
// Every operation holds _lock; a round holds it while it asks the target, which must not call
// back into the checker from another thread and wait for it.
class VekBackEndAliveChecker : public DruLooper {
public:
    // What a round asks of the device server.
    class Target {
    public:
        virtual ~Target() = default;
        virtual void requestAliveCheck(int32_t handle) = 0;
        virtual void requestBatteryStatus(int32_t handle) = 0;
        // Closes the connection; it leaves the checker through removeSession.
        virtual void disconnectSession(int32_t handle) = 0;
    };

    static constexpr uint32_t PERIOD_MS = 60000;
    static constexpr int32_t DEFAULT_BATTERY_INTERVAL = 10;
    static constexpr int32_t MAX_MISSES = 3;
    static constexpr int32_t ROUND_MS = 60000;

    // The target must outlive the checker's thread.
    explicit VekBackEndAliveChecker(Target& target);
    ~VekBackEndAliveChecker() override = default;

    void addSession(int32_t handle, int32_t missCount);
    void removeSession(int32_t handle);
    void startRoundCount(int32_t handle);
    void clearMisses(int32_t handle);
    void aliveAnswered(int32_t handle);
    void batteryAnswered(int32_t handle);
    // Grace rounds for a long transfer: whole rounds of the time, counted up before a request.
    void postpone(int32_t handle, uint32_t milliseconds);
    // The same, but never fewer grace rounds than the session has left (a transfer in progress
    // keeps its grace when a smaller one is added).
    void extendGrace(int32_t handle, uint32_t milliseconds);

    // One round over every session in ascending handle order.
    void checkSessions();

    void setBatteryInterval(int32_t rounds) { _batteryInterval.store(rounds); }
    int32_t batteryInterval() const { return _batteryInterval.load(); }

    struct Counts {
        int32_t misses = 0;
        int32_t rounds = -1;
    };
    // The counts of a session; false when the handle is not watched.
    bool counts(int32_t handle, Counts& out);

protected:
    void step() override;

private:
    template <class Change>
    void change(int32_t handle, const Change& apply);

    Target& _target;
    DruRecursiveLock _lock;
    std::map<int32_t, Counts> _sessions; // guarded by _lock
    std::atomic<int32_t> _batteryInterval{DEFAULT_BATTERY_INTERVAL};
};

} // namespace Uvra
