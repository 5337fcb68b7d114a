/*
 * Checks the exact text of the printer commands that `VekDeviceJsonCmdMaker` builds. Most makers
 * take an inquiry id, a requested record and a stored record, and write the fields that differ as
 * one flat JSON object, with the id first and numbers as quoted strings. If nothing is left to
 * send, the result is an empty string, not an object holding just the id. The tests compare whole
 * strings, so key order, conditions between fields and escaping are all pinned together. Several
 * tests change the same records step by step, so later expectations depend on the assignments
 * before them.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "VekDeviceJsonCmdMaker.h"

using namespace Uvra;

namespace {

std::string utf8(const DruString& text) { return text.toUtf8(); }

// The command parses as one JSON object whose every value is a string.
bool isFlatStringObject(const DruString& command) {
    // The text is held in a local because the parser reads through its pointer. Passing the size
    // as well keeps an embedded NUL from cutting the input short.
    const std::string text = utf8(command);
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // The type check must come before the member loop, since rapidjson allows member iteration
    // only on an object. An empty command is a parse error and so gives false.
    if (doc.HasParseError() || !doc.IsObject()) return false;
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
        if (!m->value.IsString()) return false;
    }
    return true;
}

const VekDeviceJsonCmdMaker maker;

TEST(VekDeviceJsonCmdMakerTest, EqualRecordsGiveEmptyCommands) {
    PrinterNetworkRecord net;
    net.SYSTEM_PASSWORD = u"secret";
    PrinterSnmpRecord snmp;
    // These switches and the Bluetooth support below are turned on so that the empty results come
    // from equal records and not from a disabled feature, which would also give an empty command.
    snmp.ENABLE = u"y";
    snmp.TRAP_ENABLE = u"y";
    snmp.V3_ENABLE = u"y";
    PrinterBluetoothRecord bt;
    bt.SUPPORT = bt.ENABLED = true;
    EXPECT_EQ(utf8(maker.makeLabelBaseCommand(1, PrinterBaseRecord{}, PrinterBaseRecord{})), "");
    EXPECT_EQ(utf8(maker.makeReceiptBaseCommand(1, PrinterBaseRecord{}, PrinterBaseRecord{})), "");
    EXPECT_EQ(utf8(maker.makePowerCommand(1, PrinterPowerRecord{}, PrinterPowerRecord{})), "");
    EXPECT_EQ(utf8(maker.makeLanCommand(1, net, net, 1)), "");
    EXPECT_EQ(utf8(maker.makeWirelessLanCommand(1, net, net, 1)), "");
    EXPECT_EQ(utf8(maker.makeBluetoothCommand(1, bt, bt, false)), "");
    EXPECT_EQ(utf8(maker.makeSerialCommand(1, PrinterSerialRecord{}, PrinterSerialRecord{})), "");
    EXPECT_EQ(utf8(maker.makeSnmpCommand(1, snmp, snmp)), "");
    // The two gateway makers have no stored record to compare with; a default record alone means
    // there is nothing to send.
    EXPECT_EQ(utf8(maker.makeHoxSerialCommand(1, HoxSerialRecord{})), "");
    EXPECT_EQ(utf8(maker.makeHoxCustomCommand(1, HoxCustomRecord{})), "");
    // The init command is the exception: it carries no settings, yet still yields an object with
    // the id, and a negative id is written with its sign.
    EXPECT_EQ(utf8(maker.makeHoxCustomInitCommand(-1)), R"({"bes_inquiry_id":"-1"})");
}

TEST(VekDeviceJsonCmdMakerTest, BaseCommands) {
    PrinterBaseRecord stored;
    stored.SPEED = 4;
    PrinterBaseRecord req = stored;
    req.SPEED = 6;
    EXPECT_EQ(utf8(maker.makeLabelBaseCommand(12, req, stored)), R"({"bes_inquiry_id":"12","speed":"6"})");

    // The keys follow the maker's own order, not the order of assignment: darkness is set after
    // speed but comes out before it. Inquiry id 0 and negative positions are written like other
    // numbers.
    req.DARKNESS = 9;
    req.PRINTER_TYPE = u"TT";
    req.MEDIA_TYPE = u"gap";
    req.PRINT_WIDTH_OF_LABEL = 576;
    req.PRINT_HEIGHT_OF_LABEL = 800;
    req.OPERATION_METHOD_TYPE = u"peel";
    req.TEAR_OFF_POSITION = -3;
    req.LABEL_OFFSET = -1;
    req.MEDIA_FEED_OPTIONS = u"none";
    req.LEFT_MARGIN = 5;  // never sent
    req.CUTTING = u"y";   // receipt only
    EXPECT_EQ(utf8(maker.makeLabelBaseCommand(0, req, stored)),
              R"({"bes_inquiry_id":"0","darkness":"9","speed":"6","print_type":"TT","media_type":"gap","p_width":"576",)"
              R"("p_length":"800","operation_method":"peel","tearoff_position":"-3","offset":"-1","feed_option":"none"})");

    PrinterBaseRecord receipt;
    // The buzzer count and the correction cut differ from the stored defaults, but nothing is sent
    // while the buzzer is "no" and the saving level is untouched. Once the buzzer is "yes" and the
    // level is 2, both values appear.
    receipt.BUZZER_AFTER_CUT = u"no";
    receipt.BUZZER_COUNT = 5;
    receipt.PAPER_SAVING_CORRECTION_CUT = u"y";
    EXPECT_EQ(utf8(maker.makeReceiptBaseCommand(3, receipt, PrinterBaseRecord{})), "");
    receipt.BUZZER_AFTER_CUT = u"yes";
    receipt.PAPER_SAVING_LEVEL = 2;
    receipt.CUTTING = u"partial";
    EXPECT_EQ(utf8(maker.makeReceiptBaseCommand(3, receipt, PrinterBaseRecord{})),
              R"({"bes_inquiry_id":"3","cutting":"partial","buzzer_after_cut":"yes","buzzer_count":"5",)"
              R"("paper_saving_level":"2","paper_saving_correction_cut":"y"})");
}

TEST(VekDeviceJsonCmdMakerTest, PowerCommand) {
    PrinterPowerRecord stored;
    PrinterPowerRecord req;
    req.OFF = true;
    // The off time is multiplied by 60 on its way out, so 30 becomes 1800. The save time is sent
    // as it stands: 10 stays 10.
    req.OFF_TIME = 30;
    req.SAVE_TIME = 10;  // save stays off: no time sent
    EXPECT_EQ(utf8(maker.makePowerCommand(2, req, stored)), R"({"bes_inquiry_id":"2","power_off":"y","power_off_time":"1800"})");
    req.SAVE = true;
    req.OFF_TIME = 4294967295u;  // seconds beyond 32 bits are not wrapped
    EXPECT_EQ(utf8(maker.makePowerCommand(2, req, stored)),
              R"({"bes_inquiry_id":"2","power_save":"y","power_save_time":"10","power_off":"y","power_off_time":"257698037700"})");
    // With the previous request as the stored state, the unchanged save settings drop out. The off
    // time changed from 4294967295 to 1, but it is left out because power off is now disabled.
    stored = req;
    req.OFF = false;
    req.OFF_TIME = 1;
    EXPECT_EQ(utf8(maker.makePowerCommand(2, req, stored)), R"({"bes_inquiry_id":"2","power_off":"n"})");
}

TEST(VekDeviceJsonCmdMakerTest, LanAndWirelessCommands) {
    PrinterNetworkRecord stored;
    stored.SYSTEM_PASSWORD = u"old";
    PrinterNetworkRecord req = stored;
    req.DNS = u"1.1.1.1";
    req.SYSTEM_PASSWORD = u"new";
    EXPECT_EQ(utf8(maker.makeLanCommand(4, req, stored, 1)), "");  // DNS and account never go alone
    req.GATEWAY = u"10.0.0.1";
    EXPECT_EQ(utf8(maker.makeLanCommand(4, req, stored, 1)),
              R"({"bes_inquiry_id":"4","gateway":"10.0.0.1","dns":"1.1.1.1","user_password":"new"})");

    // Starting from the stored record keeps the password equal, so the new user id goes out
    // without a `user_password`.
    PrinterNetworkRecord lan = stored;
    lan.DHCP = true;
    lan.IP_ADDRESS = u"10.0.0.9";
    lan.SUBNET = u"255.0.0.0";
    lan.PORT_NUMBER = 9101;
    lan.INACTIVITY_TIME = 30;
    lan.SYSTEM_ID = u"root";
    EXPECT_EQ(utf8(maker.makeLanCommand(5, lan, stored, 1)),
              R"({"bes_inquiry_id":"5","dhcp":"1","ip":"10.0.0.9","subnet":"255.0.0.0","port_number":"9101",)"
              R"("inactivity_time":"30","user_id":"root"})");
    // The last argument decides whether the inactivity time is sent: with 1 it is included, with
    // 64 it is left out. With 65 below, a change in that field alone gives no command at all.
    EXPECT_EQ(utf8(maker.makeLanCommand(5, lan, stored, 64)),
              R"({"bes_inquiry_id":"5","dhcp":"1","ip":"10.0.0.9","subnet":"255.0.0.0","port_number":"9101","user_id":"root"})");
    PrinterNetworkRecord onlyInactivity = stored;
    onlyInactivity.INACTIVITY_TIME = 5;
    EXPECT_EQ(utf8(maker.makeWirelessLanCommand(5, onlyInactivity, stored, 65)), "");

    PrinterNetworkRecord wstored = stored;
    wstored.EAP_MODE = u"PEAP";
    wstored.RF_MODE = u"2.4Ghz";
    PrinterNetworkRecord wreq = wstored;
    // The mode is compared by its number, not its spelling, so a change of case is no difference.
    // Further down, "ttls" maps to 1 and is sent as such.
    wreq.EAP_MODE = u"peap";  // both count as method 0
    EXPECT_EQ(utf8(maker.makeWirelessLanCommand(6, wreq, wstored, 1)), "");
    wreq.SSID = u"shop";
    wreq.WLAN_MODE = u"infra";
    wreq.AUTHENTICATION = u"wpa2";
    wreq.ENCRYPTION = u"aes";
    wreq.WEP_64_KEY = u"w";
    wreq.WLAN_KEY = u"k";
    wreq.EAP_MODE = u"ttls";
    wreq.EAP_ID = u"id";
    wreq.EAP_PASSWORD = u"pw";
    // The RF mode is also sent as a number; this text becomes "10".
    wreq.RF_MODE = u"not supported";
    wreq.DNS = u"9.9.9.9";
    EXPECT_EQ(utf8(maker.makeWirelessLanCommand(6, wreq, wstored, 1)),
              R"({"bes_inquiry_id":"6","wlan_ssid":"shop","wlan_mode":"infra","wlan_authentication":"wpa2",)"
              R"("wlan_encryption":"aes","wep64_key":"w","wlan_key":"k","eap_mode":"1","eap_id":"id","eap_password":"pw",)"
              R"("rf_mode":"10","dns":"9.9.9.9"})");
}

TEST(VekDeviceJsonCmdMakerTest, BluetoothCommand) {
    PrinterBluetoothRecord stored;
    PrinterBluetoothRecord req;
    req.ENABLED = true;
    req.NAME = u"bt";
    EXPECT_EQ(utf8(maker.makeBluetoothCommand(7, req, stored, false)), "");  // support off
    req.SUPPORT = true;
    req.BLUETOOTH_MODE = u"le";
    // False differs from the stored default, so it is sent as an explicit "n".
    req.ENCRYPTION = false;
    req.CONNECT_MODE = u"auto";
    req.SSP_MODE = u"on";
    req.PIN_CODE = u"0000";
    EXPECT_EQ(utf8(maker.makeBluetoothCommand(7, req, stored, false)),
              R"({"bes_inquiry_id":"7","bt_enable":"y","bt_name":"bt","bt_mode":"le","bt_enc":"n","bt_connmode":"auto",)"
              R"("bt_ssp":"on","bt_pincode":"0000"})");
    // With the last argument true, the name, SSP mode and PIN code are withheld although they
    // still differ; the other settings are sent as before.
    EXPECT_EQ(utf8(maker.makeBluetoothCommand(7, req, stored, true)),
              R"({"bes_inquiry_id":"7","bt_enable":"y","bt_mode":"le","bt_enc":"n","bt_connmode":"auto"})");
    req.SSP_MODE = u"";
    stored.SSP_MODE = u"on";
    // Switching Bluetooth off sends just the switch. The name, mode and PIN code still differ from
    // the stored record but are dropped.
    req.ENABLED = false;
    stored.ENABLED = true;
    EXPECT_EQ(utf8(maker.makeBluetoothCommand(7, req, stored, false)), R"({"bes_inquiry_id":"7","bt_enable":"n"})");
}

TEST(VekDeviceJsonCmdMakerTest, SerialAndGatewayCommands) {
    PrinterSerialRecord stored;
    PrinterSerialRecord req;
    req.BAUDRATE = 9600;
    req.DATA_LENGTH = 7;
    req.STOP_BIT = u"2";
    req.PARITY = u"odd";
    req.FLOW_CONTROL = u"xon";
    EXPECT_EQ(utf8(maker.makeSerialCommand(8, req, stored)),
              R"({"bes_inquiry_id":"8","ser_baudrate":"9600","ser_databits":"7","ser_stopbits":"2","ser_parity":"odd","ser_flowcontrol":"xon"})");
    // This value suppresses the whole serial command, even though the five settings above still
    // differ.
    req.SER_SET_MOTE = u"dip";
    EXPECT_EQ(utf8(maker.makeSerialCommand(8, req, stored)), "");

    // Without a stored record to compare, the untouched fields are sent too, with their defaults:
    // 8, 1, "none" and "hardware".
    HoxSerialRecord hox;
    hox.DEVICE_ID = u"COM2";
    hox.BAUDRATE = 115200;
    EXPECT_EQ(utf8(maker.makeHoxSerialCommand(9, hox)),
              R"({"bes_inquiry_id":"9","hox_ser_device_id":"COM2","hox_ser_baudrate":"115200","hox_ser_databits":"8",)"
              R"("hox_ser_stopbits":"1","hox_ser_parity":"none","hox_ser_flowcontrol":"hardware"})");

    // The first text becomes the key, lowercased and with spaces turned into underscores; the
    // other two are joined by a colon to form the value.
    HoxCustomRecord custom{u"Barcode Reader", u"0c2e", u"0b61"};
    EXPECT_EQ(utf8(maker.makeHoxCustomCommand(5, custom)), R"({"bes_inquiry_id":"5","barcode_reader":"0c2e:0b61"})");
    HoxCustomRecord hostile{u"A\"b c", u"1\\", u"\n"};
    const DruString command = maker.makeHoxCustomCommand(5, hostile);
    EXPECT_EQ(utf8(command), R"({"bes_inquiry_id":"5","a\"b_c":"1\\:\u000A"})");
    EXPECT_TRUE(isFlatStringObject(command));
}

TEST(VekDeviceJsonCmdMakerTest, SnmpCommand) {
    PrinterSnmpRecord stored;
    // An empty stored state means the `snmp` switch is not sent although "y" is requested, while
    // the read key still follows. Once the stored state is "n", the switch appears.
    stored.ENABLE = u"";
    PrinterSnmpRecord req;
    req.ENABLE = u"y";
    req.READKEY = u"public";
    EXPECT_EQ(utf8(maker.makeSnmpCommand(10, req, stored)), R"({"bes_inquiry_id":"10","snmp_read_key":"public"})");

    stored.ENABLE = u"n";
    req.RWKEY = u"private";
    req.TRAP_SUPPORT = u"y";
    req.TRAP_ENABLE = u"y";
    req.TRAP_IP = u"10.0.0.9";
    req.TRAP_KEY = u"tk";
    req.V3_SUPPORT = u"y";
    req.V3_ENABLE = u"y";
    req.V3_NAME = u"v3";
    req.V3_AUTHEN_PWD = u"ap";
    req.V3_PRIVACY_PWD = u"pp";
    req.V3_AUTHEN_PROTOCOL = 1;
    req.V3_PRIVACY_PROTOCOL = 2;
    EXPECT_EQ(utf8(maker.makeSnmpCommand(10, req, stored)),
              R"({"bes_inquiry_id":"10","snmp":"y","snmp_read_key":"public","snmp_readwrite_key":"private",)"
              R"("snmp_trap_enable":"y","snmp_trap_ip":"10.0.0.9","snmp_trap_key":"tk","snmp_v3_enable":"y","snmp_v3_name":"v3",)"
              R"("snmp_v3_authen_password":"ap","snmp_v3_privacy_password":"pp","snmp_v3_authen_protocol":"1","snmp_v3_privacy_protocol":"2"})");

    stored.TRAP_ENABLE = u"";  // unknown on the printer: not switched, but its values follow
    req.TRAP_SUPPORT = u"n";   // without trap support nothing of the trap is sent
    // Lack of V3 support drops all the V3 keys in the same way, whatever `V3_ENABLE` says.
    req.V3_SUPPORT = u"n";
    EXPECT_EQ(utf8(maker.makeSnmpCommand(10, req, stored)),
              R"({"bes_inquiry_id":"10","snmp":"y","snmp_read_key":"public","snmp_readwrite_key":"private"})");
    // The switch now equals the stored "n", and the changed keys are not sent while SNMP is off,
    // so nothing remains.
    req.ENABLE = u"n";
    EXPECT_EQ(utf8(maker.makeSnmpCommand(10, req, stored)), "");
}

TEST(VekDeviceJsonCmdMakerTest, HostileTextsStayInsideTheirValues) {
    PrinterNetworkRecord stored;
    PrinterNetworkRecord req;
    // If the quotes were copied unescaped, this network name would close its own value and add a
    // second `dhcp` key.
    req.SSID = u"a\",\"dhcp\":\"1";
    req.WLAN_KEY = u"back\\slash\t\x01\x7F";
    req.EAP_PASSWORD = DruString(std::u16string(u"x\0y", 3));
    // Four units: a lone high surrogate, "z" and a surrogate pair. The lone half becomes U+FFFD,
    // the bytes EF BF BD, while the pair becomes one four-byte character.
    req.EAP_ID = DruString(std::u16string(u"\xD800z\U0001F600", 4));
    const DruString command = maker.makeWirelessLanCommand(11, req, stored, 1);
    EXPECT_EQ(utf8(command),
              "{\"bes_inquiry_id\":\"11\",\"wlan_ssid\":\"a\\\",\\\"dhcp\\\":\\\"1\",\"wlan_key\":\"back\\\\slash\\u0009\\u0001\\u007F\","
              "\"eap_id\":\"\xEF\xBF\xBDz\xF0\x9F\x98\x80\",\"eap_password\":\"x\\u0000y\"}");
    // This confirms only that the result parses as an object of strings; the exact comparison
    // above is what shows that no extra key slipped in.
    EXPECT_TRUE(isFlatStringObject(command));
}

// These commands are static and take neither id nor records. They are plain text ending in CR LF,
// not JSON.
TEST(VekDeviceJsonCmdMakerTest, FixedLabelTexts) {
    EXPECT_EQ(utf8(VekDeviceJsonCmdMaker::configurationCommand()), "~WC\r\n");
    EXPECT_EQ(utf8(VekDeviceJsonCmdMaker::factoryResetCommand()), "^XA^JUF^XZ\r\n");
    EXPECT_EQ(utf8(VekDeviceJsonCmdMaker::calibrationCommand()), "~JC\r\n");
    EXPECT_EQ(utf8(VekDeviceJsonCmdMaker::resetCommand()), "~JR\r\n");
}

}  // namespace
