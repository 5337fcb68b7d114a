/*
 * Builds the texts of printer commands, mostly JSON objects that carry the inquiry number and just
 * the settings that differ between a requested and a stored record. Each such method creates a
 * `Command`, adds members through its comparing helpers and returns `finish()`, where an empty
 * text means there is nothing to send. Some members depend on others, so a switch that is off
 * holds back its details, and the account members are added last because they look at what was
 * added before. The Hox commands have no stored record to compare with, and the fixed texts at the
 * end are not JSON.
 */
#include "VekDeviceJsonCmdMaker.h"

#include "DruJsonText.h"

#include <map>

namespace Uvra {

namespace {

// One command being built; members are added in call order.
class Command {
public:
    // Leaves the object open for `finish` to close. As the inquiry number is always the first
    // member, each later one can start with a comma: inquiry 7 with darkness 10 gives
    // {"bes_inquiry_id":"7","darkness":"10"}.
    explicit Command(int32_t inquiry) { _text.format(u"{\"bes_inquiry_id\":\"%d\"", inquiry); }

    // The value is escaped but the key is not, so a key that isn't a plain literal must be escaped
    // by the caller.
    void text(const char16_t* key, const DruString& value) {
        _text.append(u",\"").append(key).append(u"\":\"").append(DruJsonText::escape(value)).append(u"\"");
        ++_members;
    }
    // Numbers travel as quoted decimal text like every other value. %I64u is the Microsoft
    // spelling for an unsigned 64-bit number.
    void number(const char16_t* key, uint64_t value) { text(key, DruString::withFormat(u"%I64u", value)); }
    void signedNumber(const char16_t* key, int32_t value) { text(key, DruString::withFormat(u"%d", value)); }
    void flag(const char16_t* key, bool on) { text(key, DruString(on ? u"y" : u"n")); }

    void textIfDiffers(const char16_t* key, const DruString& requested, const DruString& stored) {
        if (requested != stored) text(key, requested);
    }
    // Both sides are widened to unsigned 64 bits, where -1 would become 18446744073709551615.
    // Settings that may be negative need `signedNumber` instead.
    void numberIfDiffers(const char16_t* key, uint64_t requested, uint64_t stored) {
        if (requested != stored) number(key, requested);
    }

