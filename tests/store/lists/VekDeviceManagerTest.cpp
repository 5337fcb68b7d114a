/*
 * Tests VekDeviceManager, which keeps a list of printers in memory and writes part of what happens
 * to them to TB_PRINTER and TB_LOG. Printers enter the list through addDevice(), load() or
 * registerDiscovered(), attachSession() ties a session handle to one of them by serial number, and
 * the lookups then answer from the list. Log rows go through a write queue of the fixture's
 * manager, so the tests read them with logRows(), which flushes the queue first. The log texts
 * come from the global stringTable, where the fixture puts fixed texts so that whole rows can be
 * compared.
 */
#include "VekDeviceManager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "VekDbManagerFixture.h"
#include "VekStringTable.h"

namespace Uvra {
namespace {

// Makes a record for addDevice() without touching the database. The battery level of 40 and the
// closed cash drawer turn up again in the row and log text that the offline test expects.
PrinterRecord printer(uint64_t key, const char* serial, const char* authKey, const char* name = "") {
    PrinterRecord p;
    p.RECORD_KEY = key;
    p.SERIAL_NUMBER = DruString(serial);
    p.AUTH_KEY = DruString(authKey);
    p.NAME = DruString(name);
    p.LOCATION = DruString(std::string(name) + " room");
    p.IPV4_INTERNAL_ADDRESS = DruString("10.0.0.1");
    p.EMULATION = 0x30;
    p.CONNECTION_TYPE = 0x31;
    p.BATTERY_LEVEL = 40;
    p.CASHDRAWER = DruString("closed");
    return p;
}

// Stands for what a search on the network reports. The bytes are chosen so that their stored form
// can be told apart: 0x0A must become "0a" in the MAC address, with its leading zero and in small
// letters.
DiscoveredPrinter discovered(const char* serial, uint8_t connectionType) {
    DiscoveredPrinter d;
    d.mac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    d.ipv4 = {192, 168, 0, 7};
    d.emulation = 0x40;
    d.printerType = 0x41;
    d.connectionType = connectionType;
    // Both kinds of quote and a backslash must reach the row unchanged, which fails if the text is
    // put into the SQL without escaping.
    d.modelName = DruString("QV-80'\"\\");
    d.serialNumber = DruString(serial);
    d.firmwareVersion = DruString("1.2.3");
    d.vendorName = DruString("VENDORX");
    d.gatewayFirmware = DruString("9.9");
    return d;
}

class VekDeviceManagerTest : public test::VekDbManagerFixture {
protected:
    void SetUp() override {
        test::VekDbManagerFixture::SetUp();
        // A skip or a failed ASSERT in the base class ends only the base function, so its outcome
        // has to be asked for before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        saved = stringTable;
        // The tests rely on these positions: 0 is logged on registering, 2 when a session ends,
        // and 200 for a status with a number, as in "Status offline (40)".
        stringTable[0] = DruString("Printer registered");
        stringTable[2] = DruString("Printer session ended");
        stringTable[200] = DruString("Status %s (%d)");
        stringTable[201] = DruString("Status %s");
    }
    void TearDown() override {
        stringTable = saved;
        test::VekDbManagerFixture::TearDown();
    }

    // LOG_TYPE|SUB_ID|LOG_USER|LOG_CONTENT|RELATED_ID|PRINTER_ID, oldest first, once the
    // queued writes are in.
    std::vector<std::string> logRows() {
        manager.flushQueuedWrites();
        std::vector<std::string> out;
        // CONCAT_WS leaves out NULL values, which would move the later fields forward. LOG_USER is
        // therefore turned into the word NULL and keeps its place.
        for (const test::SqlRow& row :
             db.query("SELECT CONCAT_WS('|', LOG_TYPE, SUB_ID, IFNULL(LOG_USER, 'NULL'), LOG_CONTENT, RELATED_ID, "
                      "PRINTER_ID) FROM " + q("TB_LOG") + " ORDER BY ID"))
            out.push_back(row[0].value_or("?"));
        return out;
    }
    // Writes the row directly, past the device manager, as if left from an earlier run. The
    // network status of 1 makes a later change to 0 visible, and all rows share the authentication
    // key K.
    void insertRow(uint64_t key, const char* serial, const char* status) {
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER") + " (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY, PRINTER_STATUS, "
                            "NETWORK_STATUS) VALUES (" + std::to_string(key) + ", '" + serial + "', 'K', '" + status +
                            "', 1)"));
    }

