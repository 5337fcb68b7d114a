/*
 * Collects writes from many threads in a queue and lets one thread commit them in groups over a
 * connection of its own. A submitted unit is counted into the bound and queued; the thread waits
 * for a first unit, moves up to a full group out of the queue and tries it as one transaction in
 * which each statement is assumed to succeed. If that fails on a live connection, the units run
 * step by step with their real outcomes; if the connection went, the group stays in hand for the
 * next round. Queued units leave through `complete`, which raises the count that `flush` waits
 * for.
 */
#include "GroupWriter.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "MariaDBAgent.h"

namespace Uvra {

namespace {

// Refusals inside this period are only counted; the next line carries their sum.
constexpr auto REFUSAL_LINE_PERIOD = std::chrono::seconds(10);

// Where the row of an "INSERT INTO ... VALUES (...)" text starts and ends (the parentheses
// included); false for any other text.
bool insertRow(std::u16string_view sql, size_t& rowStart, size_t& rowEnd) {
    // The match is exact, case and single spaces included; a text written in another way is not
    // merged.
    constexpr std::u16string_view insert = u"INSERT INTO ";
    constexpr std::u16string_view values = u" VALUES (";
    constexpr std::u16string_view upsert = u" ON DUPLICATE KEY UPDATE ";
    if (sql.substr(0, insert.size()) != insert || sql.size() < 2 || sql.back() != u';') return false;
    const size_t at = sql.find(values);
    if (at == std::u16string_view::npos) return false;
    // In "INSERT INTO t VALUES (?, ?);" the values mark is found at 13, so the row starts at 13 +
    // 9 - 1 = 21, its opening parenthesis. Without an upsert clause it ends at 27, where the
    // semicolon stands, and the row is "(?, ?)".
    rowStart = at + values.size() - 1;
    const size_t clause = sql.find(upsert, rowStart);
    rowEnd = clause == std::u16string_view::npos ? sql.size() - 1 : clause;
    // The last character of the row must be a closing parenthesis, so a text with some other tail
    // after its row is turned away.
    return rowEnd > rowStart + 1 && sql[rowEnd - 1] == u')';
}

// Counts only the byte strings of the values; numbers are held elsewhere in a value and add 0, so
// runs of purely numeric rows are cut by `maxRows` alone.
size_t valueBytes(const Query& query) {
    size_t bytes = 0;
    for (const DBValue& value : query.values()) bytes += value.bytes.size();
    return bytes;
}

}  // namespace

// Grows a run from each statement while the following ones have the very same text, then jumps
// past the run. Values are appended in the order of the rows: three inserts of "(?)" with 1, 2 and
// 3 become "(?), (?), (?)" with 1, 2, 3.
std::vector<Query> GroupWriter::mergeInserts(const std::vector<Query>& statements, size_t maxRows, size_t maxBytes) {
    std::vector<Query> merged;
    merged.reserve(statements.size());
    for (size_t first = 0; first < statements.size();) {
        const std::u16string_view sql = statements[first].sql().view();
        size_t rowStart = 0, rowEnd = 0;
        size_t next = first + 1;
        // The text is parsed last, so only for a statement that is repeated; a lone one is copied
        // as it is.
        if (next < statements.size() && statements[next].sql().view() == sql && insertRow(sql, rowStart, rowEnd)) {
            const std::u16string_view row = sql.substr(rowStart, rowEnd - rowStart);
            std::u16string text(sql.substr(0, rowEnd));
            Query query;
            query.bindValuesOf(statements[first]);
            size_t bytes = valueBytes(statements[first]);
            // `next - first` is the number of rows so far: from 0 with `maxRows` 1000 the loop
            // stops at 1000, and rows 0 to 999 form one statement. The first row is taken whatever
            // its size, so a large one still goes out, alone.
            while (next < statements.size() && next - first < maxRows && statements[next].sql().view() == sql &&
                   bytes + valueBytes(statements[next]) <= maxBytes) {
                text.append(u", ").append(row);
                query.bindValuesOf(statements[next]);
                bytes += valueBytes(statements[next]);
                ++next;
            }
            // The tail, a semicolon or the upsert clause with it, stands once after the last row.
            text.append(sql.substr(rowEnd));
            query.setSql(DruString(std::move(text)));
            merged.push_back(std::move(query));
        } else {
            merged.push_back(statements[first]);
        }
        first = next;
    }
    return merged;
}

int32_t GroupWriter::Unit::add(std::vector<Query> work, int32_t after, When when) {
    steps.push_back(Step{std::move(work), after, when, false});
    return static_cast<int32_t>(steps.size() - 1);
}

// A step made by `add` with no work ends as STORED; this one ends as FAILED when it runs, so the
// steps that wait for a failure follow it.
int32_t GroupWriter::Unit::addRefused(int32_t after, When when) {
    steps.push_back(Step{{}, after, when, true});
    return static_cast<int32_t>(steps.size() - 1);
}

GroupWriter::Unit GroupWriter::Unit::of(std::vector<Query> work, std::vector<Query> onSuccess,
                                        std::vector<Query> onFailure, std::function<void(bool)> done) {
    Unit unit;
    const int32_t first = unit.add(std::move(work));
    // Both follow-ups hang on the first step, so at most one of them runs and the other is
    // recorded as skipped.
    if (!onSuccess.empty()) unit.add(std::move(onSuccess), first, When::STORED);
    if (!onFailure.empty()) unit.add(std::move(onFailure), first, When::FAILED);
    // Reading index 0 needs no check: the work is step 0, and `complete` fills the outcomes up to
    // the number of steps before it calls this.
    if (done) unit.done = [done = std::move(done)](const Outcomes& outcomes) { done(outcomes[0] == Outcome::STORED); };
    return unit;
}

GroupWriter::GroupWriter(const DBChannelConfig& config, std::function<bool()> ready)
    : GroupWriter(config, std::move(ready), Settings()) {}

GroupWriter::Counters& GroupWriter::Counters::operator+=(const Counters& other) {
    groups += other.groups;
    unitsStored += other.unitsStored;
    unitsFailed += other.unitsFailed;
    unitsRefused += other.unitsRefused;
    groupsSplit += other.groupsSplit;
    return *this;
}

GroupWriter::Bound::Bound(size_t maxUnits, size_t maxBytes) : _maxUnits(maxUnits), _maxBytes(maxBytes) {}

// Test and count happen under one lock, so two threads cannot both take the last place. With a
// limit of 1000 bytes and 900 held, a unit of 100 is taken and one of 101 is refused.
bool GroupWriter::Bound::take(size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_units < _maxUnits && _bytes + bytes <= _maxBytes) {
            ++_units;
            _bytes += bytes;
            return true;
        }
        ++_refusedUnreported;
    }
    // Called outside the guard's scope, because it locks the same mutex, which is not recursive.
    reportRefusals(false);
    return false;
}

