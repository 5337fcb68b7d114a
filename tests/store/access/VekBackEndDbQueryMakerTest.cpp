/*
 * Checks the SQL that the query maker builds from records, mostly by running it. A test fills a
 * record, has the maker write a statement into a Query, runs a list of such queries as one
 * transaction and reads the rows back through the manager or with plain SQL. Saving the same key
 * twice shows which columns an update may change and which keep their first value. A maker call
 * that returns false has refused the record, while true with an empty query means there is nothing
 * to run. The last two tests need no database and use the factory and the maker directly.
 */
#include <gtest/gtest.h>

#include "BatteryRecord.h"
#include "DipSwitchRecord.h"
#include "HoxSerialRecord.h"
#include "LogRecord.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatisticRecord.h"
#include "ProfileRecord.h"
#include "ResourceRecord.h"
#include "ScheduleRecord.h"
#include "SmtpSettings.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "VekBackEndDbQueryMakerFactory.h"
#include "VekDbManagerFixture.h"

using namespace Uvra;

namespace {

// A printer with just enough filled in to be saved. Key and serial number vary per call and the
// rest is fixed. NAME is set to show that an insert does not use it: the stored name comes from
// MODEL.
PrinterRecord printer(uint64_t key, const char* serial) {
    PrinterRecord p;
    p.RECORD_KEY = key;
    p.SERIAL_NUMBER = DruString(serial);
    p.AUTH_KEY = DruString(u"0123456789ABCDEF0123456789ABCDEF");
    p.MODEL = DruString(u"QV-400");
    p.NAME = DruString(u"ignored on insert");
    return p;
}

class VekBackEndDbQueryMakerTest : public test::VekDbManagerFixture {
protected:
    // Runs the list as one transaction, so a failing statement also undoes those before it. Empty
    // queries in the list are passed over.
    bool run(const std::vector<Query>& queries) { return manager.executeTransaction(0, queries); }

