#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DBChannelConfig.h"
#include "DBResultSet.h"
#include "DruObject.h"
#include "DruString.h"
#include "Query.h"
#include "QueryMaker.h"

namespace Uvra {

class QueryCallback;

// Rows of a read as the server sent the column texts; SQL NULL reads "<null>".
using DBStringRows = std::vector<std::vector<std::string>>;

// One database connection: one channel of the `DBManager`. Its start-up connects and then
// brings every table of the channel's configuration to its defined version, so a started
// agent is one whose schema has been checked.
class DBAgent : public DruObject {
public:
    ~DBAgent() override;

    virtual bool endTransaction(bool commit);
    virtual bool connect(const DBChannelConfig& config) = 0;
    virtual void close() = 0;
    virtual bool ping() = 0;

    // One transaction: true only when every non-empty statement ran and the commit succeeded.
    // An empty list is false and ends no transaction.
    virtual bool executeQueries(const std::vector<Query>& queries) = 0;
    // True when the statement ran and produced a result set; the target is cleared first.
    virtual bool executeStringResultQuery(const Query& query, DBStringRows& rows) = 0;
    virtual bool executeTypeResultQuery(const Query& query, DBResultSet& resultSet) = 0;
    virtual bool executeResultPointerQuery(const Query& query, void* result) = 0;
    virtual bool executeCallbackQuery(const Query& query, int32_t channel,
                                      QueryCallback* callback) = 0;
    virtual int32_t agentValue();
    // Statements of the last statement list that ran before it ended; a list that met a
    // dropped connection before any ran can be sent again without repeating work.
    virtual int32_t statementsCompleted() const { return 0; }

    // Connects, then checks every table of `config` (see `TableMaker`). False when the
    // connection fails or a table cannot be brought to its version; after a failed check the
    // connection is closed, so the channel stays unusable until a later start-up succeeds.
    virtual bool startup(int32_t channel, const DBChannelConfig& config, QueryMaker* queryMaker,
                         uint64_t value);
    virtual void shutdown();

    // State after the last failure: -1 and empty before any.
    virtual int32_t errorCode() const;
    virtual DruString errorMessage() const;
    virtual Query lastFailedQuery() const;

    void setErrorLogPath(const DruString& path) { _errorLogPath = path; }
    int32_t channel() const { return _channel; }
    int32_t type() const { return _type; }
    bool isConnected() const { return _connected.load() != 0; }
    QueryMaker* queryMaker() const { return _queryMaker; }
    const DruString& name() const { return _name; }

    DruString toString() const override;

protected:
    DBAgent();

    // Records the failure and, when an error-log path is set, writes it there (the file is
    // replaced). The query's text is written without its bound values.
    void reportError(int32_t code, const std::string& message, const Query& query);

    int32_t _channel = -1;
    int32_t _type = -1;
    std::atomic<int32_t> _connected{0};
    QueryMaker* _queryMaker = nullptr;  // not owned; lives in the manager's factory
    DruString _name;
    DruString _errorLogPath;
    uint64_t _startupValue = 0;

private:
    void writeErrorLog(int32_t code, const std::string& message, const Query& query) const;

    int32_t _errorCode = -1;
    std::string _errorMessage;
    Query _lastFailedQuery;
};

// A new agent for the database type: a `MariaDBAgent` for 3, null for every other type.
DBAgent* createDBAgent(int32_t type);

}  // namespace Uvra