// Must follow a successful `take` exactly once and with the same number of bytes, or the unsigned
// counts drift and can wrap below zero.
void GroupWriter::Bound::give(size_t bytes) {
    std::lock_guard<std::mutex> guard(_lock);
    --_units;
    _bytes -= bytes;
}

// What is held already stays counted. If the new bound lies below it, `take` refuses until enough
// has been given back.
void GroupWriter::Bound::set(size_t maxUnits, size_t maxBytes) {
    std::lock_guard<std::mutex> guard(_lock);
    _maxUnits = maxUnits;
    _maxBytes = maxBytes;
}

size_t GroupWriter::Bound::bytes() {
    std::lock_guard<std::mutex> guard(_lock);
    return _bytes;
}

void GroupWriter::Bound::reportRefusals(bool force) {
    uint64_t refused = 0;
    size_t units = 0, bytes = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_refusedUnreported == 0) return;
        const auto now = std::chrono::steady_clock::now();
        // The first refusal is reported at once, as no line has been written yet. Refusals held
        // back here stay counted for a later call.
        if (_lineWritten && now - _lastLine < REFUSAL_LINE_PERIOD && !force) return;
        refused = _refusedUnreported;
        _refusedUnreported = 0;
        _lastLine = now;
        _lineWritten = true;
        units = _units;
        bytes = _bytes;
    }
    std::fprintf(stderr,
                 "GroupWriter: %llu database writes refused: what waits for the database reached its bound "
                 "(%zu units, %zu bytes held)\n",
                 static_cast<unsigned long long>(refused), units, bytes);
}

// With a shared bound the unit and byte limits in `settings` have no effect; they only size a
// bound made here.
GroupWriter::GroupWriter(const DBChannelConfig& config, std::function<bool()> ready, const Settings& settings,
                         std::shared_ptr<Bound> bound)
    : DruThread(DruString("GroupWriter")), _config(config), _ready(std::move(ready)), _settings(settings),
      _bound(bound ? std::move(bound) : std::make_shared<Bound>(settings.maxQueuedUnits, settings.maxQueuedBytes)) {
    _config.tables.clear();
}

