/*
 * Checks how profile requests become settings records: a full profile with its nested groups,
 * custom peripheral entries, and lists of resource ids. Each body goes through one helper that
 * hands its bytes to the chosen parser. Member names are matched without regard to case, whereas
 * peripheral type words must match exactly. The tests also fix which odd values are tolerated and
 * which refuse the request, and that a refused request leaves the caller's record as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProfileRequestParsers.h"

using namespace Uvra;

namespace {

// A literal passed as body becomes a temporary string that lives until the call returns, so the
// pointer given to the parser stays valid for the whole parse.
template <class Record>
bool parse(bool (*parser)(const void*, uint32_t, Record&), const std::string& body, Record& out) {
    return parser(body.data(), static_cast<uint32_t>(body.size()), out);
}

TEST(ProfileRequestParsersTest, WholeProfileWithEveryGroup) {
    // Numbers and switches are written as JSON strings throughout, because bare JSON numbers are
    // ignored. Names such as name and encryption occur in more than one group, so a value landing
    // in the wrong group shows up below.
    const std::string body = R"({
        "login_id":"admin",
        "profile":{"profile_id":"42","name":"Shop","profile_desc":"desc","command":"cmd","model_image":"7","model":"QL-3"},
        "base":{"darkness":"12","speed":"4","printer_type":"DT","media_type":"gap","tear_off_orientation":"-3",
                "print_label_orientation":"top","label_offset":"1","print_width_of_label":"576","print_height_of_label":"800",
                "left_margin":"2","top_margin":"3","operation_method_type":"peel","media_feed_options":"none","cutting":"y",
                "buzzer_after_cut":"yes","buzzer_count":"2","paper_saving_level":"1","paper_saving_correction_cut":"y",
                "support_interface":"79"},
        "bluetooth":{"support":"1","enabled":"1","name":"bt-name","bluetooth_mode":"le","encryption":"0",
                     "connect_mode":"auto","ssp_mode":"on","pin_code":"0000","dongle_option":"1","fw_version":"9"},
        "network":{"network_type":"wlan","dhcp":"1","ip_address":"10.0.0.5","subnet":"255.0.0.0","gateway":"10.0.0.1",
                   "port_number":"9101","ssid":"shop","wlan_mode":"infra","authentication":"wpa2","encryption":"aes",
                   "wep_64_key":"k","inactivity_time":"30","wlan_key":"secret","eap_mode":"peap","eap_id":"id",
                   "eap_password":"pw","rf_mode":"5g","net_fw_version":"1.2","user_id":"root","user_password":"pass",
                   "dns":"1.1.1.1","mac_address":"zz"},
        "power":{"save":"1","save_time":"15","off":"0","off_time":"60"},
        "serial":{"baudrate":"115200","data_length":"7","stop_bit":"2","parity":"odd","flow_control":"xon","ser_set_mode":"m"},
        "snmp":{"enable":"y","read_key":"public","readwrite_key":"private","trap_enable":"y","trap_ip":"10.0.0.9",
                "trap_key":"tk","v3_support":"y","v3_enable":"y","v3_name":"v3","v3_authen_password":"ap",
                "v3_privacy_password":"pp","v3_authen_protocol":"1","v3_privacy_protocol":"2","trap_support":"y"}
    })";
    ProfileSettings s;
    ASSERT_TRUE(parse(parseProfileRequest, body, s));
    EXPECT_EQ(s.loginId, DruString(u"admin"));
    EXPECT_EQ(s.profile.PROFILE_KEY, 42u);
    EXPECT_EQ(s.profile.NAME, DruString(u"Shop"));
    EXPECT_EQ(s.profile.PROFILE_DESC, DruString(u"desc"));
    EXPECT_EQ(s.profile.COMMAND, DruString(u"cmd"));
    EXPECT_EQ(s.profile.PROFILE_IMAGE, 7u);
    EXPECT_EQ(s.profile.MODEL, DruString(u"QL-3"));
    EXPECT_EQ(s.profile.DEVICE_TYPE, -1);  // not set by this body
    EXPECT_EQ(s.base.DARKNESS, 12u);
    // Request names and field names differ in places: tear_off_orientation fills this field,
    // user_id fills SYSTEM_ID, and readwrite_key fills RWKEY. Renaming one side must not change
    // the other.
    EXPECT_EQ(s.base.TEAR_OFF_POSITION, -3);
    EXPECT_EQ(s.base.PRINT_WIDTH_OF_LABEL, 576);
    EXPECT_EQ(s.base.BUZZER_AFTER_CUT, DruString(u"yes"));
    EXPECT_EQ(s.base.SUPPORT_INTERFACE, 79);
    EXPECT_TRUE(s.bluetooth.SUPPORT);
    EXPECT_FALSE(s.bluetooth.ENCRYPTION);
    EXPECT_EQ(s.bluetooth.NAME, DruString(u"bt-name"));
    // The bluetooth group does carry fw_version, but its value must not reach the record. The same
    // holds for mac_address in the network group. The network firmware text comes from
    // net_fw_version.
    EXPECT_TRUE(s.bluetooth.FW_VERSION.isEmpty());
    EXPECT_TRUE(s.network.DHCP);
    EXPECT_EQ(s.network.PORT_NUMBER, 9101);
    EXPECT_EQ(s.network.ENCRYPTION, DruString(u"aes"));
    EXPECT_EQ(s.network.INACTIVITY_TIME, 30u);
    EXPECT_EQ(s.network.FW_VERSION, DruString(u"1.2"));
    EXPECT_EQ(s.network.SYSTEM_ID, DruString(u"root"));
    EXPECT_EQ(s.network.SYSTEM_PASSWORD, DruString(u"pass"));
    EXPECT_TRUE(s.network.MAC_ADDRESS.isEmpty());
    EXPECT_TRUE(s.power.SAVE);
    EXPECT_EQ(s.power.SAVE_TIME, 15u);
    EXPECT_FALSE(s.power.OFF);
    EXPECT_EQ(s.power.OFF_TIME, 60u);
    EXPECT_EQ(s.serial.BAUDRATE, 115200u);
    EXPECT_EQ(s.serial.STOP_BIT, DruString(u"2"));
    EXPECT_EQ(s.serial.SER_SET_MOTE, DruString(u"m"));
    EXPECT_EQ(s.snmp.RWKEY, DruString(u"private"));
    EXPECT_EQ(s.snmp.V3_AUTHEN_PWD, DruString(u"ap"));
    EXPECT_EQ(s.snmp.V3_PRIVACY_PROTOCOL, 2u);
    EXPECT_EQ(s.snmp.TRAP_SUPPORT, DruString(u"n"));  // not set by this body
}

// Each kind of member has its own tolerance. A plain number such as darkness accepts empty text as
// 0 but refuses "x", while profile_id and v3_authen_protocol turn unreadable text into 0. Going
// out of range refuses the body for each kind tested: 256 for dhcp, 70000 for port_number,
// 2147483648 for left_margin. A minus on the unsigned model_image wraps, so "-1" gives 0xFFFFFFFF.
TEST(ProfileRequestParsersTest, MemberRulesPerKind) {
    using Check = std::function<bool(const ProfileSettings&)>;
    // A refused body has a null check, since only the return value matters there; the next test
    // covers what a refusal leaves behind. When a group or member is repeated, the later text
    // wins, as with speed 1 then 2.
    const struct {
        std::string body;
        bool ok;
        Check check;
    } cases[] = {
        {R"({"base":{"DARKNESS":"12"}})", true, [](auto& s) { return s.base.DARKNESS == 12; }},
        {R"({"base":{"darkness":"x"}})", false, nullptr},
        {R"({"base":{"darkness":""}})", true, [](auto& s) { return s.base.DARKNESS == 0; }},
        {R"({"base":{"darkness":12,"speed":null}})", true, [](auto& s) { return s.base.DARKNESS == 0; }},
        {R"({"base":{"speed":"1"},"BASE":{"speed":"2"}})", true, [](auto& s) { return s.base.SPEED == 2; }},
        {R"({"base":{"darkness":"4294967296"}})", false, nullptr},
        {R"({"base":{"darkness":"--4"}})", false, nullptr},
        {R"({"base":{"left_margin":"-2147483648"}})", true, [](auto& s) { return s.base.LEFT_MARGIN == INT32_MIN; }},
        {R"({"base":{"left_margin":"2147483648"}})", false, nullptr},
        {R"({"base":"12","power":["x"]})", true, [](auto& s) { return s.base.DARKNESS == 0; }},
        {R"({"profile":{"model_image":"img"}})", false, nullptr},
        {R"({"profile":{"model_image":"-1"}})", true, [](auto& s) { return s.profile.PROFILE_IMAGE == 0xFFFFFFFFu; }},
        {R"({"profile":{"model_image":"0"}})", true, [](auto& s) { return s.profile.PROFILE_IMAGE == 0; }},
        {R"({"profile":{"profile_id":"abc"}})", true, [](auto& s) { return s.profile.PROFILE_KEY == 0; }},
        {R"({"profile":{"profile_id":"18446744073709551616"}})", false, nullptr},
        {R"({"network":{"dhcp":"2"}})", true, [](auto& s) { return s.network.DHCP; }},
        {R"({"network":{"dhcp":"2","dhcp":"0"}})", true, [](auto& s) { return !s.network.DHCP; }},
        {R"({"network":{"dhcp":"256"}})", false, nullptr},
        {R"({"network":{"dhcp":"-1"}})", false, nullptr},
        {R"({"network":{"dhcp":"yes"}})", false, nullptr},
        {R"({"network":{"port_number":"70000"}})", false, nullptr},
        {R"({"network":{"port_number":"65535"}})", true, [](auto& s) { return s.network.PORT_NUMBER == 65535; }},
        {R"({"serial":{"stop_bit":""}})", true, [](auto& s) { return s.serial.STOP_BIT == u"1"; }},
        {R"({"serial":{"parity":""}})", true, [](auto& s) { return s.serial.PARITY.isEmpty(); }},
        {R"({"serial":{"baudrate":"fast"}})", false, nullptr},
        {R"({"snmp":{"v3_authen_protocol":"md5"}})", true, [](auto& s) { return s.snmp.V3_AUTHEN_PROTOCOL == 0; }},
        {R"({"snmp":{"v3_privacy_protocol":"99999999999"}})", false, nullptr},
        {R"({"bluetooth":{"encryption":"0","name":"bt"},"network":{"encryption":"WPA2"},"profile":{"name":"p"}})", true,
         [](auto& s) {
             // Encryption is a switch in the bluetooth group and free text in the network group,
             // so "aes" is valid in one and refuses the body in the other. The name members must
             // likewise stay with their own groups.
             return !s.bluetooth.ENCRYPTION && s.network.ENCRYPTION == u"WPA2" && s.bluetooth.NAME == u"bt" &&
                    s.profile.NAME == u"p";
         }},
        {R"({"bluetooth":{"encryption":"aes"}})", false, nullptr},
        {R"({"power":{"save":"x"}})", false, nullptr},
        {R"({"login_id":"a","darkness":"5","other":{"darkness":"6"}})", true,
         [](auto& s) { return s.loginId == u"a" && s.base.DARKNESS == 0; }},
        {R"({"base":{"darkness":"3"}]})", false, nullptr},
        {R"([])", false, nullptr},
    };
    for (const auto& c : cases) {
        ProfileSettings s;
        // A non-empty start value lets the empty parity case prove that the text is really
        // cleared. An empty stop_bit behaves differently and must end as "1".
        s.serial.PARITY = u"odd";
        EXPECT_EQ(parse(parseProfileRequest, c.body, s), c.ok) << c.body;
        // An empty std::function converts to false, and calling one would throw, so this test has
        // to come first.
        if (c.check) {
            EXPECT_TRUE(c.check(s)) << c.body;
        }
    }
}

// The first speed and the login are valid and come before the unreadable darkness, so they would
// show in the record if values were stored while parsing. All of them must be held back until the
// entire body is accepted.
TEST(ProfileRequestParsersTest, RefusedProfileChangesNothingAndStopsAtOnce) {
    ProfileSettings s;
    s.loginId = u"keep";
    EXPECT_FALSE(parse(parseProfileRequest,
                       R"({"login_id":"new","base":{"speed":"3","darkness":"x","speed":"99999999999"},"power":{"save":"1"}})", s));
    EXPECT_EQ(s.loginId, DruString(u"keep"));
    EXPECT_EQ(s.base.SPEED, 0u);
    EXPECT_FALSE(s.power.SAVE);
}

// Each object under hox_custom_add appends one entry, whatever the case of the member name. Of the
// five members, the text "x" and the array ["y"] add nothing, which leaves three entries. Adjacent
// raw literals join into a single body.
TEST(ProfileRequestParsersTest, HoxCustomEntries) {
    ProfileSettings s;
    ASSERT_TRUE(parse(parseHoxCustomRequest,
                      R"({"profile_id":"42","hox_custom_add":{"peripheral_type":"Barcode Reader","vid":"0A5F"},)"
                      R"("HOX_CUSTOM_ADD":{"peripheral_type":"barcode reader","pid":"00F1","vid":""},)"
                      R"("hox_custom_add":{},"hox_custom_add":"x","hox_custom_add":["y"],"login_id":"u"})",
                      s));
    EXPECT_EQ(s.profile.PROFILE_KEY, 42u);
    EXPECT_EQ(s.loginId, DruString(u"u"));
    ASSERT_EQ(s.hoxCustom.size(), 3u);
    EXPECT_EQ(s.hoxCustom[0].DEVICE_TYPE, DruString(u"barcode_reader"));
    EXPECT_EQ(s.hoxCustom[0].VID, DruString(u"0A5F"));
    EXPECT_TRUE(s.hoxCustom[0].PID.isEmpty());
    // The lower-case "barcode reader" is not a known word, since only the member names ignore
    // case. An unknown type is kept as "unregistered" and does not refuse the body.
    EXPECT_EQ(s.hoxCustom[1].DEVICE_TYPE, DruString(u"unregistered"));
    EXPECT_EQ(s.hoxCustom[1].PID, DruString(u"00F1"));
    EXPECT_TRUE(s.hoxCustom[1].VID.isEmpty());
    // An empty object still counts as an entry. Its type stays empty because no type was given,
    // which is distinct from "unregistered".
    EXPECT_TRUE(s.hoxCustom[2].DEVICE_TYPE.isEmpty() && s.hoxCustom[2].VID.isEmpty() && s.hoxCustom[2].PID.isEmpty());

    // Neither an empty nor an unreadable profile_id is an error here; the key stays 0. A type that
    // is present but empty also stays empty instead of becoming "unregistered".
    ProfileSettings kept;
    EXPECT_TRUE(parse(parseHoxCustomRequest, R"({"profile_id":"","profile_id":"abc","hox_custom_add":{"peripheral_type":""}})", kept));
    EXPECT_EQ(kept.profile.PROFILE_KEY, 0u);
    ASSERT_EQ(kept.hoxCustom.size(), 1u);
    EXPECT_TRUE(kept.hoxCustom[0].DEVICE_TYPE.isEmpty());
    // The entry is complete before the key overflows 64 bits, so an unchanged count of 1 shows
    // that entries are added only after the full body has passed. The next two bodies fail on a
    // missing closing brace and on a NUL character inside a type.
    EXPECT_FALSE(parse(parseHoxCustomRequest, R"({"hox_custom_add":{"vid":"1"},"profile_id":"18446744073709551616"})", kept));
    EXPECT_EQ(kept.hoxCustom.size(), 1u);
    EXPECT_FALSE(parse(parseHoxCustomRequest, R"({"hox_custom_add":{"vid":"1"})", kept));
    EXPECT_FALSE(parse(parseHoxCustomRequest, R"({"hox_custom_add":{"peripheral_type":"MSR\u0000x"}})", kept));
    EXPECT_EQ(kept.hoxCustom.size(), 1u);
}

// The text must match completely: a trailing space, a different case or only the first word gives
// "unregistered". The stored form is not accepted as input either, so "label_printer" is not
// mapped to itself.
TEST(ProfileRequestParsersTest, PeripheralWordsAreMatchedWholeWithCase) {
    const std::pair<const char16_t*, const char16_t*> words[] = {
        {u"Label Printer", u"label_printer"}, {u"POSPrinter", u"pos_printer"},   {u"MSR", u"msr"},
        {u"Barcode Reader", u"barcode_reader"}, {u"RFID", u"rfid"},             {u"Dallas Reader", u"dallas_reader"},
        {u"NFC", u"nfc"},                     {u"Customer Display", u"display"}, {u"USB Serial", u"usb_serial"},
        {u"Balance", u"balance"},             {u"MSR ", u"unregistered"},        {u"msr", u"unregistered"},
        {u"label_printer", u"unregistered"},  {u"Label", u"unregistered"},
    };
    for (const auto& [text, word] : words) EXPECT_EQ(peripheralWordOf(text), DruString(word)) << DruString(text);
}

// Ids that are no number are skipped, so "5","five","7" gives 5 and 7. Repeated lists are joined
// without removing duplicates, hence 1 twice. A single text in place of the list adds nothing,
// while 2^32 or a trailing comma refuses the body.
TEST(ProfileRequestParsersTest, ProfileResources) {
    const struct {
        std::string body;
        bool ok;
        uint64_t profileKey;
        std::vector<uint32_t> resourceIds;
    } cases[] = {
        {R"({"profile_id":"3","resource_id":["5","five","7"]})", true, 3, {5, 7}},
        {R"({"Profile_ID":"abc","RESOURCE_ID":[],"resource_id":["1"],"resource_id":["1"]})", true, 0, {1, 1}},
        {R"({"profile_id":3,"resource_id":"5"})", true, 0, {}},
        {R"({"resource_id":["4294967296"]})", false, 0, {}},
        {R"({"profile_id":"3",})", false, 0, {}},
    };
    for (const auto& c : cases) {
        // The record is new for each body, so the two refused ones must show key 0 and no ids,
        // even though the last had already given profile_id 3.
        ProfileResourceIds ids;
        EXPECT_EQ(parse(parseProfileResources, c.body, ids), c.ok) << c.body;
        EXPECT_EQ(ids.profileKey, c.profileKey) << c.body;
        EXPECT_EQ(ids.resourceIds, c.resourceIds) << c.body;
    }
}

}  // namespace
