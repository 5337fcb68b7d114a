/*
 * Feeds small JSON bodies to the report readers and compares the records they fill, field by
 * field. Most tests first put a known value in a field, so that a member that was skipped can be
 * told from one that was stored as empty or zero. The rules that recur are that members are taken
 * from the top level only, that values must be JSON strings, and that a body which is malformed or
 * is not an object changes nothing. The readers differ in how they treat repeated names, letter
 * case and numbers that do not fit, and the tables pin those differences. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceReportReaders.h"

using namespace Uvra;

namespace {

// The size is passed explicitly, so a body with a NUL inside reaches the reader whole and stopping
// at that NUL is the reader's own doing.
int32_t inquiryOf(const std::string& body) {
    return readInquiryId(body.data(), static_cast<uint32_t>(body.size()));
}

// A numeric text is one optional minus followed by at least one ASCII digit. The decimal test also
// admits dots, without counting them or asking for a digit, so "." and "1.2.3" pass it. A true
// result therefore speaks for the characters only, and a caller still has to handle a conversion
// that fails.
TEST(DeviceReportReadersTest, NumericAndDecimalTexts) {
    struct Case {
        const char16_t* text;
        bool numeric;
        bool decimal;
    };
    const Case cases[] = {
        {u"0", true, true},        {u"123", true, true},       {u"-5", true, true},
        {u"", false, false},       {u"-", false, false},       {u"--1", false, false},
        {u"+1", false, false},     {u" 1", false, false},      {u"1 ", false, false},
        {u"1a", false, false},     {u"12.5", false, true},     {u"-0.5", false, true},
        {u"1.2.3", false, true},   {u".", false, true},        {u"1e5", false, false},
        {u"\u0661", false, false}, {u"1-", false, false},      {u"-.", false, true},
    };
    for (const Case& c : cases) {
        // The text is wrapped for the message because a char16_t pointer sent to a narrow stream
        // would not print as text.
        EXPECT_EQ(isNumericText(c.text), c.numeric) << DruString(c.text);
        EXPECT_EQ(isDecimalText(c.text), c.decimal) << DruString(c.text);
    }
}

// Members are tried in document order and the first one that matches by name, ignoring case, and
// holds a usable number ends the search. A result of -1 stands for "none found" but is also what
// the text "-1" gives, so callers cannot tell the two apart.
TEST(DeviceReportReadersTest, InquiryIdIsTheFirstNumericMember) {
    // The limit is 32 unsigned bits: "4294967296" is 2^32, does not convert, and the search goes
    // on to "5". "2147483648" does convert and wraps to INT32_MIN in the signed result. Text after
    // the object spoils the body, as in the " x" row, unless a NUL comes first, as in the last
    // row.
    const struct {
        std::string body;
        int32_t id;
    } cases[] = {
        {R"({"bes_inquiry_id":"7"})", 7},
        {R"({"BES_Inquiry_ID":"7"})", 7},
        {R"({"bes_inquiry_id":"abc","bes_inquiry_id":"12"})", 12},
        {R"({"bes_inquiry_id":"4294967296","bes_inquiry_id":"5"})", 5},
        {R"({"bes_inquiry_id":"3","bes_inquiry_id":"4"})", 3},
        {R"({"bes_inquiry_id":12})", -1},
        {R"({"bes_inquiry_id":"-1"})", -1},
        {R"({"bes_inquiry_id":"2147483648"})", INT32_MIN},
        {R"({"bes-inquiry-id":"7"})", -1},
        {R"({"nested":{"bes_inquiry_id":"7"}})", -1},
        {"", -1},
        {"   ", -1},
        {R"({"bes_inquiry_id":"7")", -1},
        {R"({"bes_inquiry_id":"7"} x)", -1},
        {R"([{"bes_inquiry_id":"7"}])", -1},
        {R"({/*c*/"bes_inquiry_id":"7"})", -1},
        {R"({'bes_inquiry_id':'7'})", -1},
        {std::string(R"({"bes_inquiry_id":"7"})") + '\0' + "trailing bytes", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(inquiryOf(c.body), c.id) << c.body;

    // The body need not end with a NUL: only `length` bytes are read.
    const std::string longer = R"({"bes_inquiry_id":"9"}{"x")";
    // The first object is exactly 22 bytes long. One byte more would take in the next brace and
    // turn the body into an object with trailing text, which gives -1.
    EXPECT_EQ(readInquiryId(longer.data(), 22), 9);
    EXPECT_EQ(readInquiryId(nullptr, 0), -1);
}