    std::vector<PrinterRecord> loadPrinters() {
        std::vector<PrinterRecord> out;
        // The records are copied so that they can be used after the load has finished. EXPECT is
        // used because ASSERT returns without a value, which does not compile in a function that
        // returns a vector.
        EXPECT_TRUE(manager.loadPrinters([&](const PrinterRecord& p) { out.push_back(p); }));
        return out;
    }
    // The count comes back as text, so compare it with "1" and not with 1.
    std::string count(const std::string& table) { return db.scalar("SELECT COUNT(*) FROM " + q(table)); }
};

TEST_F(VekBackEndDbQueryMakerTest, HostileTextsRoundTripExactly) {
    // Quotes, backslashes, comment marks, statement ends, placeholders and format signs, then
    // Latin, Korean and Cyrillic letters. Each would come back changed if it were pasted into the
    // SQL, used as a format or converted through a narrower character set.
    const DruString values[] = {
        DruString(u"O'Brien's \"desk\""),
        DruString(u"back\\slash\\' and \\\\"),
        DruString(u"'; DROP TABLE TB_PRINTER; -- ? ?"),
        DruString(u"100% %s %@ `tick` /* c */ #"),
        DruString(u"Büro 3층 каб."),
    };
    // Keys start at 1, so the text at index 0 belongs to key 1. The check after loading uses this
    // to find the expected text whatever order the rows come in.
    uint64_t key = 1;
    for (const DruString& value : values) {
        PrinterRecord p = printer(key, "SN");
        p.SERIAL_NUMBER.appendFormat(u"%I64u", key);
        p.LOCATION = value;
        p.MODEL = value;
        std::vector<Query> queries(1);
        ASSERT_TRUE(maker().makeSavePrinter(queries[0], p));
        ASSERT_TRUE(run(queries)) << value;
        ++key;
    }
    std::vector<PrinterRecord> loaded = loadPrinters();
    ASSERT_EQ(loaded.size(), std::size(values));
    for (const PrinterRecord& p : loaded) {
        const DruString& expected = values[p.RECORD_KEY - 1];
        EXPECT_EQ(p.LOCATION, expected);
        EXPECT_EQ(p.NAME, expected) << "a new printer is named by its model";
    }
    EXPECT_EQ(count("TB_TABLE_VERSION"), "42");
}

TEST_F(VekBackEndDbQueryMakerTest, UnstorableTextsFailWithoutWritingAnything) {
    // A NUL or a broken surrogate cannot reach the database unchanged: the builder refuses.
    for (const DruString& bad : {DruString(std::u16string(u"a\0b", 3)), DruString(std::u16string(1, char16_t(0xDC00)))}) {
        PrinterRecord p = printer(1, "SN1");
        p.LOCATION = bad;
        // Starts out filled, so the checks below prove that a refusal clears both the statement
        // and its values. Otherwise a caller could run what an earlier use had left behind.
        Query query(DruString(u"left over"));
        EXPECT_FALSE(maker().makeSavePrinter(query, p));
        EXPECT_TRUE(query.isEmpty());
        EXPECT_TRUE(query.values().empty());
    }
    // A character outside the connection's utf8 is refused by the server: the list rolls back.
    PrinterRecord first = printer(1, "SN1");
    PrinterRecord emoji = printer(2, "SN2");
    // This character lies above U+FFFF and takes four bytes in UTF-8, while the server's utf8
    // holds at most three. It is a valid surrogate pair, so the maker accepts it and the failure
    // comes only when the statement runs.
    emoji.LOCATION = DruString(u"shelf \U0001F5A8");
    std::vector<Query> queries(2);
    ASSERT_TRUE(maker().makeSavePrinter(queries[0], first));
    ASSERT_TRUE(maker().makeSavePrinter(queries[1], emoji));
    // The first printer is valid and comes first in the list, so an empty table afterwards means
    // that its insert was rolled back.
    EXPECT_FALSE(run(queries));
    EXPECT_EQ(count("TB_PRINTER"), "0");
}

TEST_F(VekBackEndDbQueryMakerTest, SavingAPrinterAgainKeepsItsIdentity) {
    std::vector<Query> queries(1);
    PrinterRecord p = printer(77, "SN-77");
    p.PRINTER_STATUS = DruString(u"normal");
    p.NETWORK_STATUS = 1;
    p.EMULATION = 0x30;
    p.DEVICE_TYPE = 0x32;
    p.CASHDRAWER = DruString(u"closed");
    p.MAC_ADDRESS = DruString(u"00:11:22:33:44:55");
    ASSERT_TRUE(maker().makeSavePrinter(queries[0], p));
    ASSERT_TRUE(run(queries));

    // The copy keeps RECORD_KEY 77, so the second save meets the existing row and becomes an
    // update. Every field set below differs from the first save, which makes it visible whether
    // the stored value followed.
    PrinterRecord changed = p;
    changed.MODEL = DruString(u"QV-900");
    changed.SERIAL_NUMBER = DruString(u"SN-other");
    changed.AUTH_KEY = DruString(u"other");
    changed.MAC_ADDRESS = DruString(u"other");
    changed.PRINTER_STATUS = DruString(u"pause");
    changed.NETWORK_STATUS = 2;
    changed.EMULATION = 0x40;
    changed.DEVICE_TYPE = 0x51;
    changed.CASHDRAWER = DruString(u"open");
    changed.LOCATION = DruString(u"Hall 2");
    changed.FIRMWARE = DruString(u"2.0");
    changed.BATTERY_LEVEL = 55;
    changed.CONNECTION_TYPE = 0x31;
    changed.LCD_OPTION = 1;
    ASSERT_TRUE(maker().makeSavePrinter(queries[0], changed));
    ASSERT_TRUE(run(queries));

    std::vector<PrinterRecord> loaded = loadPrinters();
    ASSERT_EQ(loaded.size(), 1u);
    const PrinterRecord& r = loaded[0];
    // From here to CASHDRAWER the values of the first save must remain: the update does not touch
    // name, model, serial number, keys, addresses or the status fields. LOCATION and those after
    // it must follow the second save.
    EXPECT_EQ(r.NAME, DruString(u"QV-400"));
    EXPECT_EQ(r.MODEL, DruString(u"QV-400"));
    EXPECT_EQ(r.SERIAL_NUMBER, DruString(u"SN-77"));
    EXPECT_EQ(r.AUTH_KEY, p.AUTH_KEY);
    EXPECT_EQ(r.MAC_ADDRESS, p.MAC_ADDRESS);
    EXPECT_EQ(r.PRINTER_STATUS, DruString(u"normal"));
    EXPECT_EQ(r.NETWORK_STATUS, 1u);
    EXPECT_EQ(r.EMULATION, 0x30);
    EXPECT_EQ(r.DEVICE_TYPE, 0x32);
    EXPECT_EQ(r.CASHDRAWER, DruString(u"closed"));
    EXPECT_EQ(r.LOCATION, DruString(u"Hall 2"));
    EXPECT_EQ(r.FIRMWARE, DruString(u"2.0"));
    EXPECT_EQ(r.BATTERY_LEVEL, 55u);
    EXPECT_EQ(r.CONNECTION_TYPE, 0x31);
    EXPECT_EQ(r.LCD_OPTION, 1u);
}

TEST_F(VekBackEndDbQueryMakerTest, EveryBuilderWritesItsTableAndUpdatesOnSave) {
    // Most records stay at their defaults apart from their keys, so the first round also proves
    // that a record with nothing reported yet can be stored.
    PrinterBaseRecord base;
    PrinterNetworkRecord network;
    PrinterStatisticRecord statistic;
    PrinterBluetoothRecord bluetooth;
    PrinterSerialRecord serial;
    PrinterPowerRecord power;
    DipSwitchRecord dip;
    PrinterSnmpRecord snmp;
    BatteryRecord battery;
    battery.BAT_SERIAL_NUMBER = DruString(u"BAT-1");
    battery.RECORD_KEY = 5;
    ResourceRecord resource;
    ProfileRecord profile;
    profile.PROFILE_KEY = 9;
    profile.NAME = DruString(u"P");
    UserRecord user;
    user.USER_KEY = 3;
    user.LOGIN_ID = DruString(u"ann");
    user.EMAIL_ADDRESS = DruString(u"ann@example.org");
    user.USER_ROLE = 1;
    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.REGDATE = DruTime(2024, 3, 7, 9, 5, 0);
    HoxSerialRecord hox;
    hox.DEVICE_ID = DruString(u"01");
    UserInviteRecord invite;
    invite.LOGIN_ID = DruString(u"carl");
    invite.EMAIL_ADDRESS = DruString(u"carl@example.org");
    LogRecord log;
    PrinterRecord p = printer(1, "SN1");

    // The records are captured by reference, so calling this again after changing them builds the
    // new values. The chain stops at the first builder that refuses, and the queries after it stay
    // empty.
    auto all = [&](std::vector<Query>& q) {
        // Replaces the list with 18 empty queries, one for each builder below, so nothing from the
        // first round can be run again in the second. A new builder needs a new index and a larger
        // count here.
        q.assign(18, Query());
        VekBackEndDbQueryMaker& m = maker();
        return m.makeSavePrinter(q[0], p) && m.makeSavePrinterBase(q[1], 1, base) &&
               m.makeSavePrinterNetwork(q[2], 1, network) && m.makeSavePrinterStatistic(q[3], 1, statistic) &&
               m.makeSavePrinterBluetooth(q[4], 1, bluetooth) && m.makeSavePrinterSerial(q[5], 1, serial) &&
               m.makeSavePrinterPower(q[6], 1, power) && m.makeSavePrinterDipSwitch(q[7], 1, dip) &&
               m.makeSavePrinterSnmp(q[8], 1, snmp) && m.makeSaveBattery(q[9], battery) &&
               m.makeInsertBatteryHistory(q[10], battery) && m.makeInsertResource(q[11], resource) &&
               m.makeSaveProfile(q[12], profile) && m.makeSaveUser(q[13], user) &&
               m.makeSaveSmtpSettings(q[14], smtp) && m.makeInsertLog(q[15], log) &&
               m.makeInsertHoxSerialPort(q[16], 1, hox) && m.makeSaveUserInvite(q[17], invite);
    };
    std::vector<Query> queries;
    ASSERT_TRUE(all(queries));
    ASSERT_TRUE(run(queries));

    // One changed column for each table read by the long SELECT below. If an update left its
    // column out, the old value would show there.
    base.DARKNESS = 12;
    network.SSID = DruString(u"lab");
    statistic.MEMORY_TOTAL = 4096;
    bluetooth.NAME = DruString(u"bt");
    serial.BAUDRATE = 115200;
    power.OFF_TIME = 30;
    dip.SW_2_8 = DruString(u"on");
    snmp.TRAP_IP = DruString(u"10.0.0.9");
    battery.LEVEL = 80;
    user.FULL_NAME = DruString(u"Ann O'Neil");
    smtp.HOST = DruString(u"mail.example.org");
    hox.DEVICE_ID = DruString(u"02");
    invite.TOKEN = DruString(u"t0k3n");
    ASSERT_TRUE(all(queries));
    ASSERT_TRUE(run(queries));

    // These tables are saved by key, so two rounds still leave one row. The four in the next loop
    // only ever insert and hold two.
    for (const char* table : {"TB_PRINTER", "TB_PRINTER_BASE", "TB_PRINTER_NETWORK", "TB_PRINTER_STATISTIC",
                              "TB_PRINTER_BLUETOOTH", "TB_PRINTER_SERIAL", "TB_PRINTER_POWER",
                              "TB_PRINTER_DIPSWITCH", "TB_PRINTER_SNMP", "TB_BATTERY", "TB_PROFILE", "TB_USER",
                              "TB_SMTP", "TB_USER_INVITE"})
        EXPECT_EQ(count(table), "1") << table;
    for (const char* table : {"TB_BATTERY_HISTORY", "TB_RESOURCE", "TB_LOG", "TB_HOX_SERIALPORT"})
        EXPECT_EQ(count(table), "2") << table;
    // The tables are joined without a condition, which gives a single row only because each of
    // them holds exactly one, as counted above. CONCAT_WS leaves out NULL, so a column that was
    // not written would shorten the text and fail the comparison.
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', b.DARKNESS, n.SSID, s.MEMORY_TOTAL, t.NAME, r.BAUDRATE, w.OFF_TIME, d.`2_8`, "
                        "m.TRAP_IP, y.LEVEL, u.FULL_NAME, x.HOST, x.REGDATE, i.TOKEN) FROM " + q("TB_USER_INVITE") + " i, " +
                        q("TB_PRINTER_BASE") + " b, " + q("TB_PRINTER_NETWORK") + " n, " + q("TB_PRINTER_STATISTIC") +
                        " s, " + q("TB_PRINTER_BLUETOOTH") + " t, " + q("TB_PRINTER_SERIAL") + " r, " +
                        q("TB_PRINTER_POWER") + " w, " + q("TB_PRINTER_DIPSWITCH") + " d, " + q("TB_PRINTER_SNMP") +
                        " m, " + q("TB_BATTERY") + " y, " + q("TB_USER") + " u, " + q("TB_SMTP") + " x"),
              "12|lab|4096|bt|115200|30|on|10.0.0.9|80|Ann O'Neil|mail.example.org|2024-03-07 09:05:00|t0k3n");
}

