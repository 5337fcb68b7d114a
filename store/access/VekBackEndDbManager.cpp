#include "VekBackEndDbManager.h"

#include <cstdio>
#include <string>

#include "DBResultSet.h"
#include "LogRecord.h"
#include "MariaDBAgent.h"
#include "VekBackEndDbQueryMakerFactory.h"
#include "VekBackEndSchema.h"
#include "VekConstants.h"
#include "VekRowReader.h"

namespace Uvra {

namespace {

constexpr int32_t CHANNEL = 0;

}  // namespace

const char* const VekBackEndDbManager::DEFAULT_CREDENTIAL_KEY_FILE = "./bin/credential.key";

VekBackEndDbManager::VekBackEndDbManager()
    : _protector(std::make_shared<VekSecretProtector>()),
      _statements(std::make_shared<VekBackEndDbQueryMaker>(QueryMaker::TYPE_MARIADB, DruString(), _protector)),
      _credentialKeyFile(DEFAULT_CREDENTIAL_KEY_FILE) {}

VekBackEndDbManager::~VekBackEndDbManager() {
    // The writers' completions may call into the manager: they end first.
    stopGroupWriters();
    shutdown();
}

void VekBackEndDbManager::setCallTimeouts(uint32_t connectSeconds, uint32_t readWriteSeconds) {
    _connectTimeout = connectSeconds;
    _readWriteTimeout = readWriteSeconds;
}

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
    config.connectTimeoutSeconds = _connectTimeout;
    config.readTimeoutSeconds = _readWriteTimeout;
    config.writeTimeoutSeconds = _readWriteTimeout;
    startGroupWriter(config);
    _schemaRefused = false;
    if (startup({config})) return true;
    MariaDBAgent probe;
    _schemaRefused = probe.connect(config);
    _connectErrorCode = probe.errorCode();
    _connectErrorMessage = probe.errorMessage();
    probe.shutdown();
    return false;
}

bool VekBackEndDbManager::isChannelUp() const {
    DBAgent* channel = agent(CHANNEL);
    return channel != nullptr && channel->isConnected();
}

bool VekBackEndDbManager::reconnect() {
    VekAgentNumber lease(_distributor);
    return ensureConnected(lease.channel());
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

bool VekBackEndDbManager::commitStatements(const std::vector<Query>& unit) {
    if (unit.empty()) return true;
    VekAgentNumber lease(_distributor);
    return executeTransaction(lease.channel(), unit);
}

bool VekBackEndDbManager::readAll(const Query& query, DBResultSet& rows) {
    return executeDirectTypeResultQuery(CHANNEL, query, &rows);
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

Query VekBackEndDbManager::logStatement(LogType type, const LogEntry& entry, const DruString& content,
                                        const char* batteryKeyExpression) {
    LogRecord record;
    record.LOG_TYPE = type;
    record.SUB_ID = entry.sub;
    record.LOG_USER = entry.user;
    record.LOG_CONTENT = content;
    record.RELATED_ID = entry.related;
    record.PRINTER_ID = entry.printer;
    record.PROFILE_ID = entry.profile;
    record.SCHEDULE_ID = entry.schedule;
    record.TAG_ID = entry.tag;
    record.RESOURCE_ID = entry.resource;
    record.BATTERY_ID = entry.battery;
    Query query;
    if (!statementMaker().makeInsertLog(query, record, batteryKeyExpression)) query.clear();
    return query;
}

bool VekBackEndDbManager::writeLog(LogType type, const LogEntry& entry, const DruString& content) {
    VekAgentNumber lease(_distributor);
    Query query = logStatement(type, entry, content);
    if (query.isEmpty()) return false;
    return executeTransaction(lease.channel(), {query});
}

}  // namespace Uvra
