/*
 * Checks the readers that turn a printer's settings and usage reports into records, one reader per
 * group of settings. Each test parses a body into a fresh or pre-marked record and compares the
 * fields. Numbers arrive as text and are stored only if they convert and fit the field; otherwise
 * the earlier value stays. Memory use is the one figure worked out from others, in a step that
 * runs after the members have been read.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SettingsReportReaders.h"

using namespace Uvra;

namespace {

// A plain "memory_used" is subtracted from 100, so "30" gives 70. The form "256/1024" stores usage
// and total instead. After the last member, a total other than zero replaces the result by 100 -
// usage * 100 / total, here 100 - 25 = 75, which is why the order of the members does not matter.
TEST(SettingsReportReadersTest, MemoryFiguresFromEitherFormAndTheFinalComputationWins) {
    const struct {
        std::string body;
        uint32_t used, usage, total;
    } cases[] = {
        {R"({"memory_used":"30"})", 70, 0, 0},
        {R"({"memory_used":"256/1024"})", 75, 256, 1024},
        {R"({"memory_used":"30","memory_use":"512","memory_total":"1024"})", 50, 512, 1024},
        {R"({"memory_use":"512","memory_total":"1024","memory_used":"30"})", 50, 512, 1024},
        {R"({"memory_used":"5/0"})", 7, 5, 0},
        {R"({"memory_used":"200"})", 4294967196u, 0, 0},
        {R"({"memory_used":"300/200"})", 4294967246u, 300, 200},
        {R"({"memory_used":""})", 7, 0, 0},
        {R"({"memory_used":"/"})", 7, 0, 0},
        {R"({"memory_used":"5/"})", 7, 0, 0},
        {R"({"memory_used":"/5"})", 7, 0, 0},
        {R"({"memory_used":"5/10/20"})", 7, 0, 0},
        {R"({"memory_used":"a/b"})", 7, 0, 0},
        {R"({"memory_used":"1.5"})", 7, 0, 0},
        {R"({"memory_used":"99999999999"})", 7, 0, 0},
        {R"({"memory_used":30})", 7, 0, 0},
        // usage * 100 is taken modulo 2^32 before the division.
        {R"({"memory_use":"50000000","memory_total":"100000000"})", 100u - (50000000u * 100u) / 100000000u,
         50000000, 100000000},
    };
    for (const auto& c : cases) {
        PrinterStatisticRecord r;
        // The 7 shows when nothing was computed, as with "5/0", where the zero total rules out the
        // division. Results below zero wrap: "200" gives -100, stored as 4294967196. In the last
        // row 5000000000 wraps to 705032704, the division gives 7 and the result is 93.
        r.MEMORY_USED = 7;
        parsePrinterStatistic(c.body, r);
        EXPECT_EQ(r.MEMORY_USED, c.used) << c.body;
        EXPECT_EQ(r.MEMORY_USAGE, c.usage) << c.body;
        EXPECT_EQ(r.MEMORY_TOTAL, c.total) << c.body;
    }

    // The final computation needs a body that parsed: a stored total alone does not recompute.
    PrinterStatisticRecord r;
    r.MEMORY_USAGE = 1;
    r.MEMORY_TOTAL = 2;
    r.MEMORY_USED = 7;
    parsePrinterStatistic(std::string("not json"), r);
    EXPECT_EQ(r.MEMORY_USED, 7u);
    // An empty object is enough to run the final step on the stored figures: 100 - 1 * 100 / 2 =
    // 50.
    parsePrinterStatistic(std::string("{}"), r);
    EXPECT_EQ(r.MEMORY_USED, 50u);
}

// The fraction is cut off, not rounded, so "12.9" becomes 12. The same text under "cutter_usage"
// is not taken at all.
TEST(SettingsReportReadersTest, UsageCountersTakeNumbersOrTruncatedDecimals) {
    const std::string body = R"({"motor_usage":"12.9","tph_usage":"40","cutter_usage":"12.9",
        "tph_percentage":"99.99","cutter_percentage":"7"})";
    PrinterStatisticRecord r;
    parsePrinterStatistic(body, r);
    EXPECT_EQ(r.MOTOR_FEEDING_USED, 12u);
    EXPECT_EQ(r.TPH_ENERGIZING, 40u);
    EXPECT_EQ(r.AUTO_CUTTER_USED, 0u) << "cutter usage takes numbers only";
    EXPECT_EQ(r.TPH_PERCENTAGE, 99u);
    EXPECT_EQ(r.CUTTER_PERCENTAGE, 7u);

    // "1.2.3" and "." consist of permitted characters but do not convert, so the 9 stays. "-1.5"
    // is cut to -1 and wraps to 4294967295. "12." and ".75" do convert, even with one side of the
    // dot empty.
    const struct {
        const char* value;
        uint32_t expected;
    } decimals[] = {{"0.5", 0},      {"1.2.3", 9},  {".", 9},      {"", 9},       {"-1.5", 4294967295u},
                    {"1e3", 9},      {"12.", 12},   {".75", 0},    {"99999999999999999999.5", 9},
                    {"4294967295.0", 9 /* float rounds it up past the range */}, {"-", 9}};
    for (const auto& d : decimals) {
        PrinterStatisticRecord s;
        s.TPH_PERCENTAGE = 9;
        parsePrinterStatistic(std::string(R"({"tph_percentage":")") + d.value + "\"}", s);
        EXPECT_EQ(s.TPH_PERCENTAGE, d.expected) << d.value;
    }
}

