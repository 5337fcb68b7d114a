#include "VekBackEndDbQueryMaker.h"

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

namespace Uvra {

namespace {

// True when the text reaches the database byte for byte: no embedded NUL (the connection
// would cut it) and valid UTF-16 (an unpaired surrogate has no UTF-8 form).
bool storable(const DruString& text) {
    if (text.view().find(u'\0') != std::u16string_view::npos) return false;
    std::string utf8;
    return DruString::encodeUtf8(utf8, text.data(), text.length());
}

// Collects the columns of one INSERT (or upsert) with their bound values, in order.
class Statement {
public:
    Statement(const VekSecretProtector* protector) : _protector(protector) {}

    Statement& key(const char* column, uint64_t value, bool update = true) {
        add(column, update);
        _values.bindUint64(value);
        return *this;
    }
    Statement& u32(const char* column, uint32_t value, bool update = true) {
        add(column, update);
        _values.bindUint64(value);
        return *this;
    }
    Statement& i32(const char* column, int32_t value, bool update = true) {
        add(column, update);
        _values.bindInt64(value);
        return *this;
    }
    Statement& text(const char* column, const DruString& value, bool update = true) {
        add(column, update);
        if (!storable(value)) _ok = false;
        _values.bindText(value);
        return *this;
    }
    Statement& null(const char* column, bool update = true) {
        add(column, update);
        _values.bindNull();
        return *this;
    }
    // A time as "YYYY-MM-DD hh:mm:ss"; the invalid time (no time) as NULL.
    Statement& time(const char* column, const DruTime& value, bool update = true) {
        return value.isValid() ? text(column, value.toString(), update) : null(column, update);
    }
    // A credential column: written in the protector's form.
    Statement& secret(const char* column, const DruString& value, bool update = true) {
        DruString stored;
        if (VekSecretProtector::isProtected(value)) {
            stored = value;
        } else if (!_protector || !_protector->protect(value, stored)) {
            _ok = false;
        }
        return text(column, stored, update);
    }

    // INSERT INTO table (...) VALUES (...), with ON DUPLICATE KEY UPDATE when `upsert`.
    bool finish(Query& query, const char* table, bool upsert) {
        query.clear();
        if (!_ok) return false;
        std::string sql = std::string("INSERT INTO ") + table + " (" + _columns + ") VALUES (" +
                          _marks + ")";
        if (upsert && !_updates.empty()) sql += " ON DUPLICATE KEY UPDATE " + _updates;
        sql += ";";
        query = _values;
        query.setSql(DruString(sql));
        return true;
    }

private:
    void add(const char* column, bool update) {
        if (!_columns.empty()) {
            _columns += ", ";
            _marks += ", ";
        }
        _columns += column;
        _marks += "?";
        if (!update) return;
        if (!_updates.empty()) _updates += ", ";
        _updates += std::string(column) + " = VALUES(" + column + ")";
    }

    const VekSecretProtector* _protector;
    std::string _columns, _marks, _updates;
    Query _values;
    bool _ok = true;
};

}  // namespace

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
    if (!storable(serialNumber)) return false;
    query.setSql(DruString(u"SELECT * FROM TB_BATTERY WHERE BAT_SERIAL_NUMBER = ?;"));
    query.bindText(serialNumber);
    return true;
}

bool VekBackEndDbQueryMaker::makeSelectTagPrinters(Query& query, const std::vector<uint32_t>& tagIds) {
    DruString ids;
    for (uint32_t id : tagIds) {
        if (!ids.isEmpty()) ids.append(u',');
        ids.appendFormat(u"%u", id);
    }
    if (ids.isEmpty()) ids = DruString(u"NULL");
    query.clear();
    query.setSql(DruString::withFormat(u"SELECT * FROM TB_TAG_PRINTER WHERE TAG_ID IN (%@) ORDER BY TAG_ID;", ids));
    return true;
}

