#include "VekBackEndDbManager.h"

#include "BatteryRecord.h"
#include "DBResultSet.h"
#include "PrinterRecord.h"
#include "PrinterStatusCounts.h"
#include "VekBoundStatement.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"
#include "VekStringTable.h"

namespace Uvra {

using namespace dbaccess;
using R = VekRowReader;

namespace {

constexpr uint32_t TEXT_STATUS_WITH_LEVEL = 200;
constexpr uint32_t TEXT_STATUS = 201;
constexpr uint32_t TEXT_PRINTER_RENAMED = 3;
constexpr uint32_t TEXT_BATTERY_RENAMED = 129;
constexpr uint32_t TEXT_BATTERY_STORED = 125;
constexpr uint32_t TEXT_STORED = 11;

PrinterRecord printerOf(const DBRecord& row) {
    PrinterRecord p;
    p.RECORD_KEY = R::key(row, 0);
    p.NAME = R::text(row, 1);
    p.LOCATION = R::text(row, 2);
    p.MODEL = R::text(row, 3);
    p.SERIAL_NUMBER = R::text(row, 5);
    p.AUTH_KEY = R::text(row, 6);
    p.IPV4_INTERNAL_ADDRESS = R::text(row, 7);
    p.IPV4_EXTERNAL_ADDRESS = R::text(row, 8);
    p.IPV6_INTERNAL_ADDRESS = R::text(row, 9);
    p.IPV6_EXTERNAL_ADDRESS = R::text(row, 10);
    p.MAC_ADDRESS = R::text(row, 11);
    p.FIRMWARE = R::text(row, 12);
    p.LINK_OS_VERSION = R::text(row, 13);
    p.PRINTER_STATUS = R::text(row, 14);
    p.BATTERY_LEVEL = R::unsignedNumber(row, 15, 0);
    p.NETWORK_STATUS = R::unsignedNumber(row, 16, 0);
    p.EMULATION = R::number(row, 17, -1);
    p.DEVICE_TYPE = R::number(row, 18, -1);
    p.CONNECTION_TYPE = R::number(row, 19, -1);
    p.BATTERY_TYPE = R::text(row, 20);
    p.BATTERY_SN = R::text(row, 21);
    p.HOX_FIRMWARE = R::text(row, 22);
    p.CASHDRAWER = R::text(row, 23);
    p.LCD_OPTION = R::unsignedNumber(row, 24, 0);
    return p;
}

void fillBattery(const DBRecord& row, BatteryRecord& b) {
    b.BAT_SERIAL_NUMBER = R::text(row, 0);
    b.PRINTER_KEY = R::key(row, 1);
    b.LEVEL = static_cast<uint32_t>(R::number(row, 2, 0));
    b.TEMPERATURE = R::text(row, 3);
    b.VOLTAGE = R::text(row, 4);
    b.CURRENT = R::text(row, 5);
    b.STATUS = R::text(row, 6);
    b.RECYCLE = static_cast<uint32_t>(R::number(row, 7, 0));
    b.MANUFACTURE_DATE = R::text(row, 8);
    b.VENDOR_NAME = R::text(row, 9);
    b.PRODUCT_NAME = R::text(row, 10);
    b.FG_DATA_VERSION = R::text(row, 11);
    b.SAFETY_STATUS = R::text(row, 12);
    b.OPERATION_STATUS = R::text(row, 13);
    b.FG_FW_VERSION = R::text(row, 14);
    b.BATTERY_NAME = R::text(row, 15);
    b.RECORD_KEY = R::key(row, 16);
}

}  // namespace

bool VekBackEndDbManager::loadPrinters(const std::function<void(const PrinterRecord&)>& addDevice) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (maker) maker->makeSelectPrinters(query);
    else query.setSql(DruString(u"SELECT * FROM TB_PRINTER;"));
    DBResultSet rows;
    if (!readAll(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addDevice(printerOf(*row));
    return true;
}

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

bool VekBackEndDbManager::savePrinter(const PrinterRecord& record) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSavePrinter(queries[0], record)) return false;
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::updatePrinterStatus(const DruString& status, uint32_t batteryLevel,
                                              const DruString& cashDrawer, uint64_t printerKey,
                                              bool writeLog) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeUpdatePrinterStatus(queries[0], status, networkStatusOf(status),
                                                  batteryLevel, cashDrawer, printerKey))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    if (writeLog) {
        if (batteryLevel != 0)
            insertPrinterStatusLog(1, 0, printerKey, printerKey, 0, 0, 0, 0,
                                   stringTableText(TEXT_STATUS_WITH_LEVEL), status, batteryLevel);
        else
            insertPrinterStatusLog(1, 0, printerKey, printerKey, 0, 0, 0, 0,
                                   stringTableText(TEXT_STATUS), status);
    }
    return true;
}

