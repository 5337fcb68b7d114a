/*
 * Holds the database schema as compile-time constants, written in MySQL's dialect. Shared
 * definition texts come first, the tables are built from them by vekTable, and forEachTable hands
 * the finished descriptions to a visitor one by one. The order of a column list is data: at()
 * returns the index in the list, so the list must match the column order of the live table or
 * "SELECT *" readers take the wrong cell. No table declares a foreign key, so the statements that
 * delete rows have to keep related tables consistent.
 */
#pragma once

#include <array>
#include <string_view>

#include "VekTable.h"

// The back end's 42 tables, each described once: columns in table order with their
// definitions, then the key and index clauses and the table options. The schema creates the
// tables from these descriptions; readers of "SELECT *" rows take column positions from them
// (`TB_PRINTER.at("NAME")`) and the statement builders column names (`TB_PRINTER.col("NAME")`).
namespace Uvra::tables {

// The collation ignores case, which also holds for keys and unique indexes on text columns: "Lab"
// and "lab" count as the same value there.
inline constexpr std::string_view STANDARD = "COLLATE = UTF8_UNICODE_CI ENGINE = INNODB";
// The number in a varchar counts characters, not bytes. The TEXT_NULL texts are shared by many
// tables, so a change to one alters all the columns that use it.
inline constexpr std::string_view TEXT_NULL_10 = "varchar(10) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI";
inline constexpr std::string_view TEXT_NULL_20 = "varchar(20) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI";
inline constexpr std::string_view TEXT_NULL_30 = "varchar(30) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI";
inline constexpr std::string_view TEXT_NULL_50 = "varchar(50) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI";
inline constexpr std::string_view TEXT_NULL_64 = "varchar(64) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI";
// The 11 is a display width and does not limit the range. NULL stays distinct from 0, and
// VekRowReader::number turns it into the caller's fallback.
inline constexpr std::string_view INT_NULL = "int(11) NULL DEFAULT NULL";
// An insert that leaves the column out stores 0, but an explicit NULL is still accepted and
// stored, so readers need a fallback here too.
inline constexpr std::string_view UINT_ZERO = "int(11) unsigned NULL DEFAULT 0";
// Holds 0 to 255; the 3 is only the display width.
inline constexpr std::string_view TINY_ZERO = "tinyint(3) unsigned NULL DEFAULT 0";
// Covers the full range of uint64_t, the type VekRowReader::key returns; read as a signed number,
// a key above 9223372036854775807 would turn negative.
inline constexpr std::string_view KEY64 = "bigint(20) unsigned NOT NULL";
// VekRowReader::key returns 0 for NULL, so through it an absent reference and a stored 0 look the
// same.
inline constexpr std::string_view KEY64_NULL = "bigint(20) unsigned NULL DEFAULT NULL";
// The server fills in the time of the insert when the column is left out; later updates do not
// touch it.
inline constexpr std::string_view NOW = "datetime NOT NULL DEFAULT CURRENT_TIMESTAMP";
// Also moves to the current time whenever an UPDATE changes another column of the row, unless the
// statement sets this column itself. An UPDATE that leaves all values as they were does not move
// it.
inline constexpr std::string_view NOW_ON_UPDATE = "datetime NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP";
// Credential columns hold the protected form (prefix and base64 of nonce, ciphertext and tag).
inline constexpr std::string_view CREDENTIAL = "varchar(256) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI";
// Sets the flag that makes col() fail to compile for this column and credentialCol() accept it.
// Base64 turns 3 bytes into 4 characters, so the default 256 characters hold at most 192 bytes of
// nonce, ciphertext and tag, less what the prefix takes. Longer secrets need their own definition,
// as in TB_SMTP.
consteval VekColumn credential(std::string_view name, std::string_view definition = CREDENTIAL) {
    return {name, definition, true};
}
// NOT NULL with a default: an insert may leave a switch out, but may not set it to NULL.
inline constexpr std::string_view SWITCH = "varchar(4) NOT NULL DEFAULT '' COLLATE UTF8_UNICODE_CI";

// TB_USER and TB_USER_DELETE share their columns but for LAST_LOGIN's definition.
consteval std::array<VekColumn, 11> userColumns(std::string_view lastLogin) {
    // The outer braces open the std::array, the next its inner array and the third the first
    // column. `lastLogin` is kept as a view, so it must point at static text, as NOW and
    // NOW_ON_UPDATE do. Both tables get the same positions from at(): LAST_LOGIN is 5 in either.
    return {{{"USER_KEY", KEY64},
             {"LOGIN_ID", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
             {"USER_PWD", "varchar(256) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
             {"EMAIL_ADDRESS", "varchar(128) NOT NULL COLLATE UTF8_UNICODE_CI"},
             {"USER_ROLE", "int(11) NOT NULL"},
             {"LAST_LOGIN", lastLogin},
             {"LAST_LOGIN_FROM", TEXT_NULL_50},
             {"FULL_NAME", TEXT_NULL_50},
             {"ACTIVE", "TINYINT(3) unsigned NOT NULL DEFAULT 1"},
             {"SESSION_ID", TEXT_NULL_50},
             {"NOTIFY_YN", "varchar(1) NULL DEFAULT 'N' COLLATE UTF8_UNICODE_CI"}}};
}

inline constexpr auto TB_TABLE_VERSION = vekTable(
    "TB_TABLE_VERSION", 0,
    {{"TABLE_NAME", "varchar(128) CHARACTER SET utf8 DEFAULT NULL"},
     {"MAJOR", "int(11) NOT NULL"},
     {"MINOR", "int(11) NOT NULL DEFAULT '0'"},
     {"RESERVE1", "int(11) DEFAULT '0'"},
     {"RESERVE2", "int(11) DEFAULT '0'"},
     {"DECRIPTION", "varchar(256) CHARACTER SET utf8 DEFAULT NULL"}},
    "", "ENGINE = InnoDB DEFAULT CHARSET = utf8 COLLATE = UTF8_UNICODE_CI");

// One row per RECORD_KEY. All other columns may be NULL, so a row can be inserted with the key
// alone and filled later, and a setting without a value stays distinguishable from 0.
inline constexpr auto TB_PRINTER_BASE = vekTable(
    "TB_PRINTER_BASE", 0,
    {{"RECORD_KEY", KEY64},
     {"DARKNESS", INT_NULL},
     {"SPEED", INT_NULL},
     {"PRINTER_TYPE", TEXT_NULL_20},
     {"MEDIA_TYPE", "varchar(25) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"TEAR_OFF_POSITION", INT_NULL},
     {"PRINT_LABEL_ORIENTATION", "varchar(5) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"LABEL_OFFSET", INT_NULL},
     {"PRINT_WIDTH_OF_LABEL", INT_NULL},
     {"PRINT_HEIGHT_OF_LABEL", INT_NULL},
     {"LEFT_MARGIN", INT_NULL},
     {"TOP_MARGIN", INT_NULL},
     {"OPERATION_METHOD_TYPE", TEXT_NULL_20},
     {"MEDIA_FEED_OPTIONS", TEXT_NULL_20},
     {"CUTTING", TEXT_NULL_20},
     {"BUZZER_AFTER_CUT", TEXT_NULL_10},
     {"BUZZER_COUNT", INT_NULL},
     {"PAPER_SAVING_LEVEL", INT_NULL},
     {"PAPER_SAVING_CORRECTION_CUT", TEXT_NULL_10},
     {"SUPPORT_INTERFACE", INT_NULL}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// PIN_CODE can be written only through credentialCol("PIN_CODE"). at("PIN_CODE") still compiles
// and gives 8, so a reader gets the protected form and has to undo the protection itself.
inline constexpr auto TB_PRINTER_BLUETOOTH = vekTable(
    "TB_PRINTER_BLUETOOTH", 2,
    {{"RECORD_KEY", KEY64},
     {"SUPPORT", TINY_ZERO},
     {"ENABLED", TINY_ZERO},
     {"NAME", TEXT_NULL_50},
     {"BLUETOOTH_MODE", TEXT_NULL_10},
     {"ENCRYPTION", TINY_ZERO},
     {"CONNECT_MODE", TEXT_NULL_10},
     {"SSP_MODE", TEXT_NULL_20},
     credential("PIN_CODE"),
     {"DONGLE_OPTION", TINY_ZERO},
     {"FW_VERSION", TEXT_NULL_50},
     {"MAC_ADDRESS", TEXT_NULL_50}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// The double quotes around ethernet make a string only while the session's sql_mode lacks
// ANSI_QUOTES; with it they would name a column. PORT_NUMBER holds 0 to 65535. ENCRYPTION is text
// here but a number in TB_PRINTER_BLUETOOTH, so VekRowReader::number would yield just its fallback
// for this one. Four of the columns are credentials.
inline constexpr auto TB_PRINTER_NETWORK = vekTable(
    "TB_PRINTER_NETWORK", 3,
    {{"RECORD_KEY", KEY64},
     {"NETWORK_TYPE", "varchar(10) NULL DEFAULT \"ethernet\" COLLATE UTF8_UNICODE_CI"},
     {"DHCP", "tinyint(3) unsigned NOT NULL DEFAULT 1"},
     {"IP_ADDRESS", TEXT_NULL_50},
     {"SUBNET", TEXT_NULL_20},
     {"GATEWAY", TEXT_NULL_20},
     {"PORT_NUMBER", "smallint(5) unsigned NULL DEFAULT NULL"},
     {"SSID", TEXT_NULL_50},
     {"WLAN_MODE", TEXT_NULL_20},
     {"AUTHENTICATION", TEXT_NULL_20},
     {"ENCRYPTION", TEXT_NULL_20},
     credential("WEP_64_KEY"),
     credential("WLAN_KEY"),
     {"EAP_MODE", TEXT_NULL_20},
     {"EAP_ID", "varchar(40) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     credential("EAP_PASSWORD"),
     {"RF_MODE", TEXT_NULL_50},
     {"INACTIVITY_TIME", UINT_ZERO},
     {"FW_VERSION", TEXT_NULL_50},
     {"MAC_ADDRESS", TEXT_NULL_50},
     {"SYSTEM_ID", TEXT_NULL_50},
     credential("SYSTEM_PASSWORD"),
     {"DNS", TEXT_NULL_20}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// The four settings are NOT NULL with default 0, so a row never needs a fallback for them. These
// tinyints are signed, -128 to 127, unlike TINY_ZERO.
inline constexpr auto TB_PRINTER_POWER = vekTable(
    "TB_PRINTER_POWER", 0,
    {{"RECORD_KEY", KEY64},
     {"SAVE", "tinyint(3) NOT NULL DEFAULT 0"},
     {"SAVE_TIME", "int(11) NOT NULL DEFAULT 0"},
     {"OFF", "tinyint(3) NOT NULL DEFAULT 0"},
     {"OFF_TIME", "int(11) NOT NULL DEFAULT 0"}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// STOP_BIT is text, so a value such as 1.5 is kept as written, where an int column would round it.
inline constexpr auto TB_PRINTER_SERIAL = vekTable(
    "TB_PRINTER_SERIAL", 1,
    {{"RECORD_KEY", KEY64},
     {"BAUDRATE", INT_NULL},
     {"DATA_LENGTH", INT_NULL},
     {"STOP_BIT", "varchar(5) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"PARITY", TEXT_NULL_30},
     {"FLOW_CONTROL", TEXT_NULL_30},
     {"SER_SET_MOTE", TEXT_NULL_10}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// The counters run up to 4294967295. Read them with VekRowReader::unsignedNumber: `number` turns
// values above 2147483647 negative.
inline constexpr auto TB_PRINTER_STATISTIC = vekTable(
    "TB_PRINTER_STATISTIC", 1,
    {{"RECORD_KEY", KEY64},
     {"MEMORY_USED", UINT_ZERO},
     {"MOTOR_FEEDING_USED", UINT_ZERO},
     {"TPH_ENERGIZING", UINT_ZERO},
     {"AUTO_CUTTER_USED", UINT_ZERO},
     {"MEMORY_USAGE", UINT_ZERO},
     {"MEMORY_TOTAL", UINT_ZERO},
     {"TPH_PERCENTAGE", UINT_ZERO},
     {"CUTTER_PERCENTAGE", UINT_ZERO}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// One row per stored item. Type and number each hold 0 to 255, which allows at most 65536 rows per
// RECORD_KEY. As RECORD_KEY leads the primary key, fetching all items of one record uses the
// index.
inline constexpr auto TB_PRINTER_FLASHMEMORY = vekTable(
    "TB_PRINTER_FLASHMEMORY", 1,
    {{"RECORD_KEY", KEY64},
     {"ITEM_TYPE", "tinyint(3) unsigned NOT NULL DEFAULT 0"},
     {"ITEM_NUMBER", "tinyint(3) unsigned NOT NULL DEFAULT 0"},
     {"ITEM_NAME", "varchar(256) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"}},
    "PRIMARY KEY(RECORD_KEY, ITEM_TYPE, ITEM_NUMBER)", STANDARD);

// Holds five credential columns. TRAP_SUPPORT stands last, at position 14, apart from the other
// TRAP columns at 4 to 6; moving it next to them would shift the positions of the V3 columns.
inline constexpr auto TB_PRINTER_SNMP = vekTable(
    "TB_PRINTER_SNMP", 4,
    {{"RECORD_KEY", KEY64},
     {"ENABLE", TEXT_NULL_10},
     credential("READKEY"),
     credential("RWKEY"),
     {"TRAP_ENABLE", TEXT_NULL_10},
     {"TRAP_IP", TEXT_NULL_50},
     credential("TRAP_KEY"),
     {"V3_SUPPORT", TEXT_NULL_10},
     {"V3_NAME", TEXT_NULL_64},
     credential("V3_AUTHEN_PWD"),
     credential("V3_PRIVACY_PWD"),
     {"V3_AUTHEN_PROTOCOL", TINY_ZERO},
     {"V3_PRIVACY_PROTOCOL", TINY_ZERO},
     {"V3_ENABLE", TEXT_NULL_10},
     {"TRAP_SUPPORT", TEXT_NULL_10}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// Several devices may share a RECORD_KEY as long as their DEVICE_ID differs. An insert without
// DEVICE_ID gets '00', so a second such insert for the same record fails on the key.
inline constexpr auto TB_HOX_PERIPHERAL = vekTable(
    "TB_HOX_PERIPHERAL", 0,
    {{"RECORD_KEY", KEY64},
     {"DEVICE_TYPE", "varchar(20) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"DEVICE_ID", "varchar(3) NULL DEFAULT '00' COLLATE UTF8_UNICODE_CI"},
     {"VID", "varchar(4) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"PID", "varchar(4) NOT NULL COLLATE UTF8_UNICODE_CI"}},
    "PRIMARY KEY(RECORD_KEY, DEVICE_ID)", STANDARD);

// Has the same key pair as TB_HOX_PERIPHERAL, so matching rows are joined on both RECORD_KEY and
// DEVICE_ID; joining on RECORD_KEY alone would mix the devices of one record.
inline constexpr auto TB_HOX_SERIALPORT = vekTable(
    "TB_HOX_SERIALPORT", 1,
    {{"RECORD_KEY", KEY64},
     {"DEVICE_ID", "varchar(3) NULL DEFAULT '00' COLLATE UTF8_UNICODE_CI"},
     {"BAUDRATE", INT_NULL},
     {"DATA_LENGTH", INT_NULL},
     {"STOP_BIT", "varchar(5) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"PARITY", TEXT_NULL_30},
     {"FLOW_CONTROL", TEXT_NULL_30}},
    "PRIMARY KEY(RECORD_KEY, DEVICE_ID)", STANDARD);

// Empty key clauses mean that CREATE TABLE must not have a comma after the last column. Without a
// key the server accepts identical rows, and a search by RECORD_KEY scans the table.
inline constexpr auto TB_HOX_CUSTOM = vekTable(
    "TB_HOX_CUSTOM", 0,
    {{"RECORD_KEY", KEY64},
     {"DEVICE_TYPE", "varchar(20) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"VID", "varchar(4) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"PID", "varchar(4) NOT NULL COLLATE UTF8_UNICODE_CI"}},
    "", STANDARD);

// RECORD_KEY is the last column here, at position 16, and position 0 holds the serial number, so
// code that expects the key first does not fit this table. The serial number has no unique index:
// two rows may carry the same one. MANUFACTURE_DATE is free text, while TB_PRINTER has a datetime
// of that name.
inline constexpr auto TB_BATTERY = vekTable(
    "TB_BATTERY", 4,
    {{"BAT_SERIAL_NUMBER", "varchar(30) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"PRINTER_KEY", KEY64},
     {"LEVEL", UINT_ZERO},
     {"TEMPERATURE", "varchar(8) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"VOLTAGE", "varchar(8) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"CURRENT", "varchar(8) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"STATUS", TEXT_NULL_20},
     {"RECYCLE", UINT_ZERO},
     {"MANUFACTURE_DATE", TEXT_NULL_20},
     {"VENDOR_NAME", TEXT_NULL_20},
     {"PRODUCT_NAME", TEXT_NULL_20},
     {"FG_DATA_VERSION", TEXT_NULL_20},
     {"SAFETY_STATUS", TEXT_NULL_20},
     {"OPERATION_STATUS", TEXT_NULL_20},
     {"FG_FW_VERSION", TEXT_NULL_20},
     {"BATTERY_NAME", TEXT_NULL_64},
     {"RECORD_KEY", KEY64}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// Rows accumulate under a generated ID, many per battery. The index leads with UPDATE_DATE, so it
// serves searches by time range; a search by serial number alone cannot use it to narrow the rows.
inline constexpr auto TB_BATTERY_HISTORY = vekTable(
    "TB_BATTERY_HISTORY", 4,
    {{"ID", "int(10) unsigned NOT NULL AUTO_INCREMENT"},
     {"BAT_SERIAL_NUMBER", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"PRINTER_KEY", KEY64},
     {"LEVEL", UINT_ZERO},
     {"TEMPERATURE", "varchar(5) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"VOLTAGE", "varchar(5) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"CURRENT", "varchar(5) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"UPDATE_DATE", NOW},
     {"RECORD_KEY", KEY64}},
    "PRIMARY KEY(ID),INDEX IDX_BATTERY_LOG (UPDATE_DATE, BAT_SERIAL_NUMBER)", STANDARD);

// The backticks are part of the stored names, so col() yields text ready for SQL and lookups must
// include them: at("`1_1`") compiles, at("1_1") does not. Switch n of group g stands at (g - 1) *
// 8 + n, so `2_3` is at 11.
inline constexpr auto TB_PRINTER_DIPSWITCH = vekTable(
    "TB_PRINTER_DIPSWITCH", 1,
    {{"RECORD_KEY", KEY64},
     {"`1_1`", SWITCH},
     {"`1_2`", SWITCH},
     {"`1_3`", SWITCH},
     {"`1_4`", SWITCH},
     {"`1_5`", SWITCH},
     {"`1_6`", SWITCH},
     {"`1_7`", SWITCH},
     {"`1_8`", SWITCH},
     {"`2_1`", SWITCH},
     {"`2_2`", SWITCH},
     {"`2_3`", SWITCH},
     {"`2_4`", SWITCH},
     {"`2_5`", SWITCH},
     {"`2_6`", SWITCH},
     {"`2_7`", SWITCH},
     {"`2_8`", SWITCH}},
    "PRIMARY KEY(RECORD_KEY)", STANDARD);

// LAST_MODIFY_DATE uses NOW, so an UPDATE has to set it explicitly, unlike the column of that name
// in TB_PROFILE. The three file names, FRIENDLY_NAME's neighbours included, and PATH have no
// default, so an insert must supply them. SIZE is signed and ends at 2147483647.
inline constexpr auto TB_RESOURCE = vekTable(
    "TB_RESOURCE", 2,
    {{"ID", "int(10) unsigned NOT NULL AUTO_INCREMENT"},
     {"TYPE", "int(11) NOT NULL"},
     {"UPLOAD_NAME", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"ORIGINAL_NAME", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"FRIENDLY_NAME", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"PATH", "varchar(256) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"SIZE", "int(11) NOT NULL"},
     {"PCX_SIZE", INT_NULL},
     {"LAST_MODIFY_DATE", NOW},
     {"DESCRIPTION", "varchar(128) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"CHK_DITHER", "tinyint(1) NULL DEFAULT 0"},
     {"PREVIEW_NAME", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"NV_SIZE", INT_NULL}},
    "PRIMARY KEY(ID)", STANDARD);

// PROFILE_IMAGE is marked as not used but still occupies position 9; dropping it from the list
// alone would shift CONNECTION_TYPE, BATTERY_TYPE and SETTING_ENABLE by one against the live
// table. LAST_MODIFY_DATE follows updates by itself.
inline constexpr auto TB_PROFILE = vekTable(
    "TB_PROFILE", 3,
    {{"PROFILE_KEY", KEY64},
     {"NAME", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"MODEL", TEXT_NULL_50},
     {"PROFILE_DESC", TEXT_NULL_50},
     {"EMULATION", "int(10) NULL DEFAULT 0"},
     {"DEVICE_TYPE", "int(10) NULL DEFAULT 0"},
     {"CREATE_DATE", NOW},
     {"LAST_MODIFY_DATE", NOW_ON_UPDATE},
     {"COMMAND", "varchar(1024) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"PROFILE_IMAGE", "int(10) unsigned NULL DEFAULT NULL COMMENT 'Not used'"},
     {"CONNECTION_TYPE", "int(10) NULL DEFAULT 0"},
     {"BATTERY_TYPE", TEXT_NULL_10},
     {"SETTING_ENABLE", "varchar(10) NOT NULL DEFAULT 'y' COLLATE UTF8_UNICODE_CI"}},
    "PRIMARY KEY(PROFILE_KEY)", STANDARD);

// RECORD_KEY is not generated by the server, so the insert has to bring it. A second row with the
// same SERIAL_NUMBER is refused even under a new key. MANUFACTURE_DATE cannot be NULL: a row
// inserted without it carries the time of the insert.
inline constexpr auto TB_PRINTER = vekTable(
    "TB_PRINTER", 6,
    {{"RECORD_KEY", KEY64},
     {"NAME", TEXT_NULL_50},
     {"LOCATION", "varchar(100) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"MODEL", TEXT_NULL_50},
     {"MANUFACTURE_DATE", NOW},
     {"SERIAL_NUMBER", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"AUTH_KEY", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"IPV4_INTERNAL_ADDRESS", TEXT_NULL_50},
     {"IPV4_EXTERNAL_ADDRESS", TEXT_NULL_50},
     {"IPV6_INTERNAL_ADDRESS", TEXT_NULL_50},
     {"IPV6_EXTERNAL_ADDRESS", TEXT_NULL_50},
     {"MAC_ADDRESS", TEXT_NULL_20},
     {"FIRMWARE", TEXT_NULL_30},
     {"LINK_OS_VERSION", TEXT_NULL_50},
     {"PRINTER_STATUS", TEXT_NULL_30},
     {"BATTERY_LEVEL", "int(10) unsigned NULL DEFAULT 0"},
     {"NETWORK_STATUS", TINY_ZERO},
     {"EMULATION", "int(10) NULL DEFAULT 0"},
     {"DEVICE_TYPE", "int(10) NULL DEFAULT 0"},
     {"CONNECTION_TYPE", "int(10) NULL DEFAULT 0"},
     {"BATTERY_TYPE", TEXT_NULL_10},
     {"BATTERY_SN", TEXT_NULL_50},
     {"HOX_FIRMWARE", TEXT_NULL_30},
     {"CASHDRAWER", TEXT_NULL_30},
     {"LCD_OPTION", TINY_ZERO}},
    "PRIMARY KEY(RECORD_KEY),UNIQUE INDEX SERIAL_NUMBER(SERIAL_NUMBER)", STANDARD);

// NAME is unique, and as the column names no collation it takes the table's, so names that differ
// only in case collide. The ID is a signed int, and its generated values fit the unsigned TAG_ID
// of the link tables.
inline constexpr auto TB_TAG = vekTable(
    "TB_TAG", 0,
    {{"ID", "int(11) NOT NULL AUTO_INCREMENT COMMENT 'TAG ID(primaryKey)'"},
     {"NAME", "varchar(50) NOT NULL COMMENT 'TAG NAME'"},
     {"DESCRIPTION", "varchar(50) NULL DEFAULT NULL COMMENT 'TAG DESCRIPTION'"},
     {"REGUSER", "varchar(30) NULL DEFAULT NULL"},
     {"REGDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP"},
     {"MODUSER", "varchar(30) NULL DEFAULT NULL"},
     {"MODDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"}},
    "PRIMARY KEY(ID),UNIQUE INDEX NAME (NAME)", STANDARD);

// The pair is the key, so adding the same link twice fails. TAG_ID leads, which serves "all
// printers of a tag"; the reverse search by PRINTER_ID cannot narrow rows through this key.
inline constexpr auto TB_TAG_PRINTER = vekTable(
    "TB_TAG_PRINTER", 0,
    {{"TAG_ID", "int(11) unsigned NOT NULL"}, {"PRINTER_ID", KEY64}},
    "PRIMARY KEY(TAG_ID, PRINTER_ID)", STANDARD);

// Removing a tag or a schedule leaves its links behind unless a statement deletes them here as
// well.
inline constexpr auto TB_TAG_SCHEDULE = vekTable(
    "TB_TAG_SCHEDULE", 0,
    {{"TAG_ID", "int(11) unsigned NOT NULL"}, {"SCHEDULE_ID", KEY64}},
    "PRIMARY KEY(TAG_ID, SCHEDULE_ID)", STANDARD);

// RESOURCE_ID has the range of TB_RESOURCE.ID, an unsigned 32-bit number, while the profile side
// is a 64-bit key.
inline constexpr auto TB_PROFILE_RESOURCE = vekTable(
    "TB_PROFILE_RESOURCE", 0,
    {{"PROFILE_KEY", KEY64}, {"RESOURCE_ID", "int(11) unsigned NOT NULL"}},
    "PRIMARY KEY(PROFILE_KEY, RESOURCE_ID)", STANDARD);

// The three schedule times may be NULL. VekRowReader::time then gets the empty text and returns
// the invalid time, so callers must test for it before computing with the value.
inline constexpr auto TB_SCHEDULE = vekTable(
    "TB_SCHEDULE", 0,
    {{"SCHEDULE_KEY", KEY64},
     {"NAME", TEXT_NULL_50},
     {"SCHEDULE_SRC", TEXT_NULL_50},
     {"SCHEDULE_DEST", TEXT_NULL_50},
     {"SCHEDULE_REPEAT", TEXT_NULL_50},
     {"FREQUENCY", TEXT_NULL_50},
     {"DAYS", "varchar(80) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"MONTHS", TEXT_NULL_50},
     {"DAY_OF_MONTH", TEXT_NULL_50},
     {"SCHEDULE_TIME", "datetime NULL DEFAULT NULL"},
     {"SCHEDULE_START", "datetime NULL DEFAULT NULL"},
     {"SCHEDULE_END", "datetime NULL DEFAULT NULL"},
     {"CREATE_DATE", NOW},
     {"LAST_MODIFY_DATE", NOW_ON_UPDATE},
     {"DESCRIPTION", "varchar(128) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"}},
    "PRIMARY KEY(SCHEDULE_KEY)", STANDARD);

// The pair is the key, so one schedule may have many resources.
inline constexpr auto TB_SCHEDULE_RESOURCE = vekTable(
    "TB_SCHEDULE_RESOURCE", 0,
    {{"SCHEDULE_KEY", KEY64}, {"RESOURCE_ID", "int(11) unsigned NOT NULL"}},
    "PRIMARY KEY(SCHEDULE_KEY, RESOURCE_ID)", STANDARD);

// Only SCHEDULE_KEY is the key, so a schedule has at most one profile. Linking another means
// updating the row; a second insert fails even with a different PROFILE_KEY.
inline constexpr auto TB_SCHEDULE_PROFILE = vekTable(
    "TB_SCHEDULE_PROFILE", 0,
    {{"SCHEDULE_KEY", KEY64}, {"PROFILE_KEY", KEY64}},
    "PRIMARY KEY(SCHEDULE_KEY)", STANDARD);

// The schedule column is named SCHEDULE_ID here, not SCHEDULE_KEY as in TB_SCHEDULE, so a join has
// to use both names; at("SCHEDULE_KEY") does not compile for this table.
inline constexpr auto TB_SCHEDULE_POWERON = vekTable(
    "TB_SCHEDULE_POWERON", 0,
    {{"SCHEDULE_ID", KEY64}, {"PRINTER_ID", KEY64}},
    "PRIMARY KEY (SCHEDULE_ID, PRINTER_ID)", STANDARD);

// The row's presence is the whole information, as there is no column besides the key. Inserting a
// schedule that is already listed fails.
inline constexpr auto TB_SCHEDULE_SUSPEND = vekTable(
    "TB_SCHEDULE_SUSPEND", 0,
    {{"SCHEDULE_ID", KEY64}},
    "PRIMARY KEY (SCHEDULE_ID)", STANDARD);

// The std::array selects the second vekTable overload. With NOW_ON_UPDATE, changing FULL_NAME, for
// example, also moves LAST_LOGIN; a statement that must keep it has to set LAST_LOGIN =
// LAST_LOGIN. Login ID and address are each unique, regardless of case.
inline constexpr auto TB_USER = vekTable(
    "TB_USER", 0,
    userColumns(NOW_ON_UPDATE),
    "PRIMARY KEY(USER_KEY),UNIQUE INDEX LOGIN_ID (LOGIN_ID),UNIQUE INDEX EMAIL_ADDRESS (EMAIL_ADDRESS)", STANDARD);

// The key is the pair, so one LOGIN_ID may have several invitations under different addresses, but
// not two under the same address.
inline constexpr auto TB_USER_INVITE = vekTable(
    "TB_USER_INVITE", 0,
    {{"LOGIN_ID", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"EMAIL_ADDRESS", "varchar(128) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"USER_ROLE", "int(11) NOT NULL"},
     {"FULL_NAME", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"HOST_USER", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"TOKEN", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"}},
    "PRIMARY KEY(LOGIN_ID, EMAIL_ADDRESS)", STANDARD);

// With NOW, LAST_LOGIN keeps the value it was inserted with when other columns change. There are
// no unique indexes on LOGIN_ID or EMAIL_ADDRESS, so the same login may appear again under another
// USER_KEY.
inline constexpr auto TB_USER_DELETE = vekTable(
    "TB_USER_DELETE", 1,
    userColumns(NOW),
    "PRIMARY KEY(USER_KEY, LOGIN_ID, EMAIL_ADDRESS)", STANDARD);

// VekLogText::format cuts a text to 255 code units, which fits LOG_CONTENT's 512 characters. The
// references are nullable, since an entry need not concern each kind of object. The index leads
// with LOG_TIME, so it helps time ranges, with or without a type, but not a search by type alone.
inline constexpr auto TB_LOG = vekTable(
    "TB_LOG", 1,
    {{"ID", "int(10) unsigned NOT NULL AUTO_INCREMENT"},
     {"SUB_ID", "int(10) unsigned NULL DEFAULT NULL"},
     {"LOG_TIME", NOW},
     {"LOG_TYPE", "int(11) NOT NULL"},
     {"LOG_USER", KEY64_NULL},
     {"LOG_IP", TEXT_NULL_50},
     {"LOG_CONTENT", "varchar(512) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"RELATED_ID", KEY64_NULL},
     {"PRINTER_ID", KEY64_NULL},
     {"PROFILE_ID", KEY64_NULL},
     {"SCHEDULE_ID", KEY64_NULL},
     {"TAG_ID", "int(10) unsigned NULL DEFAULT NULL"},
     {"RESOURCE_ID", "int(10) unsigned NULL DEFAULT NULL"},
     {"BATTERY_ID", KEY64_NULL}},
    "PRIMARY KEY(ID),INDEX IDX_TB_LOG (LOG_TIME, LOG_TYPE)", STANDARD);

// A longer text is refused by a server in strict mode and cut otherwise, so mail texts need a
// limit within 200 characters for SUBJECT and 1000 for CONTENT. REGDATE has no current-time
// default: left out, it stays NULL.
inline constexpr auto TB_EMAILQUEUE = vekTable(
    "TB_EMAILQUEUE", 0,
    {{"ID", "int(11) NOT NULL AUTO_INCREMENT"},
     {"RECEIVER", "varchar(80) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"SUBJECT", "varchar(200) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"CONTENT", "varchar(1000) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"REGUSER", TEXT_NULL_30},
     {"REGDATE", "datetime NULL DEFAULT NULL"}},
    "PRIMARY KEY(ID)", STANDARD);

// The ID is not generated, so whoever inserts a code chooses its number.
inline constexpr auto TB_MAINCODE = vekTable(
    "TB_MAINCODE", 0,
    {{"ID", "int(10) unsigned NOT NULL"},
     {"MAIN_DESC", TEXT_NULL_50},
     {"USE_YN", "varchar(1) NOT NULL DEFAULT 'Y' COLLATE UTF8_UNICODE_CI"},
     {"REGDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP"},
     {"REGUSER", "varchar(30) NULL DEFAULT 'system'"},
     {"MODDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"},
     {"MODUSER", "varchar(30) NULL DEFAULT NULL"}},
    "PRIMARY KEY(ID)", STANDARD);

// The same ID may occur under different main codes, so a lookup needs both columns to find one
// row. As ID leads the key, listing by MAINCODE_ID alone does not profit from it.
inline constexpr auto TB_SUBCODE = vekTable(
    "TB_SUBCODE", 0,
    {{"ID", "int(10) unsigned NOT NULL"},
     {"MAINCODE_ID", "int(10) unsigned NULL DEFAULT NULL"},
     {"SUB_DESC", TEXT_NULL_50},
     {"USE_YN", "varchar(1) NOT NULL DEFAULT 'Y' COLLATE UTF8_UNICODE_CI"},
     {"REGDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP"},
     {"REGUSER", "varchar(30) NULL DEFAULT 'system'"},
     {"MODDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"},
     {"MODUSER", "varchar(30) NULL DEFAULT NULL"}},
    "PRIMARY KEY(ID, MAINCODE_ID)", STANDARD);

// PASSWORD gets 512 characters instead of the default 256, room for at most 384 bytes before
// base64, less the prefix. MODDATE stays NULL until a statement sets it; the server does not
// maintain it, unlike MODDATE in TB_TAG.
inline constexpr auto TB_SMTP = vekTable(
    "TB_SMTP", 1,
    {{"ID", "int(11) NOT NULL"},
     {"HOST", TEXT_NULL_30},
     {"PORT", "smallint(6) NULL DEFAULT NULL"},
     {"USERNAME", TEXT_NULL_30},
     credential("PASSWORD", "varchar(512) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"),
     {"FROM_ADDRESS", TEXT_NULL_50},
     {"ENABLE_SSL", "tinyint(1) NULL DEFAULT NULL COMMENT 'ssl accept(1:allow,0:deny)'"},
     {"REQUIRE_AUTH", "tinyint(1) NULL DEFAULT NULL COMMENT '1:enable, 0:disable'"},
     {"REGUSER", TEXT_NULL_30},
     {"REGDATE", "datetime NULL DEFAULT CURRENT_TIMESTAMP"},
     {"MODUSER", TEXT_NULL_30},
     {"MODDATE", "datetime NULL DEFAULT NULL"}},
    "PRIMARY KEY(ID)", STANDARD);

// The session is the key, so one user may have several rows. The plain index on USER_KEY finds
// them all without a scan.
inline constexpr auto TB_USER_LOGIN = vekTable(
    "TB_USER_LOGIN", 1,
    {{"SESSION_ID", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"USER_KEY", "bigint(20) NULL DEFAULT NULL"},
     {"LOGIN_IP", TEXT_NULL_50},
     {"LAST_LOGIN_DATE", "datetime NULL DEFAULT NULL"},
     {"HOST", TEXT_NULL_50}},
    "PRIMARY KEY (SESSION_ID),INDEX USER_KEY (USER_KEY)", STANDARD);

// Both settings may be NULL, so the fallback a reader passes decides what an unset one means; with
// a fallback of 0 it could not be told from a stored 0. The server fills in neither date.
inline constexpr auto TB_LOG_POLICY = vekTable(
    "TB_LOG_POLICY", 0,
    {{"ID", "int(11) NOT NULL AUTO_INCREMENT"},
     {"RETAIN_DAYS", INT_NULL},
     {"RETENTION_MODE", INT_NULL},
     {"REGUSER", "varchar(50) NULL DEFAULT NULL"},
     {"REGDATE", "datetime NULL DEFAULT NULL"},
     {"MODUSER", "varchar(50) NULL DEFAULT NULL"},
     {"MODDATE", "datetime NULL DEFAULT NULL"}},
    "PRIMARY KEY (ID)", STANDARD);

// ID is nullable and there is no key, so the table itself does not keep rows unique. ACTIVATED has
// three states to handle: NULL, 0 and a non-zero value.
inline constexpr auto TB_SSL = vekTable(
    "TB_SSL", 0,
    {{"ID", "int(11) NULL DEFAULT NULL"},
     {"CERTIFICATE_KEY_FILE", TEXT_NULL_50},
     {"CERTIFICATE_FILE", TEXT_NULL_50},
     {"ACTIVATED", "tinyint(1) NULL DEFAULT NULL"},
     {"PASSWORD", "varchar(80) NULL DEFAULT NULL COLLATE UTF8_UNICODE_CI"},
     {"REGDATE", "datetime NULL DEFAULT NULL"},
     {"REGUSER", TEXT_NULL_30}},
    "", STANDARD);

// Has its own options text because of the comment. The closing quote ends the string, so COLLATE
// may follow it without a space. Nothing stops two rows for one IP.
inline constexpr auto TB_IPLOCATION = vekTable(
    "TB_IPLOCATION", 0,
    {{"IP", "varchar(50) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"LOCATION", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"}},
    "", "COMMENT = 'ip & printer location mapping'COLLATE = UTF8_UNICODE_CI ENGINE = INNODB");

// KEY is a reserved word in MySQL, hence the backticks, which lookups must include: at("`Key`").
// Its index is not unique, so a number may repeat.
inline constexpr auto TB_MAILSTATUS = vekTable(
    "TB_MAILSTATUS", 0,
    {{"`Key`", "int(11) NOT NULL"},
     {"printer_status", "varchar(30) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"status_flag", "varchar(1) NOT NULL DEFAULT 'N' COLLATE UTF8_UNICODE_CI"}},
    "INDEX `Key` (`Key`)", STANDARD);

// With no key a pair may be stored twice, so code that inserts has to check first if it needs a
// single row per pair. The names are in lower case, and at() and col() distinguish case even
// though MySQL does not for column names.
inline constexpr auto TB_USER_TAG_NOTIFY = vekTable(
    "TB_USER_TAG_NOTIFY", 0,
    {{"tag_key", "int(11) NOT NULL"},
     {"user_id", "VARCHAR(50) NOT NULL DEFAULT ''"}},
    "", STANDARD);

// No column identifies a row, so an UPDATE without a condition changes every row there is. The 3
// in INT(3) is a display width: a port such as 3269 is stored whole.
inline constexpr auto TB_ADINFO = vekTable(
    "TB_ADINFO", 0,
    {{"ad_url", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"ad_base", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"ad_dn", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"ad_cn", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"ad_password", "varchar(100) NOT NULL COLLATE UTF8_UNICODE_CI"},
     {"ad_port", "INT(3) NOT NULL DEFAULT '0'"}},
    "", "COMMENT = 'active directory information'COLLATE = UTF8_UNICODE_CI ENGINE = INNODB");

// Every table in creation order, TB_TABLE_VERSION first: `visit` is called with each.
template <class Visit>
void forEachTable(Visit&& visit) {
    // Tables differ in type by their column count, VekTable<6> here and VekTable<20> next, so
    // `visit` must accept any N, for instance as a generic lambda. The same object is called each
    // time and may gather state; return values are ignored, and an exception skips the remaining
    // tables. A table defined above but not listed here compiles without complaint and is never
    // visited.
    visit(TB_TABLE_VERSION);
    visit(TB_PRINTER_BASE);
    visit(TB_PRINTER_BLUETOOTH);
    visit(TB_PRINTER_NETWORK);
    visit(TB_PRINTER_POWER);
    visit(TB_PRINTER_SERIAL);
    visit(TB_PRINTER_STATISTIC);
    visit(TB_PRINTER_FLASHMEMORY);
    visit(TB_PRINTER_SNMP);
    visit(TB_HOX_PERIPHERAL);
    visit(TB_HOX_SERIALPORT);
    visit(TB_HOX_CUSTOM);
    visit(TB_BATTERY);
    visit(TB_BATTERY_HISTORY);
    visit(TB_PRINTER_DIPSWITCH);
    visit(TB_RESOURCE);
    visit(TB_PROFILE);
    // Some tables with a RECORD_KEY come before this one. That works because no foreign key needs
    // the other table to exist first; adding one would make the order here matter.
    visit(TB_PRINTER);
    visit(TB_TAG);
    visit(TB_TAG_PRINTER);
    visit(TB_TAG_SCHEDULE);
    visit(TB_PROFILE_RESOURCE);
    visit(TB_SCHEDULE);
    visit(TB_SCHEDULE_RESOURCE);
    visit(TB_SCHEDULE_PROFILE);
    visit(TB_SCHEDULE_POWERON);
    visit(TB_SCHEDULE_SUSPEND);
    visit(TB_USER);
    visit(TB_USER_INVITE);
    visit(TB_USER_DELETE);
    visit(TB_LOG);
    visit(TB_EMAILQUEUE);
    visit(TB_MAINCODE);
    visit(TB_SUBCODE);
    visit(TB_SMTP);
    visit(TB_USER_LOGIN);
    visit(TB_LOG_POLICY);
    visit(TB_SSL);
    visit(TB_IPLOCATION);
    visit(TB_MAILSTATUS);
    visit(TB_USER_TAG_NOTIFY);
    visit(TB_ADINFO);
}

}  // namespace Uvra::tables