    std::map<uint32_t, DruString> saved;
};

TEST_F(VekDeviceManagerTest, LookupsFindTheFirstPrinterByEachKey) {
    VekDeviceManager devices(manager);
    devices.addDevice(printer(11, "SN1", "K1", "first"));
    devices.addDevice(printer(12, "SN1", "K2", "second")); // same serial, other auth key: kept too
    PrinterRecord third = printer(13, "SN3", "K3", "third");
    third.EMULATION = 0x50;
    third.CONNECTION_TYPE = 0x32;
    devices.addDevice(third);
    // Only the third printer gets a handle. The other two keep -1, which the lookups below depend
    // on.
    ASSERT_TRUE(devices.attachSession(7, DruString("SN3")));

    EXPECT_EQ(devices.keyOfSerial(DruString("SN1")), 11u);
    EXPECT_EQ(devices.authKeyOfSerial(DruString("SN1")), DruString("K1"));
    EXPECT_EQ(devices.serialOfAuthKey(DruString("K2")), DruString("SN1"));
    EXPECT_EQ(devices.keyOfHandle(-1), 11u) << "the first printer without a session";
    EXPECT_EQ(devices.keyOfHandle(7), 13u);
    EXPECT_EQ(devices.handleOfKey(13), 7);
    EXPECT_EQ(devices.handleOfKey(12), -1);
    EXPECT_EQ(devices.nameOfKey(12), DruString("second"));
    EXPECT_EQ(devices.serialOfKey(13), DruString("SN3"));
    EXPECT_EQ(devices.emulationOfKey(13), 0x50);
    EXPECT_EQ(devices.emulationOfHandle(7), 0x50);
    EXPECT_EQ(devices.connectionTypeOfKey(13), 0x32);
    EXPECT_TRUE(devices.isRegistered(DruString("SN3")));

    // Nothing matches: the "not found" answers.
    EXPECT_EQ(devices.keyOfSerial(DruString("sn1")), 0u);
    EXPECT_EQ(devices.keyOfHandle(99), 0u);
    // -1 is also the answer for printer 12, which is listed without a session, so this result
    // alone does not tell whether a printer exists.
    EXPECT_EQ(devices.handleOfKey(99), -1);
    EXPECT_EQ(devices.nameOfKey(99), DruString());
    EXPECT_EQ(devices.serialOfKey(99), DruString());
    EXPECT_EQ(devices.emulationOfKey(99), 0);
    EXPECT_EQ(devices.emulationOfHandle(99), 0);
    EXPECT_EQ(devices.connectionTypeOfKey(99), 0);
    EXPECT_EQ(devices.serialOfAuthKey(DruString("k1")), DruString());
    EXPECT_EQ(devices.authKeyOfSerial(DruString("SN9")), DruString());
    EXPECT_FALSE(devices.isRegistered(DruString("SN9")));
    EXPECT_FALSE(devices.attachSession(8, DruString("SN9")));

    // Filled with marker values to show which fields summaryOfKey() writes. A key that is not
    // found must leave the target as it was.
    PrinterRecord target = printer(0, "keep", "keep", "keep");
    target.FIRMWARE = DruString("untouched");
    EXPECT_FALSE(devices.summaryOfKey(99, target));
    EXPECT_EQ(target.NAME, DruString("keep"));
    ASSERT_TRUE(devices.summaryOfKey(12, target));
    EXPECT_EQ(target.NAME, DruString("second"));
    EXPECT_EQ(target.LOCATION, DruString("second room"));
    EXPECT_EQ(target.SERIAL_NUMBER, DruString("SN1"));
    EXPECT_EQ(target.AUTH_KEY, DruString("keep")) << "the summary copies four fields only";
    EXPECT_EQ(target.FIRMWARE, DruString("untouched"));

    // Unlike the summary, the find methods hand out the whole record, with the authentication key
    // and the session handle.
    PrinterRecord copy;
    ASSERT_TRUE(devices.findByHandle(7, copy));
    EXPECT_EQ(copy.RECORD_KEY, 13u);
    EXPECT_EQ(copy.sessionHandle, 7);
    ASSERT_TRUE(devices.findByKey(12, copy));
    EXPECT_EQ(copy.AUTH_KEY, DruString("K2"));
    ASSERT_TRUE(devices.findBySerial(DruString("SN1"), copy));
    EXPECT_EQ(copy.RECORD_KEY, 11u);
    EXPECT_FALSE(devices.findByKey(99, copy));
    EXPECT_FALSE(devices.findBySerial(DruString("SN9"), copy));
    EXPECT_FALSE(devices.findByHandle(99, copy));
}

TEST_F(VekDeviceManagerTest, ChangesTouchTheirFieldsOnlyAndRemovalsMemoryOnly) {
    VekDeviceManager devices(manager);
    devices.addDevice(printer(11, "SN1", "K1", "first"));
    devices.addDevice(printer(12, "SN2", "K2", "second"));
    ASSERT_TRUE(devices.attachSession(5, DruString("SN1")));

    // A change sets its fields; the identity and the session stay whatever it does.
    PrinterRecord after;
    // The function tries to change the identity and the session too. Key 21, SN9, K9 and handle -1
    // are all dropped and only the name stays; the record given back in after already shows the
    // kept values.
    ASSERT_TRUE(devices.changeByKey(11, [](PrinterRecord& p) {
        p.NAME = DruString("renamed");
        p.RECORD_KEY = 21;
        p.SERIAL_NUMBER = DruString("SN9");
        p.AUTH_KEY = DruString("K9");
        p.sessionHandle = -1;
    }, &after));
    EXPECT_EQ(after.NAME, DruString("renamed"));
    EXPECT_EQ(after.RECORD_KEY, 11u);
    EXPECT_EQ(after.sessionHandle, 5);
    EXPECT_EQ(devices.keyOfHandle(5), 11u);
    EXPECT_EQ(devices.keyOfSerial(DruString("SN1")), 11u);
    EXPECT_EQ(devices.serialOfAuthKey(DruString("K9")), DruString());
    ASSERT_TRUE(devices.changeByHandle(5, [](PrinterRecord& p) { p.FIRMWARE = DruString("2.0"); }));
    ASSERT_TRUE(devices.findByKey(11, after));
    // Both changes are there, so the change by handle worked on the record as the first change had
    // left it.
    EXPECT_EQ(after.FIRMWARE.toUtf8() + "/" + after.NAME.toUtf8(), "2.0/renamed");
    EXPECT_FALSE(devices.changeByKey(99, [](PrinterRecord&) {}));
    EXPECT_FALSE(devices.changeByHandle(-1, [](PrinterRecord&) {})) << "-1 is every printer without a session";

    PrinterRecord removed;
    // The removed record is handed over in its last state, renamed and with session 5, so a caller
    // can still use the handle after the printer has left the list.
    ASSERT_TRUE(devices.removeDevice(11, &removed));
    EXPECT_EQ(removed.sessionHandle, 5);
    EXPECT_EQ(removed.NAME, DruString("renamed"));
    EXPECT_FALSE(devices.isRegistered(DruString("SN1")));
    EXPECT_EQ(devices.keyOfHandle(5), 0u);
    EXPECT_EQ(devices.keyOfSerial(DruString("SN2")), 12u);
    EXPECT_FALSE(devices.removeDevice(99));
    // Neither printer ever had a row. Adding, changing and removing them must not create one.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_PRINTER")), "0") << "nothing written";
}

// Among equal serial numbers the order of the list decides. It goes from 11, 12, 13 to 12, 13 and
// then to 12, 13, 14, so SN1 leads to 11 at first, then to 12, and stays there when 14 is added.
TEST_F(VekDeviceManagerTest, LookupsFollowRemovalsAndChangedIdentities) {
    VekDeviceManager devices(manager);
    devices.addDevice(printer(11, "SN1", "K1", "first"));
    devices.addDevice(printer(12, "SN1", "K2", "second"));
    devices.addDevice(printer(13, "SN3", "K3", "third"));

    // The first printer with the serial number leaves: the next one with it is found.
    devices.removeDevice(11);
    EXPECT_EQ(devices.keyOfSerial(DruString("SN1")), 12u);
    EXPECT_EQ(devices.authKeyOfSerial(DruString("SN1")), DruString("K2"));
    EXPECT_EQ(devices.serialOfAuthKey(DruString("K1")), DruString());
    EXPECT_EQ(devices.nameOfKey(13), DruString("third")) << "a later printer keeps its place";

    // A printer added later with a listed serial number does not take the first place.
    devices.addDevice(printer(14, "SN1", "K5", "fourth"));
    EXPECT_EQ(devices.keyOfSerial(DruString("SN1")), 12u);
    EXPECT_EQ(devices.serialOfAuthKey(DruString("K5")), DruString("SN1"));
}

TEST_F(VekDeviceManagerTest, AddingAtLoadMarksThePrinterOfflineOnce) {
    // The row has to be there beforehand, since addDevice() updates a row but does not insert one.
    insertRow(11, "SN1", "normal");
    VekDeviceManager devices(manager);
    devices.addDevice(printer(11, "SN1", "K1"));
    devices.addDevice(printer(11, "SN1", "K1"));
    // The status and network status are set to offline and 0, while the battery level and cash
    // drawer come from the record that was added, as the inserted row named neither.
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', PRINTER_STATUS, NETWORK_STATUS, BATTERY_LEVEL, CASHDRAWER) FROM " +
                        q("TB_PRINTER") + " WHERE RECORD_KEY = 11"),
              "offline|0|40|closed");
    // One row in spite of two calls: the repeated add is not logged. The number in the text is the
    // battery level.
    EXPECT_EQ(logRows(), std::vector<std::string>({"1|1|NULL|Status offline (40)|11|11"}));
    PrinterRecord copy;
    ASSERT_TRUE(devices.findByKey(11, copy));
    devices.removeDevice(11);
    EXPECT_FALSE(devices.findByKey(11, copy)) << "the second add kept one entry";
}

