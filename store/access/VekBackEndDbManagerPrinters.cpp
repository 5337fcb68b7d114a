/*
 * Loads, saves, renames and deletes printers and their batteries, and counts printers by network
 * status. Append methods put bound statements on a caller's unit; the other writers commit through
 * commitStatements, or through executeTransaction under a VekAgentNumber lease, and some then add
 * a log entry. networkStatusOf supplies the code stored with a status update, which
 * countPrintersByStatus later sums. A delete must retire the printer before it queues its
 * statements. A reported battery has its key found in SQL by the first statement of its unit, for
 * the later ones to use.
 */
#include "VekBackEndDbManager.h"

#include <chrono>
#include <future>

#include "BatteryRecord.h"
#include "DBResultSet.h"
#include "PrinterRecord.h"
#include "PrinterStatusCounts.h"
#include "VekBoundStatement.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"
#include "VekTables.h"
#include "VekStringTable.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

// Ids that stringTableText turns into the wording of the log entries. They have to agree with the
// string table. TEXT_BATTERY_STORED is a pattern into which the text of TEXT_STORED is formatted.
constexpr uint32_t TEXT_PRINTER_RENAMED = 3;
constexpr uint32_t TEXT_BATTERY_RENAMED = 129;
constexpr uint32_t TEXT_BATTERY_STORED = 125;
constexpr uint32_t TEXT_STORED = 11;

// Builds a fresh record from one row of TB_PRINTER.
PrinterRecord printerOf(const DBRecord& row) {
    constexpr auto& T = TB_PRINTER;
    PrinterRecord p;
    p.RECORD_KEY = R::key(row, T.at("RECORD_KEY"));
    p.NAME = R::text(row, T.at("NAME"));
    p.LOCATION = R::text(row, T.at("LOCATION"));
    p.MODEL = R::text(row, T.at("MODEL"));
    p.SERIAL_NUMBER = R::text(row, T.at("SERIAL_NUMBER"));
    p.AUTH_KEY = R::text(row, T.at("AUTH_KEY"));
    p.IPV4_INTERNAL_ADDRESS = R::text(row, T.at("IPV4_INTERNAL_ADDRESS"));
    p.IPV4_EXTERNAL_ADDRESS = R::text(row, T.at("IPV4_EXTERNAL_ADDRESS"));
    p.IPV6_INTERNAL_ADDRESS = R::text(row, T.at("IPV6_INTERNAL_ADDRESS"));
    p.IPV6_EXTERNAL_ADDRESS = R::text(row, T.at("IPV6_EXTERNAL_ADDRESS"));
    p.MAC_ADDRESS = R::text(row, T.at("MAC_ADDRESS"));
    p.FIRMWARE = R::text(row, T.at("FIRMWARE"));
    p.LINK_OS_VERSION = R::text(row, T.at("LINK_OS_VERSION"));
    p.PRINTER_STATUS = R::text(row, T.at("PRINTER_STATUS"));
    p.BATTERY_LEVEL = R::unsignedNumber(row, T.at("BATTERY_LEVEL"), 0);
    p.NETWORK_STATUS = R::unsignedNumber(row, T.at("NETWORK_STATUS"), 0);
    // These three fall back to -1, which keeps an unreadable value apart from a stored 0; the
    // unsigned fields above and below have no such mark and fall back to 0.
    p.EMULATION = R::number(row, T.at("EMULATION"), -1);
    p.DEVICE_TYPE = R::number(row, T.at("DEVICE_TYPE"), -1);
    p.CONNECTION_TYPE = R::number(row, T.at("CONNECTION_TYPE"), -1);
    p.BATTERY_TYPE = R::text(row, T.at("BATTERY_TYPE"));
    p.BATTERY_SN = R::text(row, T.at("BATTERY_SN"));
    p.HOX_FIRMWARE = R::text(row, T.at("HOX_FIRMWARE"));
    p.CASHDRAWER = R::text(row, T.at("CASHDRAWER"));
    p.LCD_OPTION = R::unsignedNumber(row, T.at("LCD_OPTION"), 0);
    return p;
}

