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

// "INSERT ... VALUES (...);" of identical texts merged into one multi-row INSERT per chunk, the
// values in row order; anything else is kept as it is.
std::vector<Query> mergedInserts(const std::vector<Query>& rows) {
    std::vector<Query> merged;
    for (size_t first = 0; first < rows.size();) {
        const std::string text = rows[first].sql().toUtf8();
        size_t valuesAt = text.rfind(" VALUES (");
        bool mergeable = text.rfind("INSERT INTO ", 0) == 0 && valuesAt != std::string::npos &&
                         text.size() >= 2 && text.compare(text.size() - 2, 2, ");") == 0 &&
                         text.find(" ON DUPLICATE ") == std::string::npos;
        if (!mergeable) {
            merged.push_back(rows[first++]);
            continue;
        }
        const std::string group = text.substr(valuesAt + 8, text.size() - 1 - (valuesAt + 8));
        std::string sql = text.substr(0, text.size() - 1);
        Query query;
        query.bindValuesOf(rows[first]);
        size_t next = first + 1;
        while (next < rows.size() && next - first < ROWS_PER_STATEMENT && rows[next].sql() == rows[first].sql()) {
            sql += ", " + group;
            query.bindValuesOf(rows[next]);
            ++next;
        }
        query.setSql(DruString(sql + ";"));
        merged.push_back(query);
        first = next;
    }
    return merged;
}

}  // namespace

void VekBackEndDbManager::startGroupWriter(const DBChannelConfig& config) {
    if (_writer) return;
    _writer = std::make_unique<GroupWriter>(config, [this] { return connectionCount() > 0; });
    if (!_writer->run(true)) _writer.reset();
}

void VekBackEndDbManager::queueWrite(GroupWriter::Unit unit) {
    if (_groupWrites.load() && _writer) {
        std::function<void(bool)> done = unit.done;
        if (_writer->submit(std::move(unit))) return;
        if (done) done(false);
        return;
    }
    runUnitNow(unit);
}

void VekBackEndDbManager::runUnitNow(GroupWriter::Unit& unit) {
    const bool stored = storeUnitNow(unit);
    if (unit.done) unit.done(stored);
}

bool VekBackEndDbManager::storeUnitNow(const GroupWriter::Unit& unit) {
    VekAgentNumber lease(_distributor);
    const bool stored = executeTransaction(lease.channel(), unit.work);
    const std::vector<Query>& follow = stored ? unit.onSuccess : unit.onFailure;
    if (!follow.empty()) executeTransaction(lease.channel(), follow);
    return stored;
}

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
    DruString content = batteryLevel != 0
                            ? VekLogText::format(stringTableText(TEXT_STATUS_WITH_LEVEL), status, batteryLevel)
                            : VekLogText::format(stringTableText(TEXT_STATUS), status);
    return logStatement(LOG_PRINTER, {.related = printerKey, .printer = printerKey, .sub = SUB_PRINTER_STATUS},
                        content);
}

void VekBackEndDbManager::queuePrinterStatus(const DruString& status, uint32_t batteryLevel,
                                             const DruString& cashDrawer, uint64_t printerKey, bool writeLog,
                                             std::function<void(bool)> done) {
    GroupWriter::Unit unit;
    Query update = printerStatusStatement(status, batteryLevel, cashDrawer, printerKey);
    if (update.isEmpty()) {
        if (done) done(false);
        return;
    }
    unit.work.push_back(std::move(update));
    if (writeLog) {
        Query log = printerStatusLogStatement(status, batteryLevel, printerKey);
        if (!log.isEmpty()) unit.onSuccess.push_back(std::move(log));
    }
    unit.done = std::move(done);
    queueWrite(std::move(unit));
}

void VekBackEndDbManager::queuePrinterLogText(uint64_t userKey, uint64_t printerKey, const DruString& content) {
    queueLogText(LOG_PRINTER, {.user = userKey, .related = printerKey, .printer = printerKey}, content);
}

void VekBackEndDbManager::queueLogText(LogType type, const LogEntry& entry, const DruString& content) {
    Query log = logStatement(type, entry, content);
    if (log.isEmpty()) return;
    GroupWriter::Unit unit;
    unit.work.push_back(std::move(log));
    queueWrite(std::move(unit));
}

bool VekBackEndDbManager::commitInLine(std::vector<Query> unit) { return commitInLine(0, std::move(unit)); }

void VekBackEndDbManager::queueStatements(std::vector<Query> statements) {
    GroupWriter::Unit unit;
    for (Query& q : statements)
        if (!q.isEmpty()) unit.work.push_back(std::move(q));
    if (unit.work.empty()) return;
    queueWrite(std::move(unit));
}

void VekBackEndDbManager::flushQueuedWrites() {
    if (_writer) _writer->flush();
}

bool VekBackEndDbManager::markPrintersOffline(const std::vector<PrinterRecord>& printers) {
    if (printers.empty()) return true;
    const DruString offline(u"offline");
    VekAgentNumber lease(_distributor);
    // One UPDATE per shared (battery level, cash-drawer text) and chunk of keys.
    std::map<std::pair<uint32_t, DruString>, std::vector<uint64_t>> byValues;
    for (const PrinterRecord& p : printers) byValues[{p.BATTERY_LEVEL, p.CASHDRAWER}].push_back(p.RECORD_KEY);
    std::vector<Query> updates;
    for (const auto& [values, keys] : byValues) {
        for (size_t first = 0; first < keys.size(); first += ROWS_PER_STATEMENT) {
            Query one = printerStatusStatement(offline, values.first, values.second, keys[first]);
            std::string text = one.sql().toUtf8();
            const std::string tail = "WHERE RECORD_KEY = ?;";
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
    if (!logs.empty()) executeTransaction(lease.channel(), mergedInserts(logs));
    return true;
}

}  // namespace Uvra