TEST_F(VekDeviceManagerTest, RegisteringADiscoveredPrinterWritesItsRowAndALogRow) {
    VekDeviceManager devices(manager);
    devices.registerDiscovered(discovered("SN-NEW", 0x31), DruString("0123456789abcdef0123456789abcdef"),
                               DruString("Lab 2"));
    // The key is made during registration and cannot be known beforehand, so it is read back and
    // built into the expected texts.
    const uint64_t key = devices.keyOfSerial(DruString("SN-NEW"));
    ASSERT_NE(key, 0u);
    const std::string k = std::to_string(key);
    // The model name is also taken as the printer's name. The last three numbers are the bytes
    // from discovered() in decimal: 0x40 is 64, 0x41 is 65 and 0x31 is 49.
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', NAME, LOCATION, MODEL, SERIAL_NUMBER, AUTH_KEY, IPV4_INTERNAL_ADDRESS, "
                        "MAC_ADDRESS, FIRMWARE, HOX_FIRMWARE, EMULATION, DEVICE_TYPE, CONNECTION_TYPE) FROM " +
                        q("TB_PRINTER") + " WHERE RECORD_KEY = " + k),
              "QV-80'\"\\|Lab 2|QV-80'\"\\|SN-NEW|0123456789abcdef0123456789abcdef|192.168.0.7|"
              "0a:1b:2c:3d:4e:5f|1.2.3|9.9|64|65|49");
    // This is the only row, so registering logs no offline status as addDevice() does for a loaded
    // printer. The new key stands both as the related ID and as the printer ID.
    EXPECT_EQ(logRows(), std::vector<std::string>({"1|0|NULL|Printer registered|" + k + "|" + k}));

    PrinterRecord copy;
    ASSERT_TRUE(devices.findByKey(key, copy));
    EXPECT_EQ(copy.sessionHandle, -1);
    EXPECT_EQ(copy.MAC_ADDRESS, DruString("0a:1b:2c:3d:4e:5f"));
    EXPECT_EQ(copy.LOCATION, DruString("Lab 2"));

    // The same printer again: only a changed connection type is taken over, in memory.
    devices.registerDiscovered(discovered("SN-NEW", 0x32), DruString("0123456789abcdef0123456789abcdef"),
                               DruString("elsewhere"));
    EXPECT_EQ(devices.keyOfSerial(DruString("SN-NEW")), key);
    EXPECT_EQ(devices.connectionTypeOfKey(key), 0x32);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_PRINTER")), "1");
    // Memory now has 0x32, which is 50, while the row keeps the 49 from the first registration.
    EXPECT_EQ(db.scalar("SELECT CONNECTION_TYPE FROM " + q("TB_PRINTER")), "49");
    EXPECT_EQ(logRows().size(), 1u);

    // Same serial, another authentication key: listed as another printer behind the first.
    devices.registerDiscovered(discovered("SN-NEW", 0x31), DruString("ffffffffffffffffffffffffffffffff"), DruString());
    EXPECT_EQ(devices.keyOfSerial(DruString("SN-NEW")), key) << "the first one still wins";
    // An unknown authentication key gives an empty text, so any other answer shows that the second
    // printer is listed.
    EXPECT_NE(devices.serialOfAuthKey(DruString("ffffffffffffffffffffffffffffffff")), DruString());
}

