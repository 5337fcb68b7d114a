/*
 * Checks the parsers that turn a client's JSON settings request into a request object for a
 * printer or a gateway. A body is an object of named groups, each an object of string members, and
 * both parsers report by their result whether the body was accepted. They are stricter than the
 * report readers: a number that is malformed or does not fit generally refuses the whole body
 * instead of being skipped. Groups and members that are unknown, or of the wrong JSON type, are
 * passed over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DeviceRequestParsers.h"

using namespace Uvra;

namespace {

// Both parsers have the same shape apart from the request type, which is deduced from the function
// passed in, so one helper serves them both.
template <class Request>
bool parse(bool (*parser)(const void*, uint32_t, Request&), const std::string& body, Request& out) {
    return parser(body.data(), static_cast<uint32_t>(body.size()), out);
}

TEST(DeviceRequestParsersTest, WholeDeviceBodyFillsEveryGroup) {
    // The record key is 2^64 - 1, the largest its field can hold. The "unknown" group repeats
    // "darkness" with a text that would refuse the body inside "base", which shows that the
    // contents of unknown groups are not checked.
    const std::string body = R"({
        "Login_ID":"admin",
        "device":{"record_key":"18446744073709551615","name":"Front desk","location":"Hall","model":"QL-3",
                  "serial_number":"SN1","auth_key":"ak","ipv4_internal_address":"10.0.0.2","mac_address":"00:11",
                  "firmware":"1.0","link_os_version":"6","printer_status":"normal","emulation":"48",
                  "printer_type":"-2","connection_type":"49","battery_type":"li"},
        "BASE":{"darkness":"12","printer_type":"DT"},
        "bluetooth":{"support":"1","name":"bt-name","encryption":"0","pin_code":"1234"},
        "network":{"dhcp":"1","encryption":"aes","user_password":"p\"w","wlan_key":"k"},
        "power":{"off":"1","off_time":"30"},
        "serial":{"baudrate":"9600","ser_set_mode":"dip"},
        "snmp":{"enable":"y","v3_authen_protocol":"2"},
        "unknown":{"darkness":"x"}
    })";
    DeviceSettingsRequest r;
    ASSERT_TRUE(parse(parseDeviceSettingsRequest, body, r));
    EXPECT_EQ(r.loginId, DruString(u"admin"));
    EXPECT_EQ(r.printer.RECORD_KEY, UINT64_MAX);
    EXPECT_EQ(r.printer.NAME, DruString(u"Front desk"));
    EXPECT_EQ(r.printer.LOCATION, DruString(u"Hall"));
    EXPECT_EQ(r.printer.SERIAL_NUMBER, DruString(u"SN1"));
    EXPECT_EQ(r.printer.AUTH_KEY, DruString(u"ak"));
    EXPECT_EQ(r.printer.IPV4_INTERNAL_ADDRESS, DruString(u"10.0.0.2"));
    EXPECT_EQ(r.printer.LINK_OS_VERSION, DruString(u"6"));
    EXPECT_EQ(r.printer.PRINTER_STATUS, DruString(u"normal"));
    EXPECT_EQ(r.printer.EMULATION, 48);
    EXPECT_EQ(r.printer.DEVICE_TYPE, -2);
    EXPECT_EQ(r.printer.CONNECTION_TYPE, 49);
    EXPECT_EQ(r.printer.BATTERY_TYPE, DruString(u"none"));  // not read from this body
    EXPECT_EQ(r.base.DARKNESS, 12u);
    EXPECT_EQ(r.base.PRINTER_TYPE, DruString(u"DT"));
    EXPECT_TRUE(r.bluetooth.SUPPORT);
    EXPECT_FALSE(r.bluetooth.ENCRYPTION);
    EXPECT_EQ(r.bluetooth.NAME, DruString(u"bt-name"));
    EXPECT_EQ(r.bluetooth.PIN_CODE, DruString(u"1234"));
    EXPECT_TRUE(r.network.DHCP);
    EXPECT_EQ(r.network.ENCRYPTION, DruString(u"aes"));
    EXPECT_EQ(r.network.SYSTEM_PASSWORD, DruString(u"p\"w"));
    EXPECT_TRUE(r.power.OFF);
    EXPECT_EQ(r.power.OFF_TIME, 30u);
    EXPECT_EQ(r.serial.BAUDRATE, 9600u);
    EXPECT_EQ(r.serial.SER_SET_MOTE, DruString(u"dip"));
    EXPECT_EQ(r.snmp.ENABLE, DruString(u"y"));
    EXPECT_EQ(r.snmp.V3_AUTHEN_PROTOCOL, 2u);
    // These flags let a caller tell a group that was sent from one that merely holds its defaults.
    const DeviceSettingsRequest::Groups& g = r.given;
    EXPECT_TRUE(g.base && g.bluetooth && g.network && g.power && g.serial && g.snmp);
}

TEST(DeviceRequestParsersTest, OnlyTheGroupsTheBodyHoldsAsObjectsCountAsGiven) {
    DeviceSettingsRequest r;
    ASSERT_TRUE(parse(parseDeviceSettingsRequest,
                      std::string(R"({"device":{"record_key":"5"},"Power":{},"serial":"9600","snmp":null})"), r));
    const DeviceSettingsRequest::Groups& g = r.given;
    EXPECT_TRUE(g.power);
    EXPECT_FALSE(g.base || g.bluetooth || g.network || g.serial || g.snmp);
}

TEST(DeviceRequestParsersTest, DeviceBodyRulesAndRefusals) {
    using Check = std::function<bool(const DeviceSettingsRequest&)>;
    // An empty number text is skipped, so the default stays, but "x" for "darkness" refuses the
    // body. The record key is milder, since "x" leaves it 0, yet 2^64, which is all digits but
    // does not fit, is refused. An SNMP protocol that is no number is skipped as well. A repeated
    // member overwrites the earlier one even with an empty text, and port "65536" is one past the
    // 16-bit range.
    const struct {
        std::string body;
        bool ok;
        Check check;
    } cases[] = {
        {R"({})", true, [](auto& r) { return r.printer.RECORD_KEY == 0 && r.loginId.isEmpty(); }},
        {R"({"other":"1","x":{"name":"n"}})", true, [](auto& r) { return r.printer.NAME.isEmpty(); }},
        {R"({"base":{"Darkness":"12"}})", true, [](auto& r) { return r.base.DARKNESS == 12; }},
        {R"({"base":{"darkness":""}})", true, [](auto& r) { return r.base.DARKNESS == 0; }},
        {R"({"base":{"darkness":"x"}})", false, nullptr},
        {R"({"device":{"record_key":"x"}})", true, [](auto& r) { return r.printer.RECORD_KEY == 0; }},
        {R"({"device":{"record_key":"18446744073709551616"}})", false, nullptr},
        {R"({"device":{"name":"a","NAME":""}})", true, [](auto& r) { return r.printer.NAME.isEmpty(); }},
        {R"({"device":{"emulation":"0x30"}})", false, nullptr},
        {R"({"device":{"printer_type":"1.5"}})", false, nullptr},
        {R"({"device":{"connection_type":" 12"}})", false, nullptr},
        {R"({"device":{"emulation":"12a"}})", false, nullptr},
        {R"({"device":{"emulation":"-12"}})", true, [](auto& r) { return r.printer.EMULATION == -12; }},
        {R"({"device":{"emulation":"--12"}})", false, nullptr},  // numeric, but no conversion takes it
        {R"({"device":{"emulation":"2147483648"}})", false, nullptr},
        {R"({"device":{"emulation":48,"name":["n"],"location":null}})", true,
         [](auto& r) { return r.printer.EMULATION == -1 && r.printer.NAME.isEmpty(); }},
        {R"({"device":"x","base":[1],"login_id":{}})", true, [](auto& r) { return r.loginId.isEmpty(); }},
        {R"({"snmp":{"v3_authen_protocol":"md5"}})", true, [](auto& r) { return r.snmp.V3_AUTHEN_PROTOCOL == 0; }},
        {R"({"network":{"dhcp":"2"}})", true, [](auto& r) { return r.network.DHCP; }},
        {R"({"network":{"port_number":"65536"}})", false, nullptr},
        {R"({"network":{"mac_address":"zz"}})", true, [](auto& r) { return r.network.MAC_ADDRESS.isEmpty(); }},
        {R"({"base":{"darkness":"1"})", false, nullptr},
        {R"([{"base":{}}])", false, nullptr},
        {"", false, nullptr},
        {R"({"login_id":"a"}{"login_id":"b"})", false, nullptr},
    };
    for (const auto& c : cases) {
        DeviceSettingsRequest r;
        EXPECT_EQ(parse(parseDeviceSettingsRequest, c.body, r), c.ok) << c.body;
        // Refused rows carry a null check, and calling an empty std::function throws, so the check
        // runs only where acceptance is expected.
        if (c.ok) {
            EXPECT_TRUE(c.check(r)) << c.body;
        }
    }
}

TEST(DeviceRequestParsersTest, RefusedBodyLeavesRequestUntouched) {
    DeviceSettingsRequest r;
    r.printer.NAME = u"kept";
    r.base.SPEED = 7;
    // The name and the speed are both valid and stand before the bad "darkness". The parser must
    // therefore hold back its results until the whole body has passed, or the caller would be left
    // with a half-applied request.
    EXPECT_FALSE(parse(parseDeviceSettingsRequest, std::string(R"({"device":{"name":"new"},"base":{"speed":"1","darkness":"x"}})"), r));
    EXPECT_EQ(r.printer.NAME, DruString(u"kept"));
    EXPECT_EQ(r.base.SPEED, 7u);
}

TEST(DeviceRequestParsersTest, HostileAndLongValuesAreTakenAsPlainText) {
    HoxSettingsRequest gateway;
    const std::string longName(100000, 'n');
    const std::string body = R"({"device":{"name":")" + longName + R"(","location":"a\"},\"x\":\"\\b"}})";
    DeviceSettingsRequest r;
    ASSERT_TRUE(parse(parseDeviceSettingsRequest, body, r));
    EXPECT_EQ(r.printer.NAME.length(), 100000u);
    // The value contains escaped quotes and braces that look like the end of the member and the
    // start of another. They must be decoded as part of the text and must not end it.
    EXPECT_EQ(r.printer.LOCATION, DruString(u"a\"},\"x\":\"\\b"));
    // An escaped NUL refuses the request, where the report readers cut the text at that point.
    EXPECT_FALSE(parse(parseDeviceSettingsRequest, std::string(R"({"device":{"location":"a\u0000b"}})"), r));
    // The byte 0xFF cannot occur in UTF-8. Here it refuses the body, while parsePrinterInfo only
    // empties the field concerned.
    EXPECT_FALSE(parse(parseHoxSettingsRequest, std::string("{\"hox_custom_add\":{\"vid\":\"\xff\"}}"), gateway));

    // With braces at both ends this is a valid empty object, one byte over the limit, so only its
    // length can refuse it.
    std::string huge(JsonReport::BODY_LIMIT + 1, ' ');
    huge.front() = '{';
    huge.back() = '}';
    EXPECT_FALSE(parse(parseDeviceSettingsRequest, huge, r));
}

// The gateway request shares the "device" group with the printer request and adds one serial port
// and one custom device. Its group names and members also match in either case.
TEST(DeviceRequestParsersTest, GatewayBody) {
    const std::string body = R"({
        "device":{"record_key":"5","emulation":"64"},
        "HOX_SERIAL":{"peripheral_id":"COM2","baudrate":"115200","data_length":"7","stop_bit":"2","parity":"odd","flow_control":"none"},
        "hox_custom_add":{"peripheral_type":"Barcode Reader","VID":"0c2e","pid":"0b61"},
        "login_id":"ignored"
    })";
    HoxSettingsRequest r;
    ASSERT_TRUE(parse(parseHoxSettingsRequest, body, r));
    EXPECT_EQ(r.printer.RECORD_KEY, 5u);
    EXPECT_EQ(r.printer.EMULATION, 64);
    EXPECT_EQ(r.serial.DEVICE_ID, DruString(u"COM2"));
    EXPECT_EQ(r.serial.BAUDRATE, 115200);
    EXPECT_EQ(r.serial.DATA_LENGTH, 7);
    EXPECT_EQ(r.serial.STOP_BIT, DruString(u"2"));
    EXPECT_EQ(r.serial.PARITY, DruString(u"odd"));
    EXPECT_EQ(r.serial.FLOW_CONTROL, DruString(u"none"));
    // The display name in the body is turned into the lower-case word used for storage.
    EXPECT_EQ(r.custom.DEVICE_TYPE, DruString(u"barcode_reader"));
    EXPECT_EQ(r.custom.VID, DruString(u"0c2e"));
    EXPECT_EQ(r.custom.PID, DruString(u"0b61"));
}

TEST(DeviceRequestParsersTest, GatewayBodyRules) {
    using Check = std::function<bool(const HoxSettingsRequest&)>;
    // Type names must match exactly: "Customer Display" becomes "display", but "label printer" in
    // lower case counts as "unregistered". An empty type stays empty and is not turned into
    // "unregistered". An empty stop bit leaves the default "1". "9999999999" does not fit the data
    // length, so it refuses the body just as the word "fast" does for the baud rate.
    const struct {
        std::string body;
        bool ok;
        Check check;
    } cases[] = {
        {R"({"hox_custom_add":{"peripheral_type":"Label Printer"}})", true, [](auto& r) { return r.custom.DEVICE_TYPE == u"label_printer"; }},
        {R"({"hox_custom_add":{"peripheral_type":"Customer Display"}})", true, [](auto& r) { return r.custom.DEVICE_TYPE == u"display"; }},
        {R"({"hox_custom_add":{"peripheral_type":"label printer"}})", true, [](auto& r) { return r.custom.DEVICE_TYPE == u"unregistered"; }},
        {R"({"hox_custom_add":{"peripheral_type":"","vid":"","pid":""}})", true,
         [](auto& r) { return r.custom.DEVICE_TYPE.isEmpty() && r.custom.VID.isEmpty(); }},
        {R"({"hox_serial":{"peripheral_id":"","stop_bit":"","parity":""}})", true,
         [](auto& r) { return r.serial.DEVICE_ID.isEmpty() && r.serial.STOP_BIT == u"1" && r.serial.PARITY.isEmpty(); }},
        {R"({"hox_serial":{"baudrate":"fast"}})", false, nullptr},
        {R"({"hox_serial":{"data_length":"9999999999"}})", false, nullptr},
        {R"({"device":{"printer_type":"x"}})", false, nullptr},
        {R"({"device":{"record_key":"x"}})", true, [](auto& r) { return r.printer.RECORD_KEY == 0; }},
        {R"({"hox_serial":"COM1","hox_custom_add":["x"]})", true, [](auto& r) { return r.serial.DEVICE_ID.isEmpty(); }},
        {R"({"hox_serial":{)", false, nullptr},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh request, since the checks rely on defaults such as stop bit "1"
        // and record key 0.
        HoxSettingsRequest r;
        EXPECT_EQ(parse(parseHoxSettingsRequest, c.body, r), c.ok) << c.body;
        if (c.ok) {
            EXPECT_TRUE(c.check(r)) << c.body;
        }
    }
}

}  // namespace
