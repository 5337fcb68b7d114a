/*
 * Builds the SQL text and bound values for reading and writing the product's tables, without
 * running anything. Most write methods feed a record column by column into a Statement, which
 * gathers names, placeholders and values in step and turns them into an INSERT or an upsert; the
 * rest write their SQL by hand and check texts with storableText themselves. Credential columns go
 * through the secret protector, tied to table, column and row. A false return means the record
 * cannot be written as it stands, and the query must not be run.
 */
#include "VekBackEndDbQueryMaker.h"

#include <optional>
#include <string>

#include "BatteryRecord.h"
#include "DipSwitchRecord.h"
#include "HoxSerialRecord.h"
#include "LogRecord.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatisticRecord.h"
#include "ProfileRecord.h"
#include "ResourceRecord.h"
#include "ScheduleRecord.h"
#include "SmtpSettings.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "VekDbAccessSupport.h"
#include "VekTables.h"

namespace Uvra {

using namespace tables;

namespace {

using dbaccess::storableText;

// A column name in backquotes (`CURRENT`, `1_1`); a description's name that is quoted stays as it is.
std::string quotedName(std::string_view column) {
    // A dip switch column arrives with its quotes from the table description; quoting it again
    // would name a different column.
    if (column.starts_with('`')) return std::string(column);
    std::string name;
    name.reserve(column.size() + 2);
    name += '`';
    name += column;
    name += '`';
    return name;
}

// Collects the columns of one INSERT (or upsert) into `table` with their bound values, in
// order. `row` is the key of the row written, which credential values are bound to.
class Statement {
public:
    // `table` is only viewed, not copied, so its text must outlive the Statement; the table
    // descriptions' constant names do. `row` is needed only by statements that write a secret
    // column.
    Statement(const VekSecretProtector* protector, std::string_view table, std::optional<uint64_t> row = std::nullopt)
        : _protector(protector), _table(table), _row(row) {}

    // Like the other column methods, adds the column and its value in one step, which keeps the
    // n-th placeholder and the n-th bound value together. With `update` false the column is
    // written for a new row only and keeps its value when the row exists.
    Statement& key(std::string_view column, uint64_t value, bool update = true) {
        add(column, update);
        _values.bindUint64(value);
        return *this;
    }
    Statement& u32(std::string_view column, uint32_t value, bool update = true) {
        add(column, update);
        _values.bindUint64(value);
        return *this;
    }
    // Bound as signed, so that negative numbers such as offsets reach the server as they are.
    Statement& i32(std::string_view column, int32_t value, bool update = true) {
        add(column, update);
        _values.bindInt64(value);
        return *this;
    }
    Statement& text(std::string_view column, const DruString& value, bool update = true) {
        add(column, update);
        // An unstorable text does not break the chain; it marks the statement as failed, and
        // finish then refuses it. The value is still bound to keep the counts equal.
        if (!storableText(value)) _ok = false;
        _values.bindText(value);
        return *this;
    }
    Statement& null(std::string_view column, bool update = true) {
        add(column, update);
        _values.bindNull();
        return *this;
    }
    // A value the server works out when the statement runs: `sql` is one of this file's own
    // expressions, never outside input.
    Statement& expression(std::string_view column, const char* sql, bool update = true) {
        // The expression takes the place of the "?" and nothing is bound, so the placeholders
        // still match the values.
        add(column, update, sql);
        return *this;
    }
    // A key column, or the server's expression in its place when one is given.
    Statement& keyOr(std::string_view column, uint64_t value, const char* sql, bool update = true) {
        // With an expression given, `value` is ignored altogether.
        return sql ? expression(column, sql, update) : key(column, value, update);
    }
    // A time as "YYYY-MM-DD hh:mm:ss"; the invalid time (no time) as NULL.
    Statement& time(std::string_view column, const DruTime& value, bool update = true) {
        return value.isValid() ? text(column, value.toString(), update) : null(column, update);
    }
    // A credential column: `value` is clear text (also when it looks protected) and is written
    // in the protector's form for this table, column and row.
    Statement& secret(std::string_view column, const DruString& value, bool update = true) {
        DruString stored;
        // No protector, or one that fails, makes the whole statement fail: a credential is never
        // written in clear as a fallback. The protected form then passes the same storable check
        // as any other text.
        if (!_protector || !_protector->protect(value, {_table, column, _row}, stored)) _ok = false;
        return text(column, stored, update);
    }

    // INSERT INTO table (...) VALUES (...), with ON DUPLICATE KEY UPDATE when `upsert`.
    bool finish(Query& query, bool upsert) {
        // Cleared before the check, so a refused statement leaves an empty query behind and not an
        // earlier one.
        query.clear();
        if (!_ok) return false;
        std::string sql = "INSERT INTO " + std::string(_table) + " (" + _columns + ") VALUES (" +
                          _marks + ")";
        // If every column was added with `update` false, there is nothing to update and the
        // statement stays a plain INSERT.
        if (upsert && !_updates.empty()) sql += " ON DUPLICATE KEY UPDATE " + _updates;
        sql += ";";
        // The values go in first: the assignment replaces the whole query, SQL included, so the
        // text has to be set after it.
        query = _values;
        query.setSharedSql(dbaccess::sharedText(DruString(sql).view()));
        return true;
    }

private:
    // Extends the three lists together. `mark` is what stands in VALUES for this column, either
    // "?" or a server expression; only "?" calls for a bound value.
    void add(std::string_view column, bool update, const char* mark = "?") {
        std::string name = quotedName(column);
        // The separator depends on the list being non-empty. _updates has its own test further on,
        // because its first entry may belong to a later column than the first.
        if (!_columns.empty()) {
            _columns += ", ";
            _marks += ", ";
        }
        _columns += name;
        _marks += mark;
        if (!update) return;
        if (!_updates.empty()) _updates += ", ";
        _updates += name + " = VALUES(" + name + ")";
    }

