/*
 * Reads and writes the service's MariaDB tables for printers, users, schedules, profiles, tags,
 * resources and logs. A typical write parses a request, takes a VekAgentNumber lease as the call
 * lock, builds its statements into one list, runs the list as one transaction and adds log rows
 * afterwards; it returns before sending anything when a statement cannot be built. Reads map
 * result columns to record fields by position. Hashing, image conversion and calls into the
 * printer list are kept outside the lease, and the in-memory user list is changed after the
 * commit.
 */
#include "ProfileRequestParsers.h"
#include "ProfileSettings.h"
#include "ScheduleUserRequestParsers.h"
#include "VekBackEndDbManager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BatteryRecord.h"
#include "DBResultSet.h"
#include "TagRequestParsers.h"
#include "TagRecord.h"
#include "TagPrinterKeys.h"
#include "PrinterTagIds.h"
#include "PrinterKeysAndTagIds.h"
#include "PcxConverter.h"
#include "DipSwitchRecord.h"
#include "DruException.h"
#include "FlashMemoryReaders.h"
#include "FlashMemoryRecord.h"
#include "HoxCustomRecord.h"
#include "HoxPeripheralRecord.h"
#include "HoxSerialRecord.h"
#include "JsonReport.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatisticRecord.h"
#include "PrinterStatusCounts.h"
#include "ProfileRecord.h"
#include "ResourceRecord.h"
#include "SettingsReportReaders.h"
#include "TagSelection.h"
#include "DeviceReportReaders.h"
#include "IpLocationEntry.h"
#include "MariaDBAgent.h"
#include "LogRecord.h"
#include "PrinterRecord.h"
#include "ScheduleRecord.h"
#include "SmtpSettings.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "UserTagNotifyEntry.h"
#include "VekBackEndDbQueryMakerFactory.h"
#include "VekBackEndSchema.h"
#include "VekConstants.h"
#include "VekDeviceManager.h"
#include "VekPasswordHash.h"
#include "VekRowReader.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

namespace Uvra {

namespace {

// initialize starts the layer with a single channel configuration, so index 0 is the one channel
// there is.
constexpr int32_t CHANNEL = 0;
// Numbers into the string table, read through stringTableText. The first text is given the status
// and the battery level, the second the status alone, so the arguments passed along must match the
// text chosen.
constexpr uint32_t TEXT_STATUS_WITH_LEVEL = 200;
constexpr uint32_t TEXT_STATUS = 201;

// Maps one printer row by column position. Column 4 is not read, which is why the serial number
// sits at 5. Both the builder's query and the SELECT * fallback of loadPrinters end here, so a
// change of column order in either must be followed in these numbers.
PrinterRecord printerOf(const DBRecord& row) {
    using R = VekRowReader;
    PrinterRecord p;
    p.RECORD_KEY = R::key(row, 0);
    p.NAME = R::text(row, 1);
    p.LOCATION = R::text(row, 2);
    p.MODEL = R::text(row, 3);
    p.SERIAL_NUMBER = R::text(row, 5);
    p.AUTH_KEY = R::text(row, 6);
    p.IPV4_INTERNAL_ADDRESS = R::text(row, 7);
    p.IPV4_EXTERNAL_ADDRESS = R::text(row, 8);
    p.IPV6_INTERNAL_ADDRESS = R::text(row, 9);
    p.IPV6_EXTERNAL_ADDRESS = R::text(row, 10);
    p.MAC_ADDRESS = R::text(row, 11);
    p.FIRMWARE = R::text(row, 12);
    p.LINK_OS_VERSION = R::text(row, 13);
    p.PRINTER_STATUS = R::text(row, 14);
    p.BATTERY_LEVEL = R::unsignedNumber(row, 15, 0);
    p.NETWORK_STATUS = R::unsignedNumber(row, 16, 0);
    // The signed kind fields fall back to -1 instead of 0, so an unknown emulation, device type or
    // connection type stays distinct from a stored 0.
    p.EMULATION = R::number(row, 17, -1);
    p.DEVICE_TYPE = R::number(row, 18, -1);
    p.CONNECTION_TYPE = R::number(row, 19, -1);
    p.BATTERY_TYPE = R::text(row, 20);
    p.BATTERY_SN = R::text(row, 21);
    p.HOX_FIRMWARE = R::text(row, 22);
    p.CASHDRAWER = R::text(row, 23);
    p.LCD_OPTION = R::unsignedNumber(row, 24, 0);
    return p;
}

// Maps columns 0 to 11 of a TB_SCHEDULE row. The tag ids, the resource ids and the profile key
// live in link tables and keep the record's defaults here.
ScheduleRecord scheduleOf(const DBRecord& row) {
    using R = VekRowReader;
    ScheduleRecord s;
    s.SCHEDULE_KEY = R::key(row, 0);
    s.NAME = R::text(row, 1);
    s.SCHEDULE_SRC = R::text(row, 2);
    s.SCHEDULE_DEST = R::text(row, 3);
    s.SCHEDULE_REPEAT = R::text(row, 4);
    s.FREQUENCY = R::text(row, 5);
    s.DAYS = R::text(row, 6);
    s.MONTHS = R::text(row, 7);
    s.DAY_OF_MONTH = R::text(row, 8);
    s.SCHEDULE_TIME = R::time(row, 9);
    s.SCHEDULE_START = R::time(row, 10);
    s.SCHEDULE_END = R::time(row, 11);
    return s;
}

// Column 2 holds the password in the stored hash form that deleteUserInvite and saveUser write,
// not the clear text. Column 5 is not read.
UserRecord userOf(const DBRecord& row) {
    using R = VekRowReader;
    UserRecord u;
    u.USER_KEY = R::key(row, 0);
    u.LOGIN_ID = R::text(row, 1);
    u.USER_PWD = R::text(row, 2);
    u.EMAIL_ADDRESS = R::text(row, 3);
    u.USER_ROLE = R::number(row, 4, -1);
    u.LAST_LOGIN_FROM = R::text(row, 6);
    u.FULL_NAME = R::text(row, 7);
    // The user list refuses inactive users, so the flag must come with the row.
    u.ACTIVE = R::number(row, 8, 1) != 0;
    return u;
}

}  // namespace

// A relative path, so the key file is looked up from the working directory the process has when
// initialize runs.
const char* const VekBackEndDbManager::DEFAULT_CREDENTIAL_KEY_FILE = "./bin/credential.key";

// The key is loaded later, by initialize. The query makers get this same shared object from
// createQueryMakerFactory, so they work with the loaded key without being told about it.
VekBackEndDbManager::VekBackEndDbManager()
    : _protector(std::make_shared<VekSecretProtector>()),
      _credentialKeyFile(DEFAULT_CREDENTIAL_KEY_FILE) {}

VekBackEndDbManager::~VekBackEndDbManager() { shutdown(); }

// Loads the credential key, then opens the one database channel with the table definitions of
// VekBackEndSchema. An unusable key file is reported and tolerated. A failed start-up returns
// false, after a second connection attempt has told an unreachable server from a refused schema.
bool VekBackEndDbManager::initialize(const DruString& host, const DruString& user,
                                     const DruString& password, const DruString& databaseName) {
    // Without the key the layer still runs: clear legacy values read back, and every write of
    // a non-empty credential fails instead of storing it in clear.
    if (!_protector->loadOrCreateKey(_credentialKeyFile))
        std::fprintf(stderr, "VekBackEndDbManager: credential key file %s cannot be used\n",
                     _credentialKeyFile.c_str());
    DBChannelConfig config;
    config.host = host;
    config.user = user;
    config.password = password;
    config.databaseName = databaseName;
    config.extra = DB_CHANNEL_LABEL;
    config.characterSet = DruString(u"utf8");
    config.type = QueryMaker::TYPE_MARIADB;
    config.tables = VekBackEndSchema::tableDefinitions();
    // Cleared before the attempt, so a retry that succeeds does not keep the verdict of an earlier
    // failure.
    _schemaRefused = false;
    if (startup({config})) return true;
    // The probe takes the same configuration through a bare agent, outside the layer's own
    // start-up. If it connects, host, user, password and database name were accepted, and the
    // failure is put down to the schema. If it cannot connect either, the flag stays false.
    MariaDBAgent probe;
    _schemaRefused = probe.connect(config);
    probe.shutdown();
    return false;
}

bool VekBackEndDbManager::checkChannels() { return ensureConnected(CHANNEL); }

// Hands the manager's own protector to the query makers, so what they protect on writing can be
// revealed by the reads in this file with the same key.
std::unique_ptr<QueryMakerFactory> VekBackEndDbManager::createQueryMakerFactory() {
    return std::make_unique<VekBackEndDbQueryMakerFactory>(_protector);
}

// Null when the channel has no query maker or one of another type. Callers test for that before
// they build a statement; loadPrinters and loadUsers fall back to plain SQL instead.
VekBackEndDbQueryMaker* VekBackEndDbManager::productQueryMaker() {
    return dynamic_cast<VekBackEndDbQueryMaker*>(queryMaker(CHANNEL));
}

// Asks the server for a fresh 64-bit number through uuid_short(). 0 stands for failure, whether
// the channel is down, the query failed or no row came back, so a caller must test for 0 before it
// puts the key into a row.
uint64_t VekBackEndDbManager::newRecordKey() {
    VekAgentNumber lease(_distributor);
    if (!ensureConnected(lease.channel())) return 0;
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), Query(DruString(u"SELECT uuid_short();")), &rows))
        return 0;
    DBRecord* first = rows.first();
    return first ? first->uint64Value(0, 0) : 0;
}

// Takes no lease of its own: the loaders take theirs before they call this.
bool VekBackEndDbManager::readAll(const Query& query, DBResultSet& rows) {
    return executeDirectTypeResultQuery(CHANNEL, query, &rows);
}

// Hands the printers to `addDevice` one row at a time while the lease is held. A failed query
// returns false before the first callback, and a table without rows returns true without calling
// back, so the result tells "none" from "not readable".
bool VekBackEndDbManager::loadPrinters(const std::function<void(const PrinterRecord&)>& addDevice) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    // The builder's SELECT is preferred. The fallback has to give the same column order, because
    // printerOf does not look at column names.
    if (maker) maker->makeSelectPrinters(query);
    else query.setSql(DruString(u"SELECT * FROM TB_PRINTER;"));
    DBResultSet rows;
    if (!readAll(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addDevice(printerOf(*row));
    return true;
}

// Same contract as loadPrinters. The records carry no tags or contents; those come from
// selectTagIdsOfSchedule, selectProfileKeysOfSchedule and selectResourceIdsOfSchedule.
bool VekBackEndDbManager::loadSchedules(const std::function<void(const ScheduleRecord&)>& addSchedule) {
    VekAgentNumber lease(_distributor);
    DBResultSet rows;
    if (!readAll(Query(DruString(u"SELECT * FROM TB_SCHEDULE;")), rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addSchedule(scheduleOf(*row));
    return true;
}

bool VekBackEndDbManager::loadPowerOnEntries(
    const std::function<void(uint64_t scheduleKey, uint64_t printerKey)>& add) {
    VekAgentNumber lease(_distributor);
    DBResultSet rows;
    if (!readAll(Query(DruString(u"SELECT * FROM TB_SCHEDULE_POWERON;")), rows)) return false;
    // Column 0 is taken as the schedule and column 1 as the printer, the order in which
    // replacePowerOnEntries names them when it writes.
    for (DBRecord* row = rows.first(); row; row = rows.next())
        add(VekRowReader::key(*row, 0), VekRowReader::key(*row, 1));
    return true;
}

// The callback form lets VekUserAdder inspect the rows while it fills a list. After a false result
// the callback has seen no row, so an empty list then says nothing about the table.
bool VekBackEndDbManager::loadUsers(const std::function<void(const UserRecord&)>& addUser) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (maker) maker->makeSelectUsers(query);
    else query.setSql(DruString(u"SELECT * FROM TB_USER;"));
    DBResultSet rows;
    if (!readAll(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addUser(userOf(*row));
    return true;
}

// Adds to the list as it is; it is not cleared first.
bool VekBackEndDbManager::loadUsers(VekUserManager& users) {
    return loadUsers([&users](const UserRecord& record) { users.addUser(record); });
}

// Sorts a printer's status word into the numbers kept in NETWORK_STATUS and counted by
// countPrintersByStatus: 1 online, 3 warning, 0 offline, and 2 error for a word in none of the
// lists. So "pause" gives 1, "standby" gives 3, "preparing" gives 0, and an unlisted word such as
// "paper empty" gives 2. A new harmless status word must be added to a list here, or its printers
// count as failing.
uint32_t VekBackEndDbManager::networkStatusOf(const DruString& status) {
    static const char16_t* const online[] = {u"blackMark position", u"media taken", u"cashdrawer",
                                             u"feed key", u"normal", u"making", u"pause", u"printing"};
    static const char16_t* const warning[] = {u"battery low", u"standby"};
    static const char16_t* const offline[] = {u"offline", u"authenticating", u"preparing"};
    for (const char16_t* word : online)
        if (status == word) return 1;
    for (const char16_t* word : warning)
        if (status == word) return 3;
    for (const char16_t* word : offline)
        if (status == word) return 0;
    return 2;
}

// Builds first and runs second: without a query maker, or when the builder refuses the record, the
// method returns before the transaction and the stored row stays as it was. The other save methods
// that use a builder follow the same shape.
bool VekBackEndDbManager::savePrinter(const PrinterRecord& record) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSavePrinter(queries[0], record)) return false;
    return executeTransaction(lease.channel(), queries);
}

// Stores status, battery level and cash drawer together with the network status derived from the
// status word, so the two status columns cannot drift apart. The log row comes after the commit,
// and whether it could be written does not change the result.
bool VekBackEndDbManager::updatePrinterStatus(const DruString& status, uint32_t batteryLevel,
                                              const DruString& cashDrawer, uint64_t printerKey,
                                              bool writeLog) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeUpdatePrinterStatus(queries[0], status, networkStatusOf(status),
                                                  batteryLevel, cashDrawer, printerKey))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    if (writeLog) {
        // A level of 0 is taken as "no reading" and logged with the text that has no place for a
        // level. With level 80 the longer text gets both the status and the 80.
        if (batteryLevel != 0)
            insertPrinterStatusLog(1, 0, printerKey, printerKey, 0, 0, 0, 0,
                                   stringTableText(TEXT_STATUS_WITH_LEVEL), status, batteryLevel);
        else
            insertPrinterStatusLog(1, 0, printerKey, printerKey, 0, 0, 0, 0,
                                   stringTableText(TEXT_STATUS), status);
    }
    return true;
}

