/*
 * Sends printer status updates and log rows to a set of group writers, or runs them at once on a
 * leased channel when group writing is off or no writer has started. The printer key picks the
 * writer, so the units of one printer go through the same one and keep their order, while
 * different printers can be written side by side. A separate path marks many printers offline in
 * few statements, past the queue.
 */
#include "VekBackEndDbManager.h"

#include <map>
#include <string>
#include <utility>

#include "PrinterRecord.h"
#include "VekStringTable.h"

namespace Uvra {

namespace {

constexpr uint32_t TEXT_STATUS_WITH_LEVEL = 200;
constexpr uint32_t TEXT_STATUS = 201;
constexpr uint32_t SUB_PRINTER_STATUS = 1;
// Rows (or keys) per statement of the start-up marking.
constexpr size_t ROWS_PER_STATEMENT = 1000;

}  // namespace

// Does nothing once writers exist. If not even the first one starts, the list stays empty and
// takeUnit runs units directly.
void VekBackEndDbManager::startGroupWriter(const DBChannelConfig& config) {
    if (!_writers.empty()) return;
    GroupWriter::Settings settings;
    // One bound shared by the writers, so the limits on units and bytes apply to their total and
    // not to each one.
    _writeBound = std::make_shared<GroupWriter::Bound>(settings.maxQueuedUnits, settings.maxQueuedBytes);
    // The writers' transactions run side by side on rows of different printers.
    DBChannelConfig shared = config;
    shared.readCommitted = true;
    for (size_t i = 0; i < GROUP_WRITERS; ++i) {
        // The callback captures `this`, so the manager must outlive the writers' threads.
        auto writer =
            std::make_unique<GroupWriter>(shared, [this] { return connectionCount() > 0; }, settings, _writeBound);
        // Writers started before the failure stay in use, as takeUnit divides by the actual size
        // of the list.
        if (!writer->run(true)) break;
        _writers.push_back(std::move(writer));
    }
}

void VekBackEndDbManager::stopGroupWriters() {
    // Told to quit in a first pass and joined in a second, so they wind down together and not one
    // after another.
    for (auto& writer : _writers) writer->quit();
    for (auto& writer : _writers) writer->join();
}

// When takeUnit returns false the unit is still here with its final outcomes, so `done` is called
// on the caller's thread. Otherwise the completion went with the unit and must not be called here.
void VekBackEndDbManager::queueWrite(GroupWriter::Unit unit) {
    GroupWriter::Outcomes outcomes;
    if (takeUnit(unit, outcomes)) return;
    if (unit.done) unit.done(outcomes);
}

// True means that a writer has taken the unit over. False means that `outcomes` is filled, either
// by running the steps now or with SKIPPED for each step when the writer refused.
bool VekBackEndDbManager::takeUnit(GroupWriter::Unit& unit, GroupWriter::Outcomes& outcomes) {
    // With four writers, order key 10 goes to index 2 each time.
    if (_groupWrites.load() && !_writers.empty()) {
        // A refused unit stays here, completion and all.
        if (_writers[unit.orderKey % _writers.size()]->submit(std::move(unit))) return true;
        outcomes.assign(unit.steps.size(), GroupWriter::Outcome::SKIPPED);
        return false;
    }
    outcomes = runStepsNow(unit);
    return false;
}

void VekBackEndDbManager::setWriteBounds(size_t maxUnits, size_t maxBytes) {
    if (_writeBound) _writeBound->set(maxUnits, maxBytes);
}

GroupWriter::Counters VekBackEndDbManager::writeCounters() {
    GroupWriter::Counters all;
    for (auto& writer : _writers) all += writer->counters();
    return all;
}

size_t VekBackEndDbManager::writesHeld() {
    size_t units = 0;
    for (auto& writer : _writers) units += writer->unitsHeld();
    return units;
}

size_t VekBackEndDbManager::writeBytesHeld() { return _writeBound ? _writeBound->bytes() : 0; }

// Runs the unit's steps before returning, under one lease, so the caller waits for the database.
GroupWriter::Outcomes VekBackEndDbManager::runStepsNow(const GroupWriter::Unit& unit) {
    size_t next = 0;
    GroupWriter::Outcomes outcomes;
    VekAgentNumber lease(_distributor);
    GroupWriter::runSteps(
        unit, next, outcomes,
        [&](const std::vector<Query>& work) { return executeTransaction(lease.channel(), work); },
        [] { return false; });
    return outcomes;
}

// Gives an empty query unless exactly one statement results, since callers treat it as a single
// one; they have to check isEmpty.
Query VekBackEndDbManager::printerStatusStatement(const DruString& status, uint32_t batteryLevel,
                                                  const DruString& cashDrawer, uint64_t printerKey) {
    std::vector<Query> unit;
    if (!appendUpdatePrinterStatus(status, batteryLevel, cashDrawer, printerKey, unit) || unit.size() != 1)
        return Query();
    return unit.front();
}

Query VekBackEndDbManager::printerLogStatement(uint64_t userKey, uint64_t printerKey, const DruString& content) {
    return logStatement(LOG_PRINTER, {.user = userKey, .related = printerKey, .printer = printerKey}, content);
}

Query VekBackEndDbManager::printerStatusLogStatement(const DruString& status, uint32_t batteryLevel,
                                                     uint64_t printerKey) {
    // Level 0 counts as no level: 80 picks the text with status and level, 0 the one with the
    // status alone.
    DruString content = batteryLevel != 0
                            ? VekLogText::format(stringTableText(TEXT_STATUS_WITH_LEVEL), status, batteryLevel)
                            : VekLogText::format(stringTableText(TEXT_STATUS), status);
    return logStatement(LOG_PRINTER, {.related = printerKey, .printer = printerKey, .sub = SUB_PRINTER_STATUS},
                        content);
}

void VekBackEndDbManager::queuePrinterStatus(const DruString& status, uint32_t batteryLevel,
                                             const DruString& cashDrawer, uint64_t printerKey, bool writeLog,
                                             std::function<void(bool)> done) {
    Query update = printerStatusStatement(status, batteryLevel, cashDrawer, printerKey);
    // Nothing can be queued, yet the caller still hears about it through `done`.
    if (update.isEmpty()) {
        if (done) done(false);
        return;
    }
    std::vector<Query> onSuccess;
    if (writeLog) {
        Query log = printerStatusLogStatement(status, batteryLevel, printerKey);
        // A log statement that cannot be built is left out and does not hold back the status
        // update.
        if (!log.isEmpty()) onSuccess.push_back(std::move(log));
    }
    GroupWriter::Unit unit = GroupWriter::Unit::of({std::move(update)}, std::move(onSuccess), {}, std::move(done));
    unit.orderKey = printerKey;
    queueWrite(std::move(unit));
}

void VekBackEndDbManager::queuePrinterLogText(uint64_t userKey, uint64_t printerKey, const DruString& content) {
    queueLogText(LOG_PRINTER, {.user = userKey, .related = printerKey, .printer = printerKey}, content);
}

void VekBackEndDbManager::queueLogText(LogType type, const LogEntry& entry, const DruString& content) {
    Query log = logStatement(type, entry, content);
    if (log.isEmpty()) return;
    GroupWriter::Unit unit = GroupWriter::Unit::of({std::move(log)});
    // The same order key as the printer's status updates, so its log rows and updates share a
    // writer.
    unit.orderKey = entry.printer;
    queueWrite(std::move(unit));
}

void VekBackEndDbManager::flushQueuedWrites() {
    for (auto& writer : _writers) writer->flush();
}

bool VekBackEndDbManager::markPrintersOffline(const std::vector<PrinterRecord>& printers) {
    if (printers.empty()) return true;
    const DruString offline(u"offline");
    VekAgentNumber lease(_distributor);
    // One UPDATE per shared (battery level, cash-drawer text) and chunk of keys.
    std::map<std::pair<uint32_t, DruString>, std::vector<uint64_t>> byValues;
    // 2500 printers with equal values make three statements, of 1000, 1000 and 500 keys.
    for (const PrinterRecord& p : printers) byValues[{p.BATTERY_LEVEL, p.CASHDRAWER}].push_back(p.RECORD_KEY);
    std::vector<Query> updates;
    for (const auto& [values, keys] : byValues) {
        for (size_t first = 0; first < keys.size(); first += ROWS_PER_STATEMENT) {
            // Built for the first key of the chunk and then widened: the closing key test becomes
            // an IN list and the other keys are bound after the first. This holds only while the
            // key is the last parameter, hence the check of the tail.
            Query one = printerStatusStatement(offline, values.first, values.second, keys[first]);
            std::string text = one.sql().toUtf8();
            const std::string tail = "WHERE RECORD_KEY = ?;";
            // Leaves before anything has run, so no printer is marked.
            if (one.isEmpty()) return false;
            size_t last = std::min(keys.size(), first + ROWS_PER_STATEMENT);
            if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
                // Not the shape expected: one statement per printer.
                for (size_t i = first; i < last; ++i)
                    updates.push_back(printerStatusStatement(offline, values.first, values.second, keys[i]));
                continue;
            }
            std::string marks = "?";
            for (size_t i = first + 1; i < last; ++i) {
                marks += ", ?";
                one.bindUint64(keys[i]);
            }
            // Keys 7, 8 and 9 end in "IN (?, ?, ?)": the first was bound by the statement itself,
            // the other two in the loop above.
            one.setSql(DruString(text.substr(0, text.size() - tail.size()) + "WHERE RECORD_KEY IN (" + marks + ");"));
            updates.push_back(std::move(one));
        }
    }
    if (!executeTransaction(lease.channel(), updates)) return false;
    std::vector<Query> logs;
    logs.reserve(printers.size());
    for (const PrinterRecord& p : printers) {
        Query log = printerStatusLogStatement(offline, p.BATTERY_LEVEL, p.RECORD_KEY);
        if (!log.isEmpty()) logs.push_back(std::move(log));
    }
    // The statuses are already stored, so a failure to write the logs does not change the result.
    if (!logs.empty()) executeTransaction(lease.channel(), GroupWriter::mergeInserts(logs, ROWS_PER_STATEMENT));
    return true;
}

}  // namespace Uvra
