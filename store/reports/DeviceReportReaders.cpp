/*
 * Turns the JSON bodies of printer and gateway reports into records. Each parser gives
 * JsonReport::read a callback that takes one member at a time, picks the field by the member's
 * name and writes it straight into the caller's object, so the callback leaves the field of an
 * absent member as it was. Gateway lists arrive as colon-separated text, which is cut into pieces
 * and appended to the caller's vector. No parser keeps state between calls; the only statics are
 * constant lookup tables.
 */
#include "DeviceReportReaders.h"

#include <map>

#include "DruException.h"
#include "DruStringTokenizer.h"
#include "PeripheralTypeEntry.h"

namespace Uvra {

namespace {

// The pointer leads into the table itself, so the table must outlive it; the tables used here are
// static. Null marks an unknown code.
const DruString* codeText(const std::map<uint8_t, DruString>& table, uint8_t code) {
    auto found = table.find(code);
    return found == table.end() ? nullptr : &found->second;
}

const std::map<uint8_t, DruString>& eapModes() {
    static const std::map<uint8_t, DruString> modes = {
        {0, u"peap"}, {1, u"ttls"}, {2, u"tls"}, {3, u"leap"}, {4, u"fast"}};
    return modes;
}

const std::map<uint8_t, DruString>& rfBands() {
    // Codes 4 to 9 have no entry, so setCodeText empties the field for them.
    static const std::map<uint8_t, DruString> bands = {
        {0, u"2.4Ghz"}, {1, u"5Ghz"}, {2, u"2.4Ghz(priority)/5Ghz Dual"},
        {3, u"2.4Ghz/5Ghz(priority) Dual"}, {10, u"not supported"}};
    return bands;
}

// A code member: numeric u8 text looked up in its table; an unknown code gives the empty text.
void setCodeText(const JsonMember& m, const std::map<uint8_t, DruString>& table, DruString& field) {
    uint8_t code = 0;
    // Text that is not a number leaves the field as it was, while a number without an entry
    // empties it: for eapModes, "4" gives "fast" and "5" gives the empty text.
    if (!m.setNumber(code)) return;
    const DruString* text = codeText(table, code);
    field = text ? *text : DruString();
}

// First match in table order, or null for a member that names no peripheral kind; callers use the
// null to skip the other members of the body.
const PeripheralTypeEntry* peripheralKind(const JsonMember& m) {
    for (const PeripheralTypeEntry& kind : PeripheralTypeEntry::table()) {
        if (m.is(kind.key.toUtf8())) return &kind;
    }
    return nullptr;
}

std::vector<DruString> pieces(const DruString& text) {
    std::vector<DruString> out;
    DruStringTokenizer tokenizer(text, u":", true);
    DruString piece;
    while (tokenizer.nextToken(piece)) out.push_back(piece);
    return out;
}

// One gateway serial port from "id:baud:bits:stop:parity:flow"; false unless all six pieces
// are there and both numbers convert.
bool readHoxSerial(const DruString& text, HoxSerialRecord& record) {
    const std::vector<DruString> p = pieces(text);
    // Pieces after the sixth are ignored. The record is written only once both numbers have
    // converted, so a refused text leaves it untouched. For example "p0:9600:8:1:none:hardware"
    // gives DEVICE_ID "p0", BAUDRATE 9600 and DATA_LENGTH 8.
    if (p.size() < 6) return false;
    uint32_t baudrate = 0;
    uint32_t dataLength = 0;
    if (!numericUint32(p[1], baudrate) || !numericUint32(p[2], dataLength)) return false;
    record.DEVICE_ID = p[0];
    record.BAUDRATE = static_cast<int32_t>(baudrate);
    record.DATA_LENGTH = static_cast<int32_t>(dataLength);
    record.STOP_BIT = p[3];
    record.PARITY = p[4];
    record.FLOW_CONTROL = p[5];
    return true;
}

}  // namespace

int32_t readInquiryId(const void* bytes, uint32_t length) {
    bool found = false;
    uint32_t id = 0xFFFFFFFFu;
    JsonReport::read(JsonBody(bytes, length), [&](const JsonMember& m) {
        // The first member that converts decides the id. One whose text is not a number leaves
        // found false, so a later member of the same name can still supply it.
        if (found || !m.is("bes_inquiry_id")) return;
        found = numericUint32(m.text(), id);
    });
    // Only found decides the result, not what read returned; -1 stands for a body without a usable
    // id.
    return found ? static_cast<int32_t>(id) : -1;
}

bool parseFlatJson(const void* bytes, uint32_t length, FlatJsonMap& map) {
    // Members are gathered here first and moved into the map only after read succeeds, so a failed
    // body adds nothing to the caller's map.
    std::vector<std::pair<DruString, DruString>> members;
    const bool ok = JsonReport::read(JsonBody(bytes, length), [&](const JsonMember& m) {
        DruString name;
        name.setUtf8(m.name().data(), m.name().size());
        members.emplace_back(std::move(name), m.text());
    });
    if (!ok) return false;
    for (auto& member : members) map.insert(std::move(member));  // never replaces an entry
    return true;
}

void parseFlatJsonBody(JsonBody body, FlatJsonMap& map) {
    // This test must come before the cast below, which could cut a huge length down to a small
    // one. An over-long body leaves the map unchanged, and the caller is not told.
    if (body.length() > JsonReport::BODY_LIMIT) return;
    parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), map);
}