// Stores one log row in a transaction of its own, separate from the change it describes, so a log
// row that fails cannot take that change back. Callers pass 0 for the ids that do not apply to
// their event.
bool VekBackEndDbManager::writeLog(int32_t logType, uint32_t subId, uint64_t userKey,
                                   uint64_t relatedId, uint64_t printerId, uint64_t profileId,
                                   uint64_t scheduleId, uint32_t tagId, uint32_t resourceId,
                                   uint64_t batteryId, const DruString& content) {
    VekAgentNumber lease(_distributor);
    LogRecord record;
    record.LOG_TYPE = logType;
    record.SUB_ID = subId;
    record.LOG_USER = userKey;
    record.LOG_CONTENT = content;
    record.RELATED_ID = relatedId;
    record.PRINTER_ID = printerId;
    record.PROFILE_ID = profileId;
    record.SCHEDULE_ID = scheduleId;
    record.TAG_ID = tagId;
    record.RESOURCE_ID = resourceId;
    record.BATTERY_ID = batteryId;
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeInsertLog(queries[0], record)) return false;
    return executeTransaction(lease.channel(), queries);
}

// ---- mail settings, notify lists, IP locations and battery reports ----

namespace {

constexpr uint32_t TEXT_BATTERY_STORED = 125;
// Not a text of its own in the log: it is passed as the argument of the battery text above.
constexpr uint32_t TEXT_STORED = 11;

// True when the text reaches the database unchanged: no embedded NUL, valid UTF-16.
bool storableText(const DruString& text) {
    if (text.view().find(u'\0') != std::u16string_view::npos) return false;
    std::string utf8;
    return DruString::encodeUtf8(utf8, text.data(), text.length());
}

}  // namespace

bool VekBackEndDbManager::saveSmtpSettings(const SmtpSettings& settings) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveSmtpSettings(queries[0], settings)) return false;
    return executeTransaction(lease.channel(), queries);
}

// Changes the flag of status words that have a row already; a word without one changes nothing,
// because there is no INSERT. The texts are checked while the list is built, so one bad text in
// the map stops the update before the first statement runs.
bool VekBackEndDbManager::updateMailStatus(const std::map<DruString, DruString>& flags) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (const auto& [word, flag] : flags) {
        if (!storableText(word) || !storableText(flag)) return false;
        Query update(DruString(u"UPDATE TB_MAILSTATUS SET status_flag = ? WHERE printer_status = ?;"));
        update.bindText(flag).bindText(word);
        queries.push_back(update);
    }
    return executeTransaction(lease.channel(), queries);
}

// Replaces the whole table. The DELETE stands first in the same transaction as the inserts, so a
// failure keeps the old entries and an empty list leaves the table empty. With the DELETE at the
// end, the new rows would go with the old ones.
bool VekBackEndDbManager::replaceUserTagNotify(const std::vector<UserTagNotifyEntry>& entries) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries{Query(DruString(u"DELETE FROM TB_USER_TAG_NOTIFY;"))};
    for (const UserTagNotifyEntry& entry : entries) {
        if (!storableText(entry.userId)) return false;
        Query insert(DruString(u"INSERT INTO TB_USER_TAG_NOTIFY (tag_key, user_id) VALUES (?, ?);"));
        insert.bindUint64(entry.tagKey).bindText(entry.userId);
        queries.push_back(insert);
    }
    return executeTransaction(lease.channel(), queries);
}

// Same scheme as replaceUserTagNotify: clear, then insert, in one transaction. A text that cannot
// be stored returns before anything has run, so the old locations stay.
bool VekBackEndDbManager::replaceIpLocations(const std::vector<IpLocationEntry>& entries) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries{Query(DruString(u"DELETE FROM TB_IPLOCATION;"))};
    for (const IpLocationEntry& entry : entries) {
        if (!storableText(entry.IP) || !storableText(entry.LOCATION)) return false;
        Query insert(DruString(u"INSERT INTO TB_IPLOCATION (IP, LOCATION) VALUES (?, ?);"));
        insert.bindText(entry.IP).bindText(entry.LOCATION);
        queries.push_back(insert);
    }
    return executeTransaction(lease.channel(), queries);
}

// Writes the battery's current row and a history row in one transaction, so the history cannot
// miss a state that the current row shows. Both builders have to accept the record, or neither
// statement runs.
bool VekBackEndDbManager::saveBatteryStatus(const BatteryRecord& battery) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(2);
    if (!maker || !maker->makeSaveBattery(queries[0], battery) ||
        !maker->makeInsertBatteryHistory(queries[1], battery))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // The acting user is 0, since no user key reaches this method.
    insertBatteryLog(0, battery.RECORD_KEY, stringTableText(TEXT_BATTERY_STORED),
                     stringTableText(TEXT_STORED));
    return true;
}

// Appends to `tagIds` without clearing it, so pass an empty list to get this printer's tags alone.
// Column 0 is taken as the tag id, and the ORDER BY gives ascending ids.
bool VekBackEndDbManager::selectTagsOfPrinter(uint64_t printerKey, std::vector<uint32_t>& tagIds) {
    VekAgentNumber lease(_distributor);
    Query query(DruString(u"SELECT * FROM TB_TAG_PRINTER WHERE PRINTER_ID = ? ORDER BY TAG_ID;"));
    query.bindUint64(printerKey);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next())
        tagIds.push_back(VekRowReader::unsignedNumber(*row, 0, 0));
    return true;
}

// ---- console users and invitations ----

namespace {

// Numbers into the string table for the user log rows. They are looked up at run time, so the
// table and these constants have to change together.
constexpr uint32_t TEXT_USER_INVITED = 111;
constexpr uint32_t TEXT_INVITE_CONFIRMED = 112;
constexpr uint32_t TEXT_USER_MODIFIED = 113;
constexpr uint32_t TEXT_PASSWORD_CHANGED = 114;
constexpr uint32_t TEXT_USER_DELETED = 115;

// The decimal key of a flat-body member; false when it is missing, not a plain decimal
// number or too large.
bool decimalKey(const FlatJsonMap& body, const char16_t* name, uint64_t& key) {
    auto it = body.find(DruString(name));
    if (it == body.end() || it->second.isEmpty()) return false;
    // "42" passes this loop; "-1", "+5" and " 7" stop at their first character. A digit string
    // above 18446744073709551615 gets through and fails in the conversion below, where the
    // exception becomes false.
    for (char16_t c : it->second.view())
        if (c < u'0' || c > u'9') return false;
    try {
        key = it->second.toUint64();
        return true;
    } catch (...) {
        return false;
    }
}

// A missing member and an empty one both come back as empty text. A caller that has to tell them
// apart must look into the map itself.
DruString flatText(const FlatJsonMap& body, const char16_t* name) {
    auto it = body.find(DruString(name));
    return it == body.end() ? DruString() : it->second;
}

}  // namespace

// False covers a failed query as well as an unknown key; deleteUser uses that to refuse a key
// without a user. readUserPassword keeps the two cases apart.
bool VekBackEndDbManager::selectLoginId(uint64_t userKey, DruString& loginId) {
    VekAgentNumber lease(_distributor);
    Query query(DruString(u"SELECT LOGIN_ID FROM TB_USER WHERE USER_KEY = ?;"));
    query.bindUint64(userKey);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    DBRecord* row = rows.first();
    if (!row) return false;
    loginId = VekRowReader::text(*row, 0);
    return true;
}

// The result says whether the query ran, and `exists` whether the key has a row; `stored` is left
// alone when it has none. saveUser needs the difference: an unknown key means insert, a failed
// query means give up.
bool VekBackEndDbManager::readUserPassword(uint64_t userKey, bool& exists, DruString& stored) {
    VekAgentNumber lease(_distributor);
    Query query(DruString(u"SELECT USER_PWD FROM TB_USER WHERE USER_KEY = ?;"));
    query.bindUint64(userKey);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    DBRecord* row = rows.first();
    exists = row != nullptr;
    if (row) stored = VekRowReader::text(*row, 0);
    return true;
}

// Builds, but does not run, an INSERT ... SELECT that copies one row. The column list comes from
// the server's catalogue, so a new column is copied without a change here. For columns RECORD_KEY
// and NAME with a new key, the SELECT list becomes ?, `NAME`, and the WHERE clause looks for the
// source key. The target needs every column that the source has.
bool VekBackEndDbManager::makeRowCopy(const char* source, const char* target, const char* keyColumn,
                                      uint64_t sourceKey, const uint64_t* newKey, Query& copy) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (!maker) return false;
    Query catalogue(DruString(u"SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? "
                              u"AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION;"));
    // INFORMATION_SCHEMA covers the databases of the whole server, so the query is narrowed to the
    // channel's own; a table of the same name elsewhere would mix in its columns.
    catalogue.bindText(maker->databaseName()).bindText(DruString(source));
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), catalogue, &rows)) return false;
    std::string columns, selected;
    for (DBRecord* row = rows.first(); row; row = rows.next()) {
        std::string name = VekRowReader::text(*row, 0).toUtf8();
        // Names are put between backticks in the statement. One that contains a backtick would end
        // its own quoting, so the copy is given up instead.
        if (name.empty() || name.find('`') != std::string::npos) return false;
        if (!columns.empty()) {
            columns += ", ";
            selected += ", ";
        }
        columns += "`" + name + "`";
        // Compared letter by letter: `keyColumn` must be spelled as in the catalogue, or the new
        // key would have no mark to go with it.
        selected += (newKey && name == keyColumn) ? std::string("?") : "`" + name + "`";
    }
    // No columns means that the catalogue shows no such table in this database.
    if (columns.empty()) return false;
    copy.clear();
    copy.setSql(DruString("INSERT INTO " + std::string(target) + " (" + columns + ") SELECT " + selected +
                          " FROM " + source + " WHERE `" + keyColumn + "` = ?;"));
    // Marks are filled from left to right: the new key stands in the SELECT list, ahead of the
    // source key in the WHERE clause.
    if (newKey) copy.bindUint64(*newKey);
    copy.bindUint64(sourceKey);
    return true;
}

// An empty list is a success without touching the database. Otherwise the invites go in as one
// transaction, so of three invites either all three are stored or none, and one log row per invite
// follows.
bool VekBackEndDbManager::saveUserInvite(const std::vector<UserInviteRecord>& invites,
                                         uint64_t actingUserKey) {
    if (invites.empty()) return true;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(invites.size());
    for (size_t i = 0; i < invites.size(); ++i)
        if (!maker || !maker->makeSaveUserInvite(queries[i], invites[i])) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (const UserInviteRecord& invite : invites)
        insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, stringTableText(TEXT_USER_INVITED),
                      invite.LOGIN_ID);
    return true;
}

// Turns an invitation into a user: the invitation row is deleted and the user row inserted in one
// transaction. A DELETE that matches nothing is no SQL error, which is what lets VekUserAdder come
// this way without an invitation. `user` carries the password as typed and it must not be empty;
// `record` carries the hash form from the first step on.
bool VekBackEndDbManager::deleteUserInvite(const UserRecord& user, uint64_t actingUserKey,
                                           VekUserManager& users) {
    UserRecord record = user;
    // The hash is made before the call lock: it takes tens of milliseconds.
    if (user.USER_PWD.isEmpty() || !VekPasswordHash::makeStoredForm(user.USER_PWD, record.USER_PWD))
        return false;
    VekAgentNumber lease(_distributor);
    // newRecordKey takes a lease of its own inside this one, so the call lock has to be one that
    // the same thread can take again.
    record.USER_KEY = newRecordKey();
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (record.USER_KEY == 0 || !maker) return false;
    std::vector<Query> queries(2);
    queries[0].setSql(DruString(u"DELETE FROM TB_USER_INVITE WHERE LOGIN_ID = ? AND EMAIL_ADDRESS = ?;"));
    queries[0].bindText(user.LOGIN_ID).bindText(user.EMAIL_ADDRESS);
    if (!maker->makeInsertUser(queries[1], record)) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // The list is told after the commit, so a refused insert leaves no user in memory who is
    // missing from the table. The key lookup for the second log row needs this step done first.
    users.addUser(record);
    const DruString& text = stringTableText(TEXT_INVITE_CONFIRMED);
    insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    uint64_t newUser = users.userKeyOf(record.LOGIN_ID);
    // The same event once more under the new user's own key, so that it can be found from either
    // user.
    insertUserLog(newUser, newUser, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    return true;
}

// Creates or changes a user, depending on whether USER_KEY has a row. A given password is hashed
// before the lease is taken. An empty one keeps the stored hash, and for an unknown key it is
// refused, as there is nothing to keep.
bool VekBackEndDbManager::saveUser(const UserRecord& user, uint64_t actingUserKey, VekUserManager& users) {
    UserRecord record = user;
    if (!user.USER_PWD.isEmpty() && !VekPasswordHash::makeStoredForm(user.USER_PWD, record.USER_PWD))
        return false;
    VekAgentNumber lease(_distributor);
    bool exists = false;
    DruString stored;
    // Read under the same lease as the write, so no other call of this manager comes between the
    // check and the choice of update or insert.
    if (!readUserPassword(record.USER_KEY, exists, stored)) return false;
    if (user.USER_PWD.isEmpty()) {
        if (!exists) return false;  // a new user needs a password
        // Already in hash form, so it must not go through makeStoredForm again; a hash of the hash
        // would lock the user out.
        record.USER_PWD = stored;
    }
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !(exists ? maker->makeUpdateUser(queries[0], record) : maker->makeInsertUser(queries[0], record)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    users.updateUser(record);
    const DruString& text = stringTableText(TEXT_USER_MODIFIED);
    insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    // Looked up after updateUser, by the login id just saved, because the second log row belongs
    // to the user who was changed.
    uint64_t modified = users.userKeyOf(record.LOGIN_ID);
    insertUserLog(modified, modified, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    return true;
}

// The forms that take a request body parse it first and go on only when the parser accepts it, so
// a malformed request does not reach the database.
bool VekBackEndDbManager::saveUserInvite(const void* body, uint32_t length, uint64_t actingUserKey) {
    std::vector<UserInviteRecord> invites;
    return parseInviteRequest(body, length, invites) && saveUserInvite(invites, actingUserKey);
}

bool VekBackEndDbManager::deleteUserInvite(const void* body, uint32_t length, uint64_t actingUserKey,
                                           VekUserManager& users) {
    UserRecord user;
    return parseUserRequest(body, length, user) && deleteUserInvite(user, actingUserKey, users);
}

bool VekBackEndDbManager::saveUser(const void* body, uint32_t length, uint64_t actingUserKey, VekUserManager& users) {
    UserRecord user;
    return parseUserRequest(body, length, user) && saveUser(user, actingUserKey, users);
}

// Changes a password after checking the old one, which is compared through the in-memory user list
// and not by a query. The check and the hashing come before the lease, so the call lock is held
// just for the UPDATE and the log rows. A missing old password is passed on as empty text for
// checkPassword to judge.
bool VekBackEndDbManager::updateUserPassword(const void* body, uint32_t length, uint64_t actingUserKey,
                                             VekUserManager& users) {
    FlatJsonMap fields;
    uint64_t userKey = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"user_key", userKey)) return false;
    DruString newPassword = flatText(fields, u"user_new_pwd");
    DruString stored;
    if (newPassword.isEmpty() || !users.checkPassword(userKey, flatText(fields, u"user_old_pwd")) ||
        !VekPasswordHash::makeStoredForm(newPassword, stored))
        return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries(1);
    queries[0].setSql(DruString(u"UPDATE TB_USER SET USER_PWD = ? WHERE USER_KEY = ?;"));
    queries[0].bindText(stored).bindUint64(userKey);
    if (!executeTransaction(lease.channel(), queries)) return false;
    // Set after the commit, so a failed UPDATE leaves the old password valid in memory as well as
    // in the table.
    users.setPassword(userKey, stored);
    DruString loginId;
    if (!selectLoginId(userKey, loginId)) return false;
    const DruString& text = stringTableText(TEXT_PASSWORD_CHANGED);
    insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, text, loginId);
    uint64_t changed = users.userKeyOf(loginId);
    insertUserLog(changed, changed, 0, 0, 0, 0, 0, text, loginId);
    return true;
}

