/*
 * Reads profile bodies and supplies the setting-group readers that the device-settings parser
 * shares. A root callback picks a group by name, and the group reader matches each member to a
 * record field, choosing by the reader call whether a value is text, number or flag and whether
 * non-numeric text is skipped or fatal. Failure is kept in the RequestFieldReader passed down, so
 * group readers return nothing and the top-level parse reports the result. Custom peripheral
 * entries also have their display text translated into a stored key word.
 */
#include "ProfileRequestParsers.h"

#include "PeripheralTypeEntry.h"

namespace Uvra {

namespace {

using Minus = RequestFieldReader::Minus;
constexpr auto FAIL = RequestFieldReader::NotNumeric::Fail;
// Used for keys and the SNMP protocol numbers: non-numeric text leaves the field alone and the
// body still parses. A number too large for its field fails the body under either choice.
constexpr auto SKIP = RequestFieldReader::NotNumeric::Skip;


HoxCustomRecord readCustomEntry(RequestFieldReader& r, const JsonMember& object) {
    // A new record for each object, so a vid or pid missing from one entry is not filled from the
    // entry before it.
    HoxCustomRecord entry;
    object.visitMembers([&](const JsonMember& m) { readHoxCustomMember(r, m, entry); });
    return entry;
}

}  // namespace

void readProfileGroup(RequestFieldReader& r, const JsonMember& group, ProfileRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, ProfileRecord& p) {
        if (m.is("profile_id")) {
            r.number(m, p.PROFILE_KEY, SKIP);
        } else if (m.is("name")) {
            r.text(m, p.NAME);
        } else if (m.is("profile_desc")) {
            r.text(m, p.PROFILE_DESC);
        } else if (m.is("command")) {
            r.text(m, p.COMMAND);
        } else if (m.is("model_image")) {
            int32_t image = 0;
            // The text is converted as a signed number and then cast, so "-1" is stored as
            // 4294967295 and "3000000000" fails the body because it exceeds int32_t. The field is
            // written only after a successful conversion.
            if (r.number(m, image, FAIL)) p.PROFILE_IMAGE = static_cast<uint32_t>(image);
        } else if (m.is("model")) {
            r.text(m, p.MODEL);
        }
    });
}

void readBaseGroup(RequestFieldReader& r, const JsonMember& group, PrinterBaseRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterBaseRecord& b) {
        // Body names and fields do not match one to one: tear_off_orientation is a number kept in
        // TEAR_OFF_POSITION. printer_type is text here, while the "device" group reads a member of
        // the same name as a number.
        if (m.is("darkness")) r.number(m, b.DARKNESS, FAIL);
        else if (m.is("speed")) r.number(m, b.SPEED, FAIL);
        else if (m.is("printer_type")) r.text(m, b.PRINTER_TYPE);
        else if (m.is("media_type")) r.text(m, b.MEDIA_TYPE);
        else if (m.is("tear_off_orientation")) r.number(m, b.TEAR_OFF_POSITION, FAIL);
        else if (m.is("print_label_orientation")) r.text(m, b.PRINT_LABEL_ORIENTATION);
        else if (m.is("label_offset")) r.number(m, b.LABEL_OFFSET, FAIL);
        else if (m.is("print_width_of_label")) r.number(m, b.PRINT_WIDTH_OF_LABEL, FAIL);
        else if (m.is("print_height_of_label")) r.number(m, b.PRINT_HEIGHT_OF_LABEL, FAIL);
        else if (m.is("left_margin")) r.number(m, b.LEFT_MARGIN, FAIL);
        else if (m.is("top_margin")) r.number(m, b.TOP_MARGIN, FAIL);
        else if (m.is("operation_method_type")) r.text(m, b.OPERATION_METHOD_TYPE);
        else if (m.is("media_feed_options")) r.text(m, b.MEDIA_FEED_OPTIONS);
        else if (m.is("cutting")) r.text(m, b.CUTTING);
        else if (m.is("buzzer_after_cut")) r.text(m, b.BUZZER_AFTER_CUT);
        else if (m.is("buzzer_count")) r.number(m, b.BUZZER_COUNT, FAIL);
        else if (m.is("paper_saving_level")) r.number(m, b.PAPER_SAVING_LEVEL, FAIL);
        else if (m.is("paper_saving_correction_cut")) r.text(m, b.PAPER_SAVING_CORRECTION_CUT);
        else if (m.is("support_interface")) r.number(m, b.SUPPORT_INTERFACE, FAIL);
    });
}