    // Counts added settings only; the inquiry number does not count.
    size_t members() const { return _members; }
    // The finished command, or the empty text when no member was added (unless `always`).
    DruString finish(bool always = false) {
        // An object with nothing but the inquiry number would change nothing, so it becomes the
        // empty text. The closing brace is added to the stored text itself, so call this once per
        // command.
        if (_members == 0 && !always) return DruString();
        _text.append(u"}");
        return _text;
    }

private:
    DruString _text;
    size_t _members = 0;
};

void addWiredMembers(Command& c, const PrinterNetworkRecord& req, const PrinterNetworkRecord& old, int32_t deviceType) {
    // Reduced to 1 or 0 on both sides, so the member is always one of these two.
    c.numberIfDiffers(u"dhcp", req.DHCP ? 1 : 0, old.DHCP ? 1 : 0);
    c.textIfDiffers(u"ip", req.IP_ADDRESS, old.IP_ADDRESS);
    c.textIfDiffers(u"subnet", req.SUBNET, old.SUBNET);
    c.textIfDiffers(u"gateway", req.GATEWAY, old.GATEWAY);
    c.numberIfDiffers(u"port_number", req.PORT_NUMBER, old.PORT_NUMBER);
    // Device types 64 and 65 are never sent an inactivity time, even when it differs.
    if (deviceType != 64 && deviceType != 65) c.numberIfDiffers(u"inactivity_time", req.INACTIVITY_TIME, old.INACTIVITY_TIME);
}

// DNS and the printer's account go only with another network change, never alone.
void addAccountMembers(Command& c, const PrinterNetworkRecord& req, const PrinterNetworkRecord& old) {
    // Must run after all other network members were added, because it judges by their count. If
    // only the DNS address differs, the count is 0 and the whole command ends up empty.
    if (c.members() == 0) return;
    c.textIfDiffers(u"dns", req.DNS, old.DNS);
    c.textIfDiffers(u"user_id", req.SYSTEM_ID, old.SYSTEM_ID);
    c.textIfDiffers(u"user_password", req.SYSTEM_PASSWORD, old.SYSTEM_PASSWORD);
}

// An unknown or empty word gives 0, which is also the number of a real entry in both tables below,
// so callers cannot tell the two apart.
uint32_t numberOfWord(const std::map<std::u16string, uint32_t>& table, const DruString& word) {
    auto found = table.find(word.text());
    return found == table.end() ? 0 : found->second;
}

}  // namespace

VekDeviceJsonCmdMaker::~VekDeviceJsonCmdMaker() = default;

// Words must match exactly, in lower case; anything else counts as "peap". The table is built on
// the first call and kept.
uint32_t VekDeviceJsonCmdMaker::eapMethodNumber(const DruString& word) {
    static const std::map<std::u16string, uint32_t> table{{u"peap", 0}, {u"ttls", 1}, {u"tls", 2}, {u"leap", 3}, {u"fast", 4}};
    return numberOfWord(table, word);
}

// The match is case-sensitive: "5Ghz" gives 1, but "5GHz" is not in the table and gives 0.
uint32_t VekDeviceJsonCmdMaker::rfBandNumber(const DruString& word) {
    static const std::map<std::u16string, uint32_t> table{{u"2.4Ghz", 0},
                                                          {u"5Ghz", 1},
                                                          {u"2.4Ghz(priority)/5Ghz Dual", 2},
                                                          {u"2.4Ghz/5Ghz(priority) Dual", 3},
                                                          {u"not supported", 10}};
    return numberOfWord(table, word);
}

DruString VekDeviceJsonCmdMaker::makeLabelBaseCommand(int32_t inquiry, const PrinterBaseRecord& req,
                                                      const PrinterBaseRecord& old) const {
    Command c(inquiry);
    c.numberIfDiffers(u"darkness", req.DARKNESS, old.DARKNESS);
    c.numberIfDiffers(u"speed", req.SPEED, old.SPEED);
    c.textIfDiffers(u"print_type", req.PRINTER_TYPE, old.PRINTER_TYPE);
    c.textIfDiffers(u"media_type", req.MEDIA_TYPE, old.MEDIA_TYPE);
    if (req.PRINT_WIDTH_OF_LABEL != old.PRINT_WIDTH_OF_LABEL) c.number(u"p_width", static_cast<uint32_t>(req.PRINT_WIDTH_OF_LABEL));
    if (req.PRINT_HEIGHT_OF_LABEL != old.PRINT_HEIGHT_OF_LABEL) c.number(u"p_length", static_cast<uint32_t>(req.PRINT_HEIGHT_OF_LABEL));
    c.textIfDiffers(u"operation_method", req.OPERATION_METHOD_TYPE, old.OPERATION_METHOD_TYPE);
    // Tear-off position and offset can lie on either side of zero, so they are written with their
    // sign: -5 goes out as "-5".
    if (req.TEAR_OFF_POSITION != old.TEAR_OFF_POSITION) c.signedNumber(u"tearoff_position", req.TEAR_OFF_POSITION);
    if (req.LABEL_OFFSET != old.LABEL_OFFSET) c.signedNumber(u"offset", req.LABEL_OFFSET);
    c.textIfDiffers(u"feed_option", req.MEDIA_FEED_OPTIONS, old.MEDIA_FEED_OPTIONS);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeReceiptBaseCommand(int32_t inquiry, const PrinterBaseRecord& req,
                                                        const PrinterBaseRecord& old) const {
    Command c(inquiry);
    c.numberIfDiffers(u"darkness", req.DARKNESS, old.DARKNESS);
    c.numberIfDiffers(u"speed", req.SPEED, old.SPEED);
    c.textIfDiffers(u"cutting", req.CUTTING, old.CUTTING);
    c.textIfDiffers(u"buzzer_after_cut", req.BUZZER_AFTER_CUT, old.BUZZER_AFTER_CUT);
    // A changed count is sent only while the requested buzzer setting is not "no"; with the buzzer
    // off the count is held back.
    if (req.BUZZER_COUNT != old.BUZZER_COUNT && req.BUZZER_AFTER_CUT != u"no") {
        c.number(u"buzzer_count", static_cast<uint32_t>(req.BUZZER_COUNT));
    }
    if (req.PAPER_SAVING_LEVEL != old.PAPER_SAVING_LEVEL) c.number(u"paper_saving_level", static_cast<uint32_t>(req.PAPER_SAVING_LEVEL));
    // The correction cut goes only with a non-zero requested level. Going from level 2 to 0 sends
    // the level "0" and nothing about the cut.
    if (req.PAPER_SAVING_LEVEL != 0) {
        c.textIfDiffers(u"paper_saving_correction_cut", req.PAPER_SAVING_CORRECTION_CUT, old.PAPER_SAVING_CORRECTION_CUT);
    }
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makePowerCommand(int32_t inquiry, const PrinterPowerRecord& req,
                                                  const PrinterPowerRecord& old) const {
    Command c(inquiry);
    if (req.SAVE != old.SAVE) c.flag(u"power_save", req.SAVE);
    // Each time is tied to its requested switch and compared on its own. Turning power saving off
    // sends just the flag, and turning it on with an unchanged time sends the flag without the
    // time. A new power-off time of 10 is sent as "600".
    if (req.SAVE) c.numberIfDiffers(u"power_save_time", req.SAVE_TIME, old.SAVE_TIME);
    if (req.OFF != old.OFF) c.flag(u"power_off", req.OFF);
    // minutes to seconds, in 64 bits so a large time cannot wrap
    if (req.OFF && req.OFF_TIME != old.OFF_TIME) c.number(u"power_off_time", uint64_t(req.OFF_TIME) * 60u);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeLanCommand(int32_t inquiry, const PrinterNetworkRecord& req,
                                                const PrinterNetworkRecord& old, int32_t deviceType) const {
    Command c(inquiry);
    addWiredMembers(c, req, old, deviceType);
    // Called after the wired members, whose number decides whether DNS and account go along.
    addAccountMembers(c, req, old);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeWirelessLanCommand(int32_t inquiry, const PrinterNetworkRecord& req,
                                                        const PrinterNetworkRecord& old, int32_t deviceType) const {
    Command c(inquiry);
    addWiredMembers(c, req, old, deviceType);
    c.textIfDiffers(u"wlan_ssid", req.SSID, old.SSID);
    c.textIfDiffers(u"wlan_mode", req.WLAN_MODE, old.WLAN_MODE);
    c.textIfDiffers(u"wlan_authentication", req.AUTHENTICATION, old.AUTHENTICATION);
    c.textIfDiffers(u"wlan_encryption", req.ENCRYPTION, old.ENCRYPTION);
    c.textIfDiffers(u"wep64_key", req.WEP_64_KEY, old.WEP_64_KEY);
    c.textIfDiffers(u"wlan_key", req.WLAN_KEY, old.WLAN_KEY);
    // Compared as numbers, not words, so two different words that are both missing from the table
    // count as equal and send nothing. The band below works the same way.
    c.numberIfDiffers(u"eap_mode", eapMethodNumber(req.EAP_MODE), eapMethodNumber(old.EAP_MODE));
    c.textIfDiffers(u"eap_id", req.EAP_ID, old.EAP_ID);
    c.textIfDiffers(u"eap_password", req.EAP_PASSWORD, old.EAP_PASSWORD);
    c.numberIfDiffers(u"rf_mode", rfBandNumber(req.RF_MODE), rfBandNumber(old.RF_MODE));
    // Comes after the wireless members too, so a changed SSID alone is enough to let a changed DNS
    // address go with it.
    addAccountMembers(c, req, old);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeBluetoothCommand(int32_t inquiry, const PrinterBluetoothRecord& req,
                                                      const PrinterBluetoothRecord& old, bool fromProfile) const {
    Command c(inquiry);
    // A requested record without Bluetooth support gives the empty text, whatever else differs.
    if (!req.SUPPORT) return c.finish();
    if (req.ENABLED != old.ENABLED) c.flag(u"bt_enable", req.ENABLED);
    // Switching Bluetooth off sends the switch alone; the details are compared only while it is
    // requested on.
    if (req.ENABLED) {
        if (!fromProfile) c.textIfDiffers(u"bt_name", req.NAME, old.NAME);
        c.textIfDiffers(u"bt_mode", req.BLUETOOTH_MODE, old.BLUETOOTH_MODE);
        if (req.ENCRYPTION != old.ENCRYPTION) c.flag(u"bt_enc", req.ENCRYPTION);
        c.textIfDiffers(u"bt_connmode", req.CONNECT_MODE, old.CONNECT_MODE);
        // An empty pairing mode means none was requested, so it is not sent as a change to empty
        // text.
        if (!fromProfile && !req.SSP_MODE.isEmpty()) c.textIfDiffers(u"bt_ssp", req.SSP_MODE, old.SSP_MODE);
        if (!fromProfile) c.textIfDiffers(u"bt_pincode", req.PIN_CODE, old.PIN_CODE);
    }
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeSerialCommand(int32_t inquiry, const PrinterSerialRecord& req,
                                                   const PrinterSerialRecord& old) const {
    Command c(inquiry);
    if (req.SER_SET_MOTE == u"dip") return c.finish();  // the port is set by DIP switches
    c.numberIfDiffers(u"ser_baudrate", req.BAUDRATE, old.BAUDRATE);
    c.numberIfDiffers(u"ser_databits", req.DATA_LENGTH, old.DATA_LENGTH);
    c.textIfDiffers(u"ser_stopbits", req.STOP_BIT, old.STOP_BIT);
    c.textIfDiffers(u"ser_parity", req.PARITY, old.PARITY);
    c.textIfDiffers(u"ser_flowcontrol", req.FLOW_CONTROL, old.FLOW_CONTROL);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeSnmpCommand(int32_t inquiry, const PrinterSnmpRecord& req,
                                                 const PrinterSnmpRecord& old) const {
    Command c(inquiry);
    // With no stored value the switch itself is left out, yet the details below still follow the
    // requested value. The trap and version 3 switches are handled alike.
    if (!old.ENABLE.isEmpty()) c.textIfDiffers(u"snmp", req.ENABLE, old.ENABLE);
    if (req.ENABLE != u"y") return c.finish();
    c.textIfDiffers(u"snmp_read_key", req.READKEY, old.READKEY);
    c.textIfDiffers(u"snmp_readwrite_key", req.RWKEY, old.RWKEY);
    // Only the exact word "n" rules traps out; an empty support value lets them through. The same
    // holds for version 3 below.
    if (req.TRAP_SUPPORT != u"n") {
        if (!old.TRAP_ENABLE.isEmpty()) c.textIfDiffers(u"snmp_trap_enable", req.TRAP_ENABLE, old.TRAP_ENABLE);
        if (req.TRAP_ENABLE == u"y") {
            c.textIfDiffers(u"snmp_trap_ip", req.TRAP_IP, old.TRAP_IP);
            c.textIfDiffers(u"snmp_trap_key", req.TRAP_KEY, old.TRAP_KEY);
        }
    }
    if (req.V3_SUPPORT != u"n") {
        if (!old.V3_ENABLE.isEmpty()) c.textIfDiffers(u"snmp_v3_enable", req.V3_ENABLE, old.V3_ENABLE);
        if (req.V3_ENABLE == u"y") {
            c.textIfDiffers(u"snmp_v3_name", req.V3_NAME, old.V3_NAME);
            c.textIfDiffers(u"snmp_v3_authen_password", req.V3_AUTHEN_PWD, old.V3_AUTHEN_PWD);
            c.textIfDiffers(u"snmp_v3_privacy_password", req.V3_PRIVACY_PWD, old.V3_PRIVACY_PWD);
            c.numberIfDiffers(u"snmp_v3_authen_protocol", req.V3_AUTHEN_PROTOCOL, old.V3_AUTHEN_PROTOCOL);
            c.numberIfDiffers(u"snmp_v3_privacy_protocol", req.V3_PRIVACY_PROTOCOL, old.V3_PRIVACY_PROTOCOL);
        }
    }
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeHoxSerialCommand(int32_t inquiry, const HoxSerialRecord& req) const {
    Command c(inquiry);
    // Without a device id there is nothing to address. Otherwise all six members are sent each
    // time, as there is no stored record to leave out unchanged ones.
    if (req.DEVICE_ID.isEmpty()) return c.finish();
    c.text(u"hox_ser_device_id", req.DEVICE_ID);
    c.number(u"hox_ser_baudrate", static_cast<uint32_t>(req.BAUDRATE));
    c.number(u"hox_ser_databits", static_cast<uint32_t>(req.DATA_LENGTH));
    c.text(u"hox_ser_stopbits", req.STOP_BIT);
    c.text(u"hox_ser_parity", req.PARITY);
    c.text(u"hox_ser_flowcontrol", req.FLOW_CONTROL);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeHoxCustomCommand(int32_t inquiry, const HoxCustomRecord& entry) const {
    Command c(inquiry);
    if (entry.DEVICE_TYPE.isEmpty()) return c.finish();
    DruString key(entry.DEVICE_TYPE);
    // The device type becomes the member name: "Label Scanner" turns into "label_scanner". With
    // VID 1234 and PID 5678 its value is "1234:5678".
    key.toLower().replaceOccurrences(DruString(u" "), DruString(u"_"), true);
    DruString value(entry.VID);
    value.append(u":").append(entry.PID);
    // The name comes from data, so it is escaped here; `text` escapes only the value. The
    // temporary behind `c_str()` lives until the call has returned.
    c.text(DruJsonText::escape(key).c_str(), value);
    return c.finish();
}

DruString VekDeviceJsonCmdMaker::makeHoxCustomInitCommand(int32_t inquiry) const {
    // Passing true keeps the otherwise empty object, so for inquiry 7 the command is
    // {"bes_inquiry_id":"7"}.
    return Command(inquiry).finish(true);
}

// These four are plain ZPL and carry no inquiry number, so a reply cannot be matched by one. The
// tilde commands stand alone, while the ^JU command needs the ^XA and ^XZ frame around it.
DruString VekDeviceJsonCmdMaker::configurationCommand() { return DruString(u"~WC\r\n"); }
DruString VekDeviceJsonCmdMaker::factoryResetCommand() { return DruString(u"^XA^JUF^XZ\r\n"); }
DruString VekDeviceJsonCmdMaker::calibrationCommand() { return DruString(u"~JC\r\n"); }
DruString VekDeviceJsonCmdMaker::resetCommand() { return DruString(u"~JR\r\n"); }

}  // namespace Uvra