bool VekBackEndDbManager::deleteUser(const void* body, uint32_t length, uint64_t actingUserKey,
                                     VekUserManager& users) {
    FlatJsonMap fields;
    uint64_t userKey = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"user_key", userKey)) return false;
    VekAgentNumber lease(_distributor);
    DruString loginId;
    // Read before the delete, because the log row names the user and the row is gone by then. An
    // unknown key ends here with false.
    if (!selectLoginId(userKey, loginId)) return false;
    std::vector<Query> queries;
    Query copy;
    // Keeps the row in TB_USER_DELETE under its old USER_KEY, as no new key is passed. The copy
    // has to stand before the DELETE, or it would find nothing to select. When the copy cannot be
    // built, the user is deleted without one.
    if (makeRowCopy("TB_USER", "TB_USER_DELETE", "USER_KEY", userKey, nullptr, copy)) queries.push_back(copy);
    queries.emplace_back(DruString(u"DELETE FROM TB_USER WHERE USER_KEY = ?;"));
    queries.back().bindUint64(userKey);
    if (!executeTransaction(lease.channel(), queries)) return false;
    users.removeUser(userKey);
    insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, stringTableText(TEXT_USER_DELETED), loginId);
    return true;
}

// Printer settings reports stored by settings group.

namespace {

// Reads the report into a record with its defaults and stores it for the printer.
template <class Record>
bool saveSettingsGroup(VekBackEndDbManager& manager, uint64_t printerKey, JsonBody body,
                       void (*read)(JsonBody, Record&),
                       bool (VekBackEndDbQueryMaker::*make)(Query&, uint64_t, const Record&)) {
    // An empty body or a key of 0 means there is nothing to store. That is reported as success, so
    // a report without this group does not look like a database failure.
    if (body.length() == 0 || printerKey == 0) return true;
    VekAgentNumber lease(manager.distributor());
    // Members that the body lacks keep the record's defaults and reach the builder like that; the
    // stored row is not read to fill them in.
    Record record;
    read(body, record);
    VekBackEndDbQueryMaker* maker = manager.productQueryMaker();
    std::vector<Query> queries(1);
    // The template parameter ties parser and builder to one record type, so a parser paired with
    // the builder of another group does not compile.
    if (!maker || !(maker->*make)(queries[0], printerKey, record)) return false;
    return manager.executeTransaction(lease.channel(), queries);
}

}  // namespace

// The group savers differ in the parser and the builder they name. What happens on an empty body,
// on key 0 and on a refused record is decided in saveSettingsGroup for all of them.
bool VekBackEndDbManager::savePrinterStatistic(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterStatisticRecord>(*this, printerKey, body, parsePrinterStatistic,
                                                     &VekBackEndDbQueryMaker::makeSavePrinterStatistic);
}

bool VekBackEndDbManager::savePrinterBase(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterBaseRecord>(*this, printerKey, body, parsePrinterBase,
                                                &VekBackEndDbQueryMaker::makeSavePrinterBase);
}

bool VekBackEndDbManager::savePrinterNetwork(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterNetworkRecord>(*this, printerKey, body, parseNetworkSettings,
                                                   &VekBackEndDbQueryMaker::makeSavePrinterNetwork);
}

bool VekBackEndDbManager::savePrinterBluetooth(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterBluetoothRecord>(*this, printerKey, body, parsePrinterBluetooth,
                                                     &VekBackEndDbQueryMaker::makeSavePrinterBluetooth);
}

bool VekBackEndDbManager::savePrinterSerial(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterSerialRecord>(*this, printerKey, body, parsePrinterSerial,
                                                  &VekBackEndDbQueryMaker::makeSavePrinterSerial);
}

bool VekBackEndDbManager::savePrinterPower(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterPowerRecord>(*this, printerKey, body, parsePrinterPower,
                                                 &VekBackEndDbQueryMaker::makeSavePrinterPower);
}

bool VekBackEndDbManager::savePrinterSnmp(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterSnmpRecord>(*this, printerKey, body, parsePrinterSnmp,
                                                &VekBackEndDbQueryMaker::makeSavePrinterSnmp);
}

// Fleet reads.

namespace {

using R = VekRowReader;

// An integer cell read with substitute -1 and taken as a flag: a NULL flag reads as true.
bool flagOf(const DBRecord& row, size_t column) { return R::number(row, column, -1) != 0; }

// Runs one read under the call lock and hands every row to `each`; false when it did not run.
bool readRows(VekBackEndDbManager& manager, const Query& query,
              const std::function<void(const DBRecord&)>& each) {
    // The callback runs while this lease is held, so it must not wait for a lock whose holder may
    // be calling into this manager. The callbacks in this file just copy cells out of the row.
    VekAgentNumber lease(manager.distributor());
    DBResultSet rows;
    if (!manager.executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) each(*row);
    return true;
}

// Reads the first row only; `found` tells whether there was one.
bool readFirst(VekBackEndDbManager& manager, const Query& query,
               const std::function<void(const DBRecord&)>& fill, bool* found = nullptr) {
    // The whole result is walked but `fill` runs once, for the first row. An empty result still
    // counts as success: the return value says that the query ran, and a caller that needs a row
    // has to ask through `found`.
    bool seen = false;
    bool ran = readRows(manager, query, [&](const DBRecord& row) {
        if (!seen) fill(row);
        seen = true;
    });
    if (found) *found = seen;
    return ran;
}

// For statements with exactly one mark, which takes the key.
Query byKey(const char16_t* sql, uint64_t key) {
    Query query{DruString(sql)};
    query.bindUint64(key);
    return query;
}

// The clear text of a credential cell; a value that cannot be revealed reads as empty.
DruString secretOf(const VekBackEndDbManager& manager, const DBRecord& row, size_t column) {
    DruString clear;
    std::shared_ptr<const VekSecretProtector> protector = manager.credentialProtector();
    if (!protector || !protector->reveal(R::text(row, column), clear)) return DruString();
    return clear;
}

// Column 8 is skipped. The substitute -1 becomes 4294967295 in the unsigned fields, so a NULL size
// reads as that number and not as an empty file.
void fillResource(const DBRecord& row, ResourceRecord& r) {
    r.ID = static_cast<uint32_t>(R::number(row, 0, -1));
    r.TYPE = R::number(row, 1, -1);
    r.UPLOAD_NAME = R::text(row, 2);
    r.ORIGINAL_NAME = R::text(row, 3);
    r.FRIENDLY_NAME = R::text(row, 4);
    r.PATH = R::text(row, 5);
    r.SIZE = static_cast<uint32_t>(R::number(row, 6, -1));
    r.PCX_SIZE = static_cast<uint32_t>(R::number(row, 7, -1));
    r.DESCRIPTION = R::text(row, 9);
    r.CHK_DITHER = static_cast<uint32_t>(R::number(row, 10, -1));
    r.PREVIEW_NAME = R::text(row, 11);
    r.NV_SIZE = static_cast<uint32_t>(R::number(row, 12, -1));
}

// Unlike in fillResource, NULL numbers fall back to 0 here. The record's own key comes last, in
// column 16, and column 1 is the printer that holds the battery.
void fillBattery(const DBRecord& row, BatteryRecord& b) {
    b.BAT_SERIAL_NUMBER = R::text(row, 0);
    b.PRINTER_KEY = R::key(row, 1);
    b.LEVEL = static_cast<uint32_t>(R::number(row, 2, 0));
    b.TEMPERATURE = R::text(row, 3);
    b.VOLTAGE = R::text(row, 4);
    b.CURRENT = R::text(row, 5);
    b.STATUS = R::text(row, 6);
    b.RECYCLE = static_cast<uint32_t>(R::number(row, 7, 0));
    b.MANUFACTURE_DATE = R::text(row, 8);
    b.VENDOR_NAME = R::text(row, 9);
    b.PRODUCT_NAME = R::text(row, 10);
    b.FG_DATA_VERSION = R::text(row, 11);
    b.SAFETY_STATUS = R::text(row, 12);
    b.OPERATION_STATUS = R::text(row, 13);
    b.FG_FW_VERSION = R::text(row, 14);
    b.BATTERY_NAME = R::text(row, 15);
    b.RECORD_KEY = R::key(row, 16);
}

// The decimal text of an integer cell (unsigned), "0" when it is no integer.
DruString decimalOf(const DBRecord& row, size_t column) {
    return DruString::withFormat(u"%I64u", R::key(row, column));
}

}  // namespace

// Appends to `out`, so entries already there stay. The columns are read in the order in which
// replaceIpLocations names them, address first.
bool VekBackEndDbManager::selectIpLocations(std::vector<IpLocationEntry>& out) {
    return readRows(*this, Query(DruString(u"SELECT * FROM TB_IPLOCATION;")), [&](const DBRecord& row) {
        out.push_back(IpLocationEntry{R::text(row, 0), R::text(row, 1)});
    });
}

// Returns true with `p` unchanged when no profile has the key, because readFirst reports that the
// query ran. readStoredProfile is the variant that treats a missing row as a failure. Columns 6, 7
// and 9 are not read.
bool VekBackEndDbManager::selectProfile(uint64_t profileKey, ProfileRecord& p) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PROFILE WHERE PROFILE_KEY = ?;", profileKey),
                     [&](const DBRecord& row) {
                         p.PROFILE_KEY = R::key(row, 0);
                         p.NAME = R::text(row, 1);
                         p.MODEL = R::text(row, 2);
                         p.PROFILE_DESC = R::text(row, 3);
                         p.EMULATION = R::number(row, 4, -1);
                         p.DEVICE_TYPE = R::number(row, 5, -1);
                         p.COMMAND = R::text(row, 8);
                         p.CONNECTION_TYPE = R::number(row, 10, -1);
                         p.BATTERY_TYPE = R::text(row, 11);
                         p.SETTING_ENABLE = R::text(row, 12);
                     });
}

// `recordKey` may belong to a printer or to a profile: insertProfile and appendSettingsCopies
// write the same tables under profile keys. Without a row `b` stays as it came in and the result
// is still true, which goes for the other settings reads below as well.
bool VekBackEndDbManager::selectPrinterBase(uint64_t recordKey, PrinterBaseRecord& b) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_BASE WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // A NULL becomes 4294967295 in the two unsigned fields, but stays -1 in
                         // signed ones such as TEAR_OFF_POSITION.
                         b.DARKNESS = static_cast<uint32_t>(R::number(row, 1, -1));
                         b.SPEED = static_cast<uint32_t>(R::number(row, 2, -1));
                         b.PRINTER_TYPE = R::text(row, 3);
                         b.MEDIA_TYPE = R::text(row, 4);
                         b.TEAR_OFF_POSITION = R::number(row, 5, -1);
                         b.PRINT_LABEL_ORIENTATION = R::text(row, 6);
                         b.LABEL_OFFSET = R::number(row, 7, -1);
                         b.PRINT_WIDTH_OF_LABEL = R::number(row, 8, -1);
                         b.PRINT_HEIGHT_OF_LABEL = R::number(row, 9, -1);
                         b.LEFT_MARGIN = R::number(row, 10, -1);
                         b.TOP_MARGIN = R::number(row, 11, -1);
                         b.OPERATION_METHOD_TYPE = R::text(row, 12);
                         b.MEDIA_FEED_OPTIONS = R::text(row, 13);
                         b.CUTTING = R::text(row, 14);
                         b.BUZZER_AFTER_CUT = R::text(row, 15);
                         b.BUZZER_COUNT = R::number(row, 16, -1);
                         b.PAPER_SAVING_LEVEL = R::number(row, 17, -1);
                         b.PAPER_SAVING_CORRECTION_CUT = R::text(row, 18);
                         b.SUPPORT_INTERFACE = R::number(row, 19, -1);
                     });
}