// Fills a record the caller owns, so that both battery lookups share one mapping. It runs only
// when a row came, and otherwise the caller's record stays as it was.
void fillBattery(const DBRecord& row, BatteryRecord& b) {
    constexpr auto& T = TB_BATTERY;
    b.BAT_SERIAL_NUMBER = R::text(row, T.at("BAT_SERIAL_NUMBER"));
    b.PRINTER_KEY = R::key(row, T.at("PRINTER_KEY"));
    b.LEVEL = static_cast<uint32_t>(R::number(row, T.at("LEVEL"), 0));
    b.TEMPERATURE = R::text(row, T.at("TEMPERATURE"));
    b.VOLTAGE = R::text(row, T.at("VOLTAGE"));
    b.CURRENT = R::text(row, T.at("CURRENT"));
    b.STATUS = R::text(row, T.at("STATUS"));
    b.RECYCLE = static_cast<uint32_t>(R::number(row, T.at("RECYCLE"), 0));
    b.MANUFACTURE_DATE = R::text(row, T.at("MANUFACTURE_DATE"));
    b.VENDOR_NAME = R::text(row, T.at("VENDOR_NAME"));
    b.PRODUCT_NAME = R::text(row, T.at("PRODUCT_NAME"));
    b.FG_DATA_VERSION = R::text(row, T.at("FG_DATA_VERSION"));
    b.SAFETY_STATUS = R::text(row, T.at("SAFETY_STATUS"));
    b.OPERATION_STATUS = R::text(row, T.at("OPERATION_STATUS"));
    b.FG_FW_VERSION = R::text(row, T.at("FG_FW_VERSION"));
    b.BATTERY_NAME = R::text(row, T.at("BATTERY_NAME"));
    b.RECORD_KEY = R::key(row, T.at("RECORD_KEY"));
}

}  // namespace