void parsePrinterInfo(JsonBody body, PrinterInfoReport& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("serial_number")) m.setText(out.serialNumber);
        else if (m.is("fw_version")) m.setText(out.firmware);
        else if (m.is("product_number")) m.setText(out.model);
        else if (m.is("hox_fw_version")) m.setText(out.hoxFirmware);
        else if (m.is("battery_type")) m.setText(out.batteryType);
        else if (m.is("battery_sn")) m.setText(out.batterySerialNumber);
        else if (m.is("lcd")) {
            // Text that does not convert throws before the assignment, so lcdOption keeps its
            // value; the empty catch lets the remaining members still be read.
            try {
                out.lcdOption = m.text().toUint32();  // no number test for this one
            } catch (const DruException&) {
            }
        }
    });
}

// A report without battery_level or cashdrawer keeps what the caller's object already holds for
// them.
void parsePrinterStatus(JsonBody body, PrinterStatusReport& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("printer_status")) m.setText(out.status);
        else if (m.is("cashdrawer")) m.setText(out.cashDrawer);
        else if (m.is("battery_level")) m.setNumber(out.batteryLevel);
    });
}

void parseNetworkSettings(JsonBody body, PrinterNetworkRecord& out) {
    // Puts four fields back to the defaults PrinterNetworkRecord declares; a default changed there
    // must be changed here too. Addresses, keys and the other texts are not part of it.
    auto reset = [&] {
        out.NETWORK_TYPE = u"none";
        out.DHCP = false;
        out.PORT_NUMBER = 9100;
        out.INACTIVITY_TIME = 0;
    };
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("network_type")) m.setText(out.NETWORK_TYPE);
        else if (m.is("dhcp")) {
            uint8_t dhcp = 0;
            // Unlike the other members, a value that is not a number does not keep the old
            // setting: it turns DHCP off, as "0" does.
            out.DHCP = m.setNumber(dhcp) && dhcp != 0;
        }
        else if (m.is("ip")) m.setText(out.IP_ADDRESS);
        else if (m.is("subnet")) m.setText(out.SUBNET);
        else if (m.is("gateway")) m.setText(out.GATEWAY);
        else if (m.is("port_number")) m.setNumber(out.PORT_NUMBER);
        else if (m.is("inactivity_time")) m.setNumber(out.INACTIVITY_TIME);
        else if (m.is("wlan_ssid")) m.setText(out.SSID);
        else if (m.is("wlan_mode")) m.setText(out.WLAN_MODE);
        else if (m.is("wlan_authentication")) m.setText(out.AUTHENTICATION);
        else if (m.is("wlan_encryption")) m.setText(out.ENCRYPTION);
        else if (m.is("wep64_key")) m.setText(out.WEP_64_KEY);
        else if (m.is("wlan_key")) m.setText(out.WLAN_KEY);
        else if (m.is("eap_mode")) setCodeText(m, eapModes(), out.EAP_MODE);
        else if (m.is("eap_id")) m.setText(out.EAP_ID);
        else if (m.is("eap_password")) m.setText(out.EAP_PASSWORD);
        else if (m.is("rf_mode")) setCodeText(m, rfBands(), out.RF_MODE);
        else if (m.is("net_fw_version")) m.setText(out.FW_VERSION);
        else if (m.is("mac")) m.setText(out.MAC_ADDRESS);
        else if (m.is("user_id")) m.setText(out.SYSTEM_ID);
        else if (m.is("user_password")) m.setText(out.SYSTEM_PASSWORD);
        else if (m.is("dns")) m.setText(out.DNS);
    }, reset);
}