bool VekBackEndDbManager::selectPrinterBluetooth(uint64_t recordKey, PrinterBluetoothRecord& b) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_BLUETOOTH WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // Flags go through flagOf, so a NULL here reads as true; it takes a
                         // stored 0 to get false.
                         b.SUPPORT = flagOf(row, 1);
                         b.ENABLED = flagOf(row, 2);
                         b.NAME = R::text(row, 3);
                         b.BLUETOOTH_MODE = R::text(row, 4);
                         b.ENCRYPTION = flagOf(row, 5);
                         b.CONNECT_MODE = R::text(row, 6);
                         b.SSP_MODE = R::text(row, 7);
                         // Kept in protected form in the table. When it cannot be revealed, this
                         // field is empty and the rest of the row is still filled.
                         b.PIN_CODE = secretOf(*this, row, 8);
                         b.DONGLE_OPTION = flagOf(row, 9);
                     });
}

bool VekBackEndDbManager::selectPrinterNetwork(uint64_t recordKey, PrinterNetworkRecord& n) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_NETWORK WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         n.NETWORK_TYPE = R::text(row, 1);
                         n.DHCP = flagOf(row, 2);
                         n.IP_ADDRESS = R::text(row, 3);
                         n.SUBNET = R::text(row, 4);
                         n.GATEWAY = R::text(row, 5);
                         // A NULL port gives 65535, the highest number the 16-bit field can hold,
                         // and not 0.
                         n.PORT_NUMBER = static_cast<uint16_t>(R::unsignedNumber(row, 6, 65535));
                         n.SSID = R::text(row, 7);
                         n.WLAN_MODE = R::text(row, 8);
                         n.AUTHENTICATION = R::text(row, 9);
                         n.ENCRYPTION = R::text(row, 10);
                         // Four cells of this row are credentials: columns 11, 12, 15 and 21. They
                         // are revealed one by one, so a value that cannot be read empties its own
                         // field and no other.
                         n.WEP_64_KEY = secretOf(*this, row, 11);
                         n.WLAN_KEY = secretOf(*this, row, 12);
                         n.EAP_MODE = R::text(row, 13);
                         n.EAP_ID = R::text(row, 14);
                         n.EAP_PASSWORD = secretOf(*this, row, 15);
                         n.RF_MODE = R::text(row, 16);
                         n.INACTIVITY_TIME = static_cast<uint32_t>(R::number(row, 17, -1));
                         // Columns 18 and 19 are not read; the numbering goes on at 20.
                         n.SYSTEM_ID = R::text(row, 20);
                         n.SYSTEM_PASSWORD = secretOf(*this, row, 21);
                         n.DNS = R::text(row, 22);
                     });
}

bool VekBackEndDbManager::selectPrinterPower(uint64_t recordKey, PrinterPowerRecord& p) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_POWER WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // Both switches are a flag with a time beside it. A NULL flag reads as on
                         // and a NULL time as 4294967295.
                         p.SAVE = flagOf(row, 1);
                         p.SAVE_TIME = static_cast<uint32_t>(R::number(row, 2, -1));
                         p.OFF = flagOf(row, 3);
                         p.OFF_TIME = static_cast<uint32_t>(R::number(row, 4, -1));
                     });
}

// A fresh record passed in keeps its defaults when the key has no serial row, so check a field
// such as BAUDRATE rather than the result to see whether something was read.
bool VekBackEndDbManager::selectPrinterSerial(uint64_t recordKey, PrinterSerialRecord& s) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_SERIAL WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         s.BAUDRATE = static_cast<uint32_t>(R::number(row, 1, -1));
                         s.DATA_LENGTH = static_cast<uint32_t>(R::number(row, 2, -1));
                         s.STOP_BIT = R::text(row, 3);
                         s.PARITY = R::text(row, 4);
                         s.FLOW_CONTROL = R::text(row, 5);
                         s.SER_SET_MOTE = R::text(row, 6);
                     });
}

bool VekBackEndDbManager::selectPrinterSnmp(uint64_t recordKey, PrinterSnmpRecord& s) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_SNMP WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         s.ENABLE = R::text(row, 1);
                         // Columns 2, 3, 6, 9 and 10 hold credentials and are revealed cell by
                         // cell; a new secret column in this table has to go through secretOf too,
                         // or its protected form would reach the caller.
                         s.READKEY = secretOf(*this, row, 2);
                         s.RWKEY = secretOf(*this, row, 3);
                         s.TRAP_ENABLE = R::text(row, 4);
                         s.TRAP_IP = R::text(row, 5);
                         s.TRAP_KEY = secretOf(*this, row, 6);
                         s.V3_SUPPORT = R::text(row, 7);
                         s.V3_NAME = R::text(row, 8);
                         s.V3_AUTHEN_PWD = secretOf(*this, row, 9);
                         s.V3_PRIVACY_PWD = secretOf(*this, row, 10);
                         s.V3_AUTHEN_PROTOCOL = static_cast<uint32_t>(R::number(row, 11, -1));
                         s.V3_PRIVACY_PROTOCOL = static_cast<uint32_t>(R::number(row, 12, -1));
                         s.V3_ENABLE = R::text(row, 13);
                         s.TRAP_SUPPORT = R::text(row, 14);
                     });
}

// Here a missing row is a failure: the result is true when the query ran and the battery was
// found, unlike the settings reads above.
bool VekBackEndDbManager::selectBattery(uint64_t batteryKey, BatteryRecord& out) {
    bool found = false;
    bool ran = readFirst(*this, byKey(u"SELECT * FROM TB_BATTERY WHERE RECORD_KEY = ?;", batteryKey),
                         [&](const DBRecord& row) { fillBattery(row, out); }, &found);
    return ran && found;
}

// The lease starts before the query is built, because the query maker belongs to the channel;
// readRows then takes a second one inside it.
bool VekBackEndDbManager::selectBatteryBySerial(const DruString& serialNumber, BatteryRecord& out) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (!maker || !maker->makeSelectBatteryBySerial(query, serialNumber)) return false;
    bool found = false;
    bool ran = readFirst(*this, query, [&](const DBRecord& row) { fillBattery(row, out); }, &found);
    return ran && found;
}

// Rows carry the tag in column 0 and the printer key in column 1. Keys are appended as they come
// and duplicates are not removed here, so a caller that needs each printer once has to see to
// that.
bool VekBackEndDbManager::selectPrinterKeysOfTags(const std::vector<uint32_t>& tagIds,
                                                  std::vector<uint64_t>& out) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (!maker || !maker->makeSelectTagPrinters(query, tagIds)) return false;
    return readRows(*this, query, [&](const DBRecord& row) { out.push_back(R::key(row, 1)); });
}

bool VekBackEndDbManager::selectPrintersOfTags(const TagSelection& selection, std::vector<uint64_t>& out) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (!maker || !maker->makeSelectTagPrinters(query, selection.tagIds)) return false;
    DruString requested;
    for (uint32_t id : selection.tagIds) requested.appendFormat(u"%u", id);
    // Grouped by printer, so a printer found through several of the tags is handed back once.
    std::map<DruString, DruString> tagsOfPrinter;
    if (!readRows(*this, query, [&](const DBRecord& row) {
            tagsOfPrinter[decimalOf(row, 1)].append(decimalOf(row, 0));
        }))
        return false;
    bool all = selection.mode == u"and";
    for (const auto& [printer, tags] : tagsOfPrinter) {
        if (all && !(tags == requested)) continue;
        out.push_back(printer.toUint64());
    }
    return true;
}

// The 32-bit id is widened to the 64-bit value that byKey binds. A missing resource leaves `out`
// untouched and returns true, so start with a fresh record and look at its ID afterwards.
bool VekBackEndDbManager::selectResource(uint32_t resourceId, ResourceRecord& out) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_RESOURCE WHERE ID = ?;", resourceId),
                     [&](const DBRecord& row) { fillResource(row, out); });
}

// R.* gives the columns in the order of TB_RESOURCE, which fillResource reads by position. Columns
// of the link table put in front of them would shift every field.
bool VekBackEndDbManager::selectResourcesOfProfile(uint64_t profileKey, std::vector<ResourceRecord>& out) {
    return readRows(*this,
                    byKey(u"SELECT R.* FROM TB_RESOURCE R INNER JOIN TB_PROFILE_RESOURCE P "
                          u"ON R.ID = P.RESOURCE_ID WHERE P.PROFILE_KEY = ?;",
                          profileKey),
                    [&](const DBRecord& row) {
                        // A fresh record for each row, so nothing of one resource can carry over
                        // into the next.
                        ResourceRecord record;
                        fillResource(row, record);
                        out.push_back(std::move(record));
                    });
}

// Fills the columns of TB_SCHEDULE and leaves tagIds, resourceIds and profileKey of `s` alone,
// which updateSchedule depends on. False when the schedule does not exist. The positions have to
// stay the same as in scheduleOf.
bool VekBackEndDbManager::selectSchedule(uint64_t scheduleKey, ScheduleRecord& s) {
    bool found = false;
    bool ran = readFirst(*this, byKey(u"SELECT * FROM TB_SCHEDULE WHERE SCHEDULE_KEY = ?;", scheduleKey),
                         [&](const DBRecord& row) {
                             s.SCHEDULE_KEY = R::key(row, 0);
                             s.NAME = R::text(row, 1);
                             s.SCHEDULE_SRC = R::text(row, 2);
                             s.SCHEDULE_DEST = R::text(row, 3);
                             s.SCHEDULE_REPEAT = R::text(row, 4);
                             s.FREQUENCY = R::text(row, 5);
                             s.DAYS = R::text(row, 6);
                             s.MONTHS = R::text(row, 7);
                             s.DAY_OF_MONTH = R::text(row, 8);
                             s.SCHEDULE_TIME = R::time(row, 9);
                             s.SCHEDULE_START = R::time(row, 10);
                             s.SCHEDULE_END = R::time(row, 11);
                         },
                         &found);
    return ran && found;
}

bool VekBackEndDbManager::selectTagPrintersOfSchedule(uint64_t scheduleKey, std::map<DruString, DruString>& out) {
    return readRows(*this,
                    byKey(u"SELECT P.TAG_ID, P.PRINTER_ID FROM TB_TAG_PRINTER P INNER JOIN TB_TAG_SCHEDULE S "
                          u"ON P.TAG_ID = S.TAG_ID WHERE S.SCHEDULE_ID = ?;",
                          scheduleKey),
                    [&](const DBRecord& row) { out[decimalOf(row, 1)].append(decimalOf(row, 0)); });
}

// Takes the first profile linked to the schedule; the join drops links whose schedule row is gone.
// Without a link `profileKey` keeps its old value and the result is still true, so set it to 0
// beforehand to notice that.
bool VekBackEndDbManager::selectProfileKeysOfSchedule(uint64_t scheduleKey, uint64_t& profileKey) {
    return readFirst(*this,
                     byKey(u"SELECT P.PROFILE_KEY FROM TB_SCHEDULE_PROFILE P INNER JOIN TB_SCHEDULE S "
                           u"ON P.SCHEDULE_KEY = S.SCHEDULE_KEY WHERE S.SCHEDULE_KEY = ?;",
                           scheduleKey),
                     [&](const DBRecord& row) { profileKey = R::key(row, 0); });
}

// Appends the ids in whatever order the server returns them, since none is asked for. The join
// yields nothing once the schedule's own row has been deleted.
bool VekBackEndDbManager::selectResourceIdsOfSchedule(uint64_t scheduleKey, std::vector<uint32_t>& out) {
    return readRows(*this,
                    byKey(u"SELECT R.RESOURCE_ID FROM TB_SCHEDULE_RESOURCE R INNER JOIN TB_SCHEDULE S "
                          u"ON R.SCHEDULE_KEY = S.SCHEDULE_KEY WHERE S.SCHEDULE_KEY = ?;",
                          scheduleKey),
                    [&](const DBRecord& row) { out.push_back(static_cast<uint32_t>(R::key(row, 0))); });
}