// Reads the whole result before the first callback, so a failed read returns false without having
// added a printer. The lease is still held while addDevice runs, so the callback should be short
// and must not wait for a thread that needs the lease.
bool VekBackEndDbManager::loadPrinters(const std::function<void(const PrinterRecord&)>& addDevice) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    // Without a maker the plain SELECT stands in, so loading still works where other methods would
    // return false.
    if (maker) maker->makeSelectPrinters(query);
    else query.setSql(DruString(u"SELECT * FROM TB_PRINTER;"));
    DBResultSet rows;
    if (!readAll(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addDevice(printerOf(*row));
    return true;
}

// Turns a status word into the code kept in NETWORK_STATUS: "pause" gives 1, "standby" gives 3 and
// "preparing" gives 0. A word in none of the lists, such as "no paper", gives 2, so a new harmless
// status has to be listed here or it is counted as an error.
uint32_t VekBackEndDbManager::networkStatusOf(const DruString& status) {
    static const char16_t* const online[] = {u"blackMark position", u"media taken", u"cashdrawer",
                                             u"feed key", u"normal", u"making", u"pause", u"printing"};
    static const char16_t* const warning[] = {u"battery low", u"standby"};
    static const char16_t* const offline[] = {u"offline", u"authenticating", u"preparing"};
    for (const char16_t* word : online)
        if (status == word) return 1;
    for (const char16_t* word : warning)
        if (status == word) return 3;
    for (const char16_t* word : offline)
        if (status == word) return 0;
    return 2;
}

bool VekBackEndDbManager::appendSavePrinter(const PrinterRecord& record, std::vector<Query>& unit) {
    Query query;
    if (!statementMaker().makeSavePrinter(query, record)) return false;
    unit.push_back(query);
    return true;
}

bool VekBackEndDbManager::appendUpdateReportedPrinter(const PrinterRecord& record, std::vector<Query>& unit) {
    // Updates only what a report carries and leaves NAME and LOCATION alone. LCD_OPTION is
    // unsigned and goes through key(), while CONNECTION_TYPE can be -1 and needs the signed
    // number().
    return add(unit, VekBoundStatement(u"UPDATE TB_PRINTER SET FIRMWARE = ?, BATTERY_TYPE = ?, HOX_FIRMWARE = ?, "
                                       u"LCD_OPTION = ?, IPV4_INTERNAL_ADDRESS = ?, CONNECTION_TYPE = ? "
                                       u"WHERE RECORD_KEY = ?;")
                         .text(record.FIRMWARE)
                         .text(record.BATTERY_TYPE)
                         .text(record.HOX_FIRMWARE)
                         .key(record.LCD_OPTION)
                         .text(record.IPV4_INTERNAL_ADDRESS)
                         .number(record.CONNECTION_TYPE)
                         .key(record.RECORD_KEY));
}

bool VekBackEndDbManager::savePrinter(const PrinterRecord& record) {
    std::vector<Query> unit;
    // Nothing is committed when the statement could not be built, because && stops at the false.
    return appendSavePrinter(record, unit) && commitStatements(unit);
}

bool VekBackEndDbManager::appendUpdatePrinterStatus(const DruString& status, uint32_t batteryLevel,
                                                    const DruString& cashDrawer, uint64_t printerKey,
                                                    std::vector<Query>& unit) {
    Query query;
    // The code is worked out from the same word that is stored, in the same statement, so the text
    // and NETWORK_STATUS cannot drift apart.
    if (!statementMaker().makeUpdatePrinterStatus(query, status, networkStatusOf(status), batteryLevel, cashDrawer,
                                                  printerKey))
        return false;
    unit.push_back(query);
    return true;
}

void VekBackEndDbManager::logPrinterStatus(const DruString& status, uint32_t batteryLevel, uint64_t printerKey) {
    Query log = printerStatusLogStatement(status, batteryLevel, printerKey);
    // The outcome of the commit is ignored: a lost log entry does not undo or fail the status
    // update it describes.
    if (!log.isEmpty()) commitStatements({log});
}

bool VekBackEndDbManager::updatePrinterStatus(const DruString& status, uint32_t batteryLevel,
                                              const DruString& cashDrawer, uint64_t printerKey,
                                              bool writeLog) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> unit;
    // The log is written only after the status is stored, so a refused or failed update leaves no
    // entry. The row and the log are two separate commits.
    if (!appendUpdatePrinterStatus(status, batteryLevel, cashDrawer, printerKey, unit) || !commitStatements(unit))
        return false;
    if (writeLog) logPrinterStatus(status, batteryLevel, printerKey);
    return true;
}

bool VekBackEndDbManager::countPrintersByStatus(PrinterStatusCounts& out) {
    // A comparison counts as 1 or 0 in MySQL, so each SUM is the number of rows with that code.
    // For codes 1, 1, 0 and 3 the row reads 1, 2, 0, 1, 4. COUNT skips rows whose NETWORK_STATUS
    // is NULL.
    Query query(DruString(
        u"SELECT SUM(NETWORK_STATUS = 0), SUM(NETWORK_STATUS = 1), SUM(NETWORK_STATUS = 2), "
        u"SUM(NETWORK_STATUS = 3), COUNT(NETWORK_STATUS) FROM TB_PRINTER;"));
    return readFirst(*this, query, [&](const DBRecord& row) {
        // The enumerators serve as column positions, so they must be reordered together with the
        // SELECT. On an empty table SUM gives NULL, for which 0 is the fallback.
        enum Sum : size_t { OFFLINE, ONLINE, FAULT, WARNING, TOTAL };  // the select list's order
        out.offline = R::number(row, OFFLINE, 0);
        out.online = R::number(row, ONLINE, 0);
        out.error = R::number(row, FAULT, 0);
        out.warning = R::number(row, WARNING, 0);
        out.total = R::number(row, TOTAL, 0);
    });
}