TEST_F(VekDeviceManagerTest, AFailedRowWriteLeavesThePrinterUnregistered) {
    // With the table renamed, the insert fails. The printer must then be missing from both the
    // list and the log, because an entry left in memory would make the next attempt take it for a
    // known printer and never write its row.
    ASSERT_TRUE(db.exec("ALTER TABLE " + q("TB_PRINTER") + " RENAME TO " + q("TB_PRINTER_AWAY")));
    VekDeviceManager devices(manager);
    devices.registerDiscovered(discovered("SN-X", 0x31), DruString("k"), DruString());
    EXPECT_FALSE(devices.isRegistered(DruString("SN-X")));
    EXPECT_TRUE(logRows().empty());

    ASSERT_TRUE(db.exec("ALTER TABLE " + q("TB_PRINTER_AWAY") + " RENAME TO " + q("TB_PRINTER")));
    devices.registerDiscovered(discovered("SN-X", 0x31), DruString("k"), DruString());
    EXPECT_TRUE(devices.isRegistered(DruString("SN-X"))) << "the next attempt registers it";
    // Only the attempt that succeeded is logged.
    EXPECT_EQ(logRows().size(), 1u);
}

TEST_F(VekDeviceManagerTest, DetachingASessionFreesThePrinterAndLogsIt) {
    VekDeviceManager devices(manager);
    devices.addDevice(printer(11, "SN1", "K1"));
    ASSERT_TRUE(devices.attachSession(4, DruString("SN1")));
    // addDevice() may have logged something already, so the test counts from here instead of from
    // zero.
    const size_t before = logRows().size();

    devices.detachSession(99); // nobody holds it
    EXPECT_EQ(logRows().size(), before);

    devices.detachSession(4);
    EXPECT_EQ(devices.handleOfKey(11), -1);
    const std::vector<std::string> rows = logRows();
    ASSERT_EQ(rows.size(), before + 1);
    // Type 1 and sub ID 0 as for a registration, but with text 2 of the string table; both IDs are
    // the key of the printer that held the session.
    EXPECT_EQ(rows.back(), "1|0|NULL|Printer session ended|11|11");
}