bool VekBackEndDbManager::selectTagIdsOfSchedule(uint64_t scheduleKey, std::vector<uint32_t>& out) {
    if (!readRows(*this, byKey(u"SELECT * FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ? ORDER BY TAG_ID;", scheduleKey),
                  [&](const DBRecord& row) { out.push_back(static_cast<uint32_t>(R::key(row, 0))); }))
        return false;
    // Covers what the caller already had in `out` as well: with 3 in it and rows 1 and 3, the
    // result is 1, 3. std::unique drops neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

// Reads one row of TB_SMTP, skipping column 0. Without a row the settings keep the values they
// came with. The password is empty when it cannot be revealed, while host, port and user name are
// still filled.
bool VekBackEndDbManager::selectSmtpSettings(SmtpSettings& s) {
    return readFirst(*this, Query(DruString(u"SELECT * FROM TB_SMTP;")), [&](const DBRecord& row) {
        s.HOST = R::text(row, 1);
        s.PORT = R::number(row, 2, 0);
        s.USERNAME = R::text(row, 3);
        s.PASSWORD = secretOf(*this, row, 4);
        s.FROM_ADDRESS = R::text(row, 5);
        s.ENABLE_SSL = R::number(row, 6, 0);
        s.REQUIRE_AUTH = R::number(row, 7, 0);
        s.REGUSER = R::text(row, 8);
        s.REGDATE = R::time(row, 9);
        s.MODUSER = R::text(row, 10);
        s.MODDATE = R::time(row, 11);
    });
}

bool VekBackEndDbManager::selectMailStatus(std::map<DruString, DruString>& out) {
    return readRows(*this, Query(DruString(u"SELECT * FROM TB_MAILSTATUS;")), [&](const DBRecord& row) {
        DruString word = R::text(row, 1);
        // The words become map keys in lower case, so look them up in lower case too. Two rows
        // that differ in letter case alone share one entry, and the later row wins.
        word.toLower();
        out[word] = R::text(row, 2);
    });
}

bool VekBackEndDbManager::selectUserTagNotify(std::vector<UserTagNotifyEntry>& out) {
    // Collected in a local list, so a failed read leaves `out` as it was. On success the old
    // content is replaced, not extended as in the other list reads.
    std::vector<UserTagNotifyEntry> rows;
    if (!readRows(*this, Query(DruString(u"SELECT * FROM TB_USER_TAG_NOTIFY;")), [&](const DBRecord& row) {
            rows.push_back(UserTagNotifyEntry{static_cast<uint32_t>(R::number(row, 0, 0)), R::text(row, 1)});
        }))
        return false;
    out = std::move(rows);
    return true;
}

bool VekBackEndDbManager::countPrintersByStatus(PrinterStatusCounts& out) {
    // A comparison is 1 or 0 in MariaDB, so each SUM counts the rows in that state: statuses 0, 1,
    // 1 and 3 give offline 1, online 2, error 0, warning 1 and total 4. Over an empty table SUM is
    // NULL, which the substitute 0 turns into a count. COUNT(NETWORK_STATUS) leaves out printers
    // whose status is NULL, as the four sums do.
    Query query(DruString(
        u"SELECT SUM(NETWORK_STATUS = 0), SUM(NETWORK_STATUS = 1), SUM(NETWORK_STATUS = 2), "
        u"SUM(NETWORK_STATUS = 3), COUNT(NETWORK_STATUS) FROM TB_PRINTER;"));
    return readFirst(*this, query, [&](const DBRecord& row) {
        out.offline = R::number(row, 0, 0);
        out.online = R::number(row, 1, 0);
        out.error = R::number(row, 2, 0);
        out.warning = R::number(row, 3, 0);
        out.total = R::number(row, 4, 0);
    });
}

bool VekBackEndDbManager::selectFlashMemory(uint64_t printerKey, FlashMemoryRecord& out) {
    return readFirst(*this, byKey(u"SELECT * FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;", printerKey),
                     [&](const DBRecord& row) {
                         out.ITEM_TYPE = static_cast<uint32_t>(R::number(row, 1, 0));
                         out.ITEM_NUMBER = R::number(row, 2, 0);
                         out.ITEM_NAME = R::text(row, 3);
                     });
}


// Device-reported writes and printer updates.

namespace {

// Both rename texts are given the old name first and the new name second.
constexpr uint32_t TEXT_PRINTER_RENAMED = 3;
constexpr uint32_t TEXT_BATTERY_RENAMED = 129;

// A statement with its values; `ok` turns false when a text cannot be stored unchanged.
struct Statement {
    // The setters bind in the order they are called, so they must be chained in the order of the ?
    // marks. Nothing here compares the number of values with the number of marks.
    Query query;
    // Once false it stays false: a good text after a bad one does not set it back.
    bool ok = true;

    explicit Statement(const char16_t* sql) : query(DruString(sql)) {}
    // Also used for 32-bit ids, sizes and levels, which widen without loss. `number` is for values
    // that may be negative.
    Statement& key(uint64_t value) {
        query.bindUint64(value);
        return *this;
    }
    Statement& number(int64_t value) {
        query.bindInt64(value);
        return *this;
    }
    Statement& text(const DruString& value) {
        ok = ok && storableText(value);
        query.bindText(value);
        return *this;
    }
};

// Adds the statement to the list; false (and the list is not to be run) when it cannot be stored.
bool add(std::vector<Query>& queries, const Statement& statement) {
    // Callers that ignore the result pass statements made of keys alone, for which `ok` stays
    // true. As soon as a statement binds a text, the result has to be checked, or the statement
    // would silently be missing from the transaction.
    if (!statement.ok) return false;
    queries.push_back(statement.query);
    return true;
}

// The unsigned 64-bit value of a decimal text; false for anything else.
bool decimalKey(const DruString& text, uint64_t& key) {
    // The test for empty text must come first, because the first character is read next.
    if (text.isEmpty() || text[0] == u'-' || !isNumericText(text)) return false;
    try {
        key = text.toUint64();
        return true;
    } catch (const DruException&) {
        return false;
    }
}

// An absent member reads as empty text; for a key, decimalKey then refuses it.
DruString member(const FlatJsonMap& map, const char16_t* name) {
    auto found = map.find(DruString(name));
    return found == map.end() ? DruString() : found->second;
}

// Replaces the printer's flash-memory rows by the items that `parse` reads from the report.
bool replaceFlashMemory(VekBackEndDbManager& manager, uint64_t printerKey, JsonBody body,
                        bool (*parse)(JsonBody, std::vector<FlashMemoryRecord>&)) {
    // Nothing reported, or no printer to store it for: success, and the stored rows stay.
    if (body.length() == 0 || printerKey == 0) return true;
    VekAgentNumber lease(manager.distributor());
    std::vector<FlashMemoryRecord> items;
    parse(body, items);
    std::vector<Query> queries;
    // Deleting first, in the same transaction, makes items disappear that the printer no longer
    // lists.
    add(queries, Statement(u"DELETE FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;").key(printerKey));
    for (const FlashMemoryRecord& item : items) {
        // An image slot without a name is left out; items of other types are stored even with an
        // empty name.
        if (item.ITEM_TYPE == FlashMemoryRecord::TYPE_NV_IMAGE && item.ITEM_NAME.isEmpty()) continue;
        // ITEM_NUMBER is one unsigned byte; a slot it cannot hold is left out, not the report.
        if (item.ITEM_NUMBER < 0 || item.ITEM_NUMBER > 255) continue;
        // Should two items share the table's key, the duplicate clause keeps the later name
        // instead of failing the whole report. A name that cannot be stored does fail it, before
        // the DELETE has run.
        if (!add(queries, Statement(u"INSERT INTO TB_PRINTER_FLASHMEMORY (RECORD_KEY, ITEM_TYPE, ITEM_NUMBER, "
                                    u"ITEM_NAME) VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE ITEM_NAME = VALUES(ITEM_NAME);")
                               .key(printerKey)
                               .key(item.ITEM_TYPE)
                               .number(item.ITEM_NUMBER)
                               .text(item.ITEM_NAME)))
            return false;
    }
    return manager.executeTransaction(lease.channel(), queries);
}

}  // namespace

// Templates and images go through the same function and table; the parser passed in is what
// differs.
bool VekBackEndDbManager::replaceTemplates(uint64_t printerKey, JsonBody body) {
    return replaceFlashMemory(*this, printerKey, body, parseTemplateList);
}

bool VekBackEndDbManager::replaceNvImages(uint64_t printerKey, JsonBody body) {
    return replaceFlashMemory(*this, printerKey, body, parseNvImageList);
}

// Replaces the printer's peripheral rows, and an empty list clears them. The texts are checked
// while the list grows, and a bad one returns before the transaction, so the old rows stay.
bool VekBackEndDbManager::replaceHoxPeripherals(uint64_t printerKey, const std::vector<HoxPeripheralRecord>& records) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    add(queries, Statement(u"DELETE FROM TB_HOX_PERIPHERAL WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxPeripheralRecord& r : records) {
        if (!add(queries, Statement(u"INSERT INTO TB_HOX_PERIPHERAL (RECORD_KEY, DEVICE_TYPE, DEVICE_ID, VID, PID) "
                                    u"VALUES (?, ?, ?, ?, ?);")
                               .key(printerKey)
                               .text(r.DEVICE_TYPE)
                               .text(r.DEVICE_ID)
                               .text(r.VID)
                               .text(r.PID)))
            return false;
    }
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::replaceHoxSerialPort(uint64_t printerKey, const std::vector<HoxSerialRecord>& records) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (!maker) return false;
    std::vector<Query> queries;
    add(queries, Statement(u"DELETE FROM TB_HOX_SERIALPORT WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxSerialRecord& r : records) {
        // The slot is added first and filled in place. When the builder refuses the record, the
        // unfinished list is dropped without being run.
        queries.emplace_back();
        if (!maker->makeInsertHoxSerialPort(queries.back(), printerKey, r)) return false;
    }
    return executeTransaction(lease.channel(), queries);
}

// RECORD_KEY of this table holds a printer's key here and a profile's key in
// insertHoxCustomProfile, so the DELETE clears the entries of this one owner.
bool VekBackEndDbManager::replaceHoxCustom(uint64_t printerKey, const std::vector<HoxCustomRecord>& records) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    add(queries, Statement(u"DELETE FROM TB_HOX_CUSTOM WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxCustomRecord& r : records) {
        if (!add(queries, Statement(u"INSERT INTO TB_HOX_CUSTOM (RECORD_KEY, DEVICE_TYPE, VID, PID) VALUES (?, ?, ?, ?);")
                               .key(printerKey)
                               .text(r.DEVICE_TYPE)
                               .text(r.VID)
                               .text(r.PID)))
            return false;
    }
    return executeTransaction(lease.channel(), queries);
}

// A printer has one set of switches, so this goes through a single built statement and not through
// a DELETE with inserts as the lists above do.
bool VekBackEndDbManager::savePrinterDipSwitch(uint64_t printerKey, const DipSwitchRecord& record) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSavePrinterDipSwitch(queries[0], printerKey, record)) return false;
    return executeTransaction(lease.channel(), queries);
}

// Removes the printer and its dependent rows in one transaction, fourteen statements bound to the
// same key. A new table with rows per printer needs a line here, or its rows outlive the printer.
// TB_SCHEDULE_POWERON is not in the list; deletePowerOnOfPrinter removes those rows.
bool VekBackEndDbManager::deletePrinter(uint64_t printerKey) {
    static const char16_t* const statements[] = {
        u"DELETE FROM TB_PRINTER WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_BASE WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_BLUETOOTH WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_DIPSWITCH WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_NETWORK WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_POWER WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_SERIAL WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_SNMP WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_PRINTER_STATISTIC WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_HOX_CUSTOM WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_HOX_PERIPHERAL WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_HOX_SERIALPORT WHERE RECORD_KEY = ?;",
        u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ?;"};
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (const char16_t* sql : statements) add(queries, Statement(sql).key(printerKey));
    return executeTransaction(lease.channel(), queries);
}

// Works in the order parse, ask the list, write, tell the list, log. An unknown printer or an
// unset `find` ends the call before the database is touched. The record that `find` fills supplies
// the old name for the log row.
bool VekBackEndDbManager::updatePrinterNameLocation(JsonBody body, uint64_t actingUser,
                                                    const PrinterListAccess& printers) {
    FlatJsonMap members;
    if (!parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), members)) return false;
    uint64_t printerKey = 0;
    if (!decimalKey(member(members, u"record_key"), printerKey)) return false;
    DruString name = member(members, u"name");
    PrinterRecord previous;
    // The printer list is asked before and told after the database work, never under the call
    // lock: the list holds its own lock while it calls into this manager.
    if (!printers.find || !printers.find(printerKey, previous)) return false;
    {
        // This inner block ends the lease before `rename` is called below.
        VekAgentNumber lease(_distributor);
        std::vector<Query> queries;
        if (!add(queries, Statement(u"UPDATE TB_PRINTER SET NAME = ?, LOCATION = ? WHERE RECORD_KEY = ?;")
                              .text(name)
                              .text(member(members, u"location"))
                              .key(printerKey)))
            return false;
        if (!executeTransaction(lease.channel(), queries)) return false;
    }
    if (!printers.rename || !printers.rename(printerKey, name)) return false;
    insertLog(actingUser, printerKey, printerKey, 0, 0, 0, 0, stringTableText(TEXT_PRINTER_RENAMED), previous.NAME,
              name);
    return true;
}

