#include "VekBackEndDbManager.h"

#include <cstdio>

#include "BatteryRecord.h"
#include "DBResultSet.h"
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
#include "VekPasswordHash.h"
#include "VekRowReader.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

namespace Uvra {

namespace {

constexpr int32_t CHANNEL = 0;
constexpr uint32_t TEXT_STATUS_WITH_LEVEL = 200;
constexpr uint32_t TEXT_STATUS = 201;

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

const char* const VekBackEndDbManager::DEFAULT_CREDENTIAL_KEY_FILE = "./bin/credential.key";

VekBackEndDbManager::VekBackEndDbManager()
    : _protector(std::make_shared<VekSecretProtector>()),
      _credentialKeyFile(DEFAULT_CREDENTIAL_KEY_FILE) {}

VekBackEndDbManager::~VekBackEndDbManager() { shutdown(); }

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
    _schemaRefused = false;
    if (startup({config})) return true;
    MariaDBAgent probe;
    _schemaRefused = probe.connect(config);
    probe.shutdown();
    return false;
}

bool VekBackEndDbManager::checkChannels() { return ensureConnected(CHANNEL); }

std::unique_ptr<QueryMakerFactory> VekBackEndDbManager::createQueryMakerFactory() {
    return std::make_unique<VekBackEndDbQueryMakerFactory>(_protector);
}

VekBackEndDbQueryMaker* VekBackEndDbManager::productQueryMaker() {
    return dynamic_cast<VekBackEndDbQueryMaker*>(queryMaker(CHANNEL));
}

uint64_t VekBackEndDbManager::newRecordKey() {
    VekAgentNumber lease(_distributor);
    if (!ensureConnected(lease.channel())) return 0;
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), Query(DruString(u"SELECT uuid_short();")), &rows))
        return 0;
    DBRecord* first = rows.first();
    return first ? first->uint64Value(0, 0) : 0;
}

bool VekBackEndDbManager::readAll(const Query& query, DBResultSet& rows) {
    return executeDirectTypeResultQuery(CHANNEL, query, &rows);
}

bool VekBackEndDbManager::loadPrinters(const std::function<void(const PrinterRecord&)>& addDevice) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (maker) maker->makeSelectPrinters(query);
    else query.setSql(DruString(u"SELECT * FROM TB_PRINTER;"));
    DBResultSet rows;
    if (!readAll(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) addDevice(printerOf(*row));
    return true;
}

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
    for (DBRecord* row = rows.first(); row; row = rows.next())
        add(VekRowReader::key(*row, 0), VekRowReader::key(*row, 1));
    return true;
}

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

bool VekBackEndDbManager::loadUsers(VekUserManager& users) {
    return loadUsers([&users](const UserRecord& record) { users.addUser(record); });
}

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

bool VekBackEndDbManager::savePrinter(const PrinterRecord& record) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSavePrinter(queries[0], record)) return false;
    return executeTransaction(lease.channel(), queries);
}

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
        if (batteryLevel != 0)
            insertPrinterStatusLog(1, 0, printerKey, printerKey, 0, 0, 0, 0,
                                   stringTableText(TEXT_STATUS_WITH_LEVEL), status, batteryLevel);
        else
            insertPrinterStatusLog(1, 0, printerKey, printerKey, 0, 0, 0, 0,
                                   stringTableText(TEXT_STATUS), status);
    }
    return true;
}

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

bool VekBackEndDbManager::saveBatteryStatus(const BatteryRecord& battery) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(2);
    if (!maker || !maker->makeSaveBattery(queries[0], battery) ||
        !maker->makeInsertBatteryHistory(queries[1], battery))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertBatteryLog(0, battery.RECORD_KEY, stringTableText(TEXT_BATTERY_STORED),
                     stringTableText(TEXT_STORED));
    return true;
}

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
    for (char16_t c : it->second.view())
        if (c < u'0' || c > u'9') return false;
    try {
        key = it->second.toUint64();
        return true;
    } catch (...) {
        return false;
    }
}