TEST_F(VekDeviceManagerTest, LoadAddsEveryRowAndMarksItOffline) {
    insertRow(11, "SN1", "normal");
    insertRow(12, "SN2", "printing");
    VekDeviceManager devices(manager);
    // Both rows carry the same authentication key and still become two entries, as their record
    // keys and serial numbers differ.
    ASSERT_TRUE(devices.load());
    EXPECT_EQ(devices.keyOfSerial(DruString("SN1")), 11u);
    EXPECT_EQ(devices.keyOfSerial(DruString("SN2")), 12u);
    EXPECT_EQ(devices.handleOfKey(12), -1);
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(PRINTER_STATUS ORDER BY RECORD_KEY) FROM " + q("TB_PRINTER")),
              "offline,offline");
    // Loading goes the same way as adding a single printer: one offline row in the log for each.
    EXPECT_EQ(logRows().size(), 2u);
}

TEST_F(VekDeviceManagerTest, APrinterWhoseDeleteHasBegunIsNeverListedAgain) {
    insertRow(11, "SN1", "normal");
    insertRow(12, "SN2", "normal");
    VekDeviceManager devices(manager);
    // The mark is kept by the database manager, not by the device list, and the row of printer 12
    // is still in the table. So load() has to leave it out although it reads the row, and
    // addDevice() has to refuse it as well.
    manager.retirePrinter(12);
    ASSERT_TRUE(devices.load());
    EXPECT_TRUE(devices.isRegistered(DruString("SN1")));
    EXPECT_FALSE(devices.isRegistered(DruString("SN2")));
    devices.addDevice(printer(12, "SN2", "K2"));
    EXPECT_FALSE(devices.isRegistered(DruString("SN2")));
}

} // namespace
} // namespace Uvra