TEST_F(VekBackEndDbQueryMakerTest, ProfileAndBatteryUpsertsKeepWhatTheyMustKeep) {
    ProfileRecord profile;
    profile.PROFILE_KEY = 9;
    profile.NAME = DruString(u"first");
    profile.MODEL = DruString(u"QV-400");
    profile.COMMAND = DruString(u"cmd");
    BatteryRecord battery;
    battery.BAT_SERIAL_NUMBER = DruString(u"BAT-1");
    battery.RECORD_KEY = 5;
    battery.BATTERY_NAME = DruString(u"named by hand");
    std::vector<Query> queries(2);
    ASSERT_TRUE(maker().makeSaveProfile(queries[0], profile));
    ASSERT_TRUE(maker().makeSaveBattery(queries[1], battery));
    ASSERT_TRUE(run(queries));

    // All four profile texts change, but only name and description may follow. Model and command
    // stay as first saved.
    profile.NAME = DruString(u"second");
    profile.PROFILE_DESC = DruString(u"desc");
    profile.MODEL = DruString(u"QV-900");
    profile.COMMAND = DruString(u"changed");
    // A battery keeps the name it already has, while its level follows: "report" is dropped and 40
    // is stored.
    battery.BATTERY_NAME = DruString(u"report");
    battery.LEVEL = 40;
    ASSERT_TRUE(maker().makeSaveProfile(queries[0], profile));
    ASSERT_TRUE(maker().makeSaveBattery(queries[1], battery));
    ASSERT_TRUE(run(queries));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', NAME, PROFILE_DESC, MODEL, COMMAND) FROM " + q("TB_PROFILE")),
              "second|desc|QV-400|cmd");
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', BATTERY_NAME, LEVEL) FROM " + q("TB_BATTERY")), "named by hand|40");
}