bool VekBackEndDbManager::countPrintersByStatus(PrinterStatusCounts& out) {
    Query query(DruString(
        u"SELECT SUM(NETWORK_STATUS = 0), SUM(NETWORK_STATUS = 1), SUM(NETWORK_STATUS = 2), "
        u"SUM(NETWORK_STATUS = 3), COUNT(NETWORK_STATUS) FROM TB_PRINTER;"));
    return readFirst(*this, query, [&](const DBRecord& row) {
        out.offline = R::number(row, 0, 0);
        out.online = R::number(row, 1, 0);
        out.error = R::number(row, 2, 0);
        out.warning = R::number(row, 3, 0);
        out.total = R::number(row, 4, 0);
    });
}

bool VekBackEndDbManager::deletePrinter(uint64_t printerKey) {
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
        u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ?;"};
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (const char16_t* sql : statements) add(queries, VekBoundStatement(sql).key(printerKey));
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::updatePrinterNameLocation(JsonBody body, uint64_t actingUser,
                                                    const PrinterListAccess& printers) {
    FlatJsonMap members;
    if (!parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), members)) return false;
    uint64_t printerKey = 0;
    if (!decimalKey(flatText(members, u"record_key"), printerKey)) return false;
    DruString name = flatText(members, u"name");
    PrinterRecord previous;
    // The printer list is asked before and told after the database work, never under the call
    // lock: the list holds its own lock while it calls into this manager.
    if (!printers.find || !printers.find(printerKey, previous)) return false;
    {
        VekAgentNumber lease(_distributor);
        std::vector<Query> queries;
        if (!add(queries, VekBoundStatement(u"UPDATE TB_PRINTER SET NAME = ?, LOCATION = ? WHERE RECORD_KEY = ?;")
                              .text(name)
                              .text(flatText(members, u"location"))
                              .key(printerKey)))
            return false;
        if (!executeTransaction(lease.channel(), queries)) return false;
    }
    if (!printers.rename || !printers.rename(printerKey, name)) return false;
    insertLog(actingUser, printerKey, printerKey, 0, 0, 0, 0, stringTableText(TEXT_PRINTER_RENAMED), previous.NAME,
              name);
    return true;
}

bool VekBackEndDbManager::updatePrinterBattery(uint64_t printerKey, uint32_t batteryLevel,
                                               const DruString& serialNumber) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, VekBoundStatement(u"UPDATE TB_PRINTER SET BATTERY_LEVEL = ?, BATTERY_SN = ? WHERE RECORD_KEY = ?;")
                          .key(batteryLevel)
                          .text(serialNumber)
                          .key(printerKey)))
        return false;
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::saveBatteryStatus(const BatteryRecord& battery) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(2);
    if (!maker || !maker->makeSaveBattery(queries[0], battery) ||
        !maker->makeInsertBatteryHistory(queries[1], battery))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertBatteryLog(0, battery.RECORD_KEY, stringTableText(TEXT_BATTERY_STORED),
                     stringTableText(TEXT_STORED));
    return true;
}

bool VekBackEndDbManager::selectBattery(uint64_t batteryKey, BatteryRecord& out) {
    bool found = false;
    bool ran = readFirst(*this, keyed(u"SELECT * FROM TB_BATTERY WHERE RECORD_KEY = ?;", batteryKey),
                         [&](const DBRecord& row) { fillBattery(row, out); }, &found);
    return ran && found;
}

bool VekBackEndDbManager::selectBatteryBySerial(const DruString& serialNumber, BatteryRecord& out) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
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
    selectBattery(batteryKey, previous);
    std::vector<Query> queries;
    if (!add(queries, VekBoundStatement(u"UPDATE TB_BATTERY SET BATTERY_NAME = ? WHERE RECORD_KEY = ?;").text(name).key(batteryKey)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertBatteryLog(actingUser, batteryKey, stringTableText(TEXT_BATTERY_RENAMED), previous.BATTERY_NAME, name);
    return true;
}

}  // namespace Uvra