DruString flatText(const FlatJsonMap& body, const char16_t* name) {
    auto it = body.find(DruString(name));
    return it == body.end() ? DruString() : it->second;
}

}  // namespace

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

bool VekBackEndDbManager::makeRowCopy(const char* source, const char* target, const char* keyColumn,
                                      uint64_t sourceKey, const uint64_t* newKey, Query& copy) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (!maker) return false;
    Query catalogue(DruString(u"SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? "
                              u"AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION;"));
    catalogue.bindText(maker->databaseName()).bindText(DruString(source));
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), catalogue, &rows)) return false;
    std::string columns, selected;
    for (DBRecord* row = rows.first(); row; row = rows.next()) {
        std::string name = VekRowReader::text(*row, 0).toUtf8();
        if (name.empty() || name.find('`') != std::string::npos) return false;
        if (!columns.empty()) {
            columns += ", ";
            selected += ", ";
        }
        columns += "`" + name + "`";
        selected += (newKey && name == keyColumn) ? std::string("?") : "`" + name + "`";
    }
    if (columns.empty()) return false;
    copy.clear();
    copy.setSql(DruString("INSERT INTO " + std::string(target) + " (" + columns + ") SELECT " + selected +
                          " FROM " + source + " WHERE `" + keyColumn + "` = ?;"));
    if (newKey) copy.bindUint64(*newKey);
    copy.bindUint64(sourceKey);
    return true;
}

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

bool VekBackEndDbManager::deleteUserInvite(const UserRecord& user, uint64_t actingUserKey,
                                           VekUserManager& users) {
    UserRecord record = user;
    // The hash is made before the call lock: it takes tens of milliseconds.
    if (user.USER_PWD.isEmpty() || !VekPasswordHash::makeStoredForm(user.USER_PWD, record.USER_PWD))
        return false;
    VekAgentNumber lease(_distributor);
    record.USER_KEY = newRecordKey();
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (record.USER_KEY == 0 || !maker) return false;
    std::vector<Query> queries(2);
    queries[0].setSql(DruString(u"DELETE FROM TB_USER_INVITE WHERE LOGIN_ID = ? AND EMAIL_ADDRESS = ?;"));
    queries[0].bindText(user.LOGIN_ID).bindText(user.EMAIL_ADDRESS);
    if (!maker->makeInsertUser(queries[1], record)) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    users.addUser(record);
    const DruString& text = stringTableText(TEXT_INVITE_CONFIRMED);
    insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    uint64_t newUser = users.userKeyOf(record.LOGIN_ID);
    insertUserLog(newUser, newUser, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    return true;
}

bool VekBackEndDbManager::saveUser(const UserRecord& user, uint64_t actingUserKey, VekUserManager& users) {
    UserRecord record = user;
    if (!user.USER_PWD.isEmpty() && !VekPasswordHash::makeStoredForm(user.USER_PWD, record.USER_PWD))
        return false;
    VekAgentNumber lease(_distributor);
    bool exists = false;
    DruString stored;
    if (!readUserPassword(record.USER_KEY, exists, stored)) return false;
    if (user.USER_PWD.isEmpty()) {
        if (!exists) return false;  // a new user needs a password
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
    uint64_t modified = users.userKeyOf(record.LOGIN_ID);
    insertUserLog(modified, modified, 0, 0, 0, 0, 0, text, record.LOGIN_ID);
    return true;
}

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
    if (!selectLoginId(userKey, loginId)) return false;
    std::vector<Query> queries;
    Query copy;
    if (makeRowCopy("TB_USER", "TB_USER_DELETE", "USER_KEY", userKey, nullptr, copy)) queries.push_back(copy);
    queries.emplace_back(DruString(u"DELETE FROM TB_USER WHERE USER_KEY = ?;"));
    queries.back().bindUint64(userKey);
    if (!executeTransaction(lease.channel(), queries)) return false;
    users.removeUser(userKey);
    insertUserLog(actingUserKey, actingUserKey, 0, 0, 0, 0, 0, stringTableText(TEXT_USER_DELETED), loginId);
    return true;
}

}  // namespace Uvra
