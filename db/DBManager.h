#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CallbackQueryExecuter.h"
#include "DBAgent.h"
#include "DBChannelConfig.h"
#include "DBResultSet.h"
#include "DruObject.h"
#include "DruString.h"
#include "Query.h"
#include "QueryMaker.h"
#include "QueryMakerFactory.h"

namespace Uvra {

class QueryCallback;

// Front of the database layer: one agent per channel, named by number. A channel whose
// connection is not up is started again (reconnect and schema re-check) before an operation;
// there is no ping per call: an operation that meets a dropped connection fails, the agent
// closes it, and when it was found gone at once the operation is sent once more on a new
// connection (reads always, writes only when none of their statements had run). The manager
// has no lock of its own: callers serialise their calls (the product holds its DB-call lock
// around each one).
class DBManager : public DruObject {
public:
    DBManager();
    ~DBManager() override;

    // Starts every channel (connection, schema creation, table check), then the executer
    // thread, then `checkChannels`. True once started; a second call returns true at once.
    bool startup(const std::vector<DBChannelConfig>& configs,
                 const DruString& errorLogPath = DruString());
    bool restart(int32_t channel);
    bool ensureConnected(int32_t channel);
    void shutdown();

    virtual bool executeQueries(int32_t channel, const std::vector<Query>& queries);
    // Check run after start-up and after each restart.
    virtual bool checkChannels() = 0;
    // Makes the factory of the channels' query makers; called once, the manager owns it.
    virtual std::unique_ptr<QueryMakerFactory> createQueryMakerFactory() = 0;

    // The statements as one transaction: the first failing one stops and rolls back the list.
    virtual bool executeTransaction(int32_t channel, const std::vector<Query>& queries);
    virtual bool executeBatch(int32_t channel, const std::vector<Query>& queries);
    virtual bool executeDirectStringResultQuery(int32_t channel, const Query& query,
                                                DBStringRows* stringResultSet);
    virtual bool executeDirectTypeResultQuery(int32_t channel, const Query& query,
                                              DBResultSet* dbResultSet);
    virtual bool executeDirectResultPointerQuery(int32_t channel, const Query& query,
                                                 void* resultPointer);
    virtual bool executeCallbackQuery(int32_t channel, const Query& query, QueryCallback* callback);
    virtual int32_t agentValue(int32_t channel);

    bool makeBeginQuery(int32_t channel, Query& query);
    bool makeCommitQuery(int32_t channel, Query& query);
    bool makeRollbackQuery(int32_t channel, Query& query);
    // The query maker the channel's agent was started with (owned by the factory).
    QueryMaker* queryMaker(int32_t channel);

    int32_t agentCount() const { return _agentCount; }
    bool isStarted() const { return _started; }
    bool executerRunning() const { return _executerRunning; }
    DBAgent* agent(int32_t channel) const;
    // Counts the connections made with a checked schema (start-up and every reconnect); any
    // thread may read it to learn that the database has come back.
    uint64_t connectionCount() const { return _connections.load(); }

protected:
    CallbackQueryExecuter _executer;

private:
    // The agent of a channel; a channel with none is reported and answers null.
    DBAgent* checkedAgent(int32_t channel) const;
    template <class Call>
    bool callWithReconnect(int32_t channel, bool write, const Call& call);

    std::unique_ptr<QueryMakerFactory> _queryMakerFactory;
    std::vector<std::unique_ptr<DBAgent>> _agents;  // index = channel number
    int32_t _agentCount = 0;
    std::map<int32_t, DBChannelConfig> _channels;
    bool _started = false;
    bool _executerRunning = false;
    uint64_t _startupValue = 0;
    std::atomic<uint64_t> _connections{0};
};

}  // namespace Uvra
