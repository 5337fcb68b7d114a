/*
 * Merges printer settings and usage reports into the caller's records, one reader per record. Each
 * reader hands JsonReport::read a visitor whose else-if chain picks the field by member name, and
 * the JsonMember setter then decides whether the text is taken. Nothing is reset first, so a field
 * whose member is absent or fails conversion keeps the caller's value, and a later duplicate that
 * passes replaces an earlier one. Only the statistics reader works on after the visit, deriving a
 * percentage from two merged fields.
 */
#include "SettingsReportReaders.h"

#include <cstdint>

namespace Uvra {

namespace {

// The caller must rule out a zero total, which would divide by zero. The quotient is truncated
// before the subtraction, so usage 25 of 200 gives 100 - 12 = 88.
uint32_t usedPercent(uint32_t usage, uint32_t total) { return 100u - usage * 100u / total; }

// "n" (a number) or "usage/total" (without "/" both halves are the whole text).
void readMemoryUsed(const DruString& text, PrinterStatisticRecord& out) {
    if (text.isEmpty()) return;
    uint32_t used = 0;
    // A plain number sets only the percentage: "30" stores 70 and leaves MEMORY_USAGE and
    // MEMORY_TOTAL alone.
    if (numericUint32(text, used)) {
        out.MEMORY_USED = 100u - used;
        return;
    }
    const int32_t slash = text.indexOf(u"/");
    // Without a slash both halves are the text that has just failed the numeric test, so nothing
    // is stored. A slash at either end gives an empty half, which fails in the same way.
    const DruString usageText = slash < 0 ? text : (slash == 0 ? DruString() : text.substring(0, slash));
    const uint32_t rest = static_cast<uint32_t>(slash) + 1;
    const DruString totalText = slash < 0 ? text : (rest < text.length() ? text.substring(rest) : DruString());
    uint32_t usage = 0;
    uint32_t total = 0;
    if (!numericUint32(usageText, usage) || !numericUint32(totalText, total)) return;
    out.MEMORY_USAGE = usage;
    out.MEMORY_TOTAL = total;
    // "64/256" stores both counts and 100 - 25 = 75; a zero total still stores the counts but
    // keeps the old percentage.
    if (total != 0) out.MEMORY_USED = usedPercent(usage, total);
}

// A number, or else a decimal truncated toward zero.
void setNumberOrDecimal(const JsonMember& m, uint32_t& field) {
    // Whole numbers avoid the float path, which cannot hold every integer above 16777216. "12.7"
    // goes through setDecimal and becomes 12. A whole number out of range is not retried as a
    // decimal.
    if (isNumericText(m.text())) m.setNumber(field);
    else m.setDecimal(field);
}

}  // namespace

void parsePrinterStatistic(JsonBody body, PrinterStatisticRecord& out) {
    const bool read = JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("memory_used")) readMemoryUsed(m.text(), out);
        else if (m.is("memory_use")) m.setNumber(out.MEMORY_USAGE);
        else if (m.is("memory_total")) m.setNumber(out.MEMORY_TOTAL);
        else if (m.is("motor_usage")) setNumberOrDecimal(m, out.MOTOR_FEEDING_USED);
        else if (m.is("tph_usage")) setNumberOrDecimal(m, out.TPH_ENERGIZING);
        else if (m.is("cutter_usage")) m.setNumber(out.AUTO_CUTTER_USED);
        else if (m.is("tph_percentage")) m.setDecimal(out.TPH_PERCENTAGE);
        else if (m.is("cutter_percentage")) m.setDecimal(out.CUTTER_PERCENTAGE);
    });
    // Runs after the visit so that the order of the members does not matter. With a nonzero total
    // it replaces whatever "memory_used" stored, and it also uses a usage or total the record held
    // before the call.
    if (read && out.MEMORY_TOTAL != 0) out.MEMORY_USED = usedPercent(out.MEMORY_USAGE, out.MEMORY_TOTAL);
}

void parsePrinterBase(JsonBody body, PrinterBaseRecord& out) {
    // setNumber is overloaded on the field's type, so changing a type in the record also changes
    // the range accepted here. setText has no test: an empty value clears the field.
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("darkness")) m.setNumber(out.DARKNESS);
        else if (m.is("speed")) m.setNumber(out.SPEED);
        else if (m.is("print_type")) m.setText(out.PRINTER_TYPE);
        else if (m.is("media_type")) m.setText(out.MEDIA_TYPE);
        else if (m.is("tearoff_position")) m.setNumber(out.TEAR_OFF_POSITION);
        else if (m.is("orientation")) m.setText(out.PRINT_LABEL_ORIENTATION);
        else if (m.is("offset")) m.setNumber(out.LABEL_OFFSET);
        else if (m.is("p_width")) m.setNumber(out.PRINT_WIDTH_OF_LABEL);
        else if (m.is("p_length")) m.setNumber(out.PRINT_HEIGHT_OF_LABEL);
        else if (m.is("left_margin")) m.setNumber(out.LEFT_MARGIN);
        else if (m.is("top_margin")) m.setNumber(out.TOP_MARGIN);
        else if (m.is("operation_method")) m.setText(out.OPERATION_METHOD_TYPE);
        else if (m.is("feed_option")) m.setText(out.MEDIA_FEED_OPTIONS);
        else if (m.is("cutting")) m.setText(out.CUTTING);
        else if (m.is("buzzer_after_cut")) m.setText(out.BUZZER_AFTER_CUT);
        else if (m.is("buzzer_count")) m.setNumber(out.BUZZER_COUNT);
        else if (m.is("paper_saving_level")) m.setNumber(out.PAPER_SAVING_LEVEL);
        else if (m.is("paper_saving_correction_cut")) m.setText(out.PAPER_SAVING_CORRECTION_CUT);
        else if (m.is("support_interface")) m.setNumber(out.SUPPORT_INTERFACE);
    });
}