TEST(DeviceReportReadersTest, PrinterInfoTakesItsMembersCaseInsensitivelyAndSkipsTheRest) {
    PrinterInfoReport info;
    // The nested "fw_version" stands after the top-level one. Since later members overwrite
    // earlier ones, a reader that went down into objects would end up with "nested" instead of
    // "V1.2".
    parsePrinterInfo(std::string(R"({
        "SERIAL_NUMBER": "SN123", "fw_version": "V1.2", "Product_Number": "XP-420",
        "hox_fw_version": "", "battery_type": "li-ion", "battery_sn": 77, "battery-sn": "B1",
        "lcd": "1", "extra": "ignored", "obj": {"fw_version": "nested"}, "arr": ["x"]
    })"), info);
    EXPECT_EQ(info.serialNumber, u"SN123");
    EXPECT_EQ(info.firmware, u"V1.2");
    EXPECT_EQ(info.model, u"XP-420");
    EXPECT_TRUE(info.hoxFirmware.isEmpty());
    EXPECT_EQ(info.batteryType, u"li-ion");
    EXPECT_TRUE(info.batterySerialNumber.isEmpty()) << "non-string and misspelt members are skipped";
    EXPECT_EQ(info.lcdOption, 1u);

    // "lcd" has no number test of its own; a text that does not convert leaves the field.
    for (const auto& [lcd, expected] : std::vector<std::pair<std::string, uint32_t>>{
             {"abc", 1u}, {"", 1u}, {"4294967296", 1u}, {"-1", 4294967295u}}) {
        PrinterInfoReport r;
        // Starting from 1 makes a skipped text visible. "4294967296" is one past the 32-bit range
        // and leaves the 1, while "-1" is accepted and stored modulo 2^32 as 4294967295.
        r.lcdOption = 1;
        parsePrinterInfo(std::string(R"({"lcd":")") + lcd + R"("})", r);
        EXPECT_EQ(r.lcdOption, expected) << lcd;
    }

    // This is the reverse of readInquiryId and parseFlatJson, where the first usable occurrence is
    // the one that counts.
    PrinterInfoReport twice;
    parsePrinterInfo(std::string(R"({"fw_version":"a","FW_VERSION":"b"})"), twice);
    EXPECT_EQ(twice.firmware, u"b") << "the last occurrence wins";
}

TEST(DeviceReportReadersTest, MalformedOrNonObjectBodiesChangeNothing) {
    // Several bodies hold a good "serial_number" before the fault: a trailing comma, a second
    // object, a missing brace, a raw control character, a number beyond the range of a double, a
    // broken escape. Storing members while still parsing would fail here, so the whole body has to
    // be accepted first.
    const std::string bodies[] = {
        "", "null", R"("text")", R"(["serial_number","x"])", R"({"serial_number":"x",})",
        R"({"serial_number":"x"} {})", R"({"serial_number":"x")", "{\"serial_number\":\"x\"\x01}",
        R"({"serial_number":"x","n":1e400})", R"({"serial_number":"\uZZZZ"})",
    };
    for (const std::string& body : bodies) {
        PrinterInfoReport info;
        info.serialNumber = u"kept";
        parsePrinterInfo(body, info);
        EXPECT_EQ(info.serialNumber, u"kept") << body;

        PrinterNetworkRecord network;
        // An accepted object without "port_number" would set the port to 9100, so 1234 survives
        // only if the defaults are applied after the body has been accepted.
        network.PORT_NUMBER = 1234;
        parseNetworkSettings(body, network);
        EXPECT_EQ(network.PORT_NUMBER, 1234) << "no reset without an object: " << body;
    }
}

TEST(DeviceReportReadersTest, HostileValuesAreBoundedAndHarmless) {
    // Deep nesting does not recurse: the reader still finds the member after it.
    std::string deep = R"({"a":)" + std::string(200000, '[') + std::string(200000, ']') +
                       R"(,"serial_number":"deep"})";
    // The same record serves the whole test. The "deep" stored here is the value that the next two
    // refused bodies must leave in place.
    PrinterInfoReport info;
    parsePrinterInfo(deep, info);
    EXPECT_EQ(info.serialNumber, u"deep");

    // Unbalanced deep nesting is a parse error, not a crash.
    parsePrinterInfo(std::string(500000, '['), info);
    EXPECT_EQ(info.serialNumber, u"deep");

    // Bodies over the limit are not read at all.
    std::string huge = R"({"serial_number":"huge","pad":")" +
                       std::string(JsonReport::BODY_LIMIT, 'x') + R"("})";
    // The padding alone is BODY_LIMIT bytes long and the JSON is well formed, so size is the only
    // ground for refusing it.
    parsePrinterInfo(huge, info);
    EXPECT_EQ(info.serialNumber, u"deep");

    // A long value within the limit is taken whole; invalid UTF-8 becomes empty; a NUL ends the text.
    std::string longValue(100000, 'v');
    parsePrinterInfo(R"({"serial_number":")" + longValue + R"("})", info);
    EXPECT_EQ(info.serialNumber.length(), 100000u);
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. That empties this one
    // field, replacing the long value from before, but does not refuse the body: "fw_version" is
    // still read, up to its escaped NUL.
    parsePrinterInfo(std::string("{\"serial_number\":\"\xC3\x28\",\"fw_version\":\"ab\\u0000cd\"}"), info);
    EXPECT_TRUE(info.serialNumber.isEmpty());
    EXPECT_EQ(info.firmware, u"ab");
    // Three-byte and four-byte UTF-8 sequences must arrive as UTF-16; the second one needs a
    // surrogate pair.
    parsePrinterInfo(std::string("{\"product_number\":\"\xE2\x82\xAC \xF0\x9F\x98\x80\"}"), info);
    EXPECT_EQ(info.model, u"\u20AC \U0001F600");
}

