#pragma once

#include <mysql.h>

#include <string>
#include <vector>

#include "DBAgent.h"
#include "DruLock.h"

namespace Uvra {

// A `DBAgent` over MariaDB Connector/C. Autocommit is off: each statement list is one
// transaction, ended by a commit or a rollback; each read is committed when fetched. Every connection sets its character set and
// its sql_mode (strict, backslash escapes on) itself, so escaped literals stay literals and
// over-long or unstorable values fail instead of being cut.
class MariaDBAgent : public DBAgent {
public:
    MariaDBAgent();
    ~MariaDBAgent() override;

    bool endTransaction(bool commit) override;
    bool connect(const DBChannelConfig& config) override;
    void close() override;
    bool ping() override;

    bool executeQueries(const std::vector<Query>& queries) override;
    // The same transaction as `executeQueries`, but the statements travel together (joined
    // into multi-statement texts) instead of one round trip each: for groups of many small
    // statements. The first failing statement stops and rolls back the whole list.
    bool executeGroupedQueries(const std::vector<Query>& queries);
    bool executeStringResultQuery(const Query& query, DBStringRows& rows) override;
    bool executeTypeResultQuery(const Query& query, DBResultSet& resultSet) override;
    bool executeResultPointerQuery(const Query& query, void* result) override;
    bool executeCallbackQuery(const Query& query, int32_t channel, QueryCallback* callback) override;

    // The statement text as sent: UTF-8, each placeholder replaced by its bound value as a
    // literal escaped by this connection. False when the values do not match the placeholders.
    bool expandQuery(const Query& query, std::string& sql);

    static const char* const SQL_MODE;

    // Errors that mean the connection is gone (or a call ran out of time): the call that meets
    // one closes the connection, so the next call through the manager connects again.
    static bool isConnectionError(int32_t code);
    // Statements of the last `executeQueries` that ran before it ended (0: nothing ran).
    int32_t statementsCompleted() const override { return _statementsCompleted; }

private:
    bool openConnection(const DBChannelConfig& config);
    bool ensureSchema(const DBChannelConfig& config);
    bool checkConnection();
    bool beginCall();
    void endCall();
    bool fetchTyped(const Query& query, DBResultSet& resultSet);
    bool fetchStrings(const Query& query, DBStringRows& rows);
    bool runScript(const std::string& script);
    bool executeOne(const Query& query);
    bool runStatement(const Query& query);
    // Sends the text as one query. A text longer than the server takes in one packet is
    // refused here as the server would refuse it (error 1153), without sending it: the server
    // would close the connection, and a caller that retries on a lost connection would send
    // it again for ever.
    bool sendText(const std::string& text, const Query& query);
    unsigned long readPacketLimit();
    bool fetchTypedRows(MYSQL_RES* result, unsigned columns, DBResultSet& resultSet);
    void fetchStringRows(MYSQL_RES* result, unsigned columns, DBStringRows& rows);
    bool drainResults(const Query& query);
    bool endRead();
    void reportCurrentError(const Query& query);
    std::string literalOf(const DBValue& value);

    MYSQL* _mysql = nullptr;  // guarded by _lock during a list or a fetch
    DruLock _lock;            // serialises statement lists and fetches on the handle
    bool _broken = false;     // guarded by _lock: a connection error met during the call
    unsigned long _packetLimit = 0;  // the server's max_allowed_packet (0: not known); set at connect
    int32_t _statementsCompleted = 0;  // guarded by _lock
};

}  // namespace Uvra