TEST_F(VekBackEndDbQueryMakerTest, ScheduleColumnsFollowTheRepeatWord) {
    struct Case {
        uint64_t key;
        const char16_t* repeat;
        const char* expected;  // FREQUENCY|SCHEDULE_TIME|SCHEDULE_START|SCHEDULE_END, "-" for NULL
    } cases[] = {
        {1, u"poweron", "-|-|-|-"},
        {2, u"once", "-|2024-03-07 09:05:00|-|-"},
        {3, u"repeat", "daily|-|2024-01-01 00:00:00|2024-12-31 23:59:00"},
    };
    std::vector<Query> queries;
    // Each record carries a frequency and all three times, so a NULL in the table can come only
    // from the repeat word and not from missing input.
    for (const Case& c : cases) {
        ScheduleRecord s;
        s.SCHEDULE_KEY = c.key;
        s.NAME = DruString(u"run");
        s.SCHEDULE_REPEAT = DruString(c.repeat);
        s.FREQUENCY = DruString(u"daily");
        s.SCHEDULE_TIME = DruTime(2024, 3, 7, 9, 5, 0);
        s.SCHEDULE_START = DruTime(2024, 1, 1, 0, 0, 0);
        s.SCHEDULE_END = DruTime(2024, 12, 31, 23, 59, 0);
        queries.emplace_back();
        ASSERT_TRUE(maker().makeSaveSchedule(queries.back(), s));
    }
    // A word that matches only when case is ignored gives no statement; the rest still commits.
    ScheduleRecord unknown;
    unknown.SCHEDULE_KEY = 4;
    unknown.SCHEDULE_REPEAT = DruString(u"Once");
    queries.emplace_back(DruString(u"left over"));
    // The call returns true although it builds nothing, and it clears the old text. Returning
    // false would make a caller give up the whole list.
    ASSERT_TRUE(maker().makeSaveSchedule(queries.back(), unknown));
    EXPECT_TRUE(queries.back().isEmpty());
    ASSERT_TRUE(run(queries));

    // IFNULL is needed because CONCAT_WS skips NULL values. Without it the "poweron" row would
    // read as an empty text and not show which columns are NULL.
    for (const Case& c : cases)
        EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', IFNULL(FREQUENCY, '-'), IFNULL(SCHEDULE_TIME, '-'), "
                            "IFNULL(SCHEDULE_START, '-'), IFNULL(SCHEDULE_END, '-')) FROM " +
                            q("TB_SCHEDULE") + " WHERE SCHEDULE_KEY = " + std::to_string(c.key)),
                  c.expected);
    EXPECT_EQ(count("TB_SCHEDULE"), "3");
}