// The thread uses the queue, the mutex and the agent, so it has to end before these members are
// destroyed.
GroupWriter::~GroupWriter() {
    quit();
    join();
}

// Worked out once in `submit` and stored with the unit, so that exactly this number is given back
// after the unit has been emptied.
size_t GroupWriter::bytesOf(const Unit& unit) {
    size_t bytes = sizeof(Pending) + unit.heldBytes + unit.steps.size() * (sizeof(Step) + sizeof(Outcome));
    for (const Step& step : unit.steps) {
        for (const Query& query : step.work) {
            // A shared text is held once, by its maker, whatever waits for the database.
            bytes += sizeof(Query) + (query.sharesSql() ? 0 : query.sql().length() * sizeof(char16_t));
            for (const DBValue& value : query.values()) bytes += sizeof(DBValue) + value.bytes.size();
        }
    }
    return bytes;
}

bool GroupWriter::runs(const Unit& unit, size_t index, const Outcomes& outcomes) {
    const Step& step = unit.steps[index];
    if (step.after < 0) return true;
    // A step may only follow one before it.
    if (static_cast<size_t>(step.after) >= index || static_cast<size_t>(step.after) >= outcomes.size()) return false;
    const Outcome earlier = outcomes[static_cast<size_t>(step.after)];
    // RAN and NOT_STORED both run after a failed step, but differ after a skipped one: NOT_STORED
    // runs, RAN does not.
    switch (step.when) {
    case When::ALWAYS: return true;
    case When::STORED: return earlier == Outcome::STORED;
    case When::FAILED: return earlier == Outcome::FAILED;
    case When::RAN: return earlier != Outcome::SKIPPED;
    case When::NOT_STORED: return earlier != Outcome::STORED;
    }
    return false;
}

bool GroupWriter::runSteps(const Unit& unit, size_t& next, Outcomes& outcomes,
                           const std::function<bool(const std::vector<Query>&)>& execute,
                           const std::function<bool()>& lost) {
    // On entry and on return `outcomes` holds one entry for each step before `next`, which is what
    // lets a later call go on in the middle of a unit and still look up earlier outcomes.
    for (; next < unit.steps.size(); ++next) {
        const Step& step = unit.steps[next];
        Outcome outcome = Outcome::STORED;
        if (!runs(unit, next, outcomes)) {
            outcome = Outcome::SKIPPED;
        } else if (step.refused) {
            outcome = Outcome::FAILED;
        } else if (!step.work.empty() && !execute(step.work)) {
            if (lost()) return false;
            outcome = Outcome::FAILED;
        }
        outcomes.push_back(outcome);
    }
    return true;
}

bool GroupWriter::submit(Unit&& unit) {
    const size_t bytes = bytesOf(unit);
    // The bound is asked before `_lock` is taken, so the two mutexes are never held together.
    const bool counted = _bound->take(bytes);
    bool queued = false, wake = false;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!counted || _quit) {
            ++_counters.unitsRefused;
        } else {
            _queue.push_back(Pending{std::move(unit), 0, {}, bytes});
            ++_submitted;
            queued = true;
            // The writer waits for a first unit, or for a full group while a group is open; the
            // units between change nothing it waits for, so they do not wake it.
            wake = _queue.size() == 1 || _queue.size() == _settings.maxGroupUnits;
        }
    }
    // The writer stopped although the bound had room, so the place just taken goes back.
    if (counted && !queued) _bound->give(bytes);
    // Callers in `flush` wait on the same condition variable, so waking a single waiter could miss
    // the writer.
    if (wake) _changed.notify_all();
    return queued;
}

void GroupWriter::flush() {
    std::unique_lock<std::mutex> guard(_lock);
    // Units finish in the order they came, so a count is enough: with 7 submitted and 5 finished
    // this waits for two more, whatever is submitted meanwhile. `_quit` alone does not end the
    // wait, because the writer still works through its queue.
    const uint64_t target = _submitted;
    _changed.wait(guard, [&] { return _finished >= target || (!_running && _quit); });
}

void GroupWriter::quit() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        _quit = true;
    }
    _changed.notify_all();
}

void GroupWriter::setBounds(size_t maxUnits, size_t maxBytes) { _bound->set(maxUnits, maxBytes); }