TEST(SettingsReportReadersTest, BaseSettingsNumbersMustFitTheirFields) {
    // "offset" is one past the largest signed 32-bit value and "top_margin" is no number, so both
    // fields stay 0. The second "speed" is a JSON number and is skipped, leaving the 4 read from
    // the earlier string.
    PrinterBaseRecord r;
    parsePrinterBase(std::string(R"({"darkness":"15","speed":"4","print_type":"DT","media_type":"gap",
        "tearoff_position":"-12","orientation":"top","offset":"2147483648","p_width":"832","p_length":"1200",
        "left_margin":"-3","top_margin":"x","operation_method":"tear","feed_option":"none","cutting":"y",
        "buzzer_after_cut":"yes","buzzer_count":"3","paper_saving_level":"2",
        "paper_saving_correction_cut":"y","Support_Interface":"75","speed":4})"),
                     r);
    EXPECT_EQ(r.DARKNESS, 15u);
    EXPECT_EQ(r.SPEED, 4u);
    EXPECT_EQ(r.PRINTER_TYPE, u"DT");
    EXPECT_EQ(r.MEDIA_TYPE, u"gap");
    EXPECT_EQ(r.TEAR_OFF_POSITION, -12);
    EXPECT_EQ(r.PRINT_LABEL_ORIENTATION, u"top");
    EXPECT_EQ(r.LABEL_OFFSET, 0) << "out of the i32 range";
    EXPECT_EQ(r.PRINT_WIDTH_OF_LABEL, 832);
    EXPECT_EQ(r.PRINT_HEIGHT_OF_LABEL, 1200);
    EXPECT_EQ(r.LEFT_MARGIN, -3);
    EXPECT_EQ(r.TOP_MARGIN, 0);
    EXPECT_EQ(r.OPERATION_METHOD_TYPE, u"tear");
    EXPECT_EQ(r.MEDIA_FEED_OPTIONS, u"none");
    EXPECT_EQ(r.CUTTING, u"y");
    EXPECT_EQ(r.BUZZER_AFTER_CUT, u"yes");
    EXPECT_EQ(r.BUZZER_COUNT, 3);
    EXPECT_EQ(r.PAPER_SAVING_LEVEL, 2);
    EXPECT_EQ(r.PAPER_SAVING_CORRECTION_CUT, u"y");
    EXPECT_EQ(r.SUPPORT_INTERFACE, 75);
}

// Member names match in either case, as "BT_USAGE" shows, but the value does not: "Y" and "yes"
// both store false.
TEST(SettingsReportReadersTest, BluetoothFlagsAreExactlyLowerCaseY) {
    const struct {
        const char* value;
        bool flag;
    } flags[] = {{"y", true}, {"Y", false}, {"yes", false}, {"", false}, {"n", false}, {" y", false}};
    for (const auto& f : flags) {
        PrinterBluetoothRecord r;
        parsePrinterBluetooth(std::string(R"({"bt_enc":")") + f.value + R"(","BT_USAGE":")" + f.value + "\"}", r);
        EXPECT_EQ(r.ENCRYPTION, f.flag) << f.value;
        EXPECT_EQ(r.SUPPORT, f.flag) << f.value;
    }

    PrinterBluetoothRecord r;
    parsePrinterBluetooth(std::string(R"({"bt_enable":"y","bt_name":"BT-1","bt_mode":"classic",
        "bt_connmode":"first","bt_connectmode":"second","bt_ssp":"on","bt_pincode":"0000","bt_dongle":"y",
        "bt_fw_version":"2.0","bt_mac":"00:11:22:33:44:55","bt_enc":true})"),
                          r);
    EXPECT_TRUE(r.ENABLED);
    EXPECT_EQ(r.NAME, u"BT-1");
    EXPECT_EQ(r.BLUETOOTH_MODE, u"classic");
    // Both spellings of the connect mode feed one field, so the order in the body decides between
    // them.
    EXPECT_EQ(r.CONNECT_MODE, u"second") << "the later spelling wins";
    EXPECT_EQ(r.SSP_MODE, u"on");
    EXPECT_EQ(r.PIN_CODE, u"0000");
    EXPECT_TRUE(r.DONGLE_OPTION);
    EXPECT_EQ(r.FW_VERSION, u"2.0");
    EXPECT_EQ(r.MAC_ADDRESS, u"00:11:22:33:44:55");
    EXPECT_TRUE(r.ENCRYPTION) << "a JSON boolean is skipped";
}