bool VekBackEndDbQueryMaker::makeUpdatePrinterStatus(Query& query, const DruString& status,
                                                     uint32_t networkStatus, uint32_t batteryLevel,
                                                     const DruString& cashDrawer, uint64_t printerKey) {
    query.clear();
    if (!storable(status) || !storable(cashDrawer)) return false;
    Query values;
    DruString sql(u"UPDATE TB_PRINTER SET ");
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

bool VekBackEndDbQueryMaker::makeSavePrinter(Query& query, const PrinterRecord& r) {
    Statement s(protector());
    // A new row takes the model text as its friendly name; an existing row keeps its identity.
    s.key("RECORD_KEY", r.RECORD_KEY, false)
        .text("NAME", r.MODEL, false)
        .text("LOCATION", r.LOCATION)
        .text("MODEL", r.MODEL, false)
        .text("SERIAL_NUMBER", r.SERIAL_NUMBER, false)
        .text("AUTH_KEY", r.AUTH_KEY, false)
        .text("IPV4_INTERNAL_ADDRESS", r.IPV4_INTERNAL_ADDRESS)
        .text("IPV4_EXTERNAL_ADDRESS", r.IPV4_EXTERNAL_ADDRESS)
        .text("IPV6_INTERNAL_ADDRESS", r.IPV6_INTERNAL_ADDRESS)
        .text("IPV6_EXTERNAL_ADDRESS", r.IPV6_EXTERNAL_ADDRESS)
        .text("MAC_ADDRESS", r.MAC_ADDRESS, false)
        .text("FIRMWARE", r.FIRMWARE)
        .text("LINK_OS_VERSION", r.LINK_OS_VERSION)
        .text("PRINTER_STATUS", r.PRINTER_STATUS, false)
        .u32("BATTERY_LEVEL", r.BATTERY_LEVEL)
        .u32("NETWORK_STATUS", r.NETWORK_STATUS, false)
        .i32("EMULATION", r.EMULATION, false)
        .i32("DEVICE_TYPE", r.DEVICE_TYPE, false)
        .i32("CONNECTION_TYPE", r.CONNECTION_TYPE)
        .text("BATTERY_TYPE", r.BATTERY_TYPE)
        .text("BATTERY_SN", r.BATTERY_SN)
        .text("HOX_FIRMWARE", r.HOX_FIRMWARE)
        .text("CASHDRAWER", r.CASHDRAWER, false)
        .u32("LCD_OPTION", r.LCD_OPTION);
    return s.finish(query, "TB_PRINTER", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterBase(Query& query, uint64_t key, const PrinterBaseRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .u32("DARKNESS", r.DARKNESS)
        .u32("SPEED", r.SPEED)
        .text("PRINTER_TYPE", r.PRINTER_TYPE)
        .text("MEDIA_TYPE", r.MEDIA_TYPE)
        .i32("TEAR_OFF_POSITION", r.TEAR_OFF_POSITION)
        .text("PRINT_LABEL_ORIENTATION", r.PRINT_LABEL_ORIENTATION)
        .i32("LABEL_OFFSET", r.LABEL_OFFSET)
        .i32("PRINT_WIDTH_OF_LABEL", r.PRINT_WIDTH_OF_LABEL)
        .i32("PRINT_HEIGHT_OF_LABEL", r.PRINT_HEIGHT_OF_LABEL)
        .i32("LEFT_MARGIN", r.LEFT_MARGIN)
        .i32("TOP_MARGIN", r.TOP_MARGIN)
        .text("OPERATION_METHOD_TYPE", r.OPERATION_METHOD_TYPE)
        .text("MEDIA_FEED_OPTIONS", r.MEDIA_FEED_OPTIONS)
        .text("CUTTING", r.CUTTING)
        .text("BUZZER_AFTER_CUT", r.BUZZER_AFTER_CUT)
        .i32("BUZZER_COUNT", r.BUZZER_COUNT)
        .i32("PAPER_SAVING_LEVEL", r.PAPER_SAVING_LEVEL)
        .text("PAPER_SAVING_CORRECTION_CUT", r.PAPER_SAVING_CORRECTION_CUT)
        .i32("SUPPORT_INTERFACE", r.SUPPORT_INTERFACE);
    return s.finish(query, "TB_PRINTER_BASE", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterNetwork(Query& query, uint64_t key, const PrinterNetworkRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .text("NETWORK_TYPE", r.NETWORK_TYPE)
        .i32("DHCP", r.DHCP ? 1 : 0)
        .text("IP_ADDRESS", r.IP_ADDRESS)
        .text("SUBNET", r.SUBNET)
        .text("GATEWAY", r.GATEWAY)
        .u32("PORT_NUMBER", r.PORT_NUMBER)
        .text("SSID", r.SSID)
        .text("WLAN_MODE", r.WLAN_MODE)
        .text("AUTHENTICATION", r.AUTHENTICATION)
        .text("ENCRYPTION", r.ENCRYPTION)
        .secret("WEP_64_KEY", r.WEP_64_KEY)
        .u32("INACTIVITY_TIME", r.INACTIVITY_TIME)
        .secret("WLAN_KEY", r.WLAN_KEY)
        .text("EAP_MODE", r.EAP_MODE)
        .text("EAP_ID", r.EAP_ID)
        .secret("EAP_PASSWORD", r.EAP_PASSWORD)
        .text("RF_MODE", r.RF_MODE)
        .text("FW_VERSION", r.FW_VERSION)
        .text("MAC_ADDRESS", r.MAC_ADDRESS)
        .text("SYSTEM_ID", r.SYSTEM_ID)
        .secret("SYSTEM_PASSWORD", r.SYSTEM_PASSWORD)
        .text("DNS", r.DNS);
    return s.finish(query, "TB_PRINTER_NETWORK", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterStatistic(Query& query, uint64_t key, const PrinterStatisticRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .u32("MEMORY_USED", r.MEMORY_USED)
        .u32("MOTOR_FEEDING_USED", r.MOTOR_FEEDING_USED)
        .u32("TPH_ENERGIZING", r.TPH_ENERGIZING)
        .u32("AUTO_CUTTER_USED", r.AUTO_CUTTER_USED)
        .u32("MEMORY_USAGE", r.MEMORY_USAGE)
        .u32("MEMORY_TOTAL", r.MEMORY_TOTAL)
        .u32("TPH_PERCENTAGE", r.TPH_PERCENTAGE)
        .u32("CUTTER_PERCENTAGE", r.CUTTER_PERCENTAGE);
    return s.finish(query, "TB_PRINTER_STATISTIC", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterBluetooth(Query& query, uint64_t key, const PrinterBluetoothRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .i32("SUPPORT", r.SUPPORT ? 1 : 0)
        .i32("ENABLED", r.ENABLED ? 1 : 0)
        .text("NAME", r.NAME)
        .text("BLUETOOTH_MODE", r.BLUETOOTH_MODE)
        .i32("ENCRYPTION", r.ENCRYPTION ? 1 : 0)
        .text("CONNECT_MODE", r.CONNECT_MODE)
        .text("SSP_MODE", r.SSP_MODE)
        .secret("PIN_CODE", r.PIN_CODE)
        .i32("DONGLE_OPTION", r.DONGLE_OPTION ? 1 : 0)
        .text("FW_VERSION", r.FW_VERSION)
        .text("MAC_ADDRESS", r.MAC_ADDRESS);
    return s.finish(query, "TB_PRINTER_BLUETOOTH", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterSerial(Query& query, uint64_t key, const PrinterSerialRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .i32("BAUDRATE", static_cast<int32_t>(r.BAUDRATE))
        .i32("DATA_LENGTH", static_cast<int32_t>(r.DATA_LENGTH))
        .text("STOP_BIT", r.STOP_BIT)
        .text("PARITY", r.PARITY)
        .text("FLOW_CONTROL", r.FLOW_CONTROL)
        .text("SER_SET_MOTE", r.SER_SET_MOTE);
    return s.finish(query, "TB_PRINTER_SERIAL", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterPower(Query& query, uint64_t key, const PrinterPowerRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .i32("SAVE", r.SAVE ? 1 : 0)
        .i32("SAVE_TIME", static_cast<int32_t>(r.SAVE_TIME))
        .i32("OFF", r.OFF ? 1 : 0)
        .i32("OFF_TIME", static_cast<int32_t>(r.OFF_TIME));
    return s.finish(query, "TB_PRINTER_POWER", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterDipSwitch(Query& query, uint64_t key, const DipSwitchRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false);
    std::vector<std::string> columns;  // Statement keeps pointers only while it builds
    for (size_t i = 0; i < DipSwitchRecord::SWITCH_COUNT; ++i)
        columns.push_back(std::string("`") + DipSwitchRecord::COLUMNS[i] + "`");
    for (size_t i = 0; i < DipSwitchRecord::SWITCH_COUNT; ++i)
        s.text(columns[i].c_str(), r.*DipSwitchRecord::FIELDS[i]);
    return s.finish(query, "TB_PRINTER_DIPSWITCH", true);
}

bool VekBackEndDbQueryMaker::makeSavePrinterSnmp(Query& query, uint64_t key, const PrinterSnmpRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key, false)
        .text("ENABLE", r.ENABLE)
        .secret("READKEY", r.READKEY)
        .secret("RWKEY", r.RWKEY)
        .text("TRAP_ENABLE", r.TRAP_ENABLE)
        .text("TRAP_IP", r.TRAP_IP)
        .secret("TRAP_KEY", r.TRAP_KEY)
        .text("V3_SUPPORT", r.V3_SUPPORT)
        .text("V3_NAME", r.V3_NAME)
        .secret("V3_AUTHEN_PWD", r.V3_AUTHEN_PWD)
        .secret("V3_PRIVACY_PWD", r.V3_PRIVACY_PWD)
        .i32("V3_AUTHEN_PROTOCOL", static_cast<int32_t>(r.V3_AUTHEN_PROTOCOL))
        .i32("V3_PRIVACY_PROTOCOL", static_cast<int32_t>(r.V3_PRIVACY_PROTOCOL))
        .text("V3_ENABLE", r.V3_ENABLE)
        .text("TRAP_SUPPORT", r.TRAP_SUPPORT);
    return s.finish(query, "TB_PRINTER_SNMP", true);
}

bool VekBackEndDbQueryMaker::makeSaveBattery(Query& query, const BatteryRecord& r) {
    Statement s(protector());
    s.text("BAT_SERIAL_NUMBER", r.BAT_SERIAL_NUMBER, false)
        .key("PRINTER_KEY", r.PRINTER_KEY)
        .u32("LEVEL", r.LEVEL)
        .text("TEMPERATURE", r.TEMPERATURE)
        .text("VOLTAGE", r.VOLTAGE)
        .text("`CURRENT`", r.CURRENT)
        .text("STATUS", r.STATUS)
        .u32("RECYCLE", r.RECYCLE)
        .text("MANUFACTURE_DATE", r.MANUFACTURE_DATE)
        .text("VENDOR_NAME", r.VENDOR_NAME)
        .text("PRODUCT_NAME", r.PRODUCT_NAME)
        .text("FG_DATA_VERSION", r.FG_DATA_VERSION)
        .text("SAFETY_STATUS", r.SAFETY_STATUS)
        .text("OPERATION_STATUS", r.OPERATION_STATUS)
        .text("FG_FW_VERSION", r.FG_FW_VERSION)
        .text("BATTERY_NAME", r.BATTERY_NAME, false)
        .key("RECORD_KEY", r.RECORD_KEY, false);
    return s.finish(query, "TB_BATTERY", true);
}

bool VekBackEndDbQueryMaker::makeInsertBatteryHistory(Query& query, const BatteryRecord& r) {
    Statement s(protector());
    s.text("BAT_SERIAL_NUMBER", r.BAT_SERIAL_NUMBER)
        .key("PRINTER_KEY", r.PRINTER_KEY)
        .u32("LEVEL", r.LEVEL)
        .text("TEMPERATURE", r.TEMPERATURE)
        .text("VOLTAGE", r.VOLTAGE)
        .text("`CURRENT`", r.CURRENT)
        .key("RECORD_KEY", r.RECORD_KEY);
    return s.finish(query, "TB_BATTERY_HISTORY", false);
}

bool VekBackEndDbQueryMaker::makeInsertResource(Query& query, const ResourceRecord& r) {
    Statement s(protector());
    s.i32("TYPE", r.TYPE)
        .text("UPLOAD_NAME", r.UPLOAD_NAME)
        .text("ORIGINAL_NAME", r.ORIGINAL_NAME)
        .text("FRIENDLY_NAME", r.FRIENDLY_NAME)
        .text("PATH", r.PATH)
        .i32("SIZE", static_cast<int32_t>(r.SIZE))
        .i32("PCX_SIZE", static_cast<int32_t>(r.PCX_SIZE))
        .text("DESCRIPTION", r.DESCRIPTION)
        .i32("CHK_DITHER", static_cast<int32_t>(r.CHK_DITHER))
        .text("PREVIEW_NAME", r.PREVIEW_NAME)
        .i32("NV_SIZE", static_cast<int32_t>(r.NV_SIZE));
    return s.finish(query, "TB_RESOURCE", false);
}

bool VekBackEndDbQueryMaker::makeSaveProfile(Query& query, const ProfileRecord& r) {
    Statement s(protector());
    s.key("PROFILE_KEY", r.PROFILE_KEY, false)
        .text("NAME", r.NAME)
        .text("MODEL", r.MODEL, false)
        .text("PROFILE_DESC", r.PROFILE_DESC)
        .i32("EMULATION", r.EMULATION, false)
        .i32("DEVICE_TYPE", r.DEVICE_TYPE, false)
        .text("COMMAND", r.COMMAND, false)
        .u32("PROFILE_IMAGE", r.PROFILE_IMAGE, false)
        .i32("CONNECTION_TYPE", r.CONNECTION_TYPE, false)
        .text("BATTERY_TYPE", r.BATTERY_TYPE, false)
        .text("SETTING_ENABLE", r.SETTING_ENABLE, false);
    return s.finish(query, "TB_PROFILE", true);
}

bool VekBackEndDbQueryMaker::makeSaveSchedule(Query& query, const ScheduleRecord& r) {
    bool powerOn = r.SCHEDULE_REPEAT == DruString(u"poweron");
    bool once = r.SCHEDULE_REPEAT == DruString(u"once");
    bool repeat = r.SCHEDULE_REPEAT == DruString(u"repeat");
    if (!powerOn && !once && !repeat) {
        query.clear();
        return true;
    }
    Statement s(protector());
    s.key("SCHEDULE_KEY", r.SCHEDULE_KEY, false)
        .text("NAME", r.NAME)
        .text("SCHEDULE_SRC", r.SCHEDULE_SRC)
        .text("SCHEDULE_DEST", r.SCHEDULE_DEST)
        .text("SCHEDULE_REPEAT", r.SCHEDULE_REPEAT);
    if (repeat) {
        s.text("FREQUENCY", r.FREQUENCY).text("DAYS", r.DAYS).text("MONTHS", r.MONTHS).text("DAY_OF_MONTH", r.DAY_OF_MONTH);
    } else {
        s.null("FREQUENCY").null("DAYS").null("MONTHS").null("DAY_OF_MONTH");
    }
    if (once) s.time("SCHEDULE_TIME", r.SCHEDULE_TIME);
    else s.null("SCHEDULE_TIME");
    if (repeat) s.time("SCHEDULE_START", r.SCHEDULE_START).time("SCHEDULE_END", r.SCHEDULE_END);
    else s.null("SCHEDULE_START").null("SCHEDULE_END");
    s.text("DESCRIPTION", r.DESCRIPTION);
    return s.finish(query, "TB_SCHEDULE", true);
}

bool VekBackEndDbQueryMaker::makeSaveUserInvite(Query& query, const UserInviteRecord& r) {
    Statement s(protector());
    s.text("LOGIN_ID", r.LOGIN_ID, false)
        .text("EMAIL_ADDRESS", r.EMAIL_ADDRESS, false)
        .i32("USER_ROLE", r.USER_ROLE)
        .text("FULL_NAME", r.FULL_NAME)
        .text("TOKEN", r.TOKEN)
        .text("HOST_USER", r.HOST_USER);
    return s.finish(query, "TB_USER_INVITE", true);
}

bool VekBackEndDbQueryMaker::makeSaveUser(Query& query, const UserRecord& r) {
    Statement s(protector());
    s.key("USER_KEY", r.USER_KEY, false)
        .text("LOGIN_ID", r.LOGIN_ID)
        .text("USER_PWD", r.USER_PWD)
        .text("EMAIL_ADDRESS", r.EMAIL_ADDRESS)
        .i32("USER_ROLE", r.USER_ROLE)
        .text("FULL_NAME", r.FULL_NAME)
        .u32("ACTIVE", r.ACTIVE ? 1u : 0u);
    return s.finish(query, "TB_USER", true);
}

bool VekBackEndDbQueryMaker::makeSaveSmtpSettings(Query& query, const SmtpSettings& r) {
    Statement s(protector());
    s.u32("ID", static_cast<uint32_t>(r.ID), false)
        .text("HOST", r.HOST)
        .u32("PORT", static_cast<uint32_t>(r.PORT))
        .text("USERNAME", r.USERNAME)
        .secret("PASSWORD", r.PASSWORD)
        .text("FROM_ADDRESS", r.FROM_ADDRESS)
        .u32("ENABLE_SSL", static_cast<uint32_t>(r.ENABLE_SSL))
        .u32("REQUIRE_AUTH", static_cast<uint32_t>(r.REQUIRE_AUTH))
        .text("REGUSER", r.REGUSER)
        .time("REGDATE", r.REGDATE)
        .text("MODUSER", r.MODUSER)
        .time("MODDATE", r.MODDATE);
    return s.finish(query, "TB_SMTP", true);
}

bool VekBackEndDbQueryMaker::makeInsertLog(Query& query, const LogRecord& r) {
    Statement s(protector());
    s.u32("LOG_TYPE", static_cast<uint32_t>(r.LOG_TYPE)).u32("SUB_ID", r.SUB_ID);
    if (r.LOG_USER != 0) s.key("LOG_USER", r.LOG_USER);
    s.text("LOG_CONTENT", r.LOG_CONTENT)
        .key("RELATED_ID", r.RELATED_ID)
        .key("PRINTER_ID", r.PRINTER_ID)
        .key("PROFILE_ID", r.PROFILE_ID)
        .key("SCHEDULE_ID", r.SCHEDULE_ID)
        .u32("TAG_ID", r.TAG_ID)
        .u32("RESOURCE_ID", r.RESOURCE_ID)
        .key("BATTERY_ID", r.BATTERY_ID);
    return s.finish(query, "TB_LOG", false);
}

bool VekBackEndDbQueryMaker::makeInsertHoxSerialPort(Query& query, uint64_t key, const HoxSerialRecord& r) {
    Statement s(protector());
    s.key("RECORD_KEY", key)
        .text("DEVICE_ID", r.DEVICE_ID)
        .i32("BAUDRATE", r.BAUDRATE)
        .i32("DATA_LENGTH", r.DATA_LENGTH)
        .text("STOP_BIT", r.STOP_BIT)
        .text("PARITY", r.PARITY)
        .text("FLOW_CONTROL", r.FLOW_CONTROL);
    return s.finish(query, "TB_HOX_SERIALPORT", false);
}

bool VekBackEndDbQueryMaker::makeInsertUser(Query& query, const UserRecord& r) {
    Statement s(protector());
    s.key("USER_KEY", r.USER_KEY)
        .text("LOGIN_ID", r.LOGIN_ID)
        .text("USER_PWD", r.USER_PWD)
        .text("EMAIL_ADDRESS", r.EMAIL_ADDRESS)
        .i32("USER_ROLE", r.USER_ROLE)
        .text("FULL_NAME", r.FULL_NAME)
        .u32("ACTIVE", r.ACTIVE ? 1u : 0u);
    return s.finish(query, "TB_USER", false);
}

bool VekBackEndDbQueryMaker::makeUpdateUser(Query& query, const UserRecord& r) {
    query.clear();
    for (const DruString* text : {&r.LOGIN_ID, &r.USER_PWD, &r.EMAIL_ADDRESS, &r.FULL_NAME})
        if (!storable(*text)) return false;
    query.setSql(DruString(u"UPDATE TB_USER SET LOGIN_ID = ?, USER_PWD = ?, EMAIL_ADDRESS = ?, USER_ROLE = ?, "
                           u"FULL_NAME = ?, ACTIVE = ? WHERE USER_KEY = ?;"));
    query.bindText(r.LOGIN_ID).bindText(r.USER_PWD).bindText(r.EMAIL_ADDRESS).bindInt64(r.USER_ROLE);
    query.bindText(r.FULL_NAME).bindUint64(r.ACTIVE ? 1 : 0).bindUint64(r.USER_KEY);
    return true;
}

bool VekBackEndDbQueryMaker::makeInsertProfileIfMissing(Query& query, const ProfileRecord& r) {
    if (!makeSaveProfile(query, r)) return false;
    std::u16string sql = query.sql().text();
    size_t clause = sql.find(u" ON DUPLICATE KEY UPDATE ");
    if (clause == std::u16string::npos) return false;
    sql.resize(clause);
    sql += u" ON DUPLICATE KEY UPDATE PROFILE_KEY = PROFILE_KEY;";
    query.setSql(DruString(sql));
    return true;
}

}  // namespace Uvra