// Writes the level and the serial number and nothing else: no history row as in saveBatteryStatus,
// and no log row. An unstorable serial number stops the level from being written too.
bool VekBackEndDbManager::updatePrinterBattery(uint64_t printerKey, uint32_t batteryLevel,
                                               const DruString& serialNumber) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, Statement(u"UPDATE TB_PRINTER SET BATTERY_LEVEL = ?, BATTERY_SN = ? WHERE RECORD_KEY = ?;")
                          .key(batteryLevel)
                          .text(serialNumber)
                          .key(printerKey)))
        return false;
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::updateBatteryName(JsonBody body, uint64_t actingUser) {
    FlatJsonMap members;
    if (!parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), members)) return false;
    uint64_t batteryKey = 0;
    if (!decimalKey(member(members, u"record_key"), batteryKey)) return false;
    DruString name = member(members, u"name");
    VekAgentNumber lease(_distributor);
    BatteryRecord previous;
    // Read before the UPDATE, because the log row shows the old name beside the new one. The
    // nested read takes its own lease inside the one held here.
    selectBattery(batteryKey, previous);
    std::vector<Query> queries;
    if (!add(queries, Statement(u"UPDATE TB_BATTERY SET BATTERY_NAME = ? WHERE RECORD_KEY = ?;").text(name).key(batteryKey)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertBatteryLog(actingUser, batteryKey, stringTableText(TEXT_BATTERY_RENAMED), previous.BATTERY_NAME, name);
    return true;
}

namespace {

constexpr uint32_t TEXT_PRINTER_TAGS_SET = 54;
constexpr uint32_t TEXT_PRINTER_TAGS_ADDED = 55;

// Adds the pair unless it is there already.
Statement tagPrinterPair(uint32_t tagId, uint64_t printerKey) {
    // Setting TAG_ID to itself changes nothing, so a pair that exists already is accepted without
    // an error. The setters return a reference to the temporary statement; std::move lets the
    // returned object take over its query instead of copying it.
    return std::move(Statement(u"INSERT INTO TB_TAG_PRINTER (TAG_ID, PRINTER_ID) VALUES (?, ?) "
                               u"ON DUPLICATE KEY UPDATE TAG_ID = TAG_ID;")
                         .key(tagId)
                         .key(printerKey));
}

}  // namespace

// Sets the printer's tags to exactly the given ones: the DELETE clears the old pairs and the new
// ones follow in the same transaction. An empty tag list, if the parser lets it through, leaves
// the printer without tags. To add tags and keep the old ones, use addPrintersToTags.
bool VekBackEndDbManager::replacePrinterTags(JsonBody body, uint64_t actingUser) {
    PrinterTagIds request;
    if (!parsePrinterWithTags(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    add(queries, Statement(u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ?;").key(request.printerKey));
    for (uint32_t tagId : request.tagIds) add(queries, tagPrinterPair(tagId, request.printerKey));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertLog(actingUser, request.printerKey, request.printerKey, 0, 0, 0, 0, stringTableText(TEXT_PRINTER_TAGS_SET));
    return true;
}

// Gives each listed tag to each listed printer and removes nothing. Two printers and three tags
// make six statements but two log rows, one per printer.
bool VekBackEndDbManager::addPrintersToTags(JsonBody body, uint64_t actingUser) {
    PrinterKeysAndTagIds request;
    if (!parsePrintersAndTags(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (uint64_t printerKey : request.printerKeys)
        for (uint32_t tagId : request.tagIds) add(queries, tagPrinterPair(tagId, printerKey));
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (uint64_t printerKey : request.printerKeys)
        insertLog(actingUser, printerKey, printerKey, 0, 0, 0, 0, stringTableText(TEXT_PRINTER_TAGS_ADDED));
    return true;
}

// Tags and resources.

namespace {

constexpr uint32_t TEXT_TAG_ADDED = 51;
constexpr uint32_t TEXT_TAG_CHANGED = 52;
constexpr uint32_t TEXT_TAG_DELETED = 53;
constexpr uint32_t TEXT_TAG_PRINTER_ATTACHED = 56;
constexpr uint32_t TEXT_TAG_PRINTER_DETACHED = 57;
// Also the base of the type names: resourceTypeName adds the resource type to this number.
constexpr uint32_t TEXT_RESOURCE_STORED = 100;
constexpr uint32_t TEXT_RESOURCE_CHANGED = 101;
constexpr uint32_t TEXT_RESOURCE_DELETED = 102;
constexpr int32_t RESOURCE_IMAGE = 4;

// The display name of a resource type (string-table text 100 + type).
DruString resourceTypeName(int32_t type) {
    // The negative test has to come before the cast, which would turn -1 into 4294967295. Type 4
    // gives text 100 + 4 = 104; a type outside 0 to 1000 has no name and gives empty text.
    if (type < 0 || type > 1000) return DruString();
    return stringTableText(TEXT_RESOURCE_STORED + static_cast<uint32_t>(type));
}

// A stored file name is a name, never a path: no separator, no parent step, nothing hidden.
bool isPlainFileName(const DruString& name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    for (char16_t c : name.view())
        if (c == u'/' || c == u'\\' || c == u'\0') return false;
    return true;
}

// The byte size of a regular file, 0 when it cannot be opened.
uint32_t fileSize(const DruString& path) {
    std::error_code error;
    std::filesystem::path p(path.toUtf8());
    // The error_code overloads report a failure without throwing, so a missing file, a folder and
    // an unreadable path all end in 0.
    if (!std::filesystem::is_regular_file(p, error)) return 0;
    uintmax_t size = std::filesystem::file_size(p, error);
    // A file of more than 4294967295 bytes also counts as 0, because its size does not fit the
    // 32-bit result; a plain cast would give a wrong smaller number.
    return error || size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// True when folder/name is an existing regular file that, links resolved, lies inside `root`.
bool insideFolder(const std::string& root, const DruString& folder, const DruString& name) {
    if (root.empty() || !isPlainFileName(name)) return false;
    std::error_code error;
    // canonical needs the path to exist and resolves its links and parent steps, so root and file
    // are compared in their final form.
    std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error) return false;
    std::filesystem::path file = std::filesystem::canonical(std::filesystem::path(folder.toUtf8()) / name.toUtf8(), error);
    if (error || !std::filesystem::is_regular_file(file, error)) return false;
    // Compares path components, not characters: for root /data/res and file /data/res2/a.bmp the
    // components res and res2 differ, although one text begins with the other. The root must be
    // used up completely, and at least one component must be left over for the file.
    auto [end, at] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    return end == base.end() && at != file.end();
}

DruString pathOf(const ResourceRecord& r, const DruString& extension) {
    // The extension is added to the whole upload name and replaces nothing, so the converted files
    // lie beside the upload under longer names.
    return r.PATH + DruString(u"/") + r.UPLOAD_NAME + extension;
}

// Makes an uploaded image's printer-ready forms and notes the sizes of the not-dithered set.
void convertImage(const std::string& resourceFolder, ResourceRecord& r) {
    // An image that fails this test is reported and not converted. Its record keeps the sizes and
    // the preview name it came with.
    if (!insideFolder(resourceFolder, r.PATH, r.UPLOAD_NAME)) {
        std::fprintf(stderr, "Uvra::VekBackEndDbManager::insertResource: image outside the resource folder\n");
        return;
    }
    DruString extension;
    // Taken from the last dot of the original name and put into lower case: "Logo.v2.PCX" gives
    // ".pcx". Without a dot the extension stays empty and the BMP mode is used.
    int32_t dot = r.ORIGINAL_NAME.findLastOf(DruString(u"."));
    if (dot >= 0) extension = r.ORIGINAL_NAME.substring(static_cast<uint32_t>(dot));
    extension.toLower();
    int32_t mode = extension == IMAGE_EXT_PCX ? PcxConverter::MODE_PCX : PcxConverter::MODE_BMP;
    DruString source = pathOf(r, DruString());
    // Two runs over the same source, with three output files each. The last argument is 1 for the
    // dithered set and 0 for the set without dithering, and the extensions keep the six files
    // apart.
    PcxConverter::convertPCX(mode, source, pathOf(r, IMAGE_EXT_PCX), pathOf(r, IMAGE_EXT_DITHER), pathOf(r, IMAGE_EXT_ONV), 1);
    PcxConverter::convertPCX(mode, source, pathOf(r, IMAGE_EXT_NDI_PCX), pathOf(r, IMAGE_EXT_NDI), pathOf(r, IMAGE_EXT_NNV), 0);
    // Measured after the runs, because the files are made by them; a conversion that left no file
    // gives 0 here.
    r.PCX_SIZE = fileSize(pathOf(r, IMAGE_EXT_NDI_PCX));
    r.NV_SIZE = fileSize(pathOf(r, IMAGE_EXT_NNV));
    r.PREVIEW_NAME = r.UPLOAD_NAME + IMAGE_EXT_NDI;
}

}  // namespace

bool VekBackEndDbManager::insertTag(JsonBody body, uint64_t actingUser) {
    TagRecord tag;
    if (!parseTagRequest(body.bytes(), static_cast<uint32_t>(body.length()), tag)) return false;
    // All three texts are required. The user is REGUSER here and MODUSER in updateTag, so a
    // request must fill the one that fits the operation.
    if (tag.NAME.isEmpty() || tag.DESCRIPTION.isEmpty() || tag.REGUSER.isEmpty()) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, Statement(u"INSERT INTO TB_TAG (NAME, DESCRIPTION, REGUSER) VALUES (?, ?, ?);")
                          .text(tag.NAME)
                          .text(tag.DESCRIPTION)
                          .text(tag.REGUSER)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // The log row names the new tag: its name is unique, so its id is found by it.
    uint32_t tagId = tag.ID;
    Statement find(u"SELECT ID FROM TB_TAG WHERE NAME = ?;");
    find.text(tag.NAME);
    // When the lookup fails or finds no row, the id from the request stays in `tagId` for the log
    // row. The tag itself is committed by then, so the result does not depend on this read.
    readFirst(*this, find.query, [&](const DBRecord& row) { tagId = static_cast<uint32_t>(R::key(row, 0)); });
    insertTagLog(actingUser, tagId, 0, 0, 0, tagId, 0, stringTableText(TEXT_TAG_ADDED));
    return true;
}

// Name and description are both overwritten, so a request has to send the two of them even if one
// is unchanged; an empty one is refused.
bool VekBackEndDbManager::updateTag(JsonBody body, uint64_t actingUser) {
    TagRecord tag;
    if (!parseTagRequest(body.bytes(), static_cast<uint32_t>(body.length()), tag)) return false;
    if (tag.NAME.isEmpty() || tag.DESCRIPTION.isEmpty() || tag.MODUSER.isEmpty()) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, Statement(u"UPDATE TB_TAG SET NAME = ?, DESCRIPTION = ?, MODUSER = ? WHERE ID = ?;")
                          .text(tag.NAME)
                          .text(tag.DESCRIPTION)
                          .text(tag.MODUSER)
                          .key(tag.ID)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertTagUpdateLog(actingUser, tag.ID, 0, 0, 0, tag.ID, 0, stringTableText(TEXT_TAG_CHANGED));
    return true;
}

bool VekBackEndDbManager::deleteTag(JsonBody body, uint64_t actingUser) {
    TagRecord tag;
    if (!parseTagRequest(body.bytes(), static_cast<uint32_t>(body.length()), tag)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // The pairs with printers and schedules go in the same transaction as the tag, so no pair is
    // left that names a deleted tag.
    add(queries, Statement(u"DELETE FROM TB_TAG WHERE ID = ?;").key(tag.ID));
    add(queries, Statement(u"DELETE FROM TB_TAG_PRINTER WHERE TAG_ID = ?;").key(tag.ID));
    add(queries, Statement(u"DELETE FROM TB_TAG_SCHEDULE WHERE TAG_ID = ?;").key(tag.ID));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertTagLog(actingUser, tag.ID, 0, 0, 0, tag.ID, 0, stringTableText(TEXT_TAG_DELETED));
    return true;
}

// Accepts printers that carry the tag already, thanks to tagPrinterPair, and logs them like the
// new ones: the log follows the request, not the rows changed.
bool VekBackEndDbManager::attachPrintersToTag(JsonBody body, uint64_t actingUser) {
    TagPrinterKeys request;
    if (!parseTagWithPrinters(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (uint64_t printerKey : request.printerKeys) add(queries, tagPrinterPair(request.tagId, printerKey));
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (uint64_t printerKey : request.printerKeys)
        insertLog(actingUser, printerKey, printerKey, 0, 0, request.tagId, 0, stringTableText(TEXT_TAG_PRINTER_ATTACHED));
    return true;
}

bool VekBackEndDbManager::detachPrintersFromTag(JsonBody body, uint64_t actingUser) {
    TagPrinterKeys request;
    if (!parseTagWithPrinters(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (uint64_t printerKey : request.printerKeys)
        add(queries, Statement(u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ? AND TAG_ID = ?;").key(printerKey).key(request.tagId));
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (uint64_t printerKey : request.printerKeys)
        insertLog(actingUser, printerKey, printerKey, 0, 0, request.tagId, 0, stringTableText(TEXT_TAG_PRINTER_DETACHED));
    return true;
}

bool VekBackEndDbManager::insertResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource)) return false;
    // The upload name becomes part of file paths, so it is checked for any resource type and
    // before the converter may use it.
    if (!isPlainFileName(resource.UPLOAD_NAME)) return false;
    // The converter runs before the call lock is taken: it may take a while.
    if (resource.TYPE == RESOURCE_IMAGE) convertImage(_resourceFolder, resource);
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeInsertResource(queries[0], resource)) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // The server hands out the id, so it is looked up again for the log row. A failed lookup costs
    // the log row and nothing else: the resource is stored and the result stays true.
    if (selectResourceId(resource))
        insertResourceLog(actingUser, resource.ID, 0, 0, 0, 0, resource.ID, stringTableText(TEXT_RESOURCE_STORED),
                          resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

bool VekBackEndDbManager::selectResourceId(ResourceRecord& record) {
    // Identifies the row by type, both names and size together. When nothing matches, the ID stays
    // as it was and the result is still true, since readFirst reports that the query ran.
    Statement find(u"SELECT ID FROM TB_RESOURCE WHERE TYPE = ? AND UPLOAD_NAME = ? AND ORIGINAL_NAME = ? AND SIZE = ?;");
    find.number(record.TYPE).text(record.UPLOAD_NAME).text(record.ORIGINAL_NAME).key(record.SIZE);
    if (!find.ok) return false;
    return readFirst(*this, find.query, [&](const DBRecord& row) { record.ID = static_cast<uint32_t>(R::key(row, 0)); });
}

bool VekBackEndDbManager::updateResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource)) return false;
    if (resource.TYPE == RESOURCE_IMAGE) {
        // The flag picks which files made by convertImage count: with 1 the preview and the PCX
        // size come from the dithered set, with 0 from the other. Nothing is converted again here,
        // so changing the flag costs one look at a file.
        bool dithered = resource.CHK_DITHER != 0;
        resource.PREVIEW_NAME = resource.UPLOAD_NAME + (dithered ? IMAGE_EXT_DITHER : IMAGE_EXT_NDI);
        // For a file outside the resource folder no size is measured and the one from the request
        // stays.
        if (insideFolder(_resourceFolder, resource.PATH, resource.UPLOAD_NAME))
            resource.PCX_SIZE = fileSize(pathOf(resource, dithered ? IMAGE_EXT_PCX : IMAGE_EXT_NDI_PCX));
    }
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, Statement(u"UPDATE TB_RESOURCE SET FRIENDLY_NAME = ?, DESCRIPTION = ?, PCX_SIZE = ?, "
                                u"CHK_DITHER = ?, PREVIEW_NAME = ? WHERE ID = ?;")
                          .text(resource.FRIENDLY_NAME)
                          .text(resource.DESCRIPTION)
                          .key(resource.PCX_SIZE)
                          .key(resource.CHK_DITHER)
                          .text(resource.PREVIEW_NAME)
                          .key(resource.ID)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertResourceLog(actingUser, resource.ID, 0, 0, 0, 0, resource.ID, stringTableText(TEXT_RESOURCE_CHANGED),
                      resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

bool VekBackEndDbManager::deleteResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource) || resource.ID == 0)
        return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // The links from schedules and profiles go in the same transaction, so neither is left
    // pointing at a missing resource. The files on disk are not touched here.
    add(queries, Statement(u"DELETE FROM TB_RESOURCE WHERE ID = ?;").key(resource.ID));
    add(queries, Statement(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE RESOURCE_ID = ?;").key(resource.ID));
    add(queries, Statement(u"DELETE FROM TB_PROFILE_RESOURCE WHERE RESOURCE_ID = ?;").key(resource.ID));
    if (!executeTransaction(lease.channel(), queries)) return false;
    // Type and name in this log row come from the request body, as the stored row was not read
    // before it was deleted.
    insertResourceLog(actingUser, resource.ID, 0, 0, 0, 0, resource.ID, stringTableText(TEXT_RESOURCE_DELETED),
                      resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

// ---- schedules ----

namespace {

constexpr uint32_t TEXT_SCHEDULE_WITH_PROFILE = 81;
constexpr uint32_t TEXT_SCHEDULE_WITH_RESOURCES = 82;
constexpr uint32_t TEXT_SCHEDULE_DELETED = 83;
constexpr uint32_t TEXT_SCHEDULE_RENAMED = 84;
constexpr uint32_t TEXT_SCHEDULE_SUSPENDED = 85;
constexpr uint32_t TEXT_SCHEDULE_RESUMED = 86;
constexpr uint32_t TEXT_SCHEDULE_MODIFIED = 93;
constexpr uint32_t TEXT_SCHEDULE_TAGGED = 94;

Query keyed(const char16_t* sql, uint64_t key) {
    // For statements with one mark; the SQL text is copied into a DruString.
    Query query{DruString(sql)};
    query.bindUint64(key);
    return query;
}

Query keyPair(const char16_t* sql, uint64_t first, uint64_t second) {
    Query query{DruString(sql)};
    // `first` goes to the left mark and `second` to the right one, so the arguments follow the SQL
    // and not a fixed order of key kinds.
    query.bindUint64(first).bindUint64(second);
    return query;
}

void sortUnique(std::vector<uint32_t>& ids) {
    // Turns 5, 2, 5 into 2, 5, so the inserts made from the list do not name one id twice.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Schedules of this kind also get rows in TB_SCHEDULE_POWERON, one for each printer that matches
// their tags.
bool isPowerOn(const ScheduleRecord& schedule) { return schedule.SCHEDULE_REPEAT == u"poweron"; }
// Decides which link table holds the content: TB_SCHEDULE_PROFILE for a profile,
// TB_SCHEDULE_RESOURCE otherwise.
bool sendsProfile(const ScheduleRecord& schedule) { return schedule.SCHEDULE_SRC == u"profiles"; }

}  // namespace

// Adds what the schedule sends: one profile link, or one link per resource id. Resource ids are
// ignored for a profile schedule. Old links are not cleared here, so updateSchedule puts its
// DELETE statements into the list before it calls this.
void VekBackEndDbManager::appendScheduleContent(const ScheduleRecord& schedule, std::vector<Query>& queries) {
    if (sendsProfile(schedule)) {
        queries.push_back(keyPair(u"INSERT INTO TB_SCHEDULE_PROFILE (SCHEDULE_KEY, PROFILE_KEY) VALUES (?, ?) "
                                  u"ON DUPLICATE KEY UPDATE PROFILE_KEY = VALUES(PROFILE_KEY);",
                                  schedule.SCHEDULE_KEY, schedule.profileKey));
        return;
    }
    for (uint32_t id : schedule.resourceIds)
        queries.push_back(keyPair(u"INSERT INTO TB_SCHEDULE_RESOURCE (SCHEDULE_KEY, RESOURCE_ID) VALUES (?, ?);",
                                  schedule.SCHEDULE_KEY, id));
}

// Finds the printers that match the schedule's tags and appends the statements that replace its
// power-on rows; the caller runs them. The tags are read from TB_TAG_SCHEDULE and not from
// `schedule`, so new tags must be stored before this is called.
bool VekBackEndDbManager::replacePowerOnEntries(const ScheduleRecord& schedule, std::vector<Query>& queries) {
    VekAgentNumber lease(_distributor);
    queries.push_back(keyed(u"DELETE FROM TB_SCHEDULE_POWERON WHERE SCHEDULE_ID = ?;", schedule.SCHEDULE_KEY));
    // The printers that carry the schedule's stored tags, compared as sets of ids.
    Query printers(DruString(
        schedule.SCHEDULE_DEST == u"and"
            ? u"SELECT P.PRINTER_ID FROM TB_TAG_PRINTER P INNER JOIN TB_TAG_SCHEDULE S ON P.TAG_ID = S.TAG_ID "
              u"WHERE S.SCHEDULE_ID = ? GROUP BY P.PRINTER_ID HAVING COUNT(*) = "
              u"(SELECT COUNT(*) FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ?) ORDER BY P.PRINTER_ID;"
            : u"SELECT DISTINCT P.PRINTER_ID FROM TB_TAG_PRINTER P INNER JOIN TB_TAG_SCHEDULE S "
              u"ON P.TAG_ID = S.TAG_ID WHERE S.SCHEDULE_ID = ? ORDER BY P.PRINTER_ID;"));
    // For "and" the join gives one row per shared tag, and their number must equal the number of
    // the schedule's tags. With tags 2 and 5, a printer that carries 2, 5 and 9 has 2 of 2 and is
    // taken; one that carries 2 alone has 1 and is not. In the other form one shared tag is
    // enough, and DISTINCT keeps a printer with both tags from being listed twice.
    printers.bindUint64(schedule.SCHEDULE_KEY);
    // The "and" form has a second mark, in the subquery that counts the schedule's tags.
    if (schedule.SCHEDULE_DEST == u"and") printers.bindUint64(schedule.SCHEDULE_KEY);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), printers, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next())
        queries.push_back(keyPair(u"INSERT INTO TB_SCHEDULE_POWERON (SCHEDULE_ID, PRINTER_ID) VALUES (?, ?);",
                                  schedule.SCHEDULE_KEY, VekRowReader::key(*row, 0)));
    return true;
}

// Runs as a transaction of its own, after the one that stored the schedule.
bool VekBackEndDbManager::runPowerOnEntries(const ScheduleRecord& schedule) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    replacePowerOnEntries(schedule, queries);
    return executeTransaction(lease.channel(), queries);
}

// Stores a new schedule with its content and its tags in one transaction, so a schedule cannot
// appear with half of its links. Work is done on a copy, because the given schedule is const and
// may still lack a key.
bool VekBackEndDbManager::insertSchedule(const ScheduleRecord& schedule, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    ScheduleRecord record = schedule;
    // 0 means that no key was given. If the server cannot supply one either, the test below stops
    // the write.
    if (record.SCHEDULE_KEY == 0) record.SCHEDULE_KEY = newRecordKey();
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (record.SCHEDULE_KEY == 0 || !maker || !maker->makeSaveSchedule(queries[0], record)) return false;
    appendScheduleContent(record, queries);
    for (uint32_t tag : record.tagIds)
        queries.push_back(keyPair(u"INSERT INTO TB_TAG_SCHEDULE (SCHEDULE_ID, TAG_ID) VALUES (?, ?);",
                                  record.SCHEDULE_KEY, tag));
    if (!executeTransaction(lease.channel(), queries)) return false;
    // Has to follow the commit, since the matching printers are found through the tag rows that
    // were just written.
    if (isPowerOn(record) && !runPowerOnEntries(record)) return false;
    insertScheduleLog(actingUserKey, record.SCHEDULE_KEY, 0, 0, record.SCHEDULE_KEY, 0, 0,
                      stringTableText(sendsProfile(record) ? TEXT_SCHEDULE_WITH_PROFILE : TEXT_SCHEDULE_WITH_RESOURCES));
    return true;
}

bool VekBackEndDbManager::updateSchedule(const ScheduleRecord& schedule, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    ScheduleRecord record = schedule;
    // The stored row overwrites the column fields of `record`, so name, times and repeat rule come
    // from the database. From the request there remain the profile key, the resource ids and the
    // tag ids, which selectSchedule does not touch, and the source kind, which the next line puts
    // back.
    if (!selectSchedule(schedule.SCHEDULE_KEY, record)) return false;
    record.SCHEDULE_SRC = schedule.SCHEDULE_SRC;
    sortUnique(record.resourceIds);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveSchedule(queries[0], record)) return false;
    // Both link tables are cleared, because the source kind may have changed from resources to a
    // profile or back. The new links follow in the same transaction, after the two DELETEs.
    queries.push_back(keyed(u"DELETE FROM TB_SCHEDULE_PROFILE WHERE SCHEDULE_KEY = ?;", record.SCHEDULE_KEY));
    queries.push_back(keyed(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE SCHEDULE_KEY = ?;", record.SCHEDULE_KEY));
    appendScheduleContent(record, queries);
    if (!executeTransaction(lease.channel(), queries)) return false;
    if (isPowerOn(record) && !runPowerOnEntries(record)) return false;
    insertScheduleLog(actingUserKey, record.SCHEDULE_KEY, 0, 0, record.SCHEDULE_KEY, 0, 0,
                      stringTableText(TEXT_SCHEDULE_MODIFIED));
    return true;
}

bool VekBackEndDbManager::updateScheduleTags(const ScheduleRecord& schedule, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    ScheduleRecord record = schedule;
    // Makes sure that the schedule exists, so no tag rows are written for an unknown key. The tag
    // ids of the request stay in `record`.
    if (!selectSchedule(schedule.SCHEDULE_KEY, record)) return false;
    sortUnique(record.tagIds);
    // The old pairs go first and the new ones follow in the same transaction; an empty tag list
    // leaves the schedule without tags.
    std::vector<Query> queries{keyed(u"DELETE FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ?;", record.SCHEDULE_KEY)};
    for (uint32_t tag : record.tagIds)
        queries.push_back(keyPair(u"INSERT INTO TB_TAG_SCHEDULE (SCHEDULE_ID, TAG_ID) VALUES (?, ?);",
                                  record.SCHEDULE_KEY, tag));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertScheduleLog(actingUserKey, record.SCHEDULE_KEY, 0, 0, record.SCHEDULE_KEY, 0, 0,
                      stringTableText(TEXT_SCHEDULE_TAGGED));
    return true;
}

bool VekBackEndDbManager::insertSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    // The new key comes first so that a numeric "schedule_id" of the body replaces it.
    ScheduleRecord schedule;
    // When no key can be had this is 0, and the overload called below asks once more.
    schedule.SCHEDULE_KEY = newRecordKey();
    return parseScheduleRequest(body, length, schedule) && insertSchedule(schedule, actingUserKey);
}

bool VekBackEndDbManager::updateSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    ScheduleRecord schedule;
    return parseScheduleRequest(body, length, schedule) && updateSchedule(schedule, actingUserKey);
}

bool VekBackEndDbManager::updateScheduleTags(const void* body, uint32_t length, uint64_t actingUserKey) {
    ScheduleRecord schedule;
    return parseScheduleRequest(body, length, schedule) && updateScheduleTags(schedule, actingUserKey);
}

bool VekBackEndDbManager::deleteSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t key = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"schedule_id", key)) return false;
    VekAgentNumber lease(_distributor);
    // The schedule and its links to a profile, resources, tags and printers go together. The key
    // column is called SCHEDULE_KEY in the first three tables and SCHEDULE_ID in the last two.
    std::vector<Query> queries{keyed(u"DELETE FROM TB_SCHEDULE WHERE SCHEDULE_KEY = ?;", key),
                               keyed(u"DELETE FROM TB_SCHEDULE_PROFILE WHERE SCHEDULE_KEY = ?;", key),
                               keyed(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE SCHEDULE_KEY = ?;", key),
                               keyed(u"DELETE FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ?;", key),
                               keyed(u"DELETE FROM TB_SCHEDULE_POWERON WHERE SCHEDULE_ID = ?;", key)};
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertScheduleLog(actingUserKey, key, 0, 0, key, 0, 0, stringTableText(TEXT_SCHEDULE_DELETED));
    return true;
}

bool VekBackEndDbManager::renameSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t key = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"schedule_id", key)) return false;
    DruString name = flatText(fields, u"name");
    // Checked by hand, because this statement is built without the Statement helper that would do
    // it.
    if (!storableText(name)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries(1);
    queries[0].setSql(DruString(u"UPDATE TB_SCHEDULE SET NAME = ? WHERE SCHEDULE_KEY = ?;"));
    queries[0].bindText(name).bindUint64(key);
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertScheduleLog(actingUserKey, key, 0, 0, key, 0, 0, stringTableText(TEXT_SCHEDULE_RENAMED), name);
    return true;
}

// A row in TB_SCHEDULE_SUSPEND marks the schedule as suspended, and deleteScheduleSuspend takes
// the row away to resume it. The schedule's own row stays as it is, so its times and tags survive
// the pause.
bool VekBackEndDbManager::insertScheduleSuspend(uint64_t scheduleKey, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    if (!executeTransaction(lease.channel(),
                            {keyed(u"INSERT INTO TB_SCHEDULE_SUSPEND (SCHEDULE_ID) VALUES (?);", scheduleKey)}))
        return false;
    insertScheduleLog(actingUserKey, scheduleKey, 0, 0, scheduleKey, 0, 0, stringTableText(TEXT_SCHEDULE_SUSPENDED));
    return true;
}

bool VekBackEndDbManager::deleteScheduleSuspend(uint64_t scheduleKey, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    if (!executeTransaction(lease.channel(),
                            {keyed(u"DELETE FROM TB_SCHEDULE_SUSPEND WHERE SCHEDULE_ID = ?;", scheduleKey)}))
        return false;
    insertScheduleLog(actingUserKey, scheduleKey, 0, 0, scheduleKey, 0, 0, stringTableText(TEXT_SCHEDULE_RESUMED));
    return true;
}

// The counterpart of deletePrinter, which leaves these rows alone. No log row is written.
bool VekBackEndDbManager::deletePowerOnOfPrinter(uint64_t printerKey) {
    VekAgentNumber lease(_distributor);
    return executeTransaction(lease.channel(),
                              {keyed(u"DELETE FROM TB_SCHEDULE_POWERON WHERE PRINTER_ID = ?;", printerKey)});
}

// Appends the resource types in the order of the resource ids. For a profile schedule the
// resources of the profile are read, so `schedule.profileKey` must be filled; in the other case
// the schedule's own links are followed by its key.
bool VekBackEndDbManager::readResourceTypes(const ScheduleRecord& schedule, std::vector<int32_t>& types) {
    VekAgentNumber lease(_distributor);
    Query query = sendsProfile(schedule)
                      ? keyed(u"SELECT R.TYPE FROM TB_PROFILE_RESOURCE P INNER JOIN TB_RESOURCE R ON R.ID = P.RESOURCE_ID "
                              u"WHERE P.PROFILE_KEY = ? ORDER BY P.RESOURCE_ID;",
                              schedule.profileKey)
                      : keyed(u"SELECT R.TYPE FROM TB_SCHEDULE_RESOURCE S INNER JOIN TB_RESOURCE R ON R.ID = S.RESOURCE_ID "
                              u"WHERE S.SCHEDULE_KEY = ? ORDER BY S.RESOURCE_ID;",
                              schedule.SCHEDULE_KEY);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    // A NULL type becomes 0, which scheduleResourceList passes over.
    for (DBRecord* row = rows.first(); row; row = rows.next()) types.push_back(VekRowReader::number(*row, 0, 0));
    return true;
}

// Names what the schedule sends, separated by colons. Each part brings a leading colon and the
// first one is cut off at the end: a profile with resource types 4 and 5 gives
// ":configuration:image:font" and then "configuration:image:font". Parts repeat when several
// resources share a type, and a type without a case adds nothing.
DruString VekBackEndDbManager::scheduleResourceList(const ScheduleRecord& schedule) {
    DruString list;
    if (sendsProfile(schedule)) list.append(u":configuration");
    std::vector<int32_t> types;
    readResourceTypes(schedule, types);
    for (int32_t type : types) {
        switch (type) {
            case 3: list.append(u":firmware"); break;
            case 4: list.append(u":image"); break;
            case 5: list.append(u":font"); break;
            case 6: list.append(u":template"); break;
            default: break;
        }
    }
    // An empty list has no colon to cut, so it is returned as it is.
    return list.isEmpty() ? list : list.substring(1);
}

// ---- profiles ----

namespace {

constexpr uint32_t TEXT_PROFILE_RESOURCE_ATTACHED = 61;
constexpr uint32_t TEXT_PROFILE_COMMAND = 62;
constexpr uint32_t TEXT_PROFILE_RENAMED = 63;
constexpr uint32_t TEXT_PROFILE_FROM_PRINTER = 64;
constexpr uint32_t TEXT_PROFILE_COPIED = 65;
constexpr uint32_t TEXT_PROFILE_SAVED = 66;
constexpr uint32_t TEXT_PROFILE_DELETED = 67;
constexpr uint32_t TEXT_PROFILE_RESOURCE_DETACHED = 500;

// The settings tables that hold rows of printers and of profiles alike, found by RECORD_KEY.
// Copying and deleting a profile both walk this list, so a new settings table belongs here;
// insertProfile names its builders one by one and needs a line of its own.
const char* const SETTINGS_TABLES[] = {"TB_PRINTER_BASE",   "TB_PRINTER_BLUETOOTH", "TB_PRINTER_NETWORK",
                                       "TB_PRINTER_SERIAL", "TB_PRINTER_POWER",     "TB_PRINTER_SNMP"};

}  // namespace

void VekBackEndDbManager::appendSettingsCopies(uint64_t sourceKey, uint64_t targetKey, std::vector<Query>& queries) {
    for (const char* table : SETTINGS_TABLES) {
        Query copy;
        // Copies within one table, from the source key to the new one. A table whose statement
        // cannot be built is left out while the others are still copied, and a source without a
        // row in some table simply adds none there.
        if (makeRowCopy(table, table, "RECORD_KEY", sourceKey, &targetKey, copy)) queries.push_back(copy);
    }
}

// Makes a profile out of a printer's settings. The profile row takes model, emulation, device,
// connection and battery type from the printer list, while the settings groups are copied inside
// the database from the printer's key to the new profile key.
bool VekBackEndDbManager::insertProfileFromPrinter(const void* body, uint32_t length, uint64_t actingUserKey,
                                                   VekDeviceManager& printers) {
    FlatJsonMap fields;
    uint64_t printerKey = 0;
    PrinterRecord printer;
    // The printer list's lock is taken before the call lock, never inside it.
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"printer_id", printerKey) ||
        !printers.findByKey(printerKey, printer))
        return false;
    ProfileRecord profile;
    profile.PROFILE_KEY = newRecordKey();
    profile.NAME = flatText(fields, u"profile_name");
    profile.MODEL = printer.MODEL;
    profile.EMULATION = printer.EMULATION;
    profile.DEVICE_TYPE = printer.DEVICE_TYPE;
    profile.CONNECTION_TYPE = printer.CONNECTION_TYPE;
    profile.BATTERY_TYPE = printer.BATTERY_TYPE;
    if (profile.PROFILE_KEY == 0) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveProfile(queries[0], profile)) return false;
    // In the same transaction as the profile row, so a failure halfway leaves neither a bare
    // profile nor settings without one.
    appendSettingsCopies(printerKey, profile.PROFILE_KEY, queries);
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog(actingUserKey, profile.PROFILE_KEY, 0, profile.PROFILE_KEY, 0, 0, 0,
                     stringTableText(TEXT_PROFILE_FROM_PRINTER), printer.MODEL);
    return true;
}

bool VekBackEndDbManager::insertProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    ProfileSettings settings;
    if (!parseProfileRequest(body, length, settings)) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    uint64_t key = settings.profile.PROFILE_KEY;
    // Slot 0 is the profile row and slots 1 to 6 are the settings groups, all under the profile's
    // key. The builders fill the slots by index, so the size has to grow with a new group.
    std::vector<Query> queries(7);
    // A settings row that cannot be written as given (a credential that cannot be protected,
    // a text that cannot reach the database) fails the whole write.
    if (!maker || !maker->makeSaveProfile(queries[0], settings.profile) ||
        !maker->makeSavePrinterBase(queries[1], key, settings.base) ||
        !maker->makeSavePrinterNetwork(queries[2], key, settings.network) ||
        !maker->makeSavePrinterBluetooth(queries[3], key, settings.bluetooth) ||
        !maker->makeSavePrinterSerial(queries[4], key, settings.serial) ||
        !maker->makeSavePrinterPower(queries[5], key, settings.power) ||
        !maker->makeSavePrinterSnmp(queries[6], key, settings.snmp))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog(actingUserKey, key, 0, key, 0, 0, 0, stringTableText(TEXT_PROFILE_SAVED));
    return true;
}

bool VekBackEndDbManager::insertHoxCustomProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    ProfileSettings settings;
    // A request without entries is refused, so no profile row is made that would have nothing
    // under it.
    if (!parseHoxCustomRequest(body, length, settings) || settings.hoxCustom.empty()) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    uint64_t key = settings.profile.PROFILE_KEY;
    std::vector<Query> queries(1);
    if (!maker || !maker->makeInsertProfileIfMissing(queries[0], settings.profile)) return false;
    // The entries are added to those already stored under the key; unlike replaceHoxCustom,
    // nothing is deleted first. One unstorable text stops the whole request before it runs.
    for (const HoxCustomRecord& entry : settings.hoxCustom) {
        if (!storableText(entry.DEVICE_TYPE) || !storableText(entry.VID) || !storableText(entry.PID)) return false;
        Query insert(DruString(u"INSERT INTO TB_HOX_CUSTOM (RECORD_KEY, DEVICE_TYPE, VID, PID) VALUES (?, ?, ?, ?);"));
        insert.bindUint64(key).bindText(entry.DEVICE_TYPE).bindText(entry.VID).bindText(entry.PID);
        queries.push_back(insert);
    }
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog(actingUserKey, key, 0, key, 0, 0, 0, stringTableText(TEXT_PROFILE_SAVED));
    return true;
}