TEST(DeviceReportReadersTest, StatusLevelMustBeANumber) {
    // "8O" ends in a letter, not a zero. "-5" passes the number test and is stored modulo 2^32, as
    // 4294967296 - 5 = 4294967291. "99999999999" looks like a number but does not fit, so the
    // earlier 50 stays.
    const struct {
        const char* level;
        uint32_t expected;
    } cases[] = {{"80", 80}, {"", 50}, {"8O", 50}, {"-5", 4294967291u}, {"99999999999", 50},
                 {"4294967295", 4294967295u}, {"1.5", 50}};
    for (const auto& c : cases) {
        PrinterStatusReport status;
        status.batteryLevel = 50;
        parsePrinterStatus(std::string(R"({"printer_status":"normal","CashDrawer":"open","battery_level":")") +
                               c.level + R"("})",
                           status);
        EXPECT_EQ(status.batteryLevel, c.expected) << c.level;
        // The two text members are checked in every row, since a level that is refused must not
        // cost the report its other members.
        EXPECT_EQ(status.status, u"normal");
        EXPECT_EQ(status.cashDrawer, u"open");
    }
}

// Once the body proves to be an object, the network type, DHCP flag, port and inactivity time go
// back to their defaults before members are applied. A report that omits them therefore overwrites
// older values, while a field such as SSID keeps what it held.
TEST(DeviceReportReadersTest, NetworkReportResetsItsDefaultsAndDecodesItsCodes) {
    PrinterNetworkRecord network;
    network.NETWORK_TYPE = u"wlan";
    network.DHCP = true;
    network.PORT_NUMBER = 1;
    network.INACTIVITY_TIME = 5;
    network.SSID = u"old";
    parseNetworkSettings(std::string(R"({"ip":"10.0.0.2","eap_mode":"2","rf_mode":"10","user_id":"root"})"),
                         network);
    EXPECT_EQ(network.NETWORK_TYPE, u"none");
    EXPECT_FALSE(network.DHCP);
    EXPECT_EQ(network.PORT_NUMBER, 9100);
    EXPECT_EQ(network.INACTIVITY_TIME, 0u);
    EXPECT_EQ(network.SSID, u"old") << "only the four reset fields change without a member";
    EXPECT_EQ(network.IP_ADDRESS, u"10.0.0.2");
    EXPECT_EQ(network.EAP_MODE, u"tls");
    EXPECT_EQ(network.RF_MODE, u"not supported");
    EXPECT_EQ(network.SYSTEM_ID, u"root");

    // A code that converts but has no name gives an empty text, as with eap_mode "9". One that
    // does not convert leaves the field alone: "300" does not fit a byte and keeps "before", where
    // cutting it down to 44 would have given the empty text. For the fields that are reset, "left
    // alone" means the default, so port "70000" ends as 9100. Each row carries its own getter that
    // returns text, which lets flags and integers share one column.
    const struct {
        const char* member;
        const char* value;
        std::function<DruString(const PrinterNetworkRecord&)> field;
        const char16_t* expected;
    } cases[] = {
        {"eap_mode", "9", [](auto& r) { return r.EAP_MODE; }, u""},
        {"eap_mode", "x", [](auto& r) { return r.EAP_MODE; }, u"before"},
        {"eap_mode", "300", [](auto& r) { return r.EAP_MODE; }, u"before"},
        {"eap_mode", "4", [](auto& r) { return r.EAP_MODE; }, u"fast"},
        {"rf_mode", "3", [](auto& r) { return r.RF_MODE; }, u"2.4Ghz/5Ghz(priority) Dual"},
        {"rf_mode", "4", [](auto& r) { return r.RF_MODE; }, u""},
        {"dhcp", "a", [](auto& r) { return DruString(r.DHCP ? u"true" : u"false"); }, u"false"},
        {"dhcp", "2", [](auto& r) { return DruString(r.DHCP ? u"true" : u"false"); }, u"true"},
        {"dhcp", "0", [](auto& r) { return DruString(r.DHCP ? u"true" : u"false"); }, u"false"},
        {"dhcp", "256", [](auto& r) { return DruString(r.DHCP ? u"true" : u"false"); }, u"false"},
        {"port_number", "70000", [](auto& r) { return DruString::withFormat(u"%u", uint32_t(r.PORT_NUMBER)); }, u"9100"},
        {"port_number", "515", [](auto& r) { return DruString::withFormat(u"%u", uint32_t(r.PORT_NUMBER)); }, u"515"},
        {"inactivity_time", "-", [](auto& r) { return DruString::withFormat(u"%u", r.INACTIVITY_TIME); }, u"0"},
        {"Net_FW_Version", "n1", [](auto& r) { return r.FW_VERSION; }, u"n1"},
        {"user_password", "", [](auto& r) { return r.SYSTEM_PASSWORD; }, u""},
        {"dns", "1.1.1.1", [](auto& r) { return r.DNS; }, u"1.1.1.1"},
    };
    for (const auto& c : cases) {
        PrinterNetworkRecord r;
        // Without these marks an unknown code, which stores an empty text, would look the same as
        // a skipped one.
        r.EAP_MODE = u"before";
        r.RF_MODE = u"before";
        parseNetworkSettings(std::string("{\"") + c.member + "\":\"" + c.value + "\"}", r);
        EXPECT_EQ(c.field(r), c.expected) << c.member << "=" << c.value;
    }
}

