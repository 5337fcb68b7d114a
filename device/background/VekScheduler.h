#pragma once

#include <bitset>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "DruLooper.h"
#include "DruRecursiveLock.h"
#include "PowerOnEntry.h"
#include "ScheduleOccurrence.h"
#include "ScheduleSpec.h"

namespace Uvra {

struct ScheduleRecord;
class VekBackEndDbManager;
class VekScheduleRunner;

// Turns the TB_SCHEDULE rows into a time-ordered list of due runs and, on its own thread
// ("VekScheduler", a round every 10000 ms), starts the earliest overdue run through the device
// server. It also offers each TB_SCHEDULE_POWERON entry to its printer every round until the
// printer confirms it, and keeps the list of suspended schedules (TB_SCHEDULE_SUSPEND, read at
// every reload, so a suspension outlives a restart).
//
// Lock order: the database manager's call lock, then `_lock`. Nothing calls out of the scheduler
// (database, device server) while holding `_lock`; a reload takes the call lock first and holds
// it until the new lists are in place, so concurrent reloads apply in the order they read.
class VekScheduler : public DruLooper {
public:
    using Clock = std::function<std::time_t()>;
    static constexpr uint32_t PERIOD_MS = 10000;

    // `database` (may be null: reloads then find nothing) and `runner` (may be null: due runs
    // are dropped) must outlive the scheduler's thread. `clock` gives now in seconds since 1970
    // (the system clock when empty).
    VekScheduler(std::shared_ptr<VekBackEndDbManager> database, std::shared_ptr<VekScheduleRunner> runner,
                 Clock clock = {});
    ~VekScheduler() override;

    // Replaces both lists with what TB_SCHEDULE and TB_SCHEDULE_POWERON hold now, expanded from
    // now on, and the suspended list with TB_SCHEDULE_SUSPEND (kept when that cannot be read).
    // False when either of the first two could not be read (its list is then empty).
    bool reload();
    // Expands one row from now on and merges its due runs into the list.
    void addSchedule(const ScheduleRecord& record);
    void addPowerOnEntry(const PowerOnEntry& entry);

    // The earliest pending due time of the schedule, or nothing.
    std::vector<uint32_t> nextOccurrences(uint64_t scheduleKey);
    // A suspended schedule's due runs are dropped when due and its power-on entries not offered.
    void suspend(uint64_t scheduleKey);
    void resume(uint64_t scheduleKey);
    bool isSuspended(uint64_t scheduleKey);
    // The printer confirmed its power-on schedule: drops its first entry and, only when there
    // was one, the printer's TB_SCHEDULE_POWERON rows.
    void removePowerOn(uint64_t printerKey);

    // One round's work: offers the power-on entries, then handles at most one overdue run.
    void runStep();

    // Copies of the lists (tests and diagnostics).
    std::vector<ScheduleOccurrence> occurrences();
    std::vector<PowerOnEntry> powerOnEntries();

    // Column readers; word comparisons are exact and case-sensitive.
    static int parseType(const DruString& text);
    static int parseFrequency(const DruString& text);
    static std::bitset<7> parseWeekdays(const DruString& text);
    static std::bitset<13> parseMonths(const DruString& text);
    static std::bitset<32> parseMonthDays(const DruString& text);
    static ScheduleSpec specOf(const ScheduleRecord& record);
    // Appends the due runs of `spec` that are not earlier than `now`, in time order.
    static void expandOccurrences(const ScheduleSpec& spec, std::time_t now, std::vector<ScheduleOccurrence>& out);

protected:
    void step() override;

private:
    bool isSuspendedLocked(uint64_t scheduleKey) const;
    std::time_t now() const;

    const std::shared_ptr<VekBackEndDbManager> _database;
    const std::shared_ptr<VekScheduleRunner> _runner;
    const Clock _clock;

    DruRecursiveLock _lock;
    std::vector<ScheduleOccurrence> _occurrences;  // guarded by _lock; sorted by time
    std::vector<PowerOnEntry> _powerOn;            // guarded by _lock; in load order
    std::vector<uint64_t> _suspended;              // guarded by _lock; each key once
};

}  // namespace Uvra