bool VekBackEndDbManager::deletePrinter(uint64_t printerKey) {
    // Each statement has exactly one question mark, bound to the printer key in the loop below. A
    // new table with rows for a printer needs its line here, or its rows outlive the printer.
    static const char16_t* const statements[] = {
        u"DELETE FROM TB_PRINTER WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_BASE WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_BLUETOOTH WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_DIPSWITCH WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_NETWORK WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_POWER WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_SERIAL WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_SNMP WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_STATISTIC WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_HOX_CUSTOM WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_HOX_PERIPHERAL WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_HOX_SERIALPORT WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ?;",
        u"DELETE FROM TB_SCHEDULE_POWERON WHERE PRINTER_ID = ?;"};
    // Retired first: the printer's units accepted before are queued ahead of this delete, on the
    // same writer, and none is accepted after it.
    retirePrinter(printerKey);
    std::vector<Query> queries;
    for (const char16_t* sql : statements) add(queries, VekBoundStatement(sql).key(printerKey));
    bool deleted = false;
    // With group writes off, or no writers, the delete is committed directly. The empty test also
    // protects the modulo below from dividing by zero.
    if (!_groupWrites.load() || _writers.empty()) {
        deleted = commitStatements(queries);
    } else {
        // The remainder ties a printer to one writer, which is what makes the order of its units
        // hold: with four writers, key 10 goes to writer 2 each time.
        GroupWriter& writer = *_writers[printerKey % _writers.size()];
        if (writer.isAway()) return false;
        // Shared with the callback because the wait below can end first. A promise on this stack
        // frame would then be gone when the writer reports. It takes one result only, so the
        // callback may run just once.
        auto outcome = std::make_shared<std::promise<bool>>();
        std::future<bool> stored = outcome->get_future();
        GroupWriter::Unit unit =
            GroupWriter::Unit::of(std::move(queries), {}, {}, [outcome](bool ok) { outcome->set_value(ok); });
        // Marks the unit as belonging to this printer, the same field by which queuePrinterRows
        // recognises units of a retired one.
        unit.orderKey = printerKey;
        if (!writer.submit(std::move(unit))) return false;
        // Waits at most twice the read-write timeout, for example 60 seconds for a timeout of 30.
        // get() is reached only when the result is ready, as it would block otherwise. After a
        // timeout the method returns false although the writer may still carry out the delete.
        deleted = stored.wait_for(std::chrono::seconds(2 * _readWriteTimeout)) == std::future_status::ready &&
                  stored.get();
    }
    // The tags in memory are dropped only once the delete is confirmed, so they stay when it
    // fails.
    if (deleted) _printerTags.removePrinter(printerKey);
    return deleted;
}

bool VekBackEndDbManager::updatePrinterNameLocation(JsonBody body, uint64_t actingUser,
                                                    const PrinterListAccess& printers) {
    FlatJsonMap members;
    if (!parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), members)) return false;
    uint64_t printerKey = 0;
    // A record_key that is not a decimal number ends the call before the printer list or the
    // database is touched.
    if (!decimalKey(flatText(members, u"record_key"), printerKey)) return false;
    DruString name = flatText(members, u"name");
    DruString location = flatText(members, u"location");
    PrinterRecord previous;
    // The printer list is asked before and told after the database work, never under the call
    // lock: the list holds its own lock while it calls into this manager.
    if (!printers.find || !printers.find(printerKey, previous)) return false;
    {
        // The inner block ends the lease before rename is called. Widening it could deadlock with
        // a thread that holds the list's lock and waits for the lease.
        VekAgentNumber lease(_distributor);
        std::vector<Query> queries;
        if (!add(queries, VekBoundStatement(u"UPDATE TB_PRINTER SET NAME = ?, LOCATION = ? WHERE RECORD_KEY = ?;")
                              .text(name)
                              .text(location)
                              .key(printerKey)))
            return false;
        if (!executeTransaction(lease.channel(), queries)) return false;
    }
    // By now the row is already changed, so a false from here means that the list was not told,
    // not that the database kept the old name.
    if (!printers.rename || !printers.rename(printerKey, name, location)) return false;
    // The old name comes from the copy taken by find before the update; the list itself holds the
    // new one by this time.
    insertLog({.user = actingUser, .related = printerKey, .printer = printerKey}, stringTableText(TEXT_PRINTER_RENAMED), previous.NAME, name);
    return true;
}