TEST_F(VekBackEndDbQueryMakerTest, TagPrinterSelectionListsTheIdsInOneInClause) {
    // Tag 3 has two printers and tag 11 is in none of the lists below, so a missing filter or a
    // lost duplicate would show in the result.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (9, 1), (3, 2), (7, 3), (11, 4), (3, 5)"));
    // The ids 9,3,7 are out of order on purpose and must come back as 3,3,7,9. An empty list must
    // still give a statement that runs and finds no rows, although SQL has no empty IN ().
    struct Case {
        std::vector<uint32_t> ids;
        std::string tags;
    } cases[] = {{{9, 3, 7}, "3,3,7,9"}, {{7}, "7"}, {{}, ""}};
    for (const Case& c : cases) {
        Query query;
        ASSERT_TRUE(maker().makeSelectTagPrinters(query, c.ids));
        DBResultSet rows;
        ASSERT_TRUE(manager.executeDirectTypeResultQuery(0, query, &rows)) << query.sql();
        std::string tags;
        for (DBRecord* row = rows.first(); row; row = rows.next())
            tags += (tags.empty() ? "" : ",") + std::to_string(row->int64Value(0));
        EXPECT_EQ(tags, c.tags);
    }
    Query query;
    maker().makeSelectTagPrinters(query, {3, 7, 9});
    EXPECT_EQ(query.sql(), DruString(u"SELECT * FROM TB_TAG_PRINTER WHERE TAG_ID IN (3,7,9) ORDER BY TAG_ID;"));
}

