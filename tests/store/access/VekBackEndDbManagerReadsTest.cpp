/*
 * Checks how VekBackEndDbManager stores what printers report and how it reads records back.
 * Reports go in as JSON through the save methods, or rows are written with plain SQL to reach
 * states the save methods would not produce, such as NULL cells or moved credentials; the select
 * methods then fill records that are compared field by field. Many tests preset the output record
 * or container first, because the select methods differ in whether they reset, merge into or leave
 * what the caller passes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BatteryRecord.h"
#include "FlashMemoryRecord.h"
#include "IpLocationEntry.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatusCounts.h"
#include "ProfileRecord.h"
#include "ResourceRecord.h"
#include "ScheduleRecord.h"
#include "SmtpSettings.h"
#include "TagSelection.h"
#include "UserTagNotifyEntry.h"
#include "VekDbManagerFixture.h"
#include "../security/VekUnboundSecret.h"

using namespace Uvra;

namespace {

// Adds two short helpers to the fixture that supplies the database and the manager.
class VekBackEndDbManagerReadsTest : public test::VekDbManagerFixture {
protected:
    std::string count(const std::string& table) { return db.scalar("SELECT COUNT(*) FROM " + q(table)); }
    // Returns void because ASSERT needs it; on failure it prints the server's message and the
    // statement.
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << db.lastError() << "\n" << sql; }
};

// Text that breaks naive quoting, and characters outside ASCII (the schema's utf8 holds the BMP).
const std::u16string HOSTILE = u"o'neil\\\"; DROP TABLE TB_LOG; -- \u00e9\u4e2d";

TEST_F(VekBackEndDbManagerReadsTest, SettingsReportsStoreOneRowPerPrinterAndReadBack) {
    // Not JSON: the record's defaults (all zeros) are stored.
    EXPECT_TRUE(manager.savePrinterStatistic(5, std::string("not json")));
    // CONCAT_WS skips NULL arguments, so a column left NULL would shorten the text: eight zeros
    // prove that all eight columns hold a 0.
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', MEMORY_USED, MOTOR_FEEDING_USED, TPH_ENERGIZING, AUTO_CUTTER_USED, "
                        "MEMORY_USAGE, MEMORY_TOTAL, TPH_PERCENTAGE, CUTTER_PERCENTAGE) FROM " +
                        q("TB_PRINTER_STATISTIC") + " WHERE RECORD_KEY = 5"),
              "0,0,0,0,0,0,0,0");
    EXPECT_TRUE(manager.savePrinterStatistic(5, std::string(R"({"tph_percentage":"42"})")));
    EXPECT_EQ(count("TB_PRINTER_STATISTIC"), "1") << "a second report updates the one row";
    EXPECT_EQ(db.scalar("SELECT TPH_PERCENTAGE FROM " + q("TB_PRINTER_STATISTIC")), "42");

    // Nothing to do: empty body or no printer.
    EXPECT_TRUE(manager.savePrinterBase(0, std::string(R"({"darkness":"3"})")));
    // The printer is valid here and the body is empty, while the call above has a body and no
    // printer. Both report success and write nothing.
    EXPECT_TRUE(manager.savePrinterBase(7, std::string()));
    EXPECT_EQ(count("TB_PRINTER_BASE"), "0");

    ASSERT_TRUE(manager.savePrinterBase(7, std::string(R"({"darkness":"3","speed":"4"})")));
    ASSERT_TRUE(manager.savePrinterSerial(7, std::string(R"({"ser_baudrate":"9600"})")));
    // Says nothing about switching off, so the OFF flag read back below must be false while "y"
    // reads as true.
    ASSERT_TRUE(manager.savePrinterPower(7, std::string(R"({"power_save":"y","power_save_time":"5"})")));
    PrinterBaseRecord base;
    ASSERT_TRUE(manager.selectPrinterBase(7, base));
    EXPECT_EQ(base.DARKNESS, 3u);
    EXPECT_EQ(base.SPEED, 4u);
    PrinterPowerRecord power;
    ASSERT_TRUE(manager.selectPrinterPower(7, power));
    EXPECT_TRUE(power.SAVE);
    EXPECT_EQ(power.SAVE_TIME, 5u);
    EXPECT_FALSE(power.OFF);
    PrinterSerialRecord serial;
    ASSERT_TRUE(manager.selectPrinterSerial(7, serial));
    EXPECT_EQ(serial.BAUDRATE, 9600u);
    // The report held just the baud rate; a field it leaves out is stored with the record's
    // default, here "1".
    EXPECT_EQ(serial.STOP_BIT, DruString(u"1"));
}

TEST_F(VekBackEndDbManagerReadsTest, CredentialsAreProtectedAtRestAndComeBackInClear) {
    // Member and column names differ: user_password is stored in SYSTEM_PASSWORD and wlan_ssid in
    // SSID.
    std::string network = R"({"network_type":"wlan","wlan_ssid":"cafe","wlan_key":"s3cr3t-key",)"
                          R"("eap_password":"eap-pw","user_password":"adm1n"})";
    ASSERT_TRUE(manager.savePrinterNetwork(9, network));
    ASSERT_TRUE(manager.savePrinterSnmp(9, std::string(R"({"snmp_read_key":"public-ro","snmp_readwrite_key":"private-rw"})")));
    ASSERT_TRUE(manager.savePrinterBluetooth(9, std::string(R"({"bt_pincode":"1234"})")));

    for (const char* column : {"WLAN_KEY", "EAP_PASSWORD", "SYSTEM_PASSWORD"}) {
        // No WHERE clause is needed, since printer 9 has the one row in the table.
        std::string stored = db.scalar(std::string("SELECT ") + column + " FROM " + q("TB_PRINTER_NETWORK"));
        // A backwards search from position 0 yields 0 only if the text starts with the prefix, and
        // npos otherwise.
        EXPECT_EQ(stored.rfind(VekSecretProtector::PREFIX, 0), 0u) << column << " stored as " << stored;
    }
    EXPECT_EQ(db.scalar("SELECT PIN_CODE FROM " + q("TB_PRINTER_BLUETOOTH")).find("1234"), std::string::npos);

    PrinterNetworkRecord read;
    ASSERT_TRUE(manager.selectPrinterNetwork(9, read));
    EXPECT_EQ(read.WLAN_KEY, DruString(u"s3cr3t-key"));
    EXPECT_EQ(read.EAP_PASSWORD, DruString(u"eap-pw"));
    EXPECT_EQ(read.SYSTEM_PASSWORD, DruString(u"adm1n"));
    // The SSID is not a credential; it makes sure that plain columns still read correctly next to
    // protected ones.
    EXPECT_EQ(read.SSID, DruString(u"cafe"));
    PrinterBluetoothRecord bluetooth;
    ASSERT_TRUE(manager.selectPrinterBluetooth(9, bluetooth));
    EXPECT_EQ(bluetooth.PIN_CODE, DruString(u"1234"));
    PrinterSnmpRecord snmp;
    ASSERT_TRUE(manager.selectPrinterSnmp(9, snmp));
    EXPECT_EQ(snmp.READKEY, DruString(u"public-ro"));
    EXPECT_EQ(snmp.RWKEY, DruString(u"private-rw"));
    EXPECT_EQ(db.scalar("SELECT RWKEY FROM " + q("TB_PRINTER_SNMP")).rfind(VekSecretProtector::PREFIX, 0), 0u);

    // A clear value written by an earlier installation reads back as it stands.
    exec("UPDATE " + q("TB_PRINTER_NETWORK") + " SET WLAN_KEY = 'legacy'");
    // The value has no protection prefix, so the read hands it over unchanged instead of failing
    // or returning an empty text.
    ASSERT_TRUE(manager.selectPrinterNetwork(9, read));
    EXPECT_EQ(read.WLAN_KEY, DruString(u"legacy"));
}

// Someone who can write a row of the database copies a protected value to another column, row
// or table: the service reveals nothing there, and the value still reads where it was made.
TEST_F(VekBackEndDbManagerReadsTest, ACredentialMovedToAnotherColumnRowOrTableDoesNotRead) {
    ASSERT_TRUE(manager.savePrinterNetwork(9, std::string(R"({"user_password":"adm1n"})")));
    // Printer 10 gets a password of its own, so the first case below replaces a readable value
    // with one made for row 9.
    ASSERT_TRUE(manager.savePrinterNetwork(10, std::string(R"({"user_password":"other"})")));
    ASSERT_TRUE(manager.savePrinterBluetooth(9, std::string(R"({"bt_pincode":"1234"})")));
    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.PASSWORD = DruString(u"smtp-pw");
    ASSERT_TRUE(manager.saveSmtpSettings(smtp));
    // The server copies the stored text itself, so the moved value is identical to the original
    // and differs just in where it stands.
    const std::string source = "(SELECT SYSTEM_PASSWORD FROM " + q("TB_PRINTER_NETWORK") + " AS n WHERE n.RECORD_KEY = 9)";
    // EXPECT is used because the lambda returns a record; a failed ASSERT would have to return
    // nothing.
    auto network = [&](uint64_t key) {
        PrinterNetworkRecord read;
        EXPECT_TRUE(manager.selectPrinterNetwork(key, read));
        return read;
    };
    // The read is a function so that it runs after the update of its case, not when the table of
    // cases is built.
    struct Case {
        const char* what;
        std::string update;
        std::function<DruString()> read;
    } cases[] = {
        {"another row", "UPDATE " + q("TB_PRINTER_NETWORK") + " SET SYSTEM_PASSWORD = " + source + " WHERE RECORD_KEY = 10",
         [&] { return network(10).SYSTEM_PASSWORD; }},
        {"another column", "UPDATE " + q("TB_PRINTER_NETWORK") + " SET WLAN_KEY = " + source + " WHERE RECORD_KEY = 9",
         [&] { return network(9).WLAN_KEY; }},
        {"another table", "UPDATE " + q("TB_PRINTER_BLUETOOTH") + " SET PIN_CODE = " + source,
         [&] {
             PrinterBluetoothRecord read;
             EXPECT_TRUE(manager.selectPrinterBluetooth(9, read));
             return read.PIN_CODE;
         }},
        {"the SMTP password", "UPDATE " + q("TB_SMTP") + " SET PASSWORD = " + source,
         [&] {
             SmtpSettings read;
             EXPECT_TRUE(manager.selectSmtpSettings(read));
             return read.PASSWORD;
         }},
    };
    // The cases run on the same rows, one after another. None of them writes SYSTEM_PASSWORD of
    // row 9, so each copies the same source value.
    for (const Case& c : cases) {
        exec(c.update);
        // The select itself still succeeds; a credential that does not belong to its place comes
        // back empty and the rest of the record stays usable.
        EXPECT_EQ(c.read(), DruString()) << c.what;
    }
    EXPECT_EQ(network(9).SYSTEM_PASSWORD, DruString(u"adm1n")) << "it still reads where it was made";
}

// Values stored in the earlier, unbound form read wherever they are, and the next write of their
// record stores them bound to their place.
TEST_F(VekBackEndDbManagerReadsTest, OldFormCredentialsStillReadAndAreBoundOnTheirNextWrite) {
    // The unbound values have to be made with the service's own key file, or it could not read
    // them.
    const std::string keyFile = dir + "/bin/credential.key";
    // The rows must exist first, because the old values are put in with UPDATE.
    ASSERT_TRUE(manager.savePrinterNetwork(9, std::string(R"({"wlan_ssid":"cafe"})")));
    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.HOST = DruString(u"mail.example.org");
    ASSERT_TRUE(manager.saveSmtpSettings(smtp));
    exec("UPDATE " + q("TB_PRINTER_NETWORK") + " SET WLAN_KEY = '" + test::unboundSecret(keyFile, "old-wifi") + "'");
    exec("UPDATE " + q("TB_SMTP") + " SET PASSWORD = '" + test::unboundSecret(keyFile, "old-smtp") + "'");

    PrinterNetworkRecord network;
    ASSERT_TRUE(manager.selectPrinterNetwork(9, network));
    EXPECT_EQ(network.WLAN_KEY, DruString(u"old-wifi"));
    SmtpSettings read;
    ASSERT_TRUE(manager.selectSmtpSettings(read));
    EXPECT_EQ(read.PASSWORD, DruString(u"old-smtp"));

    // The console saves the SMTP settings it read; a printer reports its network again.
    read.HOST = DruString(u"relay.example.org");
    // The record holds the password in clear after the read above, so saving it protects it again,
    // this time for its place in TB_SMTP. Changing the host alone is enough to renew it.
    ASSERT_TRUE(manager.saveSmtpSettings(read));
    ASSERT_TRUE(manager.savePrinterNetwork(9, std::string(R"({"wlan_ssid":"cafe","wlan_key":"old-wifi"})")));
    EXPECT_EQ(db.scalar("SELECT WLAN_KEY FROM " + q("TB_PRINTER_NETWORK")).rfind(VekSecretProtector::PREFIX, 0), 0u);
    EXPECT_EQ(db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP")).rfind(VekSecretProtector::PREFIX, 0), 0u);
    // The renewed values must still give the same secrets, so both are read once more after the
    // rewrite.
    ASSERT_TRUE(manager.selectPrinterNetwork(9, network));
    EXPECT_EQ(network.WLAN_KEY, DruString(u"old-wifi"));
    ASSERT_TRUE(manager.selectSmtpSettings(read));
    EXPECT_EQ(read.PASSWORD, DruString(u"old-smtp"));
}

// A printer that reports a stored protected value (in either form) as its own credential has
// that text stored as its credential: it never reads as the secret the value hides.
TEST_F(VekBackEndDbManagerReadsTest, AReportedProtectedTextIsStoredAsTextNotAsItsSecret) {
    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.PASSWORD = DruString(u"smtp-secret");
    ASSERT_TRUE(manager.saveSmtpSettings(smtp));
    // The first text is what the service has just stored for the SMTP password, the second is the
    // same secret in the earlier form.
    const std::string lookalikes[] = {db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP")),
                                      test::unboundSecret(dir + "/bin/credential.key", "smtp-secret")};
    for (const std::string& lookalike : lookalikes) {
        // A precondition: if the text were not recognised as protected, it would be stored like
        // any other and the checks below would prove nothing.
        ASSERT_TRUE(VekSecretProtector::isProtected(DruString(lookalike))) << lookalike;
        ASSERT_TRUE(manager.savePrinterNetwork(9, "{\"user_password\":\"" + lookalike + "\"}"));
        // Stored as it came, the text would later be taken for a protected value. It is protected
        // once more, as if it were an ordinary password.
        EXPECT_NE(db.scalar("SELECT SYSTEM_PASSWORD FROM " + q("TB_PRINTER_NETWORK")), lookalike) << "not stored as it came";
        PrinterNetworkRecord network;
        ASSERT_TRUE(manager.selectPrinterNetwork(9, network));
        // Reading removes one layer, so the printer gets back the text it reported and not
        // "smtp-secret".
        EXPECT_EQ(network.SYSTEM_PASSWORD, DruString(lookalike));
    }
}

TEST_F(VekBackEndDbManagerReadsTest, AStatementThatFailsStoresNothing) {
    // TB_PRINTER_SERIAL.STOP_BIT holds five characters; the strict server refuses more.
    EXPECT_FALSE(manager.savePrinterSerial(3, std::string(R"({"ser_stopbits":"far too long"})")));
    // The value has twelve characters; no shortened form of it is kept and no row with the other
    // fields is left behind.
    EXPECT_EQ(count("TB_PRINTER_SERIAL"), "0");
}

TEST_F(VekBackEndDbManagerReadsTest, MissingCellsReadWithTheirSubstitutes) {
    // Written with SQL to get NULL into number and flag columns.
    exec("INSERT INTO " + q("TB_PRINTER_NETWORK") + " (RECORD_KEY, DHCP, PORT_NUMBER, INACTIVITY_TIME) VALUES (1, 0, NULL, NULL)");
    exec("INSERT INTO " + q("TB_PRINTER_BLUETOOTH") + " (RECORD_KEY, SUPPORT, ENABLED) VALUES (1, NULL, 0)");
    exec("INSERT INTO " + q("TB_PRINTER_SERIAL") + " (RECORD_KEY) VALUES (1)");
    exec("INSERT INTO " + q("TB_BATTERY") + " (BAT_SERIAL_NUMBER, PRINTER_KEY, LEVEL, RECORD_KEY) VALUES ('B1', 1, NULL, 4)");
    PrinterNetworkRecord network;
    ASSERT_TRUE(manager.selectPrinterNetwork(1, network));
    EXPECT_FALSE(network.DHCP);
    // A missing number reads as -1 in the width of its field: 65535 in 16 bits here, 0xFFFFFFFF in
    // 32 bits below.
    EXPECT_EQ(network.PORT_NUMBER, 65535);
    EXPECT_EQ(network.INACTIVITY_TIME, 0xFFFFFFFFu);
    PrinterBluetoothRecord bluetooth;
    // Set to the opposite of the expected value, so the check shows that the read wrote the flag.
    bluetooth.SUPPORT = false;
    ASSERT_TRUE(manager.selectPrinterBluetooth(1, bluetooth));
    EXPECT_TRUE(bluetooth.SUPPORT) << "a NULL flag reads as true";
    EXPECT_FALSE(bluetooth.ENABLED);
    PrinterSerialRecord serial;
    ASSERT_TRUE(manager.selectPrinterSerial(1, serial));
    // The INSERT names just the key, so the baud rate has no value and reads as -1 in an unsigned
    // field.
    EXPECT_EQ(static_cast<int32_t>(serial.BAUDRATE), -1);
    BatteryRecord battery;
    // A battery level differs from the other numbers: NULL reads as 0, not -1. The preset 77 shows
    // that the field is really overwritten.
    battery.LEVEL = 77;
    // Looks up by the battery's RECORD_KEY, 4, and not by the key of the printer that holds it, 1.
    ASSERT_TRUE(manager.selectBattery(4, battery));
    EXPECT_EQ(battery.LEVEL, 0u);
    EXPECT_EQ(battery.BAT_SERIAL_NUMBER, DruString(u"B1"));
    EXPECT_EQ(battery.RECORD_KEY, 4u);

    // Missing rows: most reads succeed and leave the record; batteries and schedules do not.
    ProfileRecord profile;
    profile.NAME = DruString(u"kept");
    // Success does not mean the profile exists. A caller that must know has to preset the record
    // and look at it afterwards.
    EXPECT_TRUE(manager.selectProfile(99, profile));
    EXPECT_EQ(profile.NAME, DruString(u"kept"));
    EXPECT_FALSE(manager.selectBattery(99, battery));
    ScheduleRecord schedule;
    EXPECT_FALSE(manager.selectSchedule(99, schedule));
}

TEST_F(VekBackEndDbManagerReadsTest, HostileSerialNumbersAreValuesNotSql) {
    BatteryRecord stored;
    stored.BAT_SERIAL_NUMBER = DruString(u"x' OR '1'='1");
    stored.PRINTER_KEY = 2;
    stored.RECORD_KEY = 3;
    stored.BATTERY_NAME = DruString(HOSTILE);
    std::vector<Query> save(1);
    // The battery is written with the statement from the maker, so quoting is tested on the way in
    // as well as in the reads below.
    ASSERT_TRUE(maker().makeSaveBattery(save[0], stored));
    ASSERT_TRUE(manager.executeTransaction(0, save));
    // A second battery, so that a serial number acting as SQL would find a row in the first read
    // and could find the wrong one in the second.
    exec("INSERT INTO " + q("TB_BATTERY") + " (BAT_SERIAL_NUMBER, PRINTER_KEY, RECORD_KEY) VALUES ('other', 2, 8)");

    BatteryRecord read;
    // As SQL, the OR part would be true for both rows. As a value it equals no serial number, so
    // the read reports failure.
    EXPECT_FALSE(manager.selectBatteryBySerial(DruString(u"nope' OR '1'='1"), read));
    ASSERT_TRUE(manager.selectBatteryBySerial(DruString(u"x' OR '1'='1"), read));
    // Key 3 and not 8 shows that the exact serial number was matched. The name then checks that
    // quotes, a backslash and non-ASCII characters survive.
    EXPECT_EQ(read.RECORD_KEY, 3u);
    EXPECT_EQ(read.BATTERY_NAME, DruString(HOSTILE));
}

TEST_F(VekBackEndDbManagerReadsTest, RecordsReadByColumnPosition) {
    // Neighbouring columns get different values, so a record filled with its columns shifted by
    // one would fail a check below. DEVICE_TYPE is NULL to test its substitute.
    exec("INSERT INTO " + q("TB_PROFILE") +
         " (PROFILE_KEY, NAME, MODEL, PROFILE_DESC, EMULATION, DEVICE_TYPE, COMMAND, CONNECTION_TYPE, BATTERY_TYPE, "
         "SETTING_ENABLE) VALUES (21, 'P', 'QV-4', 'desc', 48, NULL, 'cmd', 49, 'li', 'n')");
    exec("INSERT INTO " + q("TB_RESOURCE") +
         " (ID, TYPE, UPLOAD_NAME, ORIGINAL_NAME, FRIENDLY_NAME, PATH, SIZE, PCX_SIZE, DESCRIPTION, CHK_DITHER, PREVIEW_NAME, "
         "NV_SIZE) VALUES (5, 4, 'u.bmp', 'o.bmp', 'f', '/r', 100, NULL, 'd', 1, 'u.bmp.ndi', 30), "
         "(6, 6, 't', 't', 't', '/r', 10, 0, NULL, 0, '', 0)");
    // Resource 5 also belongs to profile 22, which must not add to the result for 21.
    exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (21, 5), (21, 6), (22, 5)");
    exec("INSERT INTO " + q("TB_SCHEDULE") +
         " (SCHEDULE_KEY, NAME, SCHEDULE_REPEAT, SCHEDULE_TIME, DESCRIPTION) VALUES (31, 'S', 'once', '2025-06-07 08:09:10', 'd')");
    exec("INSERT INTO " + q("TB_SCHEDULE_PROFILE") + " VALUES (31, 21)");
    // The link of schedule 32 is the control for the count of two below.
    exec("INSERT INTO " + q("TB_SCHEDULE_RESOURCE") + " VALUES (31, 5), (31, 6), (32, 7)");
    exec("INSERT INTO " + q("TB_PRINTER_FLASHMEMORY") + " VALUES (41, 3, 1, 'nv:0A')");

    ProfileRecord profile;
    ASSERT_TRUE(manager.selectProfile(21, profile));
    EXPECT_EQ(profile.MODEL, DruString(u"QV-4"));
    EXPECT_EQ(profile.PROFILE_DESC, DruString(u"desc"));
    EXPECT_EQ(profile.EMULATION, 48);
    // The signed field shows the substitute for NULL directly as -1; PCX_SIZE further down is
    // unsigned and shows it as 0xFFFFFFFF.
    EXPECT_EQ(profile.DEVICE_TYPE, -1);
    EXPECT_EQ(profile.COMMAND, DruString(u"cmd"));
    EXPECT_EQ(profile.CONNECTION_TYPE, 49);
    EXPECT_EQ(profile.SETTING_ENABLE, DruString(u"n"));

    ResourceRecord resource;
    ASSERT_TRUE(manager.selectResource(5, resource));
    EXPECT_EQ(resource.TYPE, 4);
    EXPECT_EQ(resource.PATH, DruString(u"/r"));
    EXPECT_EQ(resource.PCX_SIZE, 0xFFFFFFFFu);
    EXPECT_EQ(resource.CHK_DITHER, 1u);
    EXPECT_EQ(resource.PREVIEW_NAME, DruString(u"u.bmp.ndi"));
    EXPECT_EQ(resource.NV_SIZE, 30u);
    std::vector<ResourceRecord> ofProfile;
    ASSERT_TRUE(manager.selectResourcesOfProfile(21, ofProfile));
    // The number of resources is checked and not their order.
    ASSERT_EQ(ofProfile.size(), 2u);

    ScheduleRecord schedule;
    ASSERT_TRUE(manager.selectSchedule(31, schedule));
    EXPECT_EQ(schedule.SCHEDULE_TIME.toString(), DruString(u"2025-06-07 08:09:10"));
    // The start time was not inserted, and a missing date reads as an invalid one instead of a
    // made-up time.
    EXPECT_FALSE(schedule.SCHEDULE_START.isValid());
    // The output is a single key, unlike the resource ids below, which come as a list.
    uint64_t profileKey = 0;
    ASSERT_TRUE(manager.selectProfileKeysOfSchedule(31, profileKey));
    EXPECT_EQ(profileKey, 21u);
    std::vector<uint32_t> resources;
    ASSERT_TRUE(manager.selectResourceIdsOfSchedule(31, resources));
    EXPECT_EQ(resources.size(), 2u);

    FlashMemoryRecord flash;
    ASSERT_TRUE(manager.selectFlashMemory(41, flash));
    EXPECT_EQ(flash.ITEM_TYPE, 3u);
    EXPECT_EQ(flash.ITEM_NUMBER, 1);
    EXPECT_EQ(flash.ITEM_NAME, DruString(u"nv:0A"));
}

TEST_F(VekBackEndDbManagerReadsTest, TagSelectionsAndScheduleTags) {
    // Printer 9 has tags 3 and 5, printer 10 has 3, printer 11 has 5 and printer 12 has 7, which
    // none of the requests name.
    exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (3, 9), (5, 9), (3, 10), (5, 11), (7, 12)");
    std::vector<uint64_t> keys;
    ASSERT_TRUE(manager.selectPrinterKeysOfTags({3, 5}, keys));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 9u), 2) << "a printer once per matching tag";
    // Four keys: printer 9 twice, and 10 and 11 once each. A caller that needs distinct printers
    // has to remove the repeats.
    EXPECT_EQ(keys.size(), 4u);

    struct Case {
        const char16_t* mode;
        std::vector<uint32_t> tags;
        std::vector<uint64_t> printers;
    };
    // Printer 9 has both tags, yet "and" finds it for {3, 5} and not for {5, 3}, so the order of
    // the ids counts. The mode is matched exactly: "AND" in capitals gives the same result as
    // "or".
    for (const Case& c : std::vector<Case>{{u"and", {3, 5}, {9}},
                                           {u"and", {5, 3}, {}},
                                           {u"or", {3, 5}, {10, 11, 9}},  // text order: "10" < "11" < "9"
                                           {u"AND", {3, 5}, {10, 11, 9}}}) {
        std::vector<uint64_t> printers;
        ASSERT_TRUE(manager.selectPrintersOfTags(TagSelection{DruString(c.mode), c.tags}, printers));
        EXPECT_EQ(printers, c.printers) << DruString(c.mode).toUtf8();
    }

    exec("INSERT INTO " + q("TB_TAG_SCHEDULE") + " VALUES (4, 50), (2, 50), (3, 50), (5, 51)");
    // The output is not cleared: the 7 stays, the 2 that is also in the table appears once, and
    // the result is sorted, giving 2, 3, 4, 7.
    std::vector<uint32_t> tags{7, 2};
    ASSERT_TRUE(manager.selectTagIdsOfSchedule(50, tags));
    EXPECT_EQ(tags, (std::vector<uint32_t>{2, 3, 4, 7}));
    std::map<DruString, DruString> printersOfSchedule;
    ASSERT_TRUE(manager.selectTagPrintersOfSchedule(50, printersOfSchedule));
    // Printer and tag keys are kept as text. Schedule 50 has tags 2, 3 and 4, of which printers
    // carry just 3, so 9 and 10 map to it. Printer 11 has tag 5, which belongs to schedule 51, and
    // is left out.
    EXPECT_EQ(printersOfSchedule, (std::map<DruString, DruString>{{u"10", u"3"}, {u"9", u"3"}}));
}

TEST_F(VekBackEndDbManagerReadsTest, SystemSettingsAndCounts) {
    PrinterStatusCounts counts;
    // The table is still empty here; the preset 9 must become 0, so the counts are reset even when
    // there is nothing to count.
    counts.total = 9;
    ASSERT_TRUE(manager.countPrintersByStatus(counts));
    EXPECT_EQ(counts.total, 0);
    EXPECT_EQ(counts.online, 0);
    // Six printers: one with status 0, two with 1, one each with 2 and 3, and one with NULL. The
    // last is counted nowhere, so the total below is 5 and not 6.
    exec("INSERT INTO " + q("TB_PRINTER") + " (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY, NETWORK_STATUS) VALUES "
         "(1, 'a', 'a', 0), (2, 'b', 'b', 1), (3, 'c', 'c', 1), (4, 'd', 'd', 2), (5, 'e', 'e', 3), (6, 'f', 'f', NULL)");
    ASSERT_TRUE(manager.countPrintersByStatus(counts));
    EXPECT_EQ(counts.offline, 1);
    EXPECT_EQ(counts.online, 2);
    EXPECT_EQ(counts.error, 1);
    EXPECT_EQ(counts.warning, 1);
    EXPECT_EQ(counts.total, 5);

    exec("INSERT INTO " + q("TB_MAILSTATUS") + " VALUES (1, 'Paper Empty', 'Y'), (2, 'paper empty', 'N'), (3, 'normal', 'Y')");
    std::map<DruString, DruString> mail;
    ASSERT_TRUE(manager.selectMailStatus(mail));
    // Status names are put in lower case, so rows 1 and 2 fall on the same key and the N of row 2
    // is kept.
    EXPECT_EQ(mail, (std::map<DruString, DruString>{{u"normal", u"Y"}, {u"paper empty", u"N"}}));

    exec("INSERT INTO " + q("TB_USER_TAG_NOTIFY") + " VALUES (3, 'ann'), (4, 'bob')");
    // The old entry must be gone after the read: this method replaces the list, whereas
    // selectTagIdsOfSchedule adds to its own.
    std::vector<UserTagNotifyEntry> notify{{99, DruString(u"old")}};
    ASSERT_TRUE(manager.selectUserTagNotify(notify));
    ASSERT_EQ(notify.size(), 2u);
    EXPECT_EQ(notify[0].tagKey, 3u);
    EXPECT_EQ(notify[1].userId, DruString(u"bob"));

    exec("INSERT INTO " + q("TB_IPLOCATION") + " VALUES ('10.0.0.1', 'Hall'), ('10.0.0.2', 'Dock')");
    std::vector<IpLocationEntry> locations;
    ASSERT_TRUE(manager.selectIpLocations(locations));
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[1].LOCATION, DruString(u"Dock"));

    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.HOST = DruString(u"mail.example.org");
    smtp.PORT = 587;
    // A password with quotes, a backslash and non-ASCII characters has to pass through protection,
    // the statement and the read unchanged.
    smtp.PASSWORD = DruString(HOSTILE);
    std::vector<Query> save(1);
    ASSERT_TRUE(maker().makeSaveSmtpSettings(save[0], smtp));
    ASSERT_TRUE(manager.executeTransaction(0, save));
    // Checked in the stored column, since the read below would also return the password if it had
    // been stored in clear.
    EXPECT_EQ(db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP")).rfind(VekSecretProtector::PREFIX, 0), 0u);
    SmtpSettings read;
    ASSERT_TRUE(manager.selectSmtpSettings(read));
    EXPECT_EQ(read.HOST, DruString(u"mail.example.org"));
    EXPECT_EQ(read.PORT, 587);
    EXPECT_EQ(read.PASSWORD, DruString(HOSTILE));
}

}  // namespace
