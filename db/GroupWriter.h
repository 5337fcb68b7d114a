#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DBChannelConfig.h"
#include "DruThread.h"
#include "Query.h"

namespace Uvra {

class MariaDBAgent;

// Commits small writes of many callers in groups on a connection of its own, so that the
// callers never wait for the database. A unit is one caller's write: a list of steps, each a
// transaction of its own when the unit runs alone, each run or skipped by the outcome of an
// earlier step, and a completion called with every step's outcome once the unit is done. Units
// are committed and completed in the order they were submitted (so in order per printer, when
// all of a printer's units go to one writer); a group holds many units in one transaction and
// is closed by size or a few milliseconds after its first unit. Several writers may share one
// bound (`Bound`) and run side by side, each on rows of its own.
//
// A group that fails on a statement is rolled back and its units run again one by one, step by
// step, as each would alone, so one bad unit loses nothing else. While the database cannot be
// reached units wait, and are committed once it answers again. What waits is bounded in units
// and in bytes: the statements' texts and bound values and what each completion keeps (its
// `heldBytes`); a unit beyond the bound is refused, counted, and reported in one log line at
// most every 10 s.
//
// Threads: `submit` from any thread; completions run on the writer's thread, after the commit,
// and must not wait for the writer (no `flush` from a completion). Lock order: _lock is held
// only to queue or take units, never while the database or a completion is called.
class GroupWriter : public DruThread {
public:
    enum class Outcome : uint8_t { SKIPPED, STORED, FAILED };
    // When a step runs, by the outcome of the earlier step it follows.
    enum class When : uint8_t { ALWAYS, STORED, FAILED, RAN, NOT_STORED };
    struct Step {
        std::vector<Query> work;  // none: stored as soon as the step runs
        int32_t after = -1;       // the earlier step whose outcome decides (-1: none)
        When when = When::ALWAYS;
        bool refused = false;     // known not to be storable: fails without running anything
    };
    using Outcomes = std::vector<Outcome>;

    struct Unit {
        std::vector<Step> steps;
        std::function<void(const Outcomes&)> done;
        size_t heldBytes = 0;  // what `done` keeps, counted against the bound with the statements
        uint64_t orderKey = 0;  // units of one key keep their order (the printer's key)

        // Adds a step; its index, for the steps that follow it.
        int32_t add(std::vector<Query> work, int32_t after = -1, When when = When::ALWAYS);
        int32_t addRefused(int32_t after = -1, When when = When::ALWAYS);
        // The common form: the work, then `onSuccess` or `onFailure` by its outcome; `done` gets
        // whether the work was stored.
        static Unit of(std::vector<Query> work, std::vector<Query> onSuccess = {}, std::vector<Query> onFailure = {},
                       std::function<void(bool stored)> done = {});
    };

    struct Settings {
        size_t maxGroupUnits = 2000;
        uint32_t groupDelayMs = 2;         // a group closes this long after its first unit
        size_t maxQueuedUnits = 200000;    // past this a unit is refused
        size_t maxQueuedBytes = size_t(256) << 20;  // and past this many bytes of units not finished
        uint32_t retryDelayMs = 500;       // between connection attempts while the server is away
    };

    struct Counters {
        uint64_t groups = 0;         // groups committed whole
        uint64_t unitsStored = 0;    // units whose first step was stored
        uint64_t unitsFailed = 0;    // units whose first step the server refused
        uint64_t unitsRefused = 0;   // units refused at submit (bound reached or stopped)
        uint64_t groupsSplit = 0;    // groups run again one unit at a time
        Counters& operator+=(const Counters& other);
    };

    // What waits for the database, counted in units and bytes for the writers that share it,
    // and the line that reports what it refused. Thread-safe; _lock is taken alone.
    class Bound {
    public:
        Bound(size_t maxUnits, size_t maxBytes);
        // Counts a unit of `bytes` in; false (counted as refused) when it would pass the bound.
        bool take(size_t bytes);
        void give(size_t bytes);
        void set(size_t maxUnits, size_t maxBytes);
        size_t bytes();
        // One line about the units refused since the last one, at most every 10 s (or now).
        void reportRefusals(bool force);

    private:
        std::mutex _lock;
        size_t _maxUnits, _maxBytes;  // guarded by _lock
        size_t _units = 0, _bytes = 0;  // guarded by _lock
        uint64_t _refusedUnreported = 0;                     // guarded by _lock
        std::chrono::steady_clock::time_point _lastLine;     // guarded by _lock
        bool _lineWritten = false;                           // guarded by _lock
    };