GroupWriter::Counters GroupWriter::counters() {
    std::lock_guard<std::mutex> guard(_lock);
    return _counters;
}

size_t GroupWriter::unitsHeld() {
    std::lock_guard<std::mutex> guard(_lock);
    return static_cast<size_t>(_submitted - _finished);
}

size_t GroupWriter::heldBytes() { return _bound->bytes(); }

void GroupWriter::execute() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _running = true;
    }
    // Outlives the rounds: if it is not empty at the top, it could not be committed last time and
    // is tried again before newer units are taken, which keeps their order.
    std::vector<Pending> group;
    for (;;) {
        bool quitting;
        {
            std::unique_lock<std::mutex> guard(_lock);
            if (group.empty()) {
                _changed.wait(guard, [&] { return _quit || !_queue.empty(); });
                if (_queue.empty()) break;  // quit with nothing left
                // A full group starts at once; otherwise the delay limits the wait, about 2 ms for
                // a lone unit with the default settings.
                if (!_quit && _queue.size() < _settings.maxGroupUnits)
                    _changed.wait_for(guard, std::chrono::milliseconds(_settings.groupDelayMs),
                                      [&] { return _quit || _queue.size() >= _settings.maxGroupUnits; });
            }
            // Read once per round, so a quit that arrives during an attempt still leaves the group
            // one more.
            quitting = _quit;
        }
        if (group.empty()) takeGroup(group);
        _bound->reportRefusals(false);
        bool retry = false;
        try {
            // `commitGroup` is reached only with a connection, so it can use `_agent` without a
            // test.
            retry = !connectIfNeeded() || !commitGroup(group);
        } catch (const std::exception& e) {
            // `retry` stays false here, since the group is empty afterwards.
            giveUp(group, e.what());
        } catch (...) {
            giveUp(group, "unknown error");
        }
        if (retry) {
            if (quitting) break;
            waitForRetry();
        }
    }
    // Whatever could not be committed before the end is given up: its steps not run are skipped.
    for (Pending& pending : group) complete(pending);
    // Reached only after `_quit` was set, so `submit` adds nothing more and the queue can only
    // shrink. Units are taken out singly because `complete` locks the same mutex and calls the
    // caller's code.
    for (;;) {
        Pending pending;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_queue.empty()) break;
            pending = std::move(_queue.front());
            _queue.pop_front();
        }
        complete(pending);
    }
    _bound->reportRefusals(true);
    if (_agent) _agent->close();
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Falls only after the last unit is completed, as it releases the callers still waiting in
        // `flush`.
        _running = false;
    }
    _changed.notify_all();
}