// The reported name always goes to PRODUCT_NAME, but it reaches BATTERY_NAME only when the record
// has no name there yet. A recycle count that is not a number leaves the 0.
TEST(DeviceReportReadersTest, BatteryReportKeepsAUserGivenNameAndItsNonEmptyReadings) {
    const std::string body = R"({"battery_sn":"BAT1","battery_level":"88","battery_temp":"","battery_voltage":"7.4",
        "battery_current":"-0.3","battery_status":"good","battery_recycle":"x","battery_date":"2024-01-02",
        "battery_vendor":"ACME","battery_name":"Pack","battery_fg_data_version":"d1",
        "battery_safety_status":"s","battery_operation_status":"o","battery_fg_fw_version":"f"})";
    BatteryRecord fresh;
    parseBatteryStatus(body, fresh);
    EXPECT_EQ(fresh.BAT_SERIAL_NUMBER, u"BAT1");
    EXPECT_EQ(fresh.LEVEL, 88u);
    EXPECT_EQ(fresh.TEMPERATURE, u"0.0") << "an empty reading keeps the value";
    EXPECT_EQ(fresh.VOLTAGE, u"7.4");
    EXPECT_EQ(fresh.CURRENT, u"-0.3");
    EXPECT_EQ(fresh.RECYCLE, 0u);
    EXPECT_EQ(fresh.MANUFACTURE_DATE, u"2024-01-02");
    EXPECT_EQ(fresh.PRODUCT_NAME, u"Pack");
    EXPECT_EQ(fresh.BATTERY_NAME, u"Pack");
    EXPECT_EQ(fresh.FG_FW_VERSION, u"f");

    // The same body is parsed into a record that already has a name, so the differing BATTERY_NAME
    // can come only from that name.
    BatteryRecord named;
    named.BATTERY_NAME = u"Shelf 3";
    parseBatteryStatus(body, named);
    EXPECT_EQ(named.PRODUCT_NAME, u"Pack");
    EXPECT_EQ(named.BATTERY_NAME, u"Shelf 3");
}