TEST_F(VekBackEndDbQueryMakerTest, CredentialColumnsAreStoredProtected) {
    PrinterNetworkRecord network;
    network.WLAN_KEY = DruString(u"wpa 'pass' \\ phrase");
    network.EAP_PASSWORD = DruString(u"eap-secret");
    network.SYSTEM_PASSWORD = DruString(u"device-admin");
    // An empty credential is stored as an empty text. It is neither protected nor NULL, which the
    // IFNULL check further down tells apart.
    network.WEP_64_KEY = DruString();
    PrinterSnmpRecord snmp;
    snmp.READKEY = DruString(u"public-ish");
    snmp.V3_PRIVACY_PWD = DruString(u"privacy");
    PrinterBluetoothRecord bluetooth;
    bluetooth.PIN_CODE = DruString(u"1234");
    SmtpSettings smtp;
    smtp.ID = 1;
    // Long enough to show that the column takes the protected form in full, since a value cut
    // short would not reveal to the same 300 characters.
    smtp.PASSWORD = DruString(std::u16string(300, u'p'));
    std::vector<Query> queries(4);
    ASSERT_TRUE(maker().makeSavePrinterNetwork(queries[0], 1, network));
    ASSERT_TRUE(maker().makeSavePrinterSnmp(queries[1], 1, snmp));
    ASSERT_TRUE(maker().makeSavePrinterBluetooth(queries[2], 1, bluetooth));
    ASSERT_TRUE(maker().makeSaveSmtpSettings(queries[3], smtp));
    ASSERT_TRUE(run(queries));

    std::shared_ptr<const VekSecretProtector> protector = manager.credentialProtector();
    auto stored = [&](const std::string& column, const std::string& table) {
        return DruString(db.scalar("SELECT " + column + " FROM " + q(table)));
    };
    struct Case {
        const char* column;
        const char* table;
        DruString clear;
    } cases[] = {{"WLAN_KEY", "TB_PRINTER_NETWORK", network.WLAN_KEY},
                 {"EAP_PASSWORD", "TB_PRINTER_NETWORK", network.EAP_PASSWORD},
                 {"SYSTEM_PASSWORD", "TB_PRINTER_NETWORK", network.SYSTEM_PASSWORD},
                 {"READKEY", "TB_PRINTER_SNMP", snmp.READKEY},
                 {"V3_PRIVACY_PWD", "TB_PRINTER_SNMP", snmp.V3_PRIVACY_PWD},
                 {"PIN_CODE", "TB_PRINTER_BLUETOOTH", bluetooth.PIN_CODE},
                 {"PASSWORD", "TB_SMTP", smtp.PASSWORD}};
    for (const Case& c : cases) {
        DruString value = stored(c.column, c.table), clear;
        EXPECT_TRUE(VekSecretProtector::isProtected(value)) << c.column << ": " << value;
        // Revealing takes the table, column and key the value was stored under. The key is 1 in
        // all cases, as the printer key or as the id of the mail settings.
        ASSERT_TRUE(protector->reveal(value, {c.table, c.column, 1}, clear)) << c.column;
        EXPECT_EQ(clear, c.clear) << c.column;
    }
    EXPECT_EQ(stored("IFNULL(WEP_64_KEY, '-')", "TB_PRINTER_NETWORK"), DruString(u""));
    EXPECT_EQ(stored("SSID", "TB_PRINTER_NETWORK"), DruString(u"")) << "other columns stay clear";

    // A record's credentials are clear text: one that looks protected is protected as it is and
    // reads back as that text, not as the secret it hides.
    const DruString lookalike = stored("WLAN_KEY", "TB_PRINTER_NETWORK");
    network.EAP_PASSWORD = lookalike;
    ASSERT_TRUE(maker().makeSavePrinterNetwork(queries[0], 1, network));
    // Only the network statement is run again. The other three queries still hold their statements
    // from the first run.
    ASSERT_TRUE(run({queries[0]}));
    DruString clear;
    // The place named here is EAP_PASSWORD, where the text now lives, and not the WLAN_KEY column
    // it was copied from. One reveal must take off one layer only and give back the protected
    // text.
    ASSERT_TRUE(protector->reveal(stored("EAP_PASSWORD", "TB_PRINTER_NETWORK"), {"TB_PRINTER_NETWORK", "EAP_PASSWORD", 1}, clear));
    EXPECT_EQ(clear, lookalike);
}

