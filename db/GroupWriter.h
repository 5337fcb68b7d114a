#pragma once

#include <atomic>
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
// callers never wait for the database. A unit is one caller's write: its statements (one
// transaction when it runs alone), statements that follow only when they succeeded, statements
// that follow only when they failed, and a completion called with the outcome. Units are
// committed in the order they were submitted (so in order per printer); a group holds many
// units in one transaction and is closed by size or a few milliseconds after its first unit.
//
// A group that fails on a statement is rolled back and its units run again one by one, each
// as it would alone (its work, then its follow-up in a transaction of its own), so one bad
// unit loses nothing else. While the database cannot be reached units wait, up to a bound in
// units and in bytes (a printer's report can make a large unit), and are committed once it
// answers again.
//
// Threads: `submit` from any thread; completions run on the writer's thread, after the commit,
// and must not wait for the writer (no `flush` from a completion). Lock order: _lock is held
// only to queue or take units, never while the database or a completion is called.
class GroupWriter : public DruThread {
public:
    struct Unit {
        std::vector<Query> work;
        std::vector<Query> onSuccess;
        std::vector<Query> onFailure;
        std::function<void(bool stored)> done;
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
        uint64_t unitsStored = 0;    // units whose work was stored
        uint64_t unitsFailed = 0;    // units whose work the server refused
        uint64_t unitsRefused = 0;   // units refused at submit (queue full or stopped)
        uint64_t groupsSplit = 0;    // groups run again one unit at a time
    };

    // `ready` tells whether the schema has been checked, so that the writer may connect (it
    // never creates or checks tables itself). The configuration's tables are not used.
    GroupWriter(const DBChannelConfig& config, std::function<bool()> ready);
    GroupWriter(const DBChannelConfig& config, std::function<bool()> ready, const Settings& settings);
    ~GroupWriter() override;

    // Queues the unit; false (nothing queued, completion not called) when the queue is full (in
    // units, or in bytes with this one) or the writer has stopped.
    bool submit(Unit unit);
    // Waits until every unit submitted before the call has been committed or given up, or the
    // writer stops. Never from a completion, nor while holding a lock a completion takes.
    void flush();
    // Ends the thread after the units already queued had their chance (a server that cannot be
    // reached is not waited for); units still queued are given up.
    void quit() override;

    Counters counters();
    size_t queued();
    // True from a failed connection attempt (the server could not be reached, or the schema is
    // not ready yet) until a connection is made: units submitted meanwhile wait until it answers.
    bool isAway() const { return _away.load(); }

protected:
    void execute() override;

private:
    struct Pending {
        Unit unit;
        int phase = 0;  // 0: work not run; 1: work stored, follow-up due; 2: work failed, follow-up due
        size_t bytes = 0;  // what the unit holds, as counted in _queuedBytes
    };

    // The memory a unit holds: its statements' texts and bound values.
    static size_t bytesOf(const Unit& unit);

    bool connectIfNeeded();
    void takeGroup(std::vector<Pending>& group);
    bool commitGroup(std::vector<Pending>& group);
    // Runs the units one by one; false when the connection was lost (the rest stays in group).
    bool runOneByOne(std::vector<Pending>& group, size_t& finished);
    void complete(Pending& pending, bool stored);
    void waitForRetry();

    DBChannelConfig _config;
    std::function<bool()> _ready;
    Settings _settings;
    std::unique_ptr<MariaDBAgent> _agent;  // used on the writer's thread only
    std::atomic<bool> _away{false};

    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<Pending> _queue;   // guarded by _lock
    uint64_t _submitted = 0;      // guarded by _lock
    uint64_t _finished = 0;       // guarded by _lock: units taken off for good, in order
    size_t _queuedBytes = 0;      // guarded by _lock: bytes of the units submitted and not finished
    bool _quit = false;           // guarded by _lock
    bool _running = false;        // guarded by _lock
    Counters _counters;           // guarded by _lock
};

}  // namespace Uvra