void readBluetoothGroup(RequestFieldReader& r, const JsonMember& group, PrinterBluetoothRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterBluetoothRecord& b) {
        // encryption is a flag in this group but text in the network group, so the two branches
        // cannot be exchanged.
        if (m.is("support")) r.flag(m, b.SUPPORT, FAIL);
        else if (m.is("enabled")) r.flag(m, b.ENABLED, FAIL);
        else if (m.is("name")) r.text(m, b.NAME);
        else if (m.is("bluetooth_mode")) r.text(m, b.BLUETOOTH_MODE);
        else if (m.is("encryption")) r.flag(m, b.ENCRYPTION, FAIL);
        else if (m.is("connect_mode")) r.text(m, b.CONNECT_MODE);
        else if (m.is("ssp_mode")) r.text(m, b.SSP_MODE);
        else if (m.is("pin_code")) r.text(m, b.PIN_CODE);
        else if (m.is("dongle_option")) r.flag(m, b.DONGLE_OPTION, FAIL);
    });
}

void readNetworkGroup(RequestFieldReader& r, const JsonMember& group, PrinterNetworkRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterNetworkRecord& n) {
        // Three members are stored under other names: net_fw_version in FW_VERSION, user_id in
        // SYSTEM_ID and user_password in SYSTEM_PASSWORD. Non-numeric text in dhcp, port_number or
        // inactivity_time fails the body; the remaining members are kept as text.
        if (m.is("network_type")) r.text(m, n.NETWORK_TYPE);
        else if (m.is("dhcp")) r.flag(m, n.DHCP, FAIL);
        else if (m.is("ip_address")) r.text(m, n.IP_ADDRESS);
        else if (m.is("subnet")) r.text(m, n.SUBNET);
        else if (m.is("gateway")) r.text(m, n.GATEWAY);
        else if (m.is("port_number")) r.number(m, n.PORT_NUMBER, FAIL);
        else if (m.is("ssid")) r.text(m, n.SSID);
        else if (m.is("wlan_mode")) r.text(m, n.WLAN_MODE);
        else if (m.is("authentication")) r.text(m, n.AUTHENTICATION);
        else if (m.is("encryption")) r.text(m, n.ENCRYPTION);
        else if (m.is("wep_64_key")) r.text(m, n.WEP_64_KEY);
        else if (m.is("inactivity_time")) r.number(m, n.INACTIVITY_TIME, FAIL);
        else if (m.is("wlan_key")) r.text(m, n.WLAN_KEY);
        else if (m.is("eap_mode")) r.text(m, n.EAP_MODE);
        else if (m.is("eap_id")) r.text(m, n.EAP_ID);
        else if (m.is("eap_password")) r.text(m, n.EAP_PASSWORD);
        else if (m.is("rf_mode")) r.text(m, n.RF_MODE);
        else if (m.is("net_fw_version")) r.text(m, n.FW_VERSION);
        else if (m.is("user_id")) r.text(m, n.SYSTEM_ID);
        else if (m.is("user_password")) r.text(m, n.SYSTEM_PASSWORD);
        else if (m.is("dns")) r.text(m, n.DNS);
    });
}

void readPowerGroup(RequestFieldReader& r, const JsonMember& group, PrinterPowerRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterPowerRecord& p) {
        // save_time and off_time are stored as the body gives them, without the seconds-to-minutes
        // conversion that the settings report reader applies to power_off_time.
        if (m.is("save")) r.flag(m, p.SAVE, FAIL);
        else if (m.is("save_time")) r.number(m, p.SAVE_TIME, FAIL);
        else if (m.is("off")) r.flag(m, p.OFF, FAIL);
        else if (m.is("off_time")) r.number(m, p.OFF_TIME, FAIL);
    });
}

void readSerialGroup(RequestFieldReader& r, const JsonMember& group, PrinterSerialRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterSerialRecord& s) {
        // The gateway's serial port has a separate reader, readHoxSerialGroup, with its own record
        // type, so a member added here is not picked up there.
        if (m.is("baudrate")) r.number(m, s.BAUDRATE, FAIL);
        else if (m.is("data_length")) r.number(m, s.DATA_LENGTH, FAIL);
        else if (m.is("stop_bit")) r.nonEmptyText(m, s.STOP_BIT);
        else if (m.is("parity")) r.text(m, s.PARITY);
        else if (m.is("flow_control")) r.text(m, s.FLOW_CONTROL);
        else if (m.is("ser_set_mode")) r.text(m, s.SER_SET_MOTE);
    });
}