// Returns the statement without running it, so a caller can add it to a unit of its own. An empty
// Query signals that the serial number could not be bound.
Query VekBackEndDbManager::printerBatteryStatement(uint64_t printerKey, uint32_t batteryLevel,
                                                   const DruString& serialNumber) {
    // add works on a list, so the statement is built in a temporary one and taken out again.
    std::vector<Query> unit;
    if (!add(unit, VekBoundStatement(u"UPDATE TB_PRINTER SET BATTERY_LEVEL = ?, BATTERY_SN = ? WHERE RECORD_KEY = ?;")
                       .key(batteryLevel)
                       .text(serialNumber)
                       .key(printerKey)))
        return Query();
    return unit.front();
}

bool VekBackEndDbManager::updatePrinterBattery(uint64_t printerKey, uint32_t batteryLevel,
                                               const DruString& serialNumber) {
    Query update = printerBatteryStatement(printerKey, batteryLevel, serialNumber);
    // The empty test has to come first, or a statement that failed to build would be committed.
    return !update.isEmpty() && commitStatements({update});
}

// Changes the row alone: no printer list is told and no log entry is written, unlike in
// updatePrinterNameLocation.
bool VekBackEndDbManager::updatePrinterLocation(uint64_t printerKey, const DruString& location) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, VekBoundStatement(u"UPDATE TB_PRINTER SET LOCATION = ? WHERE RECORD_KEY = ?;")
                          .text(location)
                          .key(printerKey)))
        return false;
    return executeTransaction(lease.channel(), queries);
}

// Pairs the battery's current row with a history row. Both are built before the unit is extended,
// so neither can be queued without the other.
bool VekBackEndDbManager::appendSaveBatteryStatus(const BatteryRecord& battery, std::vector<Query>& unit) {
    std::vector<Query> queries(2);
    if (!statementMaker().makeSaveBattery(queries[0], battery) ||
        !statementMaker().makeInsertBatteryHistory(queries[1], battery))
        return false;
    unit.insert(unit.end(), queries.begin(), queries.end());
    return true;
}

namespace {

// The session variable that carries a reported battery's key from the statement that finds it
// to the statements of the same step that use it.
constexpr const char* BATTERY_KEY_VARIABLE = "@vek_battery_key";

// Sets the variable to the key of the stored row with the serial number (the first by key, as a
// read of the rows by serial number finds it), else to a new one. Empty for a serial number
// that cannot be stored.
Query batteryKeyStatement(const DruString& serialNumber) {
    // Still empty when returned for a refused serial number; callers test isEmpty().
    Query query;
    if (!storableText(serialNumber)) return query;
    // A subquery without a match is NULL, so COALESCE moves on to uuid_short() and a new battery
    // gets its key in the same statement. The variable's name is fixed text and joined in; the
    // serial number is bound.
    query.setSql(DruString(std::string("SET ") + BATTERY_KEY_VARIABLE +
                           " = COALESCE((SELECT RECORD_KEY FROM TB_BATTERY WHERE BAT_SERIAL_NUMBER = ? "
                           "ORDER BY RECORD_KEY LIMIT 1), uuid_short());"));
    query.bindText(serialNumber);
    return query;
}

}  // namespace

// For a battery whose key the caller does not know. The SET must run first and on the same
// connection as the other two, because a session variable is not visible elsewhere; that is why
// the three are appended together and in this order.
bool VekBackEndDbManager::appendSaveReportedBattery(const BatteryRecord& battery, std::vector<Query>& unit) {
    std::vector<Query> queries(3);
    queries[0] = batteryKeyStatement(battery.BAT_SERIAL_NUMBER);
    if (queries[0].isEmpty() || !statementMaker().makeSaveBattery(queries[1], battery, BATTERY_KEY_VARIABLE) ||
        !statementMaker().makeInsertBatteryHistory(queries[2], battery, BATTERY_KEY_VARIABLE))
        return false;
    unit.insert(unit.end(), queries.begin(), queries.end());
    return true;
}