// An empty temperature, voltage or current is passed over, so a new record keeps its "0.0" for
// them.
void parseBatteryStatus(JsonBody body, BatteryRecord& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("battery_sn")) m.setText(out.BAT_SERIAL_NUMBER);
        else if (m.is("battery_level")) m.setNumber(out.LEVEL);
        else if (m.is("battery_temp")) m.setNonEmptyText(out.TEMPERATURE);
        else if (m.is("battery_voltage")) m.setNonEmptyText(out.VOLTAGE);
        else if (m.is("battery_current")) m.setNonEmptyText(out.CURRENT);
        else if (m.is("battery_status")) m.setText(out.STATUS);
        else if (m.is("battery_recycle")) m.setNumber(out.RECYCLE);
        else if (m.is("battery_date")) m.setText(out.MANUFACTURE_DATE);
        else if (m.is("battery_vendor")) m.setText(out.VENDOR_NAME);
        else if (m.is("battery_name")) {
            // The reported name always goes to PRODUCT_NAME but reaches BATTERY_NAME only while
            // that is empty. The caller must therefore load the stored name into the record before
            // parsing, or the reported one takes its place.
            m.setText(out.PRODUCT_NAME);
            if (out.BATTERY_NAME.isEmpty()) m.setText(out.BATTERY_NAME);  // keep a user's name
        }
        else if (m.is("battery_fg_data_version")) m.setText(out.FG_DATA_VERSION);
        else if (m.is("battery_safety_status")) m.setText(out.SAFETY_STATUS);
        else if (m.is("battery_operation_status")) m.setText(out.OPERATION_STATUS);
        else if (m.is("battery_fg_fw_version")) m.setText(out.FG_FW_VERSION);
    });
}

void parseHoxPeripherals(JsonBody body, std::vector<HoxPeripheralRecord>& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        const PeripheralTypeEntry* kind = peripheralKind(m);
        if (!kind) return;
        const std::vector<DruString> p = pieces(m.text());
        // Each group of three is device id, VID and PID. Adding to i, rather than subtracting from
        // the unsigned size, keeps the test right for fewer than three pieces. An incomplete last
        // group is dropped: seven pieces give two records.
        for (size_t i = 0; i + 3 <= p.size(); i += 3) {
            out.push_back({kind->displayName, p[i], p[i + 1], p[i + 2]});
        }
    });
}

void parseHoxCustom(JsonBody body, std::vector<HoxCustomRecord>& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        const PeripheralTypeEntry* kind = peripheralKind(m);
        if (!kind) return;
        const std::vector<DruString> p = pieces(m.text());
        // Groups of two here, VID then PID, with no device id. The braces fill HoxCustomRecord in
        // its declared field order, so reordering that struct would silently swap values.
        for (size_t i = 0; i + 2 <= p.size(); i += 2) {
            out.push_back({kind->displayName, p[i], p[i + 1]});
        }
    });
}

void parseHoxSerial(JsonBody body, std::vector<HoxSerialRecord>& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        // Matching by prefix lets one body carry several ports, such as "usb_serial1" and
        // "usb_serial2", each adding its own record.
        if (!m.startsWith("usb_serial")) return;  // case-sensitive, any suffix
        HoxSerialRecord record;
        // A malformed port text is skipped without affecting the other ports.
        if (readHoxSerial(m.text(), record)) out.push_back(std::move(record));
    });
}

void parseDipSwitch(JsonBody body, DipSwitchRecord& out) {
    // Must stay in the order of DipSwitchRecord::FIELDS, since the index pairs them: "1-3" is
    // entry 2 and fills SW_1_3. COLUMNS cannot serve here, as it spells the names with
    // underscores.
    static constexpr const char* KEYS[DipSwitchRecord::SWITCH_COUNT] = {
        "1-1", "1-2", "1-3", "1-4", "1-5", "1-6", "1-7", "1-8",
        "2-1", "2-2", "2-3", "2-4", "2-5", "2-6", "2-7", "2-8"};
    JsonReport::read(body, [&](const JsonMember& m) {
        for (size_t i = 0; i < DipSwitchRecord::SWITCH_COUNT; ++i) {
            if (m.is(KEYS[i])) {
                m.setText(out.*DipSwitchRecord::FIELDS[i]);
                // Ends the work on this member only; read goes on with the next one.
                return;
            }
        }
    });
}

DruString writeScheduleList(const DruString& list) {
    // An empty list still gives the member, with an empty string as its value.
    return DruString::withFormat(u"{\r\n\t\"schedule_list\":\"%@\"\r\n}", list);
}

}  // namespace Uvra