// A value is split at its colons, empty pieces are dropped, and the rest is taken three at a time
// as device ID, VID and PID. An incomplete group at the end is discarded: the five pieces of
// "display" give one record and lose "02:0E0F".
TEST(DeviceReportReadersTest, GatewayPeripheralsComeInCompleteTriples) {
    std::vector<HoxPeripheralRecord> out;
    out.push_back({u"kept", u"", u"", u""});
    parseHoxPeripherals(std::string(R"({"display":"01:0A0B:0C0D:02:0E0F","USB_Serial":"1:a:b:2:c:d",
        "unregistered":"::9:1234:5678:","printer":"1:2:3","msr":42,"nfc":"only:two"})"), out);
    // One held entry, one from "display", two from the six pieces of "USB_Serial" and one from
    // "unregistered" make five. "printer" is not a known member, "msr" is not a string and "nfc"
    // has too few pieces.
    ASSERT_EQ(out.size(), 5u) << "appends after what the list held";
    EXPECT_EQ(out[1].DEVICE_TYPE, u"Customer Display");
    EXPECT_EQ(out[1].DEVICE_ID, u"01");
    EXPECT_EQ(out[1].VID, u"0A0B");
    EXPECT_EQ(out[1].PID, u"0C0D");
    EXPECT_EQ(out[2].DEVICE_TYPE, u"USB Serial");
    EXPECT_EQ(out[3].DEVICE_ID, u"2");
    EXPECT_EQ(out[3].PID, u"d");
    EXPECT_EQ(out[4].DEVICE_TYPE, u"Unregister Device");
    EXPECT_EQ(out[4].DEVICE_ID, u"9") << "empty pieces are dropped";

    std::vector<HoxCustomRecord> custom;
    parseHoxCustom(std::string(R"({"balance":"AAAA:BBBB:CCCC","rfid":"1:2:3:4","foo":"1:2"})"), custom);
    // Custom devices come in pairs of VID and PID: three pieces under "balance" give one record
    // and lose "CCCC", four under "rfid" give two, and "foo" is not known.
    ASSERT_EQ(custom.size(), 3u);
    EXPECT_EQ(custom[0].DEVICE_TYPE, u"Balance");
    EXPECT_EQ(custom[0].VID, u"AAAA");
    EXPECT_EQ(custom[0].PID, u"BBBB");
    EXPECT_EQ(custom[2].DEVICE_TYPE, u"RFID");
    EXPECT_EQ(custom[2].VID, u"3");
}

// The pieces are, in order, device ID, baud rate, data length, stop bit, parity and flow control;
// a seventh is ignored. If the baud rate or data length does not convert, the whole port is
// dropped instead of being appended half filled. The member name must begin with "usb_serial" in
// lower case, and suffixes such as "1" or "_2" are accepted.
TEST(DeviceReportReadersTest, GatewaySerialPortsNeedAllSixPiecesAndTwoNumbers) {
    const struct {
        const char* member;
        const char* value;
        bool appended;
    } cases[] = {
        {"usb_serial", "01:9600:8:1:even:none", true},
        {"usb_serial1", "01:9600:8:1:even:none:extra", true},
        {"usb_serial_2", "::01::9600:7:2:odd:xon", true},
        {"USB_SERIAL", "01:9600:8:1:even:none", false},
        {"serial", "01:9600:8:1:even:none", false},
        {"usb_serial", "01:9600:x:1:even:none", false},
        {"usb_serial", "01:96.00:8:1:even:none", false},
        {"usb_serial", "01:4294967296:8:1:even:none", false},
        {"usb_serial", "01:9600:8:1:even", false},
    };
    for (const auto& c : cases) {
        std::vector<HoxSerialRecord> out;
        parseHoxSerial(std::string("{\"") + c.member + "\":\"" + c.value + "\"}", out);
        EXPECT_EQ(out.size(), c.appended ? 1u : 0u) << c.member << "=" << c.value;
    }

    std::vector<HoxSerialRecord> out;
    // The baud rate is tested only for converting to an integer, so "-1" is kept as it stands.
    parseHoxSerial(std::string(R"({"usb_serial":"01:9600:7:2:odd:xon","usb_serial2":"02:-1:8:1:n:n"})"), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].DEVICE_ID, u"01");
    EXPECT_EQ(out[0].BAUDRATE, 9600);
    EXPECT_EQ(out[0].DATA_LENGTH, 7);
    EXPECT_EQ(out[0].STOP_BIT, u"2");
    EXPECT_EQ(out[0].PARITY, u"odd");
    EXPECT_EQ(out[0].FLOW_CONTROL, u"xon");
    EXPECT_EQ(out[1].BAUDRATE, -1);
}