void GroupWriter::takeGroup(std::vector<Pending>& group) {
    std::lock_guard<std::mutex> guard(_lock);
    // With 5000 units queued and the default limit of 2000, three rounds take 2000, 2000 and 1000.
    while (!_queue.empty() && group.size() < _settings.maxGroupUnits) {
        group.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
}

bool GroupWriter::connectIfNeeded() {
    if (_agent && _agent->isConnected()) return true;
    // `_ready` is asked first, so no agent is made and no attempt starts before it agrees. The
    // result of `connect` is not enough: it is also true when the schema could not be selected,
    // hence the second question.
    const bool connected = _ready && _ready() && (_agent || (_agent = std::make_unique<MariaDBAgent>())) &&
                           _agent->connect(_config) && _agent->isConnected();
    _away.store(!connected);
    return connected;
}

bool GroupWriter::commitGroup(std::vector<Pending>& group) {
    // Every unit as it runs when all its statements are stored: the steps that then run, with
    // their statements in unit order, in one transaction.
    bool fresh = true;
    std::vector<Query> statements;
    // Kept apart from the units' own outcomes, so a failed transaction leaves nothing to undo in
    // them.
    std::vector<Outcomes> assumed(group.size());
    for (size_t u = 0; u < group.size(); ++u) {
        const Pending& pending = group[u];
        // A unit that ran steps already goes on one by one, and the group with it.
        if (pending.next != 0) {
            fresh = false;
            break;
        }
        Outcomes& outcomes = assumed[u];
        for (size_t i = 0; i < pending.unit.steps.size(); ++i) {
            const Step& step = pending.unit.steps[i];
            // The outcomes assumed so far decide. A unit of work, success and failure lists comes
            // out as STORED, STORED, SKIPPED, so its failure list stays out of the transaction.
            if (!runs(pending.unit, i, outcomes)) {
                outcomes.push_back(Outcome::SKIPPED);
                continue;
            }
            // The failure is known without the server, so steps that wait for it can join the
            // group.
            outcomes.push_back(step.refused ? Outcome::FAILED : Outcome::STORED);
            if (step.refused) continue;
            for (const Query& q : step.work)
                if (!q.isEmpty()) statements.push_back(q);
        }
    }
    if (fresh && !statements.empty()) {
        // A group that met another writer's transaction (a deadlock, a lock held too long) is
        // rolled back by the server through no fault of its own: it runs again whole.
        const std::vector<Query> merged = mergeInserts(statements);
        bool ran = _agent->executeGroupedQueries(merged);
        // Up to three repeats, four tries in all; another error, or a lost connection, ends the
        // loop at once.
        for (int again = 0; !ran && again < 3 && _agent->isConnected() &&
                            (_agent->errorCode() == 1213 || _agent->errorCode() == 1205);
             ++again)
            ran = _agent->executeGroupedQueries(merged);
        if (ran) {
            for (size_t u = 0; u < group.size(); ++u) {
                group[u].outcomes = std::move(assumed[u]);
                group[u].next = group[u].unit.steps.size();
                complete(group[u]);
            }
            group.clear();
            // Locked only after the loop, because `complete` takes the same mutex.
            std::lock_guard<std::mutex> guard(_lock);
            ++_counters.groups;
            return true;
        }
        if (!_agent->isConnected()) return false;  // kept whole for the next connection
        std::lock_guard<std::mutex> guard(_lock);
        ++_counters.groupsSplit;
    }
    // The units completed leave the group, also when a later one throws.
    struct DropFinished {
        std::vector<Pending>& group;
        size_t finished = 0;
        ~DropFinished() { group.erase(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(finished)); }
    } drop{group};
    // `finished` refers to the counter in `drop`. A completed unit left in the group would be
    // completed again, giving back its bytes and raising `_finished` twice.
    return runOneByOne(group, drop.finished);
}

bool GroupWriter::runOneByOne(std::vector<Pending>& group, size_t& finished) {
    auto execute = [this](const std::vector<Query>& work) { return _agent->executeQueries(work); };
    auto lost = [this] { return !_agent->isConnected(); };
    for (Pending& pending : group) {
        // Progress is kept in the unit itself, so steps already committed are not run again after
        // a reconnect.
        if (!runSteps(pending.unit, pending.next, pending.outcomes, execute, lost)) return false;
        complete(pending);
        ++finished;
    }
    return true;
}

void GroupWriter::complete(Pending& pending) {
    // Steps that never ran (the writer stopped first) count as skipped.
    pending.outcomes.resize(pending.unit.steps.size(), Outcome::SKIPPED);
    // Only the first step decides the counter; a unit that was stopped before it ran counts as
    // failed.
    const bool stored = !pending.outcomes.empty() && pending.outcomes[0] == Outcome::STORED;
    if (pending.unit.done) {
        try {
            pending.unit.done(pending.outcomes);
        } catch (const std::exception&) {
            // A completion's failure is its own; the writer goes on with the next unit.
        } catch (...) {
        }
    }
    // What the completion kept goes now, before the bytes are given back.
    pending.unit = Unit();
    _bound->give(pending.bytes);
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Raised after the completion returned, so a caller released from `flush` finds its
        // effects in place.
        ++_finished;
        if (stored) ++_counters.unitsStored;
        else ++_counters.unitsFailed;
    }
    _changed.notify_all();
}

void GroupWriter::giveUp(std::vector<Pending>& group, const char* why) {
    // Said before the units complete, so that whoever waits for them finds the line.
    std::fprintf(stderr, "GroupWriter: %zu database writes given up: %s\n", group.size(), why);
    // The server rolls back what the round left open when its connection closes.
    if (_agent) _agent->close();
    for (Pending& pending : group) {
        // Caught for each unit, so that one failure neither keeps the rest from completing nor
        // leaves the writer's loop.
        try {
            complete(pending);
        } catch (...) {
        }
    }
    group.clear();
}

void GroupWriter::waitForRetry() {
    std::unique_lock<std::mutex> guard(_lock);
    // New units may wake this wait, but only `_quit` ends it early, so submitting does not shorten
    // the pause between attempts.
    _changed.wait_for(guard, std::chrono::milliseconds(_settings.retryDelayMs), [&] { return _quit; });
}

}  // namespace Uvra