void readSnmpGroup(RequestFieldReader& r, const JsonMember& group, PrinterSnmpRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterSnmpRecord& s) {
        // The enable and support switches are stored as text, not converted to flags. The two v3
        // protocol numbers are the only numeric members, and non-numeric text in them leaves the
        // field unchanged instead of failing the body.
        if (m.is("enable")) r.text(m, s.ENABLE);
        else if (m.is("read_key")) r.text(m, s.READKEY);
        else if (m.is("readwrite_key")) r.text(m, s.RWKEY);
        else if (m.is("trap_enable")) r.text(m, s.TRAP_ENABLE);
        else if (m.is("trap_ip")) r.text(m, s.TRAP_IP);
        else if (m.is("trap_key")) r.text(m, s.TRAP_KEY);
        else if (m.is("v3_support")) r.text(m, s.V3_SUPPORT);
        else if (m.is("v3_enable")) r.text(m, s.V3_ENABLE);
        else if (m.is("v3_name")) r.text(m, s.V3_NAME);
        else if (m.is("v3_authen_password")) r.text(m, s.V3_AUTHEN_PWD);
        else if (m.is("v3_privacy_password")) r.text(m, s.V3_PRIVACY_PWD);
        else if (m.is("v3_authen_protocol")) r.number(m, s.V3_AUTHEN_PROTOCOL, SKIP);
        else if (m.is("v3_privacy_protocol")) r.number(m, s.V3_PRIVACY_PROTOCOL, SKIP);
    });
}

void readHoxCustomMember(RequestFieldReader& r, const JsonMember& m, HoxCustomRecord& out) {
    if (m.is("vid")) r.nonEmptyText(m, out.VID);
    else if (m.is("pid")) r.nonEmptyText(m, out.PID);
    else if (m.is("peripheral_type")) {
        const DruString* text = r.stringOf(m);
        // An empty text keeps the current DEVICE_TYPE; without this test it would go to the
        // lookup, which could replace the type with "unregistered". A non-empty text always sets
        // the field, even when no kind matches.
        if (text != nullptr && !text->isEmpty()) out.DEVICE_TYPE = peripheralWordOf(*text);
    }
}

DruString peripheralWordOf(const DruString& displayText) {
    // Searches the table in order and returns the key of the first match.
    for (const PeripheralTypeEntry& kind : PeripheralTypeEntry::table()) {
        if (kind.displayName == displayText) return kind.key;
    }
    // An unknown display text is not an error: the body still parses and the entry carries this
    // word.
    return DruString(u"unregistered");
}

bool parseProfileRequest(const void* bytes, uint32_t length, ProfileSettings& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ProfileSettings& s) {
        // readSettingGroup's result is dropped because this request does not record which groups
        // were given; a name it does not know is simply ignored. The device-settings parser uses
        // that result to set its given flags.
        if (m.is("profile")) readProfileGroup(r, m, s.profile);
        else if (m.is("login_id")) r.text(m, s.loginId);
        else readSettingGroup(r, m, s);
    });
}

bool parseHoxCustomRequest(const void* bytes, uint32_t length, ProfileSettings& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ProfileSettings& s) {
        // The object test comes before push_back so that a value such as "hox_custom_add":"x" does
        // not append a blank entry. Two such objects in one body give two entries, in body order.
        if (m.is("profile_id")) r.number(m, s.profile.PROFILE_KEY, SKIP);
        else if (m.is("hox_custom_add") && m.isObject()) s.hoxCustom.push_back(readCustomEntry(r, m));
        else if (m.is("login_id")) r.text(m, s.loginId);
    });
}

bool parseProfileResources(const void* bytes, uint32_t length, ProfileResourceIds& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ProfileResourceIds& ids) {
        // A non-numeric profile_id leaves profileKey at its earlier value and the parse can still
        // return true, so success alone does not prove that a key was given.
        if (m.is("profile_id")) r.number(m, ids.profileKey, SKIP);
        else if (m.is("resource_id")) r.appendNumbers(m, ids.resourceIds);
    });
}

}  // namespace Uvra