    const VekSecretProtector* _protector;
    std::string_view _table;
    std::optional<uint64_t> _row;
    std::string _columns, _marks, _updates;
    Query _values;
    // Once false it stays false: one bad column anywhere in the chain spoils the statement.
    bool _ok = true;
};

}  // namespace

// The protector is shared and may be null; statements without credential columns can then still be
// built, while those with one are refused.
VekBackEndDbQueryMaker::VekBackEndDbQueryMaker(int32_t type, const DruString& databaseName,
                                               std::shared_ptr<const VekSecretProtector> protector)
    : QueryMaker(type, databaseName), _protector(std::move(protector)) {}

VekBackEndDbQueryMaker::~VekBackEndDbQueryMaker() = default;

bool VekBackEndDbQueryMaker::makeSelectPrinters(Query& query) {
    query.clear();
    query.setSql(DruString(u"SELECT * FROM TB_PRINTER;"));
    return true;
}

bool VekBackEndDbQueryMaker::makeSelectUsers(Query& query) {
    query.clear();
    query.setSql(DruString(u"SELECT * FROM TB_USER;"));
    return true;
}

bool VekBackEndDbQueryMaker::makeSelectBatteryBySerial(Query& query, const DruString& serialNumber) {
    query.clear();
    if (!storableText(serialNumber)) return false;
    query.setSql(DruString(u"SELECT * FROM TB_BATTERY WHERE BAT_SERIAL_NUMBER = ?;"));
    query.bindText(serialNumber);
    return true;
}

// The ids go into the text as decimal digits, which is harmless for SQL since they are uint32_t: 3
// and 7 give IN (3,7).
bool VekBackEndDbQueryMaker::makeSelectTagPrinters(Query& query, const std::vector<uint32_t>& tagIds) {
    DruString ids;
    for (uint32_t id : tagIds) {
        if (!ids.isEmpty()) ids.append(u',');
        ids.appendFormat(u"%u", id);
    }
    // An empty list becomes IN (NULL), which matches no row; IN () would be a syntax error in
    // MySQL.
    if (ids.isEmpty()) ids = DruString(u"NULL");
    query.clear();
    query.setSql(DruString::withFormat(u"SELECT * FROM TB_TAG_PRINTER WHERE TAG_ID IN (%@) ORDER BY TAG_ID;", ids));
    return true;
}

// An empty `status` means that none was reported: PRINTER_STATUS is then left out and keeps its
// value, while the other three columns are always overwritten. A printerKey without a row changes
// nothing, as this is a pure UPDATE.
bool VekBackEndDbQueryMaker::makeUpdatePrinterStatus(Query& query, const DruString& status,
                                                     uint32_t networkStatus, uint32_t batteryLevel,
                                                     const DruString& cashDrawer, uint64_t printerKey) {
    query.clear();
    if (!storableText(status) || !storableText(cashDrawer)) return false;
    Query values;
    DruString sql(u"UPDATE TB_PRINTER SET ");
    // The status placeholder comes first in the text, so its value must be bound before the
    // others. With a status there are five values, without it four, and the printer key is last in
    // both cases.
    if (!status.isEmpty()) {
        sql.append(u"PRINTER_STATUS = ?, ");
        values.bindText(status);
    }
    sql.append(u"BATTERY_LEVEL = ?, NETWORK_STATUS = ?, CASHDRAWER = ? WHERE RECORD_KEY = ?;");
    values.bindUint64(batteryLevel).bindUint64(networkStatus).bindText(cashDrawer).bindUint64(printerKey);
    query = values;
    query.setSql(sql);
    return true;
}

// For an existing printer only the columns without `false` change. PRINTER_STATUS, NETWORK_STATUS
// and CASHDRAWER get their first values here and are left alone afterwards;
// makeUpdatePrinterStatus writes them from then on.
bool VekBackEndDbQueryMaker::makeSavePrinter(Query& query, const PrinterRecord& r) {
    constexpr auto& T = TB_PRINTER;
    Statement s(protector(), T.name);
    // A new row takes the model text as its friendly name; an existing row keeps its identity.
    s.key(T.col("RECORD_KEY"), r.RECORD_KEY, false)
        .text(T.col("NAME"), r.MODEL, false)
        .text(T.col("LOCATION"), r.LOCATION)
        .text(T.col("MODEL"), r.MODEL, false)
        .text(T.col("SERIAL_NUMBER"), r.SERIAL_NUMBER, false)
        .text(T.col("AUTH_KEY"), r.AUTH_KEY, false)
        .text(T.col("IPV4_INTERNAL_ADDRESS"), r.IPV4_INTERNAL_ADDRESS)
        .text(T.col("IPV4_EXTERNAL_ADDRESS"), r.IPV4_EXTERNAL_ADDRESS)
        .text(T.col("IPV6_INTERNAL_ADDRESS"), r.IPV6_INTERNAL_ADDRESS)
        .text(T.col("IPV6_EXTERNAL_ADDRESS"), r.IPV6_EXTERNAL_ADDRESS)
        .text(T.col("MAC_ADDRESS"), r.MAC_ADDRESS, false)
        .text(T.col("FIRMWARE"), r.FIRMWARE)
        .text(T.col("LINK_OS_VERSION"), r.LINK_OS_VERSION)
        .text(T.col("PRINTER_STATUS"), r.PRINTER_STATUS, false)
        .u32(T.col("BATTERY_LEVEL"), r.BATTERY_LEVEL)
        .u32(T.col("NETWORK_STATUS"), r.NETWORK_STATUS, false)
        .i32(T.col("EMULATION"), r.EMULATION, false)
        .i32(T.col("DEVICE_TYPE"), r.DEVICE_TYPE, false)
        .i32(T.col("CONNECTION_TYPE"), r.CONNECTION_TYPE)
        .text(T.col("BATTERY_TYPE"), r.BATTERY_TYPE)
        .text(T.col("BATTERY_SN"), r.BATTERY_SN)
        .text(T.col("HOX_FIRMWARE"), r.HOX_FIRMWARE)
        .text(T.col("CASHDRAWER"), r.CASHDRAWER, false)
        .u32(T.col("LCD_OPTION"), r.LCD_OPTION);
    return s.finish(query, true);
}

// Everything but the key is overwritten, so `r` must be complete: a field left at its default
// replaces the stored setting.
bool VekBackEndDbQueryMaker::makeSavePrinterBase(Query& query, uint64_t key, const PrinterBaseRecord& r) {
    constexpr auto& T = TB_PRINTER_BASE;
    Statement s(protector(), T.name);
    s.key(T.col("RECORD_KEY"), key, false)
        .u32(T.col("DARKNESS"), r.DARKNESS)
        .u32(T.col("SPEED"), r.SPEED)
        .text(T.col("PRINTER_TYPE"), r.PRINTER_TYPE)
        .text(T.col("MEDIA_TYPE"), r.MEDIA_TYPE)
        .i32(T.col("TEAR_OFF_POSITION"), r.TEAR_OFF_POSITION)
        .text(T.col("PRINT_LABEL_ORIENTATION"), r.PRINT_LABEL_ORIENTATION)
        .i32(T.col("LABEL_OFFSET"), r.LABEL_OFFSET)
        .i32(T.col("PRINT_WIDTH_OF_LABEL"), r.PRINT_WIDTH_OF_LABEL)
        .i32(T.col("PRINT_HEIGHT_OF_LABEL"), r.PRINT_HEIGHT_OF_LABEL)
        .i32(T.col("LEFT_MARGIN"), r.LEFT_MARGIN)
        .i32(T.col("TOP_MARGIN"), r.TOP_MARGIN)
        .text(T.col("OPERATION_METHOD_TYPE"), r.OPERATION_METHOD_TYPE)
        .text(T.col("MEDIA_FEED_OPTIONS"), r.MEDIA_FEED_OPTIONS)
        .text(T.col("CUTTING"), r.CUTTING)
        .text(T.col("BUZZER_AFTER_CUT"), r.BUZZER_AFTER_CUT)
        .i32(T.col("BUZZER_COUNT"), r.BUZZER_COUNT)
        .i32(T.col("PAPER_SAVING_LEVEL"), r.PAPER_SAVING_LEVEL)
        .text(T.col("PAPER_SAVING_CORRECTION_CUT"), r.PAPER_SAVING_CORRECTION_CUT)
        .i32(T.col("SUPPORT_INTERFACE"), r.SUPPORT_INTERFACE);
    return s.finish(query, true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterNetwork(Query& query, uint64_t key, const PrinterNetworkRecord& r) {
    constexpr auto& T = TB_PRINTER_NETWORK;
    // The row key goes to the Statement as well as into RECORD_KEY, because the four secret
    // columns are protected for exactly this row. Leaving it out would bind them to no row.
    Statement s(protector(), T.name, key);
    s.key(T.col("RECORD_KEY"), key, false)
        .text(T.col("NETWORK_TYPE"), r.NETWORK_TYPE)
        .i32(T.col("DHCP"), r.DHCP ? 1 : 0)
        .text(T.col("IP_ADDRESS"), r.IP_ADDRESS)
        .text(T.col("SUBNET"), r.SUBNET)
        .text(T.col("GATEWAY"), r.GATEWAY)
        .u32(T.col("PORT_NUMBER"), r.PORT_NUMBER)
        .text(T.col("SSID"), r.SSID)
        .text(T.col("WLAN_MODE"), r.WLAN_MODE)
        .text(T.col("AUTHENTICATION"), r.AUTHENTICATION)
        .text(T.col("ENCRYPTION"), r.ENCRYPTION)
        .secret(T.credentialCol("WEP_64_KEY"), r.WEP_64_KEY)
        .u32(T.col("INACTIVITY_TIME"), r.INACTIVITY_TIME)
        .secret(T.credentialCol("WLAN_KEY"), r.WLAN_KEY)
        .text(T.col("EAP_MODE"), r.EAP_MODE)
        .text(T.col("EAP_ID"), r.EAP_ID)
        .secret(T.credentialCol("EAP_PASSWORD"), r.EAP_PASSWORD)
        .text(T.col("RF_MODE"), r.RF_MODE)
        .text(T.col("FW_VERSION"), r.FW_VERSION)
        .text(T.col("MAC_ADDRESS"), r.MAC_ADDRESS)
        .text(T.col("SYSTEM_ID"), r.SYSTEM_ID)
        .secret(T.credentialCol("SYSTEM_PASSWORD"), r.SYSTEM_PASSWORD)
        .text(T.col("DNS"), r.DNS);
    return s.finish(query, true);
}

// The counters replace the stored ones and are not added to them, so the record must hold totals.
bool VekBackEndDbQueryMaker::makeSavePrinterStatistic(Query& query, uint64_t key, const PrinterStatisticRecord& r) {
    constexpr auto& T = TB_PRINTER_STATISTIC;
    Statement s(protector(), T.name);
    s.key(T.col("RECORD_KEY"), key, false)
        .u32(T.col("MEMORY_USED"), r.MEMORY_USED)
        .u32(T.col("MOTOR_FEEDING_USED"), r.MOTOR_FEEDING_USED)
        .u32(T.col("TPH_ENERGIZING"), r.TPH_ENERGIZING)
        .u32(T.col("AUTO_CUTTER_USED"), r.AUTO_CUTTER_USED)
        .u32(T.col("MEMORY_USAGE"), r.MEMORY_USAGE)
        .u32(T.col("MEMORY_TOTAL"), r.MEMORY_TOTAL)
        .u32(T.col("TPH_PERCENTAGE"), r.TPH_PERCENTAGE)
        .u32(T.col("CUTTER_PERCENTAGE"), r.CUTTER_PERCENTAGE);
    return s.finish(query, true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterBluetooth(Query& query, uint64_t key, const PrinterBluetoothRecord& r) {
    constexpr auto& T = TB_PRINTER_BLUETOOTH;
    // PIN_CODE is protected for this row, hence the key in the constructor.
    Statement s(protector(), T.name, key);
    s.key(T.col("RECORD_KEY"), key, false)
        .i32(T.col("SUPPORT"), r.SUPPORT ? 1 : 0)
        .i32(T.col("ENABLED"), r.ENABLED ? 1 : 0)
        .text(T.col("NAME"), r.NAME)
        .text(T.col("BLUETOOTH_MODE"), r.BLUETOOTH_MODE)
        .i32(T.col("ENCRYPTION"), r.ENCRYPTION ? 1 : 0)
        .text(T.col("CONNECT_MODE"), r.CONNECT_MODE)
        .text(T.col("SSP_MODE"), r.SSP_MODE)
        .secret(T.credentialCol("PIN_CODE"), r.PIN_CODE)
        .i32(T.col("DONGLE_OPTION"), r.DONGLE_OPTION ? 1 : 0)
        .text(T.col("FW_VERSION"), r.FW_VERSION)
        .text(T.col("MAC_ADDRESS"), r.MAC_ADDRESS);
    return s.finish(query, true);
}

// Writes all six port settings over an existing row; makeInsertHoxSerialPort, by contrast, can
// only add one.
bool VekBackEndDbQueryMaker::makeSavePrinterSerial(Query& query, uint64_t key, const PrinterSerialRecord& r) {
    constexpr auto& T = TB_PRINTER_SERIAL;
    Statement s(protector(), T.name);
    s.key(T.col("RECORD_KEY"), key, false)
        .i32(T.col("BAUDRATE"), static_cast<int32_t>(r.BAUDRATE))
        .i32(T.col("DATA_LENGTH"), static_cast<int32_t>(r.DATA_LENGTH))
        .text(T.col("STOP_BIT"), r.STOP_BIT)
        .text(T.col("PARITY"), r.PARITY)
        .text(T.col("FLOW_CONTROL"), r.FLOW_CONTROL)
        .text(T.col("SER_SET_MOTE"), r.SER_SET_MOTE);
    return s.finish(query, true);
}

// Both times are written even when their flag is off, so the row always shows the record's full
// state.
bool VekBackEndDbQueryMaker::makeSavePrinterPower(Query& query, uint64_t key, const PrinterPowerRecord& r) {
    constexpr auto& T = TB_PRINTER_POWER;
    Statement s(protector(), T.name);
    s.key(T.col("RECORD_KEY"), key, false)
        .i32(T.col("SAVE"), r.SAVE ? 1 : 0)
        .i32(T.col("SAVE_TIME"), static_cast<int32_t>(r.SAVE_TIME))
        .i32(T.col("OFF"), r.OFF ? 1 : 0)
        .i32(T.col("OFF_TIME"), static_cast<int32_t>(r.OFF_TIME));
    return s.finish(query, true);
}

namespace {

// The switches follow the key in the table, in the record's order and under its names.
consteval bool dipSwitchColumnsMatch() {
    constexpr auto& T = TB_PRINTER_DIPSWITCH;
    if (T.columns.size() != DipSwitchRecord::SWITCH_COUNT + 1) return false;
    for (size_t i = 0; i < DipSwitchRecord::SWITCH_COUNT; ++i) {
        std::string_view name = T.columns[i + 1].name;
        // The length test comes first: a lone quote would pass as both front and back, and size()
        // - 2 would wrap around.
        if (name.size() < 2 || name.front() != '`' || name.back() != '`' ||
            name.substr(1, name.size() - 2) != std::string_view(DipSwitchRecord::COLUMNS[i]))
            return false;
    }
    return true;
}
// A switch added, renamed or moved on one side only stops the build here, instead of sending
// values to the wrong columns.
static_assert(dipSwitchColumnsMatch());

}  // namespace

bool VekBackEndDbQueryMaker::makeSavePrinterDipSwitch(Query& query, uint64_t key, const DipSwitchRecord& r) {
    constexpr auto& T = TB_PRINTER_DIPSWITCH;
    Statement s(protector(), T.name);
    // The loop relies on the order checked above. FIELDS holds pointers to members and must run in
    // the same order as COLUMNS, which the assertion does not cover. The names come already
    // quoted, and quotedName leaves them so.
    s.key(T.col("RECORD_KEY"), key, false);
    for (size_t i = 0; i < DipSwitchRecord::SWITCH_COUNT; ++i)
        s.text(T.columns[i + 1].name, r.*DipSwitchRecord::FIELDS[i]);
    return s.finish(query, true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterSnmp(Query& query, uint64_t key, const PrinterSnmpRecord& r) {
    constexpr auto& T = TB_PRINTER_SNMP;
    // Five columns here are secrets, so without a working protector none of the SNMP settings can
    // be saved, the harmless ones included.
    Statement s(protector(), T.name, key);
    s.key(T.col("RECORD_KEY"), key, false)
        .text(T.col("ENABLE"), r.ENABLE)
        .secret(T.credentialCol("READKEY"), r.READKEY)
        .secret(T.credentialCol("RWKEY"), r.RWKEY)
        .text(T.col("TRAP_ENABLE"), r.TRAP_ENABLE)
        .text(T.col("TRAP_IP"), r.TRAP_IP)
        .secret(T.credentialCol("TRAP_KEY"), r.TRAP_KEY)
        .text(T.col("V3_SUPPORT"), r.V3_SUPPORT)
        .text(T.col("V3_NAME"), r.V3_NAME)
        .secret(T.credentialCol("V3_AUTHEN_PWD"), r.V3_AUTHEN_PWD)
        .secret(T.credentialCol("V3_PRIVACY_PWD"), r.V3_PRIVACY_PWD)
        .i32(T.col("V3_AUTHEN_PROTOCOL"), static_cast<int32_t>(r.V3_AUTHEN_PROTOCOL))
        .i32(T.col("V3_PRIVACY_PROTOCOL"), static_cast<int32_t>(r.V3_PRIVACY_PROTOCOL))
        .text(T.col("V3_ENABLE"), r.V3_ENABLE)
        .text(T.col("TRAP_SUPPORT"), r.TRAP_SUPPORT);
    return s.finish(query, true);
}

// A battery that already has a row keeps its serial number, BATTERY_NAME and RECORD_KEY, while the
// readings and PRINTER_KEY follow the record. `keyExpression`, when not null, lets the server work
// out the key of a new row in place of r.RECORD_KEY.
bool VekBackEndDbQueryMaker::makeSaveBattery(Query& query, const BatteryRecord& r, const char* keyExpression) {
    constexpr auto& T = TB_BATTERY;
    Statement s(protector(), T.name);
    s.text(T.col("BAT_SERIAL_NUMBER"), r.BAT_SERIAL_NUMBER, false)
        .key(T.col("PRINTER_KEY"), r.PRINTER_KEY)
        .u32(T.col("LEVEL"), r.LEVEL)
        .text(T.col("TEMPERATURE"), r.TEMPERATURE)
        .text(T.col("VOLTAGE"), r.VOLTAGE)
        .text(T.col("CURRENT"), r.CURRENT)
        .text(T.col("STATUS"), r.STATUS)
        .u32(T.col("RECYCLE"), r.RECYCLE)
        .text(T.col("MANUFACTURE_DATE"), r.MANUFACTURE_DATE)
        .text(T.col("VENDOR_NAME"), r.VENDOR_NAME)
        .text(T.col("PRODUCT_NAME"), r.PRODUCT_NAME)
        .text(T.col("FG_DATA_VERSION"), r.FG_DATA_VERSION)
        .text(T.col("SAFETY_STATUS"), r.SAFETY_STATUS)
        .text(T.col("OPERATION_STATUS"), r.OPERATION_STATUS)
        .text(T.col("FG_FW_VERSION"), r.FG_FW_VERSION)
        .text(T.col("BATTERY_NAME"), r.BATTERY_NAME, false)
        .keyOr(T.col("RECORD_KEY"), r.RECORD_KEY, keyExpression, false);
    return s.finish(query, true);
}

// A plain INSERT, so each reading adds a row of its own and earlier ones stay. The key can come
// from a server expression, for a caller that does not know it.
bool VekBackEndDbQueryMaker::makeInsertBatteryHistory(Query& query, const BatteryRecord& r, const char* keyExpression) {
    constexpr auto& T = TB_BATTERY_HISTORY;
    Statement s(protector(), T.name);
    s.text(T.col("BAT_SERIAL_NUMBER"), r.BAT_SERIAL_NUMBER)
        .key(T.col("PRINTER_KEY"), r.PRINTER_KEY)
        .u32(T.col("LEVEL"), r.LEVEL)
        .text(T.col("TEMPERATURE"), r.TEMPERATURE)
        .text(T.col("VOLTAGE"), r.VOLTAGE)
        .text(T.col("CURRENT"), r.CURRENT)
        .keyOr(T.col("RECORD_KEY"), r.RECORD_KEY, keyExpression);
    return s.finish(query, false);
}

// No record key is bound, and nothing is updated on a duplicate: the statement either adds a new
// resource or fails.
bool VekBackEndDbQueryMaker::makeInsertResource(Query& query, const ResourceRecord& r) {
    constexpr auto& T = TB_RESOURCE;
    Statement s(protector(), T.name);
    s.i32(T.col("TYPE"), r.TYPE)
        .text(T.col("UPLOAD_NAME"), r.UPLOAD_NAME)
        .text(T.col("ORIGINAL_NAME"), r.ORIGINAL_NAME)
        .text(T.col("FRIENDLY_NAME"), r.FRIENDLY_NAME)
        .text(T.col("PATH"), r.PATH)
        .i32(T.col("SIZE"), static_cast<int32_t>(r.SIZE))
        .i32(T.col("PCX_SIZE"), static_cast<int32_t>(r.PCX_SIZE))
        .text(T.col("DESCRIPTION"), r.DESCRIPTION)
        .i32(T.col("CHK_DITHER"), static_cast<int32_t>(r.CHK_DITHER))
        .text(T.col("PREVIEW_NAME"), r.PREVIEW_NAME)
        .i32(T.col("NV_SIZE"), static_cast<int32_t>(r.NV_SIZE));
    return s.finish(query, false);
}

// Only NAME and PROFILE_DESC change on an existing profile; the model, the command and the device
// details are fixed when the row is first written. makeInsertProfileIfMissing builds on this
// statement and needs its update clause.
bool VekBackEndDbQueryMaker::makeSaveProfile(Query& query, const ProfileRecord& r) {
    constexpr auto& T = TB_PROFILE;
    Statement s(protector(), T.name);
    s.key(T.col("PROFILE_KEY"), r.PROFILE_KEY, false)
        .text(T.col("NAME"), r.NAME)
        .text(T.col("MODEL"), r.MODEL, false)
        .text(T.col("PROFILE_DESC"), r.PROFILE_DESC)
        .i32(T.col("EMULATION"), r.EMULATION, false)
        .i32(T.col("DEVICE_TYPE"), r.DEVICE_TYPE, false)
        .text(T.col("COMMAND"), r.COMMAND, false)
        .u32(T.col("PROFILE_IMAGE"), r.PROFILE_IMAGE, false)
        .i32(T.col("CONNECTION_TYPE"), r.CONNECTION_TYPE, false)
        .text(T.col("BATTERY_TYPE"), r.BATTERY_TYPE, false)
        .text(T.col("SETTING_ENABLE"), r.SETTING_ENABLE, false);
    return s.finish(query, true);
}

// The three kinds of schedule use different time columns: "once" fills SCHEDULE_TIME, "repeat"
// fills the frequency, day and month columns with start and end, and "poweron" fills none of them.
bool VekBackEndDbQueryMaker::makeSaveSchedule(Query& query, const ScheduleRecord& r) {
    constexpr auto& T = TB_SCHEDULE;
    bool powerOn = r.SCHEDULE_REPEAT == DruString(u"poweron");
    bool once = r.SCHEDULE_REPEAT == DruString(u"once");
    bool repeat = r.SCHEDULE_REPEAT == DruString(u"repeat");
    // An unknown kind returns true with an empty query, meaning there is nothing to write; a
    // caller must not read true as proof of a statement.
    if (!powerOn && !once && !repeat) {
        query.clear();
        return true;
    }
    Statement s(protector(), T.name);
    s.key(T.col("SCHEDULE_KEY"), r.SCHEDULE_KEY, false)
        .text(T.col("NAME"), r.NAME)
        .text(T.col("SCHEDULE_SRC"), r.SCHEDULE_SRC)
        .text(T.col("SCHEDULE_DEST"), r.SCHEDULE_DEST)
        .text(T.col("SCHEDULE_REPEAT"), r.SCHEDULE_REPEAT);
    if (repeat) {
        s.text(T.col("FREQUENCY"), r.FREQUENCY).text(T.col("DAYS"), r.DAYS).text(T.col("MONTHS"), r.MONTHS).text(T.col("DAY_OF_MONTH"), r.DAY_OF_MONTH);
    } else {
        // Unused columns are set to NULL and not left out. Otherwise a schedule changed from
        // "repeat" to "once" would keep its old days and months through the upsert.
        s.null(T.col("FREQUENCY")).null(T.col("DAYS")).null(T.col("MONTHS")).null(T.col("DAY_OF_MONTH"));
    }
    if (once) s.time(T.col("SCHEDULE_TIME"), r.SCHEDULE_TIME);
    else s.null(T.col("SCHEDULE_TIME"));
    if (repeat) s.time(T.col("SCHEDULE_START"), r.SCHEDULE_START).time(T.col("SCHEDULE_END"), r.SCHEDULE_END);
    else s.null(T.col("SCHEDULE_START")).null(T.col("SCHEDULE_END"));
    s.text(T.col("DESCRIPTION"), r.DESCRIPTION);
    return s.finish(query, true);
}

// When the invite's row exists, its role, name, token and host user are replaced, so the latest
// invite counts. The login ID and e-mail address, by which deleteUserInvite finds the row, stay as
// they are.
bool VekBackEndDbQueryMaker::makeSaveUserInvite(Query& query, const UserInviteRecord& r) {
    constexpr auto& T = TB_USER_INVITE;
    Statement s(protector(), T.name);
    s.text(T.col("LOGIN_ID"), r.LOGIN_ID, false)
        .text(T.col("EMAIL_ADDRESS"), r.EMAIL_ADDRESS, false)
        .i32(T.col("USER_ROLE"), r.USER_ROLE)
        .text(T.col("FULL_NAME"), r.FULL_NAME)
        .text(T.col("TOKEN"), r.TOKEN)
        .text(T.col("HOST_USER"), r.HOST_USER);
    return s.finish(query, true);
}

// Overwrites the account if it exists; makeInsertUser fails on a duplicate instead.
bool VekBackEndDbQueryMaker::makeSaveUser(Query& query, const UserRecord& r) {
    return makeUserStatement(query, r, true);
}

bool VekBackEndDbQueryMaker::makeSaveSmtpSettings(Query& query, const SmtpSettings& r) {
    constexpr auto& T = TB_SMTP;
    // One converted id serves both as the row the password is protected for and as the ID written,
    // so the two cannot drift apart.
    const uint32_t id = static_cast<uint32_t>(r.ID);
    Statement s(protector(), T.name, id);
    s.u32(T.col("ID"), id, false)
        .text(T.col("HOST"), r.HOST)
        .u32(T.col("PORT"), static_cast<uint32_t>(r.PORT))
        .text(T.col("USERNAME"), r.USERNAME)
        .secret(T.credentialCol("PASSWORD"), r.PASSWORD)
        .text(T.col("FROM_ADDRESS"), r.FROM_ADDRESS)
        .u32(T.col("ENABLE_SSL"), static_cast<uint32_t>(r.ENABLE_SSL))
        .u32(T.col("REQUIRE_AUTH"), static_cast<uint32_t>(r.REQUIRE_AUTH))
        .text(T.col("REGUSER"), r.REGUSER)
        .time(T.col("REGDATE"), r.REGDATE)
        .text(T.col("MODUSER"), r.MODUSER)
        .time(T.col("MODDATE"), r.MODDATE);
    return s.finish(query, true);
}

// Log rows are only ever added. A `batteryKeyExpression` fills both RELATED_ID and BATTERY_ID, and
// the record's own two values are then ignored.
bool VekBackEndDbQueryMaker::makeInsertLog(Query& query, const LogRecord& r, const char* batteryKeyExpression) {
    constexpr auto& T = TB_LOG;
    Statement s(protector(), T.name);
    s.u32(T.col("LOG_TYPE"), static_cast<uint32_t>(r.LOG_TYPE)).u32(T.col("SUB_ID"), r.SUB_ID);
    // User 0 stands for no user: the column is left out, so the server gives it its default, not
    // 0.
    if (r.LOG_USER != 0) s.key(T.col("LOG_USER"), r.LOG_USER);
    s.text(T.col("LOG_CONTENT"), r.LOG_CONTENT)
        .keyOr(T.col("RELATED_ID"), r.RELATED_ID, batteryKeyExpression)
        .key(T.col("PRINTER_ID"), r.PRINTER_ID)
        .key(T.col("PROFILE_ID"), r.PROFILE_ID)
        .key(T.col("SCHEDULE_ID"), r.SCHEDULE_ID)
        .u32(T.col("TAG_ID"), r.TAG_ID)
        .u32(T.col("RESOURCE_ID"), r.RESOURCE_ID)
        .keyOr(T.col("BATTERY_ID"), r.BATTERY_ID, batteryKeyExpression);
    return s.finish(query, false);
}

// Adds one row for a port and does not touch existing ones; a duplicate key makes it fail when
// run.
bool VekBackEndDbQueryMaker::makeInsertHoxSerialPort(Query& query, uint64_t key, const HoxSerialRecord& r) {
    constexpr auto& T = TB_HOX_SERIALPORT;
    Statement s(protector(), T.name);
    s.key(T.col("RECORD_KEY"), key)
        .text(T.col("DEVICE_ID"), r.DEVICE_ID)
        .i32(T.col("BAUDRATE"), r.BAUDRATE)
        .i32(T.col("DATA_LENGTH"), r.DATA_LENGTH)
        .text(T.col("STOP_BIT"), r.STOP_BIT)
        .text(T.col("PARITY"), r.PARITY)
        .text(T.col("FLOW_CONTROL"), r.FLOW_CONTROL);
    return s.finish(query, false);
}

// Meant for accounts that must be new: a key already in use is an error when the statement runs,
// and no existing account is changed.
bool VekBackEndDbQueryMaker::makeInsertUser(Query& query, const UserRecord& r) {
    return makeUserStatement(query, r, false);
}

// USER_PWD is written as it comes, so it must already be in its hashed stored form.
// LAST_LOGIN_FROM is not among the columns, and an upsert therefore leaves it alone.
bool VekBackEndDbQueryMaker::makeUserStatement(Query& query, const UserRecord& r, bool upsert) {
    constexpr auto& T = TB_USER;
    Statement s(protector(), T.name);
    s.key(T.col("USER_KEY"), r.USER_KEY, false)
        .text(T.col("LOGIN_ID"), r.LOGIN_ID)
        .text(T.col("USER_PWD"), r.USER_PWD)
        .text(T.col("EMAIL_ADDRESS"), r.EMAIL_ADDRESS)
        .i32(T.col("USER_ROLE"), r.USER_ROLE)
        .text(T.col("FULL_NAME"), r.FULL_NAME)
        .u32(T.col("ACTIVE"), r.ACTIVE ? 1u : 0u);
    return s.finish(query, upsert);
}

// A true UPDATE by key, which can neither create an account nor, as ON DUPLICATE KEY UPDATE might
// through another unique column, change a different user's row.
bool VekBackEndDbQueryMaker::makeUpdateUser(Query& query, const UserRecord& r) {
    query.clear();
    // There is no Statement here to check the texts, so each one is tested before anything is
    // bound.
    for (const DruString* text : {&r.LOGIN_ID, &r.USER_PWD, &r.EMAIL_ADDRESS, &r.FULL_NAME})
        if (!storableText(*text)) return false;
    query.setSql(DruString(u"UPDATE TB_USER SET LOGIN_ID = ?, USER_PWD = ?, EMAIL_ADDRESS = ?, USER_ROLE = ?, "
                           u"FULL_NAME = ?, ACTIVE = ? WHERE USER_KEY = ?;"));
    // The binding order must follow the placeholders in the SQL, with USER_KEY last for the WHERE
    // clause.
    query.bindText(r.LOGIN_ID).bindText(r.USER_PWD).bindText(r.EMAIL_ADDRESS).bindInt64(r.USER_ROLE);
    query.bindText(r.FULL_NAME).bindUint64(r.ACTIVE ? 1 : 0).bindUint64(r.USER_KEY);
    return true;
}

// Takes the upsert from makeSaveProfile and swaps its update clause for one that changes nothing.
// An existing profile thus stays as it is and the duplicate raises no error.
bool VekBackEndDbQueryMaker::makeInsertProfileIfMissing(Query& query, const ProfileRecord& r) {
    if (!makeSaveProfile(query, r)) return false;
    std::u16string sql = query.sql().text();
    // The search can only hit the clause itself, since the profile's texts are bound values and
    // not part of the SQL.
    size_t clause = sql.find(u" ON DUPLICATE KEY UPDATE ");
    if (clause == std::u16string::npos) return false;
    // The cut also drops the closing semicolon, so the new clause brings its own. The bound values
    // still fit, because the old clause held no placeholders.
    sql.resize(clause);
    sql += u" ON DUPLICATE KEY UPDATE PROFILE_KEY = PROFILE_KEY;";
    query.setSql(DruString(sql));
    return true;
}

// Writes clear credentials of one existing row in protected form. WEP_64_KEY and WLAN_KEY of row
// 7, with RECORD_KEY as the key column, give, leaving out the quotes, SET WEP_64_KEY = ?, WLAN_KEY
// = ? WHERE RECORD_KEY = ?; with the two protected texts and then 7.
bool VekBackEndDbQueryMaker::makeUpdateCredentials(
    Query& query, std::string_view table, std::string_view keyColumn, uint64_t rowKey,
    const std::vector<std::pair<std::string_view, DruString>>& clearColumns) {
    query.clear();
    // Nothing to change counts as success, with an empty query.
    if (clearColumns.empty()) return true;
    Query values;
    std::string sql = "UPDATE " + std::string(table) + " SET ";
    for (const auto& [column, clear] : clearColumns) {
        DruString stored;
        // The same table, column and row are named as in Statement::secret, so both ways of
        // writing a credential tie it to the same place. One failure drops the whole update, and
        // the query stays empty.
        if (!_protector || !_protector->protect(clear, {table, column, rowKey}, stored) || !storableText(stored))
            return false;
        // No value bound yet means this is the first column, which takes no comma.
        if (!values.values().empty()) sql += ", ";
        sql += quotedName(column) + " = ?";
        values.bindText(stored);
    }
    sql += " WHERE " + quotedName(keyColumn) + " = ?;";
    values.bindUint64(rowKey);
    // As in Statement::finish, the values are assigned before the SQL, which the assignment would
    // otherwise wipe out.
    query = values;
    query.setSql(DruString(sql));
    return true;
}

}  // namespace Uvra
