/*
 * Starts the database layer and decides what happens to the credential key: loaded, newly made, or
 * reported as a problem. `initialize` loads the key, starts the group writers and then the
 * channel; if the key file is missing, `settleCredentialKey` counts the protected values before a
 * key may be made, and can be called again once the database answers. One protector object is
 * shared by the off-lock statement maker and the channel's query makers, so a key loaded or made
 * here serves both. The other methods give keys, run units, build row copies and write log rows on
 * channel 0.
 */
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
#include "VekTables.h"

namespace Uvra {

using namespace tables;

namespace {

constexpr int32_t CHANNEL = 0;

// The columns whose values are written in the protected form, by table.
struct CredentialColumns {
    // These views stay in a static list for the life of the process, so the names they point to
    // must live as long.
    std::string_view table;
    std::vector<std::string_view> columns;
};

// The credential columns of every table, as the table descriptions mark them.
const std::vector<CredentialColumns>& credentialColumns() {
    static const std::vector<CredentialColumns> all = [] {
        std::vector<CredentialColumns> found;
        forEachTable([&found](const auto& table) {
            CredentialColumns entry{table.name, {}};
            for (const VekColumn& column : table.columnList())
                if (column.credential) entry.columns.push_back(column.name);
            // Tables without credential columns are left out; `countProtectedValues` would
            // otherwise build an empty SUM() for them.
            if (!entry.columns.empty()) found.push_back(std::move(entry));
        });
        return found;
    }();
    return all;
}

// The part of the protected forms common to all their versions ("$aes256gcm$"), bound or not.
std::string protectedFamily() {
    std::string prefix = VekSecretProtector::PREFIX;
    // The search starts at 1 to pass the leading "$". For a prefix that begins "$aes256gcm$" it
    // finds index 10, and the first 11 characters are kept, so values of every version match.
    size_t second = prefix.find('$', 1);
    return second == std::string::npos ? prefix : prefix.substr(0, second + 1);
}

}  // namespace

const char* const VekBackEndDbManager::DEFAULT_CREDENTIAL_KEY_FILE = "./bin/credential.key";

// The initialisers run in the order the members are declared: `_protector` comes before
// `_statements`, which takes a share of it.
VekBackEndDbManager::VekBackEndDbManager()
    : _protector(std::make_shared<VekSecretProtector>()),
      _statements(std::make_shared<VekBackEndDbQueryMaker>(QueryMaker::TYPE_MARIADB, DruString(), _protector)),
      _credentialKeyFile(DEFAULT_CREDENTIAL_KEY_FILE) {}

VekBackEndDbManager::~VekBackEndDbManager() {
    // The writers' completions may call into the manager: they end first.
    stopGroupWriters();
    shutdown();
}

// Only stores the values; `initialize` copies them into the channel configuration, so a later
// change does not reach connections already configured.
void VekBackEndDbManager::setCallTimeouts(uint32_t connectSeconds, uint32_t readWriteSeconds) {
    _connectTimeout = connectSeconds;
    _readWriteTimeout = readWriteSeconds;
}

bool VekBackEndDbManager::initialize(const DruString& host, const DruString& user,
                                     const DruString& password, const DruString& databaseName) {
    // Without the key the layer still runs: clear legacy values read back, and every write of
    // a non-empty credential fails instead of storing it in clear.
    std::string why;
    const VekSecretProtector::KeyFile key = _protector->loadKey(_credentialKeyFile, why);
    _credentialKeyProblem.clear();
    _credentialKeyPending.store(false);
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
    // The writers get the same configuration as the channel and are started before its result is
    // known, so they exist even when the server is down.
    startGroupWriter(config);
    _schemaRefused = false;
    const bool started = startup({config});
    if (key == VekSecretProtector::KeyFile::Unusable) {
        // -1 stands for "not known", either because the layer did not start or because the count
        // failed. The message then advises neither restoring nor removing the file, since only a
        // real count can tell which is right.
        const int64_t count = started ? countProtectedValues() : -1;
        _credentialKeyProblem = "the credential key file " + _credentialKeyFile + " " + why +
                                ": make it a file of this user that only it may read (chmod 600 " +
                                _credentialKeyFile + ")";
        if (count > 0) {
            _credentialKeyProblem += "; " + std::to_string(count) + " stored credentials are protected with it, so "
                                     "it is never replaced: if it was damaged, restore it from your backup";
        } else if (count == 0) {
            _credentialKeyProblem += ", or remove it: no stored credential needs it, and a new key is then made";
        }
    } else if (key == VekSecretProtector::KeyFile::Missing) {
        // Must be set before `settleCredentialKey` is called, which returns at once when nothing
        // is pending.
        _credentialKeyPending.store(true);
        if (started) {
            _credentialKeyProblem = settleCredentialKey();
        } else {
            std::fprintf(stderr, "the credential key file %s does not exist; whether stored credentials need it is "
                         "asked once the database answers\n", _credentialKeyFile.c_str());
        }
    }
    if (started) return true;
    // A separate connection with the same configuration tells the two causes apart: if it
    // connects, the server is reachable and the schema stopped the start. The error code and text
    // are kept in both cases.
    MariaDBAgent probe;
    _schemaRefused = probe.connect(config);
    _connectErrorCode = probe.errorCode();
    _connectErrorMessage = probe.errorMessage();
    probe.shutdown();
    return false;
}

std::string VekBackEndDbManager::settleCredentialKey() {
    if (!_credentialKeyPending.load()) return std::string();
    const int64_t count = countProtectedValues();
    if (count < 0) return std::string();  // asked again when the database answers
    // The pending flag stays set here, so a later call counts again.
    if (count > 0) return missingKeyProblem(count);
    // Cleared before the key is made, so a failed creation is reported once and not tried again by
    // later calls.
    _credentialKeyPending.store(false);
    if (_protector->createKey(_credentialKeyFile)) {
        std::fprintf(stderr, "a new credential key was made in %s (no stored credential is protected yet); "
                     "keep it with the database backups\n", _credentialKeyFile.c_str());
        return std::string();
    }
    // A failed creation is not final: if the file can be loaded by now, its key is used and no
    // problem is reported.
    std::string why;
    if (_protector->loadKey(_credentialKeyFile, why) == VekSecretProtector::KeyFile::Loaded) return std::string();
    return "the credential key file " + _credentialKeyFile + " cannot be made" + (why.empty() ? "" : ": it " + why);
}

std::string VekBackEndDbManager::missingKeyProblem(int64_t count) const {
    return "the credential key file " + _credentialKeyFile + " does not exist, but " + std::to_string(count) +
           " stored credentials are protected with it: restore the file from your backup (owner-only, chmod 600), "
           "or remove the protected values from the database (see README, \"If the credential key is lost\"); no "
           "new key is made while they exist";
}

// Failure must stay distinct from zero, because zero allows a new key to be made. One table that
// cannot be read therefore makes the whole result -1, not a partial count.
int64_t VekBackEndDbManager::countProtectedValues() {
    VekAgentNumber lease(_distributor);
    const DruString family(protectedFamily());
    int64_t total = 0;
    for (const CredentialColumns& table : credentialColumns()) {
        std::string sum;
        for (std::string_view column : table.columns) {
            // Each comparison gives 1 or 0, and IFNULL turns a NULL column into 0 so that it does
            // not make the row's whole sum NULL. A row with one protected column and one NULL
            // column adds 1 + 0 = 1; with both protected it adds 2.
            sum += (sum.empty() ? "" : " + ") + std::string("IFNULL(LEFT(`") + std::string(column) + "`, " +
                   std::to_string(family.length()) + ") = ?, 0)";
        }
        // SUM over an empty table is NULL, which COALESCE turns into 0.
        Query query(DruString("SELECT COALESCE(SUM(" + sum + "), 0) FROM " + std::string(table.table) + ";"));
        // One value for each "?" in the sum, which has one per credential column.
        for (size_t i = 0; i < table.columns.size(); ++i) query.bindText(family);
        DBResultSet rows;
        if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return -1;
        DBRecord* first = rows.first();
        if (first == nullptr) return -1;
        total += first->int64Value(0, 0);
    }
    return total;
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
    // Null both when the channel has no query maker and when its maker is of another type.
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
    // Returns before the lease, so an empty unit does not wait for the call lock.
    if (unit.empty()) return true;
    VekAgentNumber lease(_distributor);
    return executeTransaction(lease.channel(), unit);
}

// Takes no lease of its own, so the caller must already hold one.
bool VekBackEndDbManager::readAll(const Query& query, DBResultSet& rows) {
    return executeDirectTypeResultQuery(CHANNEL, query, &rows);
}

// Builds the copy statement without running it. The table and key column names go into the SQL
// text as they stand, so they must be plain names fixed in the code. The column list comes from
// the source, so the target needs columns of the same names.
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
        // A backtick would end the quoting of the name in the statement, so the copy is given up.
        if (name.empty() || name.find('`') != std::string::npos) return false;
        if (!columns.empty()) {
            columns += ", ";
            selected += ", ";
        }
        columns += "`" + name + "`";
        // The key column is matched by exact case. With columns K and A, key column K, source key
        // 5 and new key 9, the text is (`K`, `A`) SELECT ?, `A` ... WHERE `K` = ?, bound to 9 and
        // then 5.
        selected += (newKey && name == keyColumn) ? std::string("?") : "`" + name + "`";
    }
    if (columns.empty()) return false;
    // Reached only once the columns are known, so the failures above leave the caller's `copy`
    // untouched.
    copy.clear();
    copy.setSql(DruString("INSERT INTO " + std::string(target) + " (" + columns + ") SELECT " + selected +
                          " FROM " + source + " WHERE `" + keyColumn + "` = ?;"));
    // Bound first because its "?" stands in the SELECT list, ahead of the one in WHERE.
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
    // Uses the maker that needs no connection, so no lease is taken. Clearing on failure makes an
    // empty query the one sign of it, which `writeLog` tests before running anything.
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