void parsePrinterBluetooth(JsonBody body, PrinterBluetoothRecord& out) {
    // Flags become true only for exactly "y", so "Y" or an empty value turns them off. Two
    // spellings of the connect mode share one field, and the later one in the document wins.
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("bt_usage")) m.setFlag(out.SUPPORT);
        else if (m.is("bt_enable")) m.setFlag(out.ENABLED);
        else if (m.is("bt_name")) m.setText(out.NAME);
        else if (m.is("bt_mode")) m.setText(out.BLUETOOTH_MODE);
        else if (m.is("bt_enc")) m.setFlag(out.ENCRYPTION);
        else if (m.is("bt_connmode") || m.is("bt_connectmode")) m.setText(out.CONNECT_MODE);
        else if (m.is("bt_ssp")) m.setText(out.SSP_MODE);
        else if (m.is("bt_pincode")) m.setText(out.PIN_CODE);
        else if (m.is("bt_dongle")) m.setFlag(out.DONGLE_OPTION);
        else if (m.is("bt_fw_version")) m.setText(out.FW_VERSION);
        else if (m.is("bt_mac")) m.setText(out.MAC_ADDRESS);
    });
}

void parsePrinterSerial(JsonBody body, PrinterSerialRecord& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("ser_baudrate")) m.setNumber(out.BAUDRATE);
        else if (m.is("ser_databits")) m.setNumber(out.DATA_LENGTH);
        else if (m.is("ser_stopbits")) {
            // The stop bits stay text, so a value such as "1.5" is kept whole. Only an empty text
            // or a leading "-" is refused; the emptiness test guards the index.
            if (!m.text().isEmpty() && m.text()[0] != u'-') m.setText(out.STOP_BIT);
        }
        else if (m.is("ser_parity")) m.setText(out.PARITY);
        else if (m.is("ser_flowcontrol")) m.setText(out.FLOW_CONTROL);
        else if (m.is("ser_set_mode")) m.setText(out.SER_SET_MOTE);
    });
}

void parsePrinterPower(JsonBody body, PrinterPowerRecord& out) {
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("power_save")) m.setFlag(out.SAVE);
        else if (m.is("power_save_time")) m.setNumber(out.SAVE_TIME);
        else if (m.is("power_off")) m.setFlag(out.OFF);
        else if (m.is("power_off_time")) {
            uint32_t seconds = 0;
            // Dividing by 60 drops the remainder: 150 gives 2 and 59 gives 0. The local keeps
            // OFF_TIME unchanged when the conversion fails. SAVE_TIME, by contrast, is stored as
            // reported.
            if (m.setNumber(seconds)) out.OFF_TIME = seconds / 60;
        }
    });
}

void parsePrinterSnmp(JsonBody body, PrinterSnmpRecord& out) {
    // The support and enable members are kept as reported text rather than turned into flags, and
    // an empty key or password replaces the stored one. The two protocol members are numbers, so
    // unusable text leaves them as they were.
    JsonReport::read(body, [&](const JsonMember& m) {
        if (m.is("snmp")) m.setText(out.ENABLE);
        else if (m.is("snmp_read_key")) m.setText(out.READKEY);
        else if (m.is("snmp_readwrite_key")) m.setText(out.RWKEY);
        else if (m.is("snmp_trap_support")) m.setText(out.TRAP_SUPPORT);
        else if (m.is("snmp_trap_enable")) m.setText(out.TRAP_ENABLE);
        else if (m.is("snmp_trap_ip")) m.setText(out.TRAP_IP);
        else if (m.is("snmp_trap_key")) m.setText(out.TRAP_KEY);
        else if (m.is("snmp_v3_support")) m.setText(out.V3_SUPPORT);
        else if (m.is("snmp_v3_enable")) m.setText(out.V3_ENABLE);
        else if (m.is("snmp_v3_name")) m.setText(out.V3_NAME);
        else if (m.is("snmp_v3_authen_password")) m.setText(out.V3_AUTHEN_PWD);
        else if (m.is("snmp_v3_privacy_password")) m.setText(out.V3_PRIVACY_PWD);
        else if (m.is("snmp_v3_authen_protocol")) m.setNumber(out.V3_AUTHEN_PROTOCOL);
        else if (m.is("snmp_v3_privacy_protocol")) m.setNumber(out.V3_PRIVACY_PROTOCOL);
    });
}

}  // namespace Uvra