bool VekBackEndDbManager::deleteProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t key = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"profile_id", key)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries{keyed(u"DELETE FROM TB_PROFILE WHERE PROFILE_KEY = ?;", key)};
    // A table name cannot be bound as a value, so it is formatted into the text. The names come
    // from the constant list above and not from the request. The formatted text lives until the
    // end of the statement, long enough for `keyed` to copy it.
    for (const char* table : SETTINGS_TABLES)
        queries.push_back(keyed(DruString::withFormat(u"DELETE FROM %@ WHERE RECORD_KEY = ?;", DruString(table)).data(), key));
    queries.push_back(keyed(u"DELETE FROM TB_HOX_CUSTOM WHERE RECORD_KEY = ?;", key));
    queries.push_back(keyed(u"DELETE FROM TB_PROFILE_RESOURCE WHERE PROFILE_KEY = ?;", key));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog(actingUserKey, key, 0, key, 0, 0, 0, stringTableText(TEXT_PROFILE_DELETED));
    return true;
}

bool VekBackEndDbManager::changeProfileResources(const void* body, uint32_t length, uint64_t actingUserKey,
                                                 bool attach) {
    ProfileResourceIds request;
    if (!parseProfileResources(body, length, request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // One statement per resource. INSERT IGNORE accepts a resource that is attached already. Both
    // statements take the profile first and the resource second, so one call serves either
    // direction.
    for (uint32_t id : request.resourceIds)
        queries.push_back(keyPair(attach ? u"INSERT IGNORE INTO TB_PROFILE_RESOURCE (PROFILE_KEY, RESOURCE_ID) VALUES (?, ?);"
                                         : u"DELETE FROM TB_PROFILE_RESOURCE WHERE PROFILE_KEY = ? AND RESOURCE_ID = ?;",
                                  request.profileKey, id));
    if (!executeTransaction(lease.channel(), queries)) return false;
    const DruString& text = stringTableText(attach ? TEXT_PROFILE_RESOURCE_ATTACHED : TEXT_PROFILE_RESOURCE_DETACHED);
    // One log row per resource id of the request, also for a resource that was attached before or
    // was not there to detach.
    for (uint32_t id : request.resourceIds)
        insertProfileLog(actingUserKey, request.profileKey, 0, request.profileKey, 0, 0, id, text);
    return true;
}

bool VekBackEndDbManager::attachResourcesToProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    return changeProfileResources(body, length, actingUserKey, true);
}

bool VekBackEndDbManager::detachResourcesFromProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    return changeProfileResources(body, length, actingUserKey, false);
}

