#include <gtest/gtest.h>

#include <ctime>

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
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "ProfileSettings.h"
#include "ScheduleRecord.h"
#include "SmtpSettings.h"
#include "UserRecord.h"

using namespace Uvra;

namespace {

TEST(FleetRecordsTest, PrinterRecordStartsUnknownAndDisconnected) {
    PrinterRecord r;
    EXPECT_EQ(r.sessionHandle, -1);
    EXPECT_EQ(r.RECORD_KEY, 0u);
    EXPECT_EQ(r.EMULATION, -1);
    EXPECT_EQ(r.DEVICE_TYPE, -1);
    EXPECT_EQ(r.CONNECTION_TYPE, -1);
    EXPECT_EQ(r.BATTERY_TYPE, u"none");
    EXPECT_EQ(r.MANUFACTURE_DATE.packed(), DruTime::INVALID_VALUE);
    EXPECT_FALSE(r.MANUFACTURE_DATE.isValid());
    for (const DruString* text : {&r.NAME, &r.LOCATION, &r.MODEL, &r.SERIAL_NUMBER, &r.AUTH_KEY,
                                  &r.IPV4_INTERNAL_ADDRESS, &r.MAC_ADDRESS, &r.PRINTER_STATUS,
                                  &r.BATTERY_SN, &r.HOX_FIRMWARE, &r.CASHDRAWER}) {
        EXPECT_TRUE(text->isEmpty());
    }
    EXPECT_EQ(r.BATTERY_LEVEL, 0u);
    EXPECT_EQ(r.NETWORK_STATUS, 0u);
    EXPECT_EQ(r.LCD_OPTION, 0u);
}

TEST(FleetRecordsTest, CopyingAConnectedPrinterTakesEveryFieldAndStaysIndependent) {
    PrinterRecord connected;
    connected.sessionHandle = 1234;
    connected.RECORD_KEY = 0x1122334455667788ull;
    connected.SERIAL_NUMBER = u"SN-1";
    connected.MANUFACTURE_DATE = DruTime(2024, 3, 7, 9, 5, 0);
    connected.CONNECTION_TYPE = 2;

    PrinterRecord copy = connected;
    EXPECT_EQ(copy.sessionHandle, 1234);
    EXPECT_EQ(copy.RECORD_KEY, 0x1122334455667788ull);
    EXPECT_EQ(copy.SERIAL_NUMBER, u"SN-1");
    EXPECT_EQ(copy.MANUFACTURE_DATE.packed(), connected.MANUFACTURE_DATE.packed());
    EXPECT_EQ(copy.CONNECTION_TYPE, 2);

    copy.SERIAL_NUMBER = u"changed";
    EXPECT_EQ(connected.SERIAL_NUMBER, u"SN-1");
}

TEST(FleetRecordsTest, SettingsRecordsStartWithThePrinterDefaults) {
    PrinterBaseRecord base;
    EXPECT_EQ(base.BUZZER_AFTER_CUT, u"no");
    EXPECT_EQ(base.BUZZER_COUNT, 1);
    EXPECT_EQ(base.PAPER_SAVING_CORRECTION_CUT, u"n");
    EXPECT_EQ(base.SUPPORT_INTERFACE, 0);

    PrinterNetworkRecord network;
    EXPECT_EQ(network.NETWORK_TYPE, u"none");
    EXPECT_FALSE(network.DHCP);
    EXPECT_EQ(network.PORT_NUMBER, 9100);
    EXPECT_EQ(network.SYSTEM_ID, u"admin");
    EXPECT_EQ(network.DNS, u"8.8.8.8");

    EXPECT_TRUE(PrinterBluetoothRecord().ENCRYPTION);
    EXPECT_FALSE(PrinterBluetoothRecord().SUPPORT);

    PrinterSerialRecord serial;
    EXPECT_EQ(serial.DATA_LENGTH, 8u);
    EXPECT_EQ(serial.STOP_BIT, u"1");

    PrinterSnmpRecord snmp;
    for (const DruString* flag : {&snmp.ENABLE, &snmp.TRAP_ENABLE, &snmp.V3_SUPPORT, &snmp.V3_ENABLE,
                                  &snmp.TRAP_SUPPORT}) {
        EXPECT_EQ(*flag, u"n");
    }

    HoxSerialRecord hox;
    EXPECT_EQ(hox.BAUDRATE, 0);
    EXPECT_EQ(hox.DATA_LENGTH, 8);
    EXPECT_EQ(hox.STOP_BIT, u"1");
    EXPECT_EQ(hox.PARITY, u"none");
    EXPECT_EQ(hox.FLOW_CONTROL, u"hardware");

    BatteryRecord battery;
    EXPECT_EQ(battery.TEMPERATURE, u"0.0");
    EXPECT_EQ(battery.VOLTAGE, u"0.0");
    EXPECT_EQ(battery.CURRENT, u"0.0");
}

TEST(FleetRecordsTest, NetworkRecordsStartWithTheConfiguredAdministratorPassword) {
    EXPECT_TRUE(PrinterNetworkRecord().SYSTEM_PASSWORD.isEmpty()) << "nothing is built in";
    PrinterNetworkRecord::setDefaultSystemPassword(u"abcdefgh");
    EXPECT_EQ(PrinterNetworkRecord().SYSTEM_PASSWORD, u"abcdefgh");
    EXPECT_EQ(ProfileSettings().network.SYSTEM_PASSWORD, u"abcdefgh");
    PrinterNetworkRecord::setDefaultSystemPassword(DruString());
}

TEST(FleetRecordsTest, ProfileScheduleUserAndMailRecordsStartInvalidOrUnset) {
    ProfileSettings settings;
    EXPECT_EQ(settings.profile.DEVICE_TYPE, -1);
    EXPECT_EQ(settings.profile.EMULATION, 0);
    EXPECT_EQ(settings.profile.CONNECTION_TYPE, 0);
    EXPECT_EQ(settings.profile.PROFILE_IMAGE, 0xFFFFFFFFu);
    EXPECT_EQ(settings.profile.BATTERY_TYPE, u"none");
    EXPECT_EQ(settings.profile.SETTING_ENABLE, u"y");
    EXPECT_FALSE(settings.profile.CREATE_DATE.isValid());
    EXPECT_EQ(settings.base.BUZZER_COUNT, 1);
    EXPECT_FALSE(settings.power.SAVE);
    EXPECT_EQ(settings.power.OFF_TIME, 0u);
    EXPECT_TRUE(settings.hoxCustom.empty());
    EXPECT_TRUE(settings.resources.empty());

    ScheduleRecord schedule;
    for (const DruTime* time : {&schedule.SCHEDULE_TIME, &schedule.SCHEDULE_START, &schedule.SCHEDULE_END}) {
        EXPECT_EQ(time->packed(), DruTime::INVALID_VALUE);
    }
    EXPECT_TRUE(schedule.tagIds.empty());

    UserRecord user;
    EXPECT_EQ(user.USER_ROLE, -1);
    EXPECT_FALSE(user.ACTIVE);
    EXPECT_FALSE(user.LAST_LOGIN.isValid());

    EXPECT_EQ(LogRecord().LOG_TIME.packed(), DruTime::INVALID_VALUE);
    EXPECT_EQ(LogRecord().LOG_USER, 0u);
    EXPECT_FALSE(SmtpSettings().REGDATE.isValid());
    EXPECT_FALSE(SmtpSettings().MODDATE.isValid());
}

std::time_t fixedClock() { return 1700000000; }

TEST(FleetRecordsTest, NotifyMailItemCarriesTheTimeItWasMade) {
    DruTime::setClock(&fixedClock);
    NotifyMailItem item;
    DruTime::setClock(nullptr);
    EXPECT_EQ(item.createdAt, 1700000000u);
    EXPECT_EQ(item.printerKey, 0u);
    EXPECT_EQ(item.tagKey, 0);
}

TEST(FleetRecordsTest, PeripheralKindsAndDipSwitchColumnsAreInTableOrder) {
    const auto& kinds = PeripheralTypeEntry::table();
    ASSERT_EQ(kinds.size(), 11u);
    EXPECT_EQ(kinds.front().key, u"label_printer");
    EXPECT_EQ(kinds[7].displayName, u"Customer Display");
    EXPECT_EQ(kinds.back().displayName, u"Unregister Device");

    DipSwitchRecord record;
    record.*DipSwitchRecord::FIELDS[8] = u"on";
    EXPECT_EQ(record.SW_2_1, u"on");
    EXPECT_STREQ(DipSwitchRecord::COLUMNS[8], "2_1");
    EXPECT_TRUE(record.SW_1_1.isEmpty());
}

}  // namespace
