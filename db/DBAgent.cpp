/*
 * Keeps the part of a connection that is independent of the server type. Start-up stores the
 * channel's settings, connects through the subclass, then lets TableMaker work through this agent,
 * and closes again if a table fails. Failures passed to reportError stay readable through the
 * getters until the next one replaces them.
 */
#include "DBAgent.h"

#include <ctime>
#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "DruLogLine.h"
#include "MariaDBAgent.h"
#include "TableMaker.h"

namespace Uvra {

DBAgent::DBAgent() = default;

DBAgent::~DBAgent() = default;

bool DBAgent::endTransaction(bool) { return false; }

int32_t DBAgent::agentValue() { return -1; }

bool DBAgent::startup(int32_t channel, const DBChannelConfig& config, QueryMaker* queryMaker,
                      uint64_t value) {
    // Set before connecting, so that the subclass's connect and the table check already find the
    // channel, type and query maker in place.
    _channel = channel;
    _type = config.type;
    _queryMaker = queryMaker;
    _startupValue = value;
    _name = config.databaseName;
    if (!connect(config)) return false;
    TableMaker maker(this);
    if (!maker.checkAllTables(config)) {
        close();
        return false;
    }
    return true;
}

void DBAgent::shutdown() { close(); }

int32_t DBAgent::errorCode() const { return _errorCode; }

DruString DBAgent::errorMessage() const {
    DruString s;
    s.setUtf8(_errorMessage);
    return s;
}

Query DBAgent::lastFailedQuery() const { return _lastFailedQuery; }

DruString DBAgent::toString() const { return _name; }

void DBAgent::reportError(int32_t code, const std::string& message, const Query& query) {
    _errorCode = code;
    _errorMessage = message;
    _lastFailedQuery = query;
    if (_errorLogPath.length() != 0) writeErrorLog(code, message, query);
}

void DBAgent::writeErrorLog(int32_t code, const std::string& message, const Query& query) const {
    std::ofstream out(_errorLogPath.toUtf8(), std::ios::binary | std::ios::trunc);
    // A log that cannot be opened is skipped; the failure itself is already held in the fields.
    if (!out) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
    std::snprintf(stamp, sizeof stamp, "%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    out << "time:[" << stamp << "]\nfile:[" << _name.toUtf8() << "]\nthread:["
        << static_cast<unsigned>(syscall(SYS_gettid)) << "]\ncode:[" << code << "]\nmsg:["
        << DruLogLine::escaped(message) << "]\nquery:[" << query.sql().toUtf8() << "]\n";
}

DBAgent* createDBAgent(int32_t type) {
    return type == QueryMaker::TYPE_MARIADB ? new MariaDBAgent() : nullptr;
}

}  // namespace Uvra