    // `ready` tells whether the schema has been checked, so that the writer may connect (it
    // never creates or checks tables itself). The configuration's tables are not used. Without
    // a shared bound the writer has one of its own, of the settings' size.
    GroupWriter(const DBChannelConfig& config, std::function<bool()> ready);
    GroupWriter(const DBChannelConfig& config, std::function<bool()> ready, const Settings& settings,
                std::shared_ptr<Bound> bound = nullptr);
    ~GroupWriter() override;

    // Queues the unit (taking it); false when the bound would be passed (in units, or in bytes
    // with this one) or the writer has stopped: nothing is queued and `unit` is left as it was,
    // its completion not called, so the caller may complete it.
    bool submit(Unit&& unit);
    // Waits until every unit submitted before the call has been committed or given up, or the
    // writer stops. Never from a completion, nor while holding a lock a completion takes.
    void flush();
    // Ends the thread after the units already queued had their chance (a server that cannot be
    // reached is not waited for); units still queued are given up.
    void quit() override;
    // Changes the bound of what waits (for every writer that shares it); units already queued
    // stay.
    void setBounds(size_t maxUnits, size_t maxBytes);

    Counters counters();
    // Units submitted to this writer and not finished (queued, or in the group being committed).
    size_t unitsHeld();
    // Bytes held by the units submitted and not finished, as the bound counts them (for every
    // writer that shares it).
    size_t heldBytes();
    // True from a failed connection attempt (the server could not be reached, or the schema is
    // not ready yet) until a connection is made: units submitted meanwhile wait until it answers.
    bool isAway() const { return _away.load(); }

    // Runs the unit's steps from `next` on, each through `execute` as one transaction, filling
    // `outcomes`. False when `lost` says the connection went during a step: that step is `next`
    // and runs again on the next connection.
    static bool runSteps(const Unit& unit, size_t& next, Outcomes& outcomes,
                         const std::function<bool(const std::vector<Query>&)>& execute,
                         const std::function<bool()>& lost);
    // The statements with each run of consecutive identical "INSERT INTO ... VALUES (...)"
    // texts (with or without an ON DUPLICATE KEY UPDATE clause) made one multi-row INSERT, the
    // rows in their order, so the server runs the same rows in fewer statements; a run is cut
    // at `maxRows` rows or `maxBytes` of bound values. Anything else is kept as it is.
    static std::vector<Query> mergeInserts(const std::vector<Query>& statements, size_t maxRows = 1000,
                                           size_t maxBytes = size_t(1) << 20);

protected:
    void execute() override;

private:
    struct Pending {
        Unit unit;
        size_t next = 0;    // the first step not run yet
        Outcomes outcomes;  // of the steps before `next`
        size_t bytes = 0;   // what the unit holds, as counted in the bound
    };

    // The bytes a unit holds as the bound counts them.
    static size_t bytesOf(const Unit& unit);
    // Whether step `index` runs, given the outcomes of the steps before it.
    static bool runs(const Unit& unit, size_t index, const Outcomes& outcomes);
    bool connectIfNeeded();
    void takeGroup(std::vector<Pending>& group);
    bool commitGroup(std::vector<Pending>& group);
    // Runs the units one by one; false when the connection was lost (the rest stays in group).
    bool runOneByOne(std::vector<Pending>& group, size_t& finished);
    void complete(Pending& pending);
    // After a round threw (no memory left, say): closes the connection and completes the
    // group's units with their steps not run skipped, so the writer goes on and no unit is
    // tried for ever.
    void giveUp(std::vector<Pending>& group, const char* why);
    void waitForRetry();

    DBChannelConfig _config;
    std::function<bool()> _ready;
    Settings _settings;  // set at construction (the bound is `_bound`'s)
    std::shared_ptr<Bound> _bound;
    std::unique_ptr<MariaDBAgent> _agent;  // used on the writer's thread only
    std::atomic<bool> _away{false};

    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<Pending> _queue;   // guarded by _lock
    uint64_t _submitted = 0;      // guarded by _lock
    uint64_t _finished = 0;       // guarded by _lock: units taken off for good, in order
    bool _quit = false;           // guarded by _lock
    bool _running = false;        // guarded by _lock
    Counters _counters;           // guarded by _lock
};

}  // namespace Uvra
