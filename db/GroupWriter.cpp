#include "GroupWriter.h"

#include <chrono>
#include <exception>

#include "MariaDBAgent.h"

namespace Uvra {

GroupWriter::GroupWriter(const DBChannelConfig& config, std::function<bool()> ready)
    : GroupWriter(config, std::move(ready), Settings()) {}

GroupWriter::GroupWriter(const DBChannelConfig& config, std::function<bool()> ready, const Settings& settings)
    : DruThread(DruString("GroupWriter")), _config(config), _ready(std::move(ready)), _settings(settings) {
    _config.tables.clear();
}

GroupWriter::~GroupWriter() {
    quit();
    join();
}

size_t GroupWriter::bytesOf(const Unit& unit) {
    size_t bytes = sizeof(Pending);
    for (const std::vector<Query>* list : {&unit.work, &unit.onSuccess, &unit.onFailure}) {
        for (const Query& query : *list) {
            bytes += sizeof(Query) + query.sql().length() * sizeof(char16_t);
            for (const DBValue& value : query.values()) bytes += sizeof(DBValue) + value.bytes.size();
        }
    }
    return bytes;
}

bool GroupWriter::submit(Unit unit) {
    const size_t bytes = bytesOf(unit);
    bool wake;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_quit || _queue.size() >= _settings.maxQueuedUnits ||
            _queuedBytes + bytes > _settings.maxQueuedBytes) {
            ++_counters.unitsRefused;
            return false;
        }
        _queue.push_back(Pending{std::move(unit), 0, bytes});
        _queuedBytes += bytes;
        ++_submitted;
        // The writer waits for a first unit, or for a full group while a group is open; the
        // units between change nothing it waits for, so they do not wake it.
        wake = _queue.size() == 1 || _queue.size() == _settings.maxGroupUnits;
    }
    if (wake) _changed.notify_all();
    return true;
}

void GroupWriter::flush() {
    std::unique_lock<std::mutex> guard(_lock);
    const uint64_t target = _submitted;
    _changed.wait(guard, [&] { return _finished >= target || (!_running && _quit); });
}

void GroupWriter::quit() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _quit = true;
    }
    _changed.notify_all();
}

GroupWriter::Counters GroupWriter::counters() {
    std::lock_guard<std::mutex> guard(_lock);
    return _counters;
}

size_t GroupWriter::queued() {
    std::lock_guard<std::mutex> guard(_lock);
    return _queue.size();
}

void GroupWriter::execute() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _running = true;
    }
    std::vector<Pending> group;
    for (;;) {
        bool quitting;
        {
            std::unique_lock<std::mutex> guard(_lock);
            if (group.empty()) {
                _changed.wait(guard, [&] { return _quit || !_queue.empty(); });
                if (_queue.empty()) break;  // quit with nothing left
                if (!_quit && _queue.size() < _settings.maxGroupUnits)
                    _changed.wait_for(guard, std::chrono::milliseconds(_settings.groupDelayMs),
                                      [&] { return _quit || _queue.size() >= _settings.maxGroupUnits; });
            }
            quitting = _quit;
        }
        if (group.empty()) takeGroup(group);
        if (!connectIfNeeded()) {
            if (quitting) break;
            waitForRetry();
            continue;
        }
        if (!commitGroup(group)) {
            if (quitting) break;
            waitForRetry();
        }
    }
    // Whatever could not be committed before the end is given up.
    for (Pending& pending : group) complete(pending, false);
    for (;;) {
        Pending pending;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_queue.empty()) break;
            pending = std::move(_queue.front());
            _queue.pop_front();
        }
        complete(pending, false);
    }
    if (_agent) _agent->close();
    {
        std::lock_guard<std::mutex> guard(_lock);
        _running = false;
    }
    _changed.notify_all();
}

void GroupWriter::takeGroup(std::vector<Pending>& group) {
    std::lock_guard<std::mutex> guard(_lock);
    while (!_queue.empty() && group.size() < _settings.maxGroupUnits) {
        group.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
}

bool GroupWriter::connectIfNeeded() {
    if (_agent && _agent->isConnected()) return true;
    const bool connected = _ready && _ready() && (_agent || (_agent = std::make_unique<MariaDBAgent>())) &&
                           _agent->connect(_config) && _agent->isConnected();
    _away.store(!connected);
    return connected;
}

bool GroupWriter::commitGroup(std::vector<Pending>& group) {
    bool fresh = true;
    std::vector<Query> statements;
    for (const Pending& pending : group) {
        if (pending.phase != 0) fresh = false;
        for (const Query& q : pending.unit.work)
            if (!q.isEmpty()) statements.push_back(q);
        for (const Query& q : pending.unit.onSuccess)
            if (!q.isEmpty()) statements.push_back(q);
    }
    if (fresh && !statements.empty()) {
        if (_agent->executeGroupedQueries(statements)) {
            for (Pending& pending : group) complete(pending, true);
            group.clear();
            std::lock_guard<std::mutex> guard(_lock);
            ++_counters.groups;
            return true;
        }
        if (!_agent->isConnected()) return false;  // kept whole for the next connection
        std::lock_guard<std::mutex> guard(_lock);
        ++_counters.groupsSplit;
    }
    size_t finished = 0;
    bool whole = runOneByOne(group, finished);
    group.erase(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(finished));
    return whole;
}

bool GroupWriter::runOneByOne(std::vector<Pending>& group, size_t& finished) {
    for (Pending& pending : group) {
        if (pending.phase == 0) {
            bool stored = pending.unit.work.empty() || _agent->executeQueries(pending.unit.work);
            if (!stored && !_agent->isConnected()) return false;
            pending.phase = stored ? 1 : 2;
        }
        const std::vector<Query>& follow = pending.phase == 1 ? pending.unit.onSuccess : pending.unit.onFailure;
        if (!follow.empty() && !_agent->executeQueries(follow) && !_agent->isConnected()) return false;
        complete(pending, pending.phase == 1);
        ++finished;
    }
    return true;
}

void GroupWriter::complete(Pending& pending, bool stored) {
    if (pending.unit.done) {
        try {
            pending.unit.done(stored);
        } catch (const std::exception&) {
            // A completion's failure is its own; the writer goes on with the next unit.
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> guard(_lock);
        ++_finished;
        _queuedBytes -= pending.bytes;
        if (stored) ++_counters.unitsStored;
        else ++_counters.unitsFailed;
    }
    _changed.notify_all();
}

void GroupWriter::waitForRetry() {
    std::unique_lock<std::mutex> guard(_lock);
    _changed.wait_for(guard, std::chrono::milliseconds(_settings.retryDelayMs), [&] { return _quit; });
}

}  // namespace Uvra
