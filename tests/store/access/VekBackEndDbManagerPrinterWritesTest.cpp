/*
 * Checks the manager's writes for printers, their attached devices and their batteries: replacing
 * reported lists, saving, renaming and deleting. A test seeds rows through the admin connection
 * where it needs them, calls the manager, and compares whole rows or counts read back through the
 * admin connection. Besides the plain result, the tests cover what must stay unchanged: other
 * printers' rows, a printer's identity, and the old list when a new one fails. Two tests deal with
 * ordering: a battery's log step run on a different connection from its rows, and queued rows that
 * meet the deletion of their printer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BatteryRecord.h"
#include "DipSwitchRecord.h"
#include "HoxCustomRecord.h"
#include "HoxPeripheralRecord.h"
#include "HoxSerialRecord.h"
#include "MariaDBAgent.h"
#include "PrinterRecord.h"
#include "QueryMaker.h"
#include "TestDbManager.h"
#include "VekDbAccessFixture.h"
#include "VekStringTable.h"

using namespace Uvra;

namespace {

// The text mixes a single quote, a backslash, a double quote, a statement separator, a comment
// mark and multi-byte characters. It must come back byte for byte wherever it is stored.
const std::string HOSTILE_UTF8 = "o'neil\\\"; DROP TABLE TB_LOG; -- \xc3\xa9\xe4\xb8\xad";

// The text as a JSON string's content.
std::string json(const std::string& text) {
    // Escapes only the double quote and the backslash, which is enough for texts without control
    // characters. A backslash followed by a quote becomes four characters, and UTF-8 bytes pass
    // through as they are.
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

class VekBackEndDbManagerPrinterWritesTest : public test::VekDbAccessFixture {
protected:
    // LOG_TYPE|SUB_ID|LOG_USER|LOG_CONTENT|RELATED_ID|PRINTER_ID|TAG_ID|BATTERY_ID
    std::vector<std::string> logRows() {
        // Hides the base fixture's `logRows`, which reads other columns. CONCAT_WS skips NULL
        // arguments, so a NULL user would silently shift the later fields to the left; IFNULL
        // keeps its place in the line.
        return rows("SELECT CONCAT_WS('|', LOG_TYPE, SUB_ID, IFNULL(LOG_USER, 'NULL'), LOG_CONTENT, RELATED_ID, "
                    "PRINTER_ID, TAG_ID, BATTERY_ID) FROM " + q("TB_LOG") + " ORDER BY ID");
    }
};

TEST_F(VekBackEndDbManagerPrinterWritesTest, FlashMemoryReportsReplaceThePrintersItems) {
    exec("INSERT INTO " + q("TB_PRINTER_FLASHMEMORY") + " VALUES (7, 3, 1, 'nv'), (8, 1, 1, 'other printer')");
    // Printer 7 starts with an item of type 3, and the report brings items of type 1. The report
    // replaces all of the printer's items whatever their type, and printer 8's row is not touched.
    ASSERT_TRUE(manager.replaceTemplates(7, std::string(R"({"template1":"A","template2":"B","template300":"C"})")));
    EXPECT_EQ(rows("SELECT CONCAT_WS(',', ITEM_TYPE, ITEM_NUMBER, ITEM_NAME) FROM " + q("TB_PRINTER_FLASHMEMORY") +
                   " WHERE RECORD_KEY = 7 ORDER BY ITEM_NUMBER"),
              (std::vector<std::string>{"1,1,A", "1,2,B"}))
        << "the NV row goes too; a slot the column cannot hold is left out";
    ASSERT_TRUE(manager.replaceTemplates(7, std::string(R"({"template2":")" + json(HOSTILE_UTF8) + R"("})")));
    EXPECT_EQ(rows("SELECT ITEM_NAME FROM " + q("TB_PRINTER_FLASHMEMORY") + " WHERE RECORD_KEY = 7"),
              (std::vector<std::string>{HOSTILE_UTF8}));

    // The NV list is stored as one item of type 3 with number 1, its text unchanged. The template
    // from the previous report goes, just as the NV row went before.
    ASSERT_TRUE(manager.replaceNvImages(7, std::string(R"({"nv_list":"01:0A"})")));
    EXPECT_EQ(rows("SELECT CONCAT_WS(',', ITEM_TYPE, ITEM_NUMBER, ITEM_NAME) FROM " + q("TB_PRINTER_FLASHMEMORY") +
                   " WHERE RECORD_KEY = 7"),
              (std::vector<std::string>{"3,1,01:0A"}));
    // A report with an empty NV list means that the printer has no images, so its rows are removed
    // and none is added.
    ASSERT_TRUE(manager.replaceNvImages(7, std::string(R"({"nv_list":""})")));
    EXPECT_EQ(count("TB_PRINTER_FLASHMEMORY", "RECORD_KEY = 7"), "0");

    // A report that has text but no readable template still replaces the list, here with nothing,
    // so printer 8's row goes. Completely empty text is treated differently below.
    ASSERT_TRUE(manager.replaceTemplates(8, std::string("not json")));
    EXPECT_EQ(count("TB_PRINTER_FLASHMEMORY"), "0");
    exec("INSERT INTO " + q("TB_PRINTER_FLASHMEMORY") + " VALUES (9, 1, 1, 'kept')");
    // Empty text and key 0 are both accepted without touching the table. Printer 9 keeps its item,
    // and no row appears for printer 0.
    EXPECT_TRUE(manager.replaceTemplates(9, std::string()));
    EXPECT_TRUE(manager.replaceTemplates(0, std::string(R"({"template1":"A"})")));
    EXPECT_EQ(count("TB_PRINTER_FLASHMEMORY"), "1");
    // An item name too long for its column fails the report as a whole: the old item stays.
    EXPECT_FALSE(manager.replaceTemplates(9, std::string(R"({"template1":")") + std::string(300, 'n') + "\"}"));
    EXPECT_EQ(rows("SELECT ITEM_NAME FROM " + q("TB_PRINTER_FLASHMEMORY")), (std::vector<std::string>{"kept"}));
}

TEST_F(VekBackEndDbManagerPrinterWritesTest, GatewayListsReplaceTheirRows) {
    std::vector<HoxPeripheralRecord> peripherals{{u"scanner", u"01", u"05e0", u"1200"}, {u"scale", u"02", u"1a86", u"7523"}};
    ASSERT_TRUE(manager.replaceHoxPeripherals(4, peripherals));
    // The second list holds only the scale, so the scanner must disappear. Adding or updating rows
    // without deleting first would leave both.
    ASSERT_TRUE(manager.replaceHoxPeripherals(4, {peripherals[1]}));
    EXPECT_EQ(rows("SELECT DEVICE_TYPE FROM " + q("TB_HOX_PERIPHERAL")), (std::vector<std::string>{"scale"}));
    // Two entries with one device id break the key: nothing of the list is kept.
    EXPECT_FALSE(manager.replaceHoxPeripherals(4, {peripherals[0], peripherals[0]}));
    EXPECT_EQ(rows("SELECT DEVICE_TYPE FROM " + q("TB_HOX_PERIPHERAL")), (std::vector<std::string>{"scale"}));

    HoxSerialRecord serial;
    serial.DEVICE_ID = DruString(u"03");
    serial.BAUDRATE = 115200;
    ASSERT_TRUE(manager.replaceHoxSerialPort(4, {serial}));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', DEVICE_ID, BAUDRATE, PARITY) FROM " + q("TB_HOX_SERIALPORT")), "03,115200,none");
    // The length is passed explicitly because a plain literal would end at the NUL. The call must
    // fail before the old row is lost, so the count below stays 1.
    serial.DEVICE_ID = DruString(std::u16string(u"0\0", 2));
    EXPECT_FALSE(manager.replaceHoxSerialPort(4, {serial})) << "a text with NUL is not stored";
    EXPECT_EQ(count("TB_HOX_SERIALPORT"), "1");

    HoxCustomRecord custom{u"pad", u"0001", u"0002"};
    // The same record twice is accepted here and gives two rows, whereas peripherals with one
    // device id are refused.
    ASSERT_TRUE(manager.replaceHoxCustom(4, {custom, custom}));
    EXPECT_EQ(count("TB_HOX_CUSTOM"), "2");
    ASSERT_TRUE(manager.replaceHoxCustom(4, {}));
    EXPECT_EQ(count("TB_HOX_CUSTOM"), "0");
}

// NAME is never set, so the first save takes it from MODEL. The second save changes both MODEL and
// FIRMWARE, but only the firmware reaches the row: name and model belong to the identity that an
// existing row keeps.
TEST_F(VekBackEndDbManagerPrinterWritesTest, SavePrinterKeepsTheIdentityOfAnExistingRow) {
    PrinterRecord p;
    p.RECORD_KEY = 11;
    p.MODEL = DruString(u"QV-400");
    p.SERIAL_NUMBER = DruString(u"SN-1");
    p.AUTH_KEY = DruString(u"AK");
    p.LOCATION = DruString(HOSTILE_UTF8);
    p.FIRMWARE = DruString(u"1.0");
    ASSERT_TRUE(manager.savePrinter(p));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', NAME, MODEL, FIRMWARE) FROM " + q("TB_PRINTER")), "QV-400,QV-400,1.0");
    EXPECT_EQ(db.scalar("SELECT LOCATION FROM " + q("TB_PRINTER")), HOSTILE_UTF8);
    p.MODEL = DruString(u"changed");
    p.FIRMWARE = DruString(u"2.0");
    ASSERT_TRUE(manager.savePrinter(p));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', NAME, MODEL, FIRMWARE) FROM " + q("TB_PRINTER")), "QV-400,QV-400,2.0");

    // Field SW_1_1 goes to column `1_1` and SW_2_8 to `2_8`. The second save for the same printer
    // must update the row, so the first switch reads "off" and not "on".
    DipSwitchRecord dip;
    dip.SW_1_1 = DruString(u"on");
    dip.SW_2_8 = DruString(u"off");
    ASSERT_TRUE(manager.savePrinterDipSwitch(11, dip));
    dip.SW_1_1 = DruString(u"off");
    ASSERT_TRUE(manager.savePrinterDipSwitch(11, dip));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', `1_1`, `2_8`) FROM " + q("TB_PRINTER_DIPSWITCH")), "off,off");

    ASSERT_TRUE(manager.updatePrinterBattery(11, 64, DruString(u"BAT-9")));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', BATTERY_LEVEL, BATTERY_SN) FROM " + q("TB_PRINTER")), "64,BAT-9");
}

// When the group writer runs a unit's steps one by one and loses its connection after the
// battery's rows were committed, the log step runs again on a new connection: it must still name
// the key the rows were stored under, for a new battery and for a known one.
TEST_F(VekBackEndDbManagerPrinterWritesTest, AReportedBatteryLogRunAloneOnAnotherConnectionNamesTheBattery) {
    // A second connection to the same database, independent of the manager's own. It stands for
    // the one that committed the battery's rows and was then lost.
    QueryMaker plain(QueryMaker::TYPE_MARIADB, DruString(name));
    MariaDBAgent rowsConnection;
    ASSERT_TRUE(rowsConnection.startup(0, test::mariaDbConfig(db.socket(), name), &plain, 0));
    exec("INSERT INTO " + q("TB_BATTERY") +
         " (RECORD_KEY, BAT_SERIAL_NUMBER, PRINTER_KEY, LEVEL) VALUES (40, 'BAT-KNOWN', 7, 10)");
    // The first serial has no row yet and the second was seeded with key 40. Both paths must end
    // with a log row that names the stored key.
    for (const std::string serial : {"BAT-NEW", "BAT-KNOWN"}) {
        BatteryRecord battery;
        battery.BAT_SERIAL_NUMBER = DruString(serial);
        battery.PRINTER_KEY = 7;
        battery.LEVEL = 80;
        std::vector<Query> save, log;
        // Both lists are built before either runs, and the log list gets only the serial number.
        // The log's statements therefore have to find the key themselves when they run.
        ASSERT_TRUE(manager.appendSaveReportedBattery(battery, save));
        ASSERT_TRUE(manager.appendReportedBatteryLog(battery.BAT_SERIAL_NUMBER, log));
        ASSERT_TRUE(rowsConnection.executeQueries(save)) << serial;
        // The rows were written on `rowsConnection`, but the log runs through the manager. Session
        // state such as a user variable or LAST_INSERT_ID() does not cross connections, so a log
        // step relying on it would name no battery or a wrong one.
        EXPECT_TRUE(manager.executeTransaction(0, log)) << serial;
        const std::string key =
            db.scalar("SELECT RECORD_KEY FROM " + q("TB_BATTERY") + " WHERE BAT_SERIAL_NUMBER = '" + serial + "'");
        EXPECT_EQ(rows("SELECT CONCAT_WS('|', LOG_TYPE, IFNULL(RELATED_ID, 'NULL'), IFNULL(BATTERY_ID, 'NULL')) FROM " +
                       q("TB_LOG") + " ORDER BY ID DESC LIMIT 1"),
                  (std::vector<std::string>{"7|" + key + "|" + key}))
            << serial;
    }
    // The comparison gives 0 for key 40 and 1 for another key. Key 40 sorts first, so the new
    // battery got a higher key, and both levels are now 80, the known one's up from 10.
    EXPECT_EQ(rows("SELECT CONCAT_WS('|', RECORD_KEY <> 40, LEVEL) FROM " + q("TB_BATTERY") + " ORDER BY RECORD_KEY"),
              (std::vector<std::string>{"0|80", "1|80"}))
        << "the known battery keeps its key; the new one has its own";
    EXPECT_EQ(count("TB_LOG"), "2");
}

TEST_F(VekBackEndDbManagerPrinterWritesTest, DeletePrinterClearsEveryPrinterTableAndPowerOnRowsButKeepsHistory) {
    // For these tables a row with nothing but RECORD_KEY is enough. The remaining tables need more
    // columns, or name the printer in another column, and are filled one by one below.
    const char* byKey[] = {"TB_PRINTER_BASE", "TB_PRINTER_BLUETOOTH", "TB_PRINTER_DIPSWITCH", "TB_PRINTER_NETWORK",
                           "TB_PRINTER_POWER", "TB_PRINTER_SERIAL", "TB_PRINTER_SNMP", "TB_PRINTER_STATISTIC",
                           "TB_HOX_SERIALPORT"};
    // Printers 5 and 6 get the same set of rows. Only 5 is deleted, so a delete without its key
    // condition would show up as missing rows of printer 6.
    for (uint64_t key : {5u, 6u}) {
        std::string k = std::to_string(key);
        exec("INSERT INTO " + q("TB_PRINTER") + " (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY) VALUES (" + k + ", 'S" + k + "', 'A')");
        for (const char* table : byKey) exec(std::string("INSERT INTO ") + q(table) + " (RECORD_KEY) VALUES (" + k + ")");
        exec("INSERT INTO " + q("TB_PRINTER_FLASHMEMORY") + " VALUES (" + k + ", 1, 1, 'x')");
        exec("INSERT INTO " + q("TB_HOX_CUSTOM") + " VALUES (" + k + ", 't', 'v', 'p')");
        exec("INSERT INTO " + q("TB_HOX_PERIPHERAL") + " VALUES (" + k + ", 't', '01', 'v', 'p')");
        exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (1, " + k + ")");
        exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (1, " + k + ")");
        exec("INSERT INTO " + q("TB_BATTERY") + " (BAT_SERIAL_NUMBER, PRINTER_KEY, RECORD_KEY) VALUES ('B', " + k + ", " + k + ")");
    }
    ASSERT_TRUE(manager.deletePrinter(5));
    for (const char* table : byKey) EXPECT_EQ(count(table), "1") << table;
    for (const char* table : {"TB_PRINTER", "TB_PRINTER_FLASHMEMORY", "TB_HOX_CUSTOM", "TB_HOX_PERIPHERAL"})
        EXPECT_EQ(count(table, "RECORD_KEY = 6"), "1") << table;
    EXPECT_EQ(count("TB_TAG_PRINTER"), "1");
    EXPECT_EQ(count("TB_SCHEDULE_POWERON"), "1");
    // Both battery rows remain, including the one whose PRINTER_KEY is 5: batteries are not
    // deleted with the printer they were last seen in.
    EXPECT_EQ(count("TB_BATTERY"), "2");
    EXPECT_TRUE(manager.deletePrinter(12345)) << "nothing to delete is no failure";
}

TEST_F(VekBackEndDbManagerPrinterWritesTest, ADeletedPrintersRowsAreNeverWrittenAgain) {
    // A unit of the printer's rows through queuePrinterRows; whether it was stored (-1: no
    // outcome yet).
    auto writeBase = [&](uint64_t key) {
        // The outcome is shared with the callback because a grouped unit may be written after this
        // lambda has returned. It is atomic because the callback may run on another thread than
        // the one that reads it.
        auto outcome = std::make_shared<std::atomic<int>>(-1);
        GroupWriter::Unit unit = GroupWriter::Unit::of(
            {Query(DruString("INSERT INTO TB_PRINTER_BASE (RECORD_KEY) VALUES (" + std::to_string(key) + ");"))}, {},
            {}, [outcome](bool stored) { *outcome = stored; });
        // The order key is what ties the unit to its printer; the SQL text alone doesn't tell the
        // queue whose rows these are.
        unit.orderKey = key;
        manager.queuePrinterRows(std::move(unit));
        return outcome;
    };
    for (bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "group writes" : "immediate writes");
        manager.setGroupWrites(grouped);
        // Each round needs its own key, because printer 31 is still retired when the second round
        // starts and its first write would be refused.
        const uint64_t key = grouped ? 31 : 32;
        auto first = writeBase(key);
        // The unit may still be queued at this point. If the delete overtook it, the insert would
        // run afterwards and leave a row for a printer that no longer exists.
        ASSERT_TRUE(manager.deletePrinter(key));
        EXPECT_EQ(first->load(), 1) << "written before the delete, which came after it";
        EXPECT_EQ(count("TB_PRINTER_BASE", "RECORD_KEY = " + std::to_string(key)), "0");
        EXPECT_TRUE(manager.isPrinterRetired(key));
        // The outcome is read without a flush, so in both modes the refusal must be reported
        // before `queuePrinterRows` returns.
        EXPECT_EQ(writeBase(key)->load(), 0) << "refused at once";
        // Other printers go on.
        auto other = writeBase(key + 100);
        // In group mode the other printer's unit may still be waiting, and its outcome would then
        // read -1. The flush makes sure it has been written before the checks.
        manager.flushQueuedWrites();
        EXPECT_EQ(other->load(), 1);
        EXPECT_EQ(count("TB_PRINTER_BASE", "RECORD_KEY = " + std::to_string(key)), "0");
    }
    // Only the most recent retirements are kept; key 0 (no printer) is never retired.
    manager.retirePrinter(0);
    EXPECT_FALSE(manager.isPrinterRetired(0));
    // Keys 31 and 32 are already retired, so adding MAX_RETIRED_PRINTERS - 1 more makes one too
    // many. Only the oldest, 31, drops out. Had key 0 taken a place, 32 would have gone as well.
    for (uint64_t key = 1000; key < 1000 + VekBackEndDbManager::MAX_RETIRED_PRINTERS - 1; ++key)
        manager.retirePrinter(key);
    EXPECT_FALSE(manager.isPrinterRetired(31));
    EXPECT_TRUE(manager.isPrinterRetired(32));
    EXPECT_TRUE(manager.isPrinterRetired(1000));
}

TEST_F(VekBackEndDbManagerPrinterWritesTest, RenameChangesRowListAndLogForAKnownPrinterOnly) {
    test::ScopedStringTable texts{{3, DruString(u"renamed %s to %s")}};
    exec("INSERT INTO " + q("TB_PRINTER") + " (RECORD_KEY, NAME, LOCATION, SERIAL_NUMBER, AUTH_KEY) VALUES "
         "(21, 'Old', 'Hall', 'S21', 'A')");
    std::map<uint64_t, PrinterRecord> list;
    list[21].NAME = DruString(u"Old");
    list[21].LOCATION = DruString(u"Hall");
    // Gives the manager access to the printer list through two callbacks, one that copies an entry
    // out and one that sets its name and location. Both return false for an unknown key and add no
    // entry.
    VekBackEndDbManager::PrinterListAccess access{
        [&](uint64_t key, PrinterRecord& copy) {
            auto it = list.find(key);
            if (it == list.end()) return false;
            copy = it->second;
            return true;
        },
        [&](uint64_t key, const DruString& name, const DruString& location) {
            auto it = list.find(key);
            if (it == list.end()) return false;
            it->second.NAME = name;
            it->second.LOCATION = location;
            return true;
        }};

    // The bodies are, in order: an unknown key, no key, a negative key, a key with trailing text,
    // and text that is not JSON. Lenient number parsing could turn "-21" or "21x" into the
    // existing printer 21, so the unchanged row and empty log matter here.
    for (const std::string& body : {std::string(R"({"record_key":"22","name":"X"})"), std::string(R"({"name":"X"})"),
                                    std::string(R"({"record_key":"-21","name":"X"})"), std::string(R"({"record_key":"21x"})"),
                                    std::string("nope")})
        EXPECT_FALSE(manager.updatePrinterNameLocation(body, 7, access)) << body;
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_PRINTER")), "Old");
    EXPECT_TRUE(logRows().empty());

    std::string body = R"({"record_key":"21","name":")" + json(HOSTILE_UTF8) + R"(","login_id":"mallory"})";
    ASSERT_TRUE(manager.updatePrinterNameLocation(body, 7, access));
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_PRINTER")), HOSTILE_UTF8);
    // IFNULL tells an empty location from NULL: "Hall" must be replaced by an empty text, not by
    // NULL.
    EXPECT_EQ(db.scalar("SELECT IFNULL(LOCATION, 'NULL') FROM " + q("TB_PRINTER")), "") << "a missing location is empty";
    EXPECT_EQ(list[21].NAME.toUtf8(), HOSTILE_UTF8);
    EXPECT_EQ(list[21].LOCATION, DruString()) << "the listed location changes with the row's";
    // The log needs the name from before the change, so "Old" has to be read before the row and
    // the list entry are overwritten. User 7 comes from the call's argument.
    EXPECT_EQ(logRows(), (std::vector<std::string>{"1|0|7|renamed Old to " + HOSTILE_UTF8 + "|21|21|0|0"}))
        << "the acting user is the caller's, not the body's login id";
}

TEST_F(VekBackEndDbManagerPrinterWritesTest, BatteryRenameLogsThePreviousName) {
    test::ScopedStringTable texts{{129, DruString(u"battery %s is now %s")}};
    exec("INSERT INTO " + q("TB_BATTERY") + " (BAT_SERIAL_NUMBER, PRINTER_KEY, BATTERY_NAME, RECORD_KEY) VALUES ('B', 2, 'old', 40)");
    // User 0 is logged as NULL, while user 5 below is logged as 5. The old name in the log text
    // comes from the battery's row as it was before the update.
    ASSERT_TRUE(manager.updateBatteryName(std::string(R"({"record_key":"40","name":"new"})"), 0));
    // No battery has key 41, yet the call succeeds and is logged. With no previous name to insert,
    // the placeholder stays empty, which explains the two spaces in the expected text.
    ASSERT_TRUE(manager.updateBatteryName(std::string(R"({"record_key":"41","name":"ghost"})"), 5));
    // Without a record key the call fails and logs nothing, so the log holds just the two rows of
    // the earlier calls.
    EXPECT_FALSE(manager.updateBatteryName(std::string(R"({"name":"x"})"), 5));
    EXPECT_EQ(db.scalar("SELECT BATTERY_NAME FROM " + q("TB_BATTERY")), "new");
    EXPECT_EQ(logRows(), (std::vector<std::string>{"7|0|NULL|battery old is now new|40|0|0|40",
                                                   "7|0|5|battery  is now ghost|41|0|0|41"}));
}

}  // namespace
