/*
 * Reads the web console's printer and peripheral-gateway change bodies into their request
 * aggregates. readBody hands over one root member at a time, a name chain picks the group reader,
 * and readGroup runs a second name chain over that group's members. The same RequestFieldReader
 * goes through both levels, so a value refused inside a group makes the whole parse return false.
 * Names matched by no chain are ignored.
 */
#include "DeviceRequestParsers.h"

#include "ProfileRequestParsers.h"

namespace Uvra {

namespace {

using Minus = RequestFieldReader::Minus;
constexpr auto FAIL = RequestFieldReader::NotNumeric::Fail;
constexpr auto SKIP = RequestFieldReader::NotNumeric::Skip;

void readHoxSerialGroup(RequestFieldReader& r, const JsonMember& group, HoxSerialRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, HoxSerialRecord& s) {
        if (m.is("peripheral_id")) r.nonEmptyText(m, s.DEVICE_ID);
        else if (m.is("baudrate")) r.number(m, s.BAUDRATE, FAIL);
        else if (m.is("data_length")) r.number(m, s.DATA_LENGTH, FAIL);
        else if (m.is("stop_bit")) r.nonEmptyText(m, s.STOP_BIT);
        else if (m.is("parity")) r.text(m, s.PARITY);
        else if (m.is("flow_control")) r.text(m, s.FLOW_CONTROL);
    });
}

void readHoxCustomGroup(RequestFieldReader& r, const JsonMember& group, HoxCustomRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, HoxCustomRecord& c) { readHoxCustomMember(r, m, c); });
}

// Notes a setting group the body holds as an object.
void noteGroup(const JsonMember& m, DeviceSettingsRequest::Groups& given) {
    // readSettingGroup also returns true for a group name whose value is not an object, so the
    // type is tested here: "snmp":"x" leaves given.snmp false, while "snmp":{} sets it although no
    // field was read. Flags are only raised here, so a repeated group cannot clear one.
    if (!m.isObject()) return;
    if (m.is("base")) given.base = true;
    else if (m.is("network")) given.network = true;
    else if (m.is("bluetooth")) given.bluetooth = true;
    else if (m.is("serial")) given.serial = true;
    else if (m.is("power")) given.power = true;
    else if (m.is("snmp")) given.snmp = true;
}

}  // namespace

void readDeviceGroup(RequestFieldReader& r, const JsonMember& group, PrinterRecord& out) {
    r.readGroup(group, out, [&](const JsonMember& m, PrinterRecord& p) {
        // A non-numeric record_key leaves RECORD_KEY as it was and parsing goes on, but the same
        // text in emulation, printer_type or connection_type fails the body.
        if (m.is("record_key")) r.number(m, p.RECORD_KEY, SKIP);
        else if (m.is("name")) r.text(m, p.NAME);
        else if (m.is("location")) r.text(m, p.LOCATION);
        else if (m.is("model")) r.text(m, p.MODEL);
        else if (m.is("serial_number")) r.text(m, p.SERIAL_NUMBER);
        else if (m.is("auth_key")) r.text(m, p.AUTH_KEY);
        else if (m.is("ipv4_internal_address")) r.text(m, p.IPV4_INTERNAL_ADDRESS);
        else if (m.is("mac_address")) r.text(m, p.MAC_ADDRESS);
        else if (m.is("firmware")) r.text(m, p.FIRMWARE);
        else if (m.is("link_os_version")) r.text(m, p.LINK_OS_VERSION);
        else if (m.is("printer_status")) r.text(m, p.PRINTER_STATUS);
        else if (m.is("emulation")) r.number(m, p.EMULATION, FAIL);
        else if (m.is("printer_type")) r.number(m, p.DEVICE_TYPE, FAIL);
        else if (m.is("connection_type")) r.number(m, p.CONNECTION_TYPE, FAIL);
    });
}

bool parseDeviceSettingsRequest(const void* bytes, uint32_t length, DeviceSettingsRequest& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out,
                                        [](RequestFieldReader& r, const JsonMember& m, DeviceSettingsRequest& s) {
        if (m.is("login_id")) r.text(m, s.loginId);
        else if (m.is("device")) readDeviceGroup(r, m, s.printer);
        else if (readSettingGroup(r, m, s)) noteGroup(m, s.given);
    });
}

bool parseHoxSettingsRequest(const void* bytes, uint32_t length, HoxSettingsRequest& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out,
                                        [](RequestFieldReader& r, const JsonMember& m, HoxSettingsRequest& s) {
        // Each hox_custom_add object is read into the one s.custom record, whereas
        // parseHoxCustomRequest appends a separate entry for each.
        if (m.is("device")) readDeviceGroup(r, m, s.printer);
        else if (m.is("hox_serial")) readHoxSerialGroup(r, m, s.serial);
        else if (m.is("hox_custom_add")) readHoxCustomGroup(r, m, s.custom);
    });
}

}  // namespace Uvra
