/*
 * Saves records with nothing but their identifying fields filled in, reads them back through the
 * database manager and compares them with freshly constructed ones. The expected values come from
 * the constructors, so what the database returns for an unset field has to agree with what a new
 * record holds. The field lists turn each value into text, which lets one helper compare records
 * of any type. The tests at the end need no database; they check constructor defaults, fixed
 * tables and two process-wide settings, the default system password and the clock, which they
 * reset after use.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BatteryRecord.h"
#include "DipSwitchRecord.h"
#include "DruTime.h"
#include "HoxSerialRecord.h"
#include "LogRecord.h"
#include "NotifyMailItem.h"
#include "PeripheralTypeEntry.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterRecord.h"
#include "ProfileRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatusCounts.h"
#include "ProfileSettings.h"
#include "ScheduleRecord.h"
#include "SmtpSettings.h"
#include "UserRecord.h"
#include "VekDeviceManager.h"
#include "VekUserManager.h"
#include "../VekDbAccessFixture.h"

using namespace Uvra;

namespace {

// What a record's defaults mean to the code that writes and reads it: a record stored with
// nothing filled in reads back as the defaults, which the readers take for "not known yet".
class FleetRecordsDatabaseTest : public test::VekDbAccessFixture {
protected:
    // The key of the one printer these tests store; its settings groups and battery refer to it.
    static constexpr uint64_t kPrinter = 77;

    // The printer's row with only what identifies it.
    void storeBarePrinter() {
        // An assertion that fails in here ends only this helper, not the test that called it.
        PrinterRecord bare;
        bare.RECORD_KEY = kPrinter;
        bare.SERIAL_NUMBER = u"SN-77";
        bare.AUTH_KEY = u"K";
        ASSERT_TRUE(manager.savePrinter(bare));
    }
    // An empty JSON object with its length, standing for a report that names no setting.
    static JsonBody nothingReported() { return JsonBody("{}", 2); }
};

// A field's name paired with a function that gives its value as text. Because each value becomes a
// string, numbers, texts and times fit in one list, and a failed check can print both sides.
template <class Record>
using Fields = std::vector<std::pair<const char*, std::function<std::string(const Record&)>>>;

// Each field of `read` equals that of a record nobody filled in.
template <class Record>
void expectDefaults(const Record& read, const Fields<Record>& fields, const char* what) {
    // Expected values are taken from a new record rather than written out, so the lists name
    // fields only.
    const Record fresh;
    for (const auto& [name, field] : fields) EXPECT_EQ(field(read), field(fresh)) << what << "." << name;
}

std::string text(const DruString& value) { return value.toUtf8(); }
// Compares times by their packed number, which also works for a time that was never set.
std::string packedTime(const DruTime& value) { return std::to_string(value.packed()); }

// Builds one entry of a Fields list: VEK_FIELD(NAME, text) becomes the name "NAME" and a lambda
// returning text(r.NAME). The lambda's parameter is auto, so the same macro serves every record
// type.
#define VEK_FIELD(name, form) {#name, [](const auto& r) { return form(r.name); }}
// The same for numbers and flags; a false flag compares as 0.
#define VEK_NUMBER(name) {#name, [](const auto& r) { return std::to_string(r.name); }}

TEST_F(FleetRecordsDatabaseTest, APrinterWithNothingReportedLoadsUnknownNotConnectedAndOffline) {
    storeBarePrinter();
    std::vector<PrinterRecord> loaded;
    ASSERT_TRUE(manager.loadPrinters([&](const PrinterRecord& r) { loaded.push_back(r); }));
    // Asserted, not expected, because loaded[0] is read next and must exist.
    ASSERT_EQ(loaded.size(), 1u);
    expectDefaults<PrinterRecord>(loaded[0],
                                  {VEK_NUMBER(sessionHandle), VEK_NUMBER(EMULATION), VEK_NUMBER(DEVICE_TYPE),
                                   VEK_NUMBER(CONNECTION_TYPE), VEK_FIELD(BATTERY_TYPE, text),
                                   VEK_FIELD(MANUFACTURE_DATE, packedTime), VEK_FIELD(NAME, text), VEK_FIELD(LOCATION, text),
                                   VEK_FIELD(MODEL, text), VEK_FIELD(IPV4_INTERNAL_ADDRESS, text),
                                   VEK_FIELD(MAC_ADDRESS, text), VEK_FIELD(PRINTER_STATUS, text),
                                   VEK_FIELD(BATTERY_SN, text), VEK_FIELD(HOX_FIRMWARE, text),
                                   VEK_FIELD(CASHDRAWER, text), VEK_NUMBER(BATTERY_LEVEL), VEK_NUMBER(NETWORK_STATUS),
                                   VEK_NUMBER(LCD_OPTION)},
                                  "TB_PRINTER");
    // The comparison above shows only that this equals the default; this shows that the default
    // itself is an unset time.
    EXPECT_FALSE(loaded[0].MANUFACTURE_DATE.isValid());

    // To the printer list it is a printer without a session, counted offline.
    VekDeviceManager devices(manager);
    ASSERT_TRUE(devices.load());
    // -1 is the handle of a printer without a session, so 0 must not be read as none.
    EXPECT_EQ(devices.handleOfKey(kPrinter), -1);
    PrinterStatusCounts counts;
    ASSERT_TRUE(manager.countPrintersByStatus(counts));
    EXPECT_EQ(counts.offline, 1);
    // One sum covers the other three states: the single printer is counted once, as offline.
    EXPECT_EQ(counts.online + counts.error + counts.warning, 0);

    // The list hands out copies: changing one leaves the list as it was.
    PrinterRecord copy;
    ASSERT_TRUE(devices.findByKey(kPrinter, copy));
    EXPECT_EQ(copy.SERIAL_NUMBER, u"SN-77");
    copy.SERIAL_NUMBER = u"changed";
    // The handle is changed along with a text field, so the second lookup shows that neither
    // reaches the list's own record.
    copy.sessionHandle = 1234;
    PrinterRecord again;
    ASSERT_TRUE(devices.findByKey(kPrinter, again));
    EXPECT_EQ(again.SERIAL_NUMBER, u"SN-77");
    EXPECT_EQ(again.sessionHandle, -1);
}

// A settings report that names none of its group's settings stores the printer's defaults.
TEST_F(FleetRecordsDatabaseTest, ASettingsReportThatNamesNothingReadsBackAsThePrinterDefaults) {
    storeBarePrinter();
    // Every settings group below goes the same way: save an empty report, select the group for the
    // same printer, compare with a new record. The selects are asserted, since a group without a
    // row could otherwise pass by leaving the record at its defaults.
    ASSERT_TRUE(manager.savePrinterBase(kPrinter, nothingReported()));
    PrinterBaseRecord base;
    ASSERT_TRUE(manager.selectPrinterBase(kPrinter, base));
    expectDefaults<PrinterBaseRecord>(base,
                                      {VEK_FIELD(BUZZER_AFTER_CUT, text), VEK_NUMBER(BUZZER_COUNT),
                                       VEK_FIELD(PAPER_SAVING_CORRECTION_CUT, text), VEK_NUMBER(SUPPORT_INTERFACE)},
                                      "base");

    ASSERT_TRUE(manager.savePrinterNetwork(kPrinter, nothingReported()));
    PrinterNetworkRecord network;
    ASSERT_TRUE(manager.selectPrinterNetwork(kPrinter, network));
    expectDefaults<PrinterNetworkRecord>(network,
                                         {VEK_FIELD(NETWORK_TYPE, text), VEK_NUMBER(DHCP), VEK_NUMBER(PORT_NUMBER),
                                          VEK_FIELD(SYSTEM_ID, text), VEK_FIELD(DNS, text)},
                                         "network");

    ASSERT_TRUE(manager.savePrinterBluetooth(kPrinter, nothingReported()));
    PrinterBluetoothRecord bluetooth;
    ASSERT_TRUE(manager.selectPrinterBluetooth(kPrinter, bluetooth));
    expectDefaults<PrinterBluetoothRecord>(bluetooth, {VEK_NUMBER(ENCRYPTION), VEK_NUMBER(SUPPORT)}, "bluetooth");

    ASSERT_TRUE(manager.savePrinterSerial(kPrinter, nothingReported()));
    PrinterSerialRecord serial;
    ASSERT_TRUE(manager.selectPrinterSerial(kPrinter, serial));
    expectDefaults<PrinterSerialRecord>(serial, {VEK_NUMBER(DATA_LENGTH), VEK_FIELD(STOP_BIT, text)}, "serial");

    ASSERT_TRUE(manager.savePrinterSnmp(kPrinter, nothingReported()));
    PrinterSnmpRecord snmp;
    ASSERT_TRUE(manager.selectPrinterSnmp(kPrinter, snmp));
    expectDefaults<PrinterSnmpRecord>(snmp,
                                      {VEK_FIELD(ENABLE, text), VEK_FIELD(TRAP_ENABLE, text), VEK_FIELD(V3_SUPPORT, text),
                                       VEK_FIELD(V3_ENABLE, text), VEK_FIELD(TRAP_SUPPORT, text)},
                                      "snmp");

    // This group is given as a list of ports, here one default port, in place of a JSON report.
    ASSERT_TRUE(manager.replaceHoxSerialPort(kPrinter, {HoxSerialRecord()}));
    const HoxSerialRecord hox;
    // Read with plain SQL instead of a select method. Each row comes back as one text with its
    // columns joined by a vertical bar, and comparing whole vectors also proves that exactly one
    // row was stored.
    EXPECT_EQ(rows("SELECT BAUDRATE, DATA_LENGTH, STOP_BIT, PARITY, FLOW_CONTROL FROM " + q("TB_HOX_SERIALPORT")),
              std::vector<std::string>{std::to_string(hox.BAUDRATE) + "|" + std::to_string(hox.DATA_LENGTH) + "|" +
                                       text(hox.STOP_BIT) + "|" + text(hox.PARITY) + "|" + text(hox.FLOW_CONTROL)});

    BatteryRecord battery;
    // A battery has its own key, 5, and is selected by it; PRINTER_KEY only links it to the
    // printer.
    battery.RECORD_KEY = 5;
    battery.PRINTER_KEY = kPrinter;
    battery.BAT_SERIAL_NUMBER = u"B-5";
    ASSERT_TRUE(manager.saveBatteryStatus(battery));
    BatteryRecord storedBattery;
    ASSERT_TRUE(manager.selectBattery(5, storedBattery));
    expectDefaults<BatteryRecord>(storedBattery,
                                  {VEK_FIELD(TEMPERATURE, text), VEK_FIELD(VOLTAGE, text), VEK_FIELD(CURRENT, text)},
                                  "battery");
}

// A user stored with nothing but what identifies it has no role, is inactive (its login is
// refused) and has never logged in; a schedule without times has none when read back; the mail
// server's settings get the table's stamps in place of the times nobody set.
TEST_F(FleetRecordsDatabaseTest, UsersSchedulesAndMailSettingsWithNothingSetReadBackUnset) {
    VekUserManager users;
    UserRecord user;
    // Role, active flag and last login are left alone; they are the fields compared after loading.
    user.USER_KEY = 9;
    user.LOGIN_ID = u"nobody";
    user.USER_PWD = u"pw";
    user.EMAIL_ADDRESS = u"nobody@example.org";
    ASSERT_TRUE(manager.saveUser(user, 0, users));
    std::vector<UserRecord> loaded;
    // This overload hands each stored user to a callback, so the raw record can be checked; the
    // one used further down fills the user list.
    ASSERT_TRUE(manager.loadUsers([&](const UserRecord& r) { loaded.push_back(r); }));
    ASSERT_EQ(loaded.size(), 1u);
    expectDefaults<UserRecord>(loaded[0], {VEK_NUMBER(USER_ROLE), VEK_NUMBER(ACTIVE), VEK_FIELD(LAST_LOGIN, packedTime)},
                               "user");
    ASSERT_TRUE(manager.loadUsers(users));
    // Login and password are the ones saved above, which leaves the inactive flag as the reason
    // for refusal.
    EXPECT_FALSE(users.isValidToken(DruString(u"bm9ib2R5OnB3"))) << "an inactive user is refused";  // nobody:pw

    ScheduleRecord schedule;
    schedule.SCHEDULE_KEY = 31;
    // The repeat rule is set, but none of the three times is, so these have to come back as unset.
    schedule.SCHEDULE_REPEAT = u"poweron";
    ASSERT_TRUE(manager.insertSchedule(schedule, 0));
    ScheduleRecord read;
    ASSERT_TRUE(manager.selectSchedule(31, read));
    expectDefaults<ScheduleRecord>(read,
                                   {VEK_FIELD(SCHEDULE_TIME, packedTime), VEK_FIELD(SCHEDULE_START, packedTime),
                                    VEK_FIELD(SCHEDULE_END, packedTime)},
                                   "schedule");
    EXPECT_TRUE(read.tagIds.empty());

    SmtpSettings smtp;
    smtp.HOST = u"mail.example.org";
    ASSERT_TRUE(manager.saveSmtpSettings(smtp));
    SmtpSettings storedSmtp;
    ASSERT_TRUE(manager.selectSmtpSettings(storedSmtp));
    expectDefaults<SmtpSettings>(storedSmtp, {VEK_FIELD(REGDATE, packedTime), VEK_FIELD(MODDATE, packedTime)}, "smtp");

    // A log row that names no user is stored without one, and stamped with the time it is written.
    LogRecord log;
    log.LOG_CONTENT = u"nothing else set";
    // The maker only fills in the statement; nothing is written until commitStatements runs it.
    Query insert;
    ASSERT_TRUE(maker().makeInsertLog(insert, log));
    ASSERT_TRUE(manager.commitStatements({insert}));
    // count returns text, hence the comparison with "1". The condition checks the missing user and
    // the time stamp in the stored row itself.
    EXPECT_EQ(count("TB_LOG", "LOG_USER IS NULL AND LOG_TIME IS NOT NULL AND LOG_CONTENT = 'nothing else set'"), "1");
    // The stamp goes into the row only; the caller's record keeps its unset time.
    EXPECT_FALSE(log.LOG_TIME.isValid());
}

// A profile the console names and nothing else has the printer defaults of a profile.
TEST_F(FleetRecordsDatabaseTest, AProfileWithOnlyItsNameReadsBackAsTheProfileDefaults) {
    // The console sends the profile key as a string, "88", and it is selected below as the number
    // 88.
    const std::string body = "{\"profile\":{\"profile_id\":\"88\",\"name\":\"bare\"}}";
    ASSERT_TRUE(manager.insertProfile(body.data(), uint32_t(body.size()), 0));
    // Holds a default for each settings group of a profile, and is the source of the expected
    // values from here on.
    const ProfileSettings fresh;
    ProfileRecord profile;
    ASSERT_TRUE(manager.selectProfile(88, profile));
    EXPECT_EQ(profile.NAME, u"bare");
    // expectDefaults would compare with a newly made ProfileRecord. What counts here is the
    // profile record inside ProfileSettings, so the loop is written out.
    for (const auto& [name, field] : Fields<ProfileRecord>{VEK_NUMBER(DEVICE_TYPE), VEK_NUMBER(EMULATION),
                                                           VEK_NUMBER(CONNECTION_TYPE), VEK_NUMBER(PROFILE_IMAGE),
                                                           VEK_FIELD(BATTERY_TYPE, text), VEK_FIELD(SETTING_ENABLE, text)})
        EXPECT_EQ(field(profile), field(fresh.profile)) << "profile." << name;
    PrinterBaseRecord base;
    // A profile's settings are read with the same methods as a printer's, with the profile key in
    // place of the printer key.
    ASSERT_TRUE(manager.selectPrinterBase(88, base));
    EXPECT_EQ(base.BUZZER_COUNT, fresh.base.BUZZER_COUNT);
    PrinterPowerRecord power;
    ASSERT_TRUE(manager.selectPrinterPower(88, power));
    EXPECT_EQ(power.SAVE, fresh.power.SAVE);
    EXPECT_EQ(power.OFF_TIME, fresh.power.OFF_TIME);
    // Counts the whole table without a condition, so it holds only while 88 is the sole profile
    // stored.
    EXPECT_EQ(count("TB_HOX_CUSTOM"), std::to_string(fresh.hoxCustom.size()));
    EXPECT_EQ(count("TB_PROFILE_RESOURCE"), std::to_string(fresh.resources.size()));
}

#undef VEK_FIELD
#undef VEK_NUMBER

TEST(FleetRecordsTest, NetworkRecordsStartWithTheConfiguredAdministratorPassword) {
    EXPECT_TRUE(PrinterNetworkRecord().SYSTEM_PASSWORD.isEmpty()) << "nothing is built in";
    // The default is static and is picked up when a record is constructed, so it shows in records
    // made after this call, including the network record inside ProfileSettings.
    PrinterNetworkRecord::setDefaultSystemPassword(u"abcdefgh");
    EXPECT_EQ(PrinterNetworkRecord().SYSTEM_PASSWORD, u"abcdefgh");
    EXPECT_EQ(ProfileSettings().network.SYSTEM_PASSWORD, u"abcdefgh");
    // Set back to empty, because the value would otherwise stay for every later test in this
    // process.
    PrinterNetworkRecord::setDefaultSystemPassword(DruString());
}

// Always gives the same second, so the expected time can be written as a constant.
std::time_t fixedClock() { return 1700000000; }

TEST(FleetRecordsTest, NotifyMailItemCarriesTheTimeItWasMade) {
    DruTime::setClock(&fixedClock);
    NotifyMailItem item;
    // The fixed clock is taken off before the checks. The item took its time when it was
    // constructed, so createdAt still holds 1700000000.
    DruTime::setClock(nullptr);
    EXPECT_EQ(item.createdAt, 1700000000u);
    EXPECT_EQ(item.printerKey, 0u);
    EXPECT_EQ(item.tagKey, 0);
}

TEST(FleetRecordsTest, PeripheralKindsAndDipSwitchColumnsAreInTableOrder) {
    const auto& kinds = PeripheralTypeEntry::table();
    ASSERT_EQ(kinds.size(), 11u);
    EXPECT_EQ(kinds.front().key, u"label_printer");
    // Indexes start at 0, so this is the eighth of the eleven kinds; checking the first, this one
    // and the last would reveal entries that have shifted.
    EXPECT_EQ(kinds[7].displayName, u"Customer Display");
    EXPECT_EQ(kinds.back().displayName, u"Unregister Device");

    DipSwitchRecord record;
    // FIELDS holds pointers to members and runs parallel to COLUMNS: index 8 has to lead to the
    // member SW_2_1 and to the column 2_1. If the two arrays got out of step, a switch would be
    // stored under another one's column.
    record.*DipSwitchRecord::FIELDS[8] = u"on";
    EXPECT_EQ(record.SW_2_1, u"on");
    EXPECT_STREQ(DipSwitchRecord::COLUMNS[8], "2_1");
    // Writing through index 8 must leave the other switches untouched.
    EXPECT_TRUE(record.SW_1_1.isEmpty());
}

}  // namespace