// Stop bits are kept as text because "1.5" is a valid setting. Only an empty text or a leading
// minus is refused, leaving the default "1"; "x-" passes since its minus is not in front.
TEST(SettingsReportReadersTest, SerialStopBitsRefuseEmptyAndNegativeTexts) {
    for (const auto& [value, expected] : std::vector<std::pair<std::string, std::u16string>>{
             {"2", u"2"}, {"1.5", u"1.5"}, {"", u"1"}, {"-1", u"1"}, {"-", u"1"}, {"x-", u"x-"}}) {
        PrinterSerialRecord r;
        parsePrinterSerial(R"({"ser_stopbits":")" + value + "\"}", r);
        EXPECT_EQ(r.STOP_BIT, DruString(expected)) << value;
    }
    PrinterSerialRecord r;
    parsePrinterSerial(std::string(R"({"ser_baudrate":"115200","ser_databits":"7x","ser_parity":"even",
        "ser_flowcontrol":"rts","SER_SET_MODE":"auto"})"),
                       r);
    EXPECT_EQ(r.BAUDRATE, 115200u);
    // "7x" is not a number, so the default of 8 data bits stays.
    EXPECT_EQ(r.DATA_LENGTH, 8u);
    EXPECT_EQ(r.PARITY, u"even");
    EXPECT_EQ(r.FLOW_CONTROL, u"rts");
    EXPECT_EQ(r.SER_SET_MOTE, u"auto");
}

TEST(SettingsReportReadersTest, PowerOffTimeIsKeptInWholeMinutes) {
    // Seconds are divided by 60 and the remainder is dropped: 119 gives 1, 59 gives 0, and
    // 4294967295 gives 71582788 with 15 seconds lost. Texts that are not numbers leave the 5. The
    // save time is not divided.
    const struct {
        const char* seconds;
        uint32_t minutes;
    } cases[] = {{"119", 1}, {"120", 2}, {"59", 0}, {"4294967295", 71582788}, {"abc", 5}, {"", 5}};
    for (const auto& c : cases) {
        PrinterPowerRecord r;
        r.OFF_TIME = 5;
        parsePrinterPower(std::string(R"({"power_off_time":")") + c.seconds +
                              R"(","power_save":"y","power_save_time":"300","power_off":"n"})",
                          r);
        EXPECT_EQ(r.OFF_TIME, c.minutes) << c.seconds;
        EXPECT_TRUE(r.SAVE);
        EXPECT_EQ(r.SAVE_TIME, 300u) << "stored as reported";
        EXPECT_FALSE(r.OFF);
    }
}

// Switches such as "snmp" are stored as the text that came, so "Y" and "yes" stay distinct and are
// not reduced to a flag as the Bluetooth ones are. Only the two protocol fields are numbers, and
// "-" leaves the second at 0.
TEST(SettingsReportReadersTest, SnmpKeepsThePrintersOwnWords) {
    PrinterSnmpRecord r;
    parsePrinterSnmp(std::string(R"({"snmp":"Y","snmp_read_key":"public","snmp_readwrite_key":"private",
        "snmp_trap_support":"yes","snmp_trap_enable":"y","snmp_trap_ip":"10.0.0.9","snmp_trap_key":"t",
        "snmp_v3_support":"y","snmp_v3_enable":"n","snmp_v3_name":"ops","snmp_v3_authen_password":"a1",
        "snmp_v3_privacy_password":"p1","snmp_v3_authen_protocol":"2","snmp_v3_privacy_protocol":"-"})"),
                     r);
    EXPECT_EQ(r.ENABLE, u"Y");
    EXPECT_EQ(r.READKEY, u"public");
    EXPECT_EQ(r.RWKEY, u"private");
    EXPECT_EQ(r.TRAP_SUPPORT, u"yes");
    EXPECT_EQ(r.TRAP_ENABLE, u"y");
    EXPECT_EQ(r.TRAP_IP, u"10.0.0.9");
    EXPECT_EQ(r.TRAP_KEY, u"t");
    EXPECT_EQ(r.V3_SUPPORT, u"y");
    EXPECT_EQ(r.V3_ENABLE, u"n");
    EXPECT_EQ(r.V3_NAME, u"ops");
    EXPECT_EQ(r.V3_AUTHEN_PWD, u"a1");
    EXPECT_EQ(r.V3_PRIVACY_PWD, u"p1");
    EXPECT_EQ(r.V3_AUTHEN_PROTOCOL, 2u);
    EXPECT_EQ(r.V3_PRIVACY_PROTOCOL, 0u);
}

TEST(SettingsReportReadersTest, BodiesThatAreNotObjectsChangeNothing) {
    // "[]" is valid JSON but no object. The last two hold a good "bt_name" before the fault, so a
    // name stored too early would show.
    for (const std::string body : {"", "[]", R"({"bt_name":"x")", "{\"bt_name\":\"x\"}}"}) {
        PrinterBluetoothRecord bt;
        bt.NAME = u"kept";
        parsePrinterBluetooth(body, bt);
        EXPECT_EQ(bt.NAME, u"kept") << body;
        PrinterSnmpRecord snmp;
        parsePrinterSnmp(body, snmp);
        EXPECT_EQ(snmp.ENABLE, u"n") << body;
    }
}

}  // namespace