// Key "1-8" fills SW_1_8. An underscore in the key, a row with no column such as "3-1", or a value
// that is not a string is passed over.
TEST(DeviceReportReadersTest, DipSwitchesMapHyphenKeysToTheirColumns) {
    DipSwitchRecord dip;
    dip.SW_2_8 = u"kept";
    parseDipSwitch(std::string(R"({"1-1":"on","1-8":"off","2-1":"on","2_2":"x","2-2":1,"3-1":"on"})"), dip);
    EXPECT_EQ(dip.SW_1_1, u"on");
    EXPECT_EQ(dip.SW_1_8, u"off");
    EXPECT_EQ(dip.SW_2_1, u"on");
    EXPECT_TRUE(dip.SW_2_2.isEmpty());
    EXPECT_EQ(dip.SW_2_8, u"kept");
}

TEST(DeviceReportReadersTest, FlatMapKeepsFirstValuesAndExactNames) {
    FlatJsonMap map{{u"held", u"old"}};
    const std::string body = R"({"a":"1","A":"2","a":"3","held":"new","n":5,"o":{"x":"y"},"e":""})";
    EXPECT_TRUE(parseFlatJson(body.data(), static_cast<uint32_t>(body.size()), map));
    // "held", "a", "A" and "e" make four: an existing entry is never replaced, names that differ
    // in case are separate, and an empty string still counts as a value.
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map[u"a"], u"1");
    EXPECT_EQ(map[u"A"], u"2");
    EXPECT_EQ(map[u"held"], u"old");
    EXPECT_EQ(map[u"e"], u"");
    // count() asks for the name without adding it; indexing a standard map would insert an empty
    // entry and upset the comparisons below.
    EXPECT_EQ(map.count(u"n"), 0u);
    EXPECT_EQ(map.count(u"x"), 0u);

    const FlatJsonMap before = map;
    for (const std::string bad : {R"(["a","b"])", "", R"({"a":"1")", "{} {}"}) {
        EXPECT_FALSE(parseFlatJson(bad.data(), static_cast<uint32_t>(bad.size()), map)) << bad;
        EXPECT_EQ(map, before);
        parseFlatJsonBody(bad, map);
        EXPECT_EQ(map, before);
    }
    FlatJsonMap empty;
    // True means that the body was an object, not that it held any entries.
    EXPECT_TRUE(parseFlatJson("{}", 2, empty));
    EXPECT_TRUE(empty.empty());

    FlatJsonMap fromBody;
    parseFlatJsonBody(std::vector<uint8_t>{'{', '"', 'k', '"', ':', '"', 'v', '"', '}'}, fromBody);
    EXPECT_EQ(fromBody[u"k"], u"v");
}

// The search returns the first entry whose address is equal character for character, so the one
// with a trailing space is passed over. When nothing matches, the result is the end of the range
// that was given, which for an empty range is also its beginning.
TEST(DeviceReportReadersTest, IpLocationIsFoundByExactText) {
    const std::vector<IpLocationEntry> list = {
        {u"10.0.0.1 ", u"Trailing"}, {u"10.0.0.1", u"Hall"}, {u"10.0.0.1", u"Second"}};
    auto found = findIpLocation(list.begin(), list.end(), DruString(u"10.0.0.1"));
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->LOCATION, u"Hall");
    EXPECT_EQ(findIpLocation(list.begin(), list.end(), DruString(u"10.0.0.2")), list.end());
    EXPECT_EQ(findIpLocation(list.begin(), list.begin(), DruString(u"10.0.0.1")), list.begin());
}

// The text is placed between the quotes as it is. "%d%@" must come out unchanged, which would fail
// if the text were ever used as a format string.
TEST(DeviceReportReadersTest, ScheduleListBodyHasThreeLines) {
    EXPECT_EQ(writeScheduleList(u"abc"), u"{\r\n\t\"schedule_list\":\"abc\"\r\n}");
    EXPECT_EQ(writeScheduleList(u""), u"{\r\n\t\"schedule_list\":\"\"\r\n}");
    EXPECT_EQ(writeScheduleList(u"%d%@"), u"{\r\n\t\"schedule_list\":\"%d%@\"\r\n}");
}

}  // namespace