TEST(VekBackEndDbQueryMakerFactoryTest, MakesOneMakerForEveryCall) {
    VekBackEndDbQueryMakerFactory factory(std::make_shared<VekSecretProtector>());
    // The first call creates the maker and fixes its database name. The second gets the same
    // pointer although both arguments differ, so the name stays "a" and "b" has no effect.
    QueryMaker* first = factory.createQueryMaker(3, DruString(u"a"));
    QueryMaker* second = factory.createQueryMaker(0, DruString(u"b"));
    EXPECT_EQ(first, second);
    ASSERT_NE(dynamic_cast<VekBackEndDbQueryMaker*>(first), nullptr);
    EXPECT_EQ(first->databaseName(), DruString(u"a"));
}

TEST(VekBackEndDbQueryMakerNoKeyTest, CredentialsWithoutAKeyAreRefusedNotStoredInClear) {
    // A default-constructed protector has no key. The maker can still be created with it and works
    // as long as a record has no credential to protect.
    VekBackEndDbQueryMaker maker(3, DruString(u"db"), std::make_shared<VekSecretProtector>());
    PrinterBluetoothRecord bluetooth;
    Query query;
    EXPECT_TRUE(maker.makeSavePrinterBluetooth(query, 1, bluetooth)) << "no PIN: nothing to protect";
    bluetooth.PIN_CODE = DruString(u"0000");
    // The query still holds the statement of the successful call above, so finding it empty
    // afterwards shows that the refusal cleared it and the PIN cannot reach the table in clear.
    EXPECT_FALSE(maker.makeSavePrinterBluetooth(query, 1, bluetooth));
    EXPECT_TRUE(query.isEmpty());
}

}  // namespace