// Unlike selectProfile, a missing row gives false, and NULL numbers become 0 instead of -1.
// copyProfile relies on the false to refuse an unknown source.
bool VekBackEndDbManager::readStoredProfile(uint64_t profileKey, ProfileRecord& profile) {
    VekAgentNumber lease(_distributor);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), keyed(u"SELECT * FROM TB_PROFILE WHERE PROFILE_KEY = ?;", profileKey),
                                      &rows))
        return false;
    DBRecord* row = rows.first();
    if (!row) return false;
    using R = VekRowReader;
    profile.PROFILE_KEY = R::key(*row, 0);
    profile.NAME = R::text(*row, 1);
    profile.MODEL = R::text(*row, 2);
    profile.PROFILE_DESC = R::text(*row, 3);
    profile.EMULATION = R::number(*row, 4, 0);
    profile.DEVICE_TYPE = R::number(*row, 5, 0);
    profile.COMMAND = R::text(*row, 8);
    profile.CONNECTION_TYPE = R::number(*row, 10, 0);
    profile.BATTERY_TYPE = R::text(*row, 11);
    profile.SETTING_ENABLE = R::text(*row, 12);
    return true;
}

bool VekBackEndDbManager::copyProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t source = 0;
    ProfileRecord profile;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"profile_id", source) ||
        !readStoredProfile(source, profile))
        return false;
    // The record read from the source becomes the copy by getting a new key and name; the other
    // fields that were read go over unchanged. `source` still holds the old key for the statements
    // below.
    profile.PROFILE_KEY = newRecordKey();
    profile.NAME = flatText(fields, u"profile_name");
    if (profile.PROFILE_KEY == 0) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveProfile(queries[0], profile)) return false;
    // The resource links are copied inside the server, whatever their number. The first mark puts
    // the new key where the old one stood, and the second picks the source's links.
    queries.push_back(keyPair(u"INSERT INTO TB_PROFILE_RESOURCE (PROFILE_KEY, RESOURCE_ID) SELECT ?, RESOURCE_ID "
                              u"FROM TB_PROFILE_RESOURCE WHERE PROFILE_KEY = ?;",
                              profile.PROFILE_KEY, source));
    appendSettingsCopies(source, profile.PROFILE_KEY, queries);
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog(actingUserKey, profile.PROFILE_KEY, 0, profile.PROFILE_KEY, 0, 0, 0,
                     stringTableText(TEXT_PROFILE_COPIED));
    return true;
}

// Shared by the small profile updates. Builds one UPDATE from pairs of column name and body
// member: NAME and PROFILE_DESC give "UPDATE TB_PROFILE SET NAME = ?, PROFILE_DESC = ? WHERE
// PROFILE_KEY = ?;". At least one pair is needed for valid SQL, and the column names go into the
// text as they are, so they must be constants of the calling code. `profileKey` and `fields` are
// handed back for the log row.
bool VekBackEndDbManager::updateProfileColumns(const void* body, uint32_t length,
                                               const std::vector<std::pair<const char*, const char16_t*>>& columns,
                                               uint64_t& profileKey, FlatJsonMap& fields) {
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"profile_id", profileKey)) return false;
    VekAgentNumber lease(_distributor);
    std::string sql = "UPDATE TB_PROFILE SET ";
    Query update;
    for (size_t i = 0; i < columns.size(); ++i) {
        // A member that the body lacks sets its column to empty text; it does not keep the old
        // value.
        DruString text = flatText(fields, columns[i].second);
        if (!storableText(text)) return false;
        sql += std::string(i ? ", " : "") + columns[i].first + " = ?";
        update.bindText(text);
    }
    // The values were bound in the order of the columns and the key is bound last, to match the
    // marks. The SQL text is set after the first binds, so setSql has to leave bound values in
    // place.
    update.setSql(DruString(sql + " WHERE PROFILE_KEY = ?;"));
    update.bindUint64(profileKey);
    return executeTransaction(lease.channel(), {update});
}

bool VekBackEndDbManager::updateProfileCommand(const void* body, uint32_t length, uint64_t actingUserKey) {
    // Held over the update and the log row, so no other call of this manager comes between the
    // two. updateProfileColumns takes its own lease inside this one.
    VekAgentNumber lease(_distributor);
    uint64_t key = 0;
    FlatJsonMap fields;
    if (!updateProfileColumns(body, length, {{"COMMAND", u"command"}}, key, fields)) return false;
    insertProfileLog(actingUserKey, key, 0, key, 0, 0, 0, stringTableText(TEXT_PROFILE_COMMAND));
    return true;
}

bool VekBackEndDbManager::updateProfileName(const void* body, uint32_t length, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    uint64_t key = 0;
    FlatJsonMap fields;
    if (!updateProfileColumns(body, length, {{"NAME", u"name"}, {"PROFILE_DESC", u"profile_desc"}}, key, fields))
        return false;
    // The log row gets the new name from the parsed body, and the profile's key both as its
    // subject and as its profile id.
    insertProfileLog(actingUserKey, key, 0, key, 0, 0, 0, stringTableText(TEXT_PROFILE_RENAMED),
                     flatText(fields, u"name"));
    return true;
}

// Takes no acting user and writes no log row; `key` and `fields` are here because the shared
// helper hands them back.
bool VekBackEndDbManager::updateProfileSettingEnable(const void* body, uint32_t length) {
    uint64_t key = 0;
    FlatJsonMap fields;
    return updateProfileColumns(body, length, {{"SETTING_ENABLE", u"setting_enable"}}, key, fields);
}

}  // namespace Uvra