// Belongs after the commit of the battery's rows. Run earlier for an unknown serial number, it
// would draw a fresh uuid_short() and log a key that no battery has.
bool VekBackEndDbManager::appendReportedBatteryLog(const DruString& serialNumber, std::vector<Query>& unit) {
    // The log finds the key itself, so that it needs nothing of the rows' connection: once they
    // are stored, the first row with the serial number is the one they wrote.
    std::vector<Query> queries{batteryKeyStatement(serialNumber),
                               logStatement(LOG_BATTERY, {},
                                            VekLogText::format(stringTableText(TEXT_BATTERY_STORED),
                                                               stringTableText(TEXT_STORED)),
                                            BATTERY_KEY_VARIABLE)};
    // Either statement may come back empty, and both are needed: without the SET the log entry
    // would use whatever the variable held before on that connection.
    if (queries[0].isEmpty() || queries[1].isEmpty()) return false;
    unit.insert(unit.end(), queries.begin(), queries.end());
    return true;
}

// For a battery whose key is already known, so the number itself is logged and no session variable
// is needed.
Query VekBackEndDbManager::batteryStoredLogStatement(uint64_t batteryKey) {
    return logStatement(LOG_BATTERY, {.related = batteryKey, .battery = batteryKey},
                        VekLogText::format(stringTableText(TEXT_BATTERY_STORED), stringTableText(TEXT_STORED)));
}

void VekBackEndDbManager::logBatteryStored(uint64_t batteryKey) {
    Query log = batteryStoredLogStatement(batteryKey);
    // As with the printer status log, a failed commit here goes unreported.
    if (!log.isEmpty()) commitStatements({log});
}

bool VekBackEndDbManager::saveBatteryStatus(const BatteryRecord& battery) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> unit;
    if (!appendSaveBatteryStatus(battery, unit) || !commitStatements(unit)) return false;
    // The log uses RECORD_KEY from the record passed in, so the caller must have set it; a battery
    // known only by its serial number goes through appendSaveReportedBattery.
    logBatteryStored(battery.RECORD_KEY);
    return true;
}

bool VekBackEndDbManager::selectBattery(uint64_t batteryKey, BatteryRecord& out) {
    bool found = false;
    bool ran = readFirst(*this, keyed(u"SELECT * FROM TB_BATTERY WHERE RECORD_KEY = ?;", batteryKey),
                         [&](const DBRecord& row) { fillBattery(row, out); }, &found);
    // Both are needed: ran tells that the query worked, found that there was a row. A missing
    // battery thus gives false, with out unchanged.
    return ran && found;
}

bool VekBackEndDbManager::selectBatteryBySerial(const DruString& serialNumber, BatteryRecord& out) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    // There is no plain SELECT to fall back on here, so a missing maker makes the lookup fail.
    if (!maker || !maker->makeSelectBatteryBySerial(query, serialNumber)) return false;
    bool found = false;
    bool ran = readFirst(*this, query, [&](const DBRecord& row) { fillBattery(row, out); }, &found);
    return ran && found;
}

bool VekBackEndDbManager::updateBatteryName(JsonBody body, uint64_t actingUser) {
    FlatJsonMap members;
    if (!parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), members)) return false;
    uint64_t batteryKey = 0;
    if (!decimalKey(flatText(members, u"record_key"), batteryKey)) return false;
    DruString name = flatText(members, u"name");
    VekAgentNumber lease(_distributor);
    BatteryRecord previous;
    // Has to run before the update, since it fetches the old name for the log. Its result is not
    // tested; without a row, previous keeps its default name.
    selectBattery(batteryKey, previous);
    std::vector<Query> queries;
    if (!add(queries, VekBoundStatement(u"UPDATE TB_BATTERY SET BATTERY_NAME = ? WHERE RECORD_KEY = ?;").text(name).key(batteryKey)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // Reached only after the transaction succeeded, so a failed rename is not logged.
    insertBatteryLog(actingUser, batteryKey, stringTableText(TEXT_BATTERY_RENAMED), previous.BATTERY_NAME, name);
    return true;
}

}  // namespace Uvra
