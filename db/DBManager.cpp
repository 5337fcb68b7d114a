/*
 * Routes database operations to the agent of their channel. Transactions, batches and the string
 * and typed reads go through callWithReconnect, which opens a closed channel, runs the call and
 * may repeat it once. Reconnecting uses the configuration copied at start-up, so the caller need
 * not keep its own. Callback queries take another path: they are only queued for the executer
 * thread.
 */
#include "DBManager.h"

#include <chrono>

#include "DruAssert.h"

namespace Uvra {

DBManager::DBManager() = default;

DBManager::~DBManager() { shutdown(); }

bool DBManager::startup(const std::vector<DBChannelConfig>& configs, const DruString& errorLogPath) {
    if (!_queryMakerFactory) _queryMakerFactory = createQueryMakerFactory();
    if (_started) return true;
    if (configs.empty() || !_queryMakerFactory) return false;
    _startupValue = 0;
    _agentCount = static_cast<int32_t>(configs.size());
    // Agents from an earlier start that failed are used again. The loop below indexes them by the
    // new count, so a retry must not bring more configurations than the first attempt did.
    if (_agents.empty()) {
        for (const DBChannelConfig& config : configs) {
            std::unique_ptr<DBAgent> agent(createDBAgent(config.type));
            if (!agent) {
                // One type without an agent gives up the whole set; an incomplete list left here
                // would be taken as finished by the next call.
                _agents.clear();
                return false;
            }
            if (errorLogPath.length() != 0) agent->setErrorLogPath(errorLogPath);
            _agents.push_back(std::move(agent));
        }
    }
    for (int32_t i = 0; i < _agentCount; ++i) {
        const DBChannelConfig& config = configs[static_cast<size_t>(i)];
        _channels[i] = config;
        QueryMaker* maker = _queryMakerFactory->createQueryMaker(config.type, config.databaseName);
        if (!_agents[static_cast<size_t>(i)]->startup(i, config, maker, _startupValue)) return false;
    }
    // Counts once for the whole start-up: two channels started here raise it by 1, not 2.
    _connections.fetch_add(1);
    // A retry after a failed checkChannels finds the thread already running and must not run it
    // again.
    if (!_executerRunning) _executerRunning = _executer.run(true);
    if (!checkChannels()) return false;
    _started = true;
    return true;
}

bool DBManager::restart(int32_t channel) {
    DRUASSERT(channel < _agentCount, "channel value is out of bound");
    DBAgent* agent = checkedAgent(channel);
    if (agent == nullptr) return false;
    const DBChannelConfig& config = _channels[channel];
    QueryMaker* maker = _queryMakerFactory->createQueryMaker(config.type, config.databaseName);
    if (!agent->startup(channel, config, maker, _startupValue)) return false;
    // Counted before checkChannels, so the number rises even when that check then fails.
    _connections.fetch_add(1);
    return checkChannels();
}

// No ping before a call: a call that fails on a dropped connection is what finds it (the agent
// then closes the connection), and the next call connects again.
bool DBManager::ensureConnected(int32_t channel) {
    if (_agents.empty()) return false;
    DBAgent* target = checkedAgent(channel);
    if (target == nullptr) return false;
    if (target->isConnected()) return true;
    return restart(channel);
}

// Runs the call, and a second time at most. `write` tells whether repeating could apply work
// twice; reads pass false and skip that test.
template <class Call>
bool DBManager::callWithReconnect(int32_t channel, bool write, const Call& call) {
    if (!ensureConnected(channel)) return false;
    DBAgent* target = checkedAgent(channel);
    if (target == nullptr) return false;
    // The steady clock is not moved by changes to the system time, which could otherwise make a
    // long wait look short.
    auto started = std::chrono::steady_clock::now();
    if (call(target)) return true;
    // A connection that was found gone at once (the server restarted since the last call) is
    // made again and the call sent once more, when nothing of it can have been committed; a
    // call that ran out of time is not repeated.
    bool lostAtOnce = !target->isConnected() &&
                      std::chrono::steady_clock::now() - started < std::chrono::seconds(1);
    // With the connection lost after 0.2 s, a write with no completed statement goes on to the
    // retry; with one completed it returns false, as does any call lost after 1 s or more.
    if (!lostAtOnce || (write && target->statementsCompleted() != 0)) return false;
    if (!restart(channel)) return false;
    // restart reconnects the same agent object, so `target` is still valid here. The result of
    // this second attempt is final.
    return call(target);
}

// The executer must be stopped and joined before the agents are destroyed, because its queued
// queries run on them. A second call, such as the destructor's, finds no thread and no agents and
// does nothing more.
void DBManager::shutdown() {
    if (_executerRunning) {
        _executer.stop();
        _executer.join();
        _executerRunning = false;
    }
    for (auto& agent : _agents)
        if (agent) agent->shutdown();
    _agents.clear();
    _started = false;
}

DBAgent* DBManager::agent(int32_t channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= _agents.size()) return nullptr;
    return _agents[static_cast<size_t>(channel)].get();
}

DBAgent* DBManager::checkedAgent(int32_t channel) const {
    DBAgent* found = agent(channel);
    DRUASSERT(found != 0, "no agent for the channel");
    return found;
}

bool DBManager::executeQueries(int32_t channel, const std::vector<Query>& queries) {
    DBAgent* target = checkedAgent(channel);
    if (target == nullptr) return false;
    // No reconnect at this level: the transaction and batch methods call this from inside
    // callWithReconnect, which decides about repeating.
    if (target->executeQueries(queries)) return true;
    // The agent has rolled back; a channel whose rollback is a statement of its own runs it
    // too (nothing to send once the connection is gone).
    std::vector<Query> rollback(1);
    makeRollbackQuery(channel, rollback[0]);
    // The outcome of the rollback is ignored, since the caller gets false either way.
    if (target->isConnected()) target->executeQueries(rollback);
    return false;
}

// Wraps the queries in the channel's own begin and commit texts, leaving out whichever is empty:
// three queries become five when both exist. The list is built once, before connecting, so a
// repeat sends the same statements, begin included.
bool DBManager::executeTransaction(int32_t channel, const std::vector<Query>& queries) {
    std::vector<Query> list;
    list.reserve(queries.size() + 2);
    Query begin;
    makeBeginQuery(channel, begin);
    if (!begin.isEmpty()) list.push_back(begin);
    list.insert(list.end(), queries.begin(), queries.end());
    Query commit;
    makeCommitQuery(channel, commit);
    if (!commit.isEmpty()) list.push_back(commit);
    return callWithReconnect(channel, true, [&](DBAgent*) { return executeQueries(channel, list); });
}

// Sends the list without begin and commit texts; the agent still treats it as one transaction.
bool DBManager::executeBatch(int32_t channel, const std::vector<Query>& queries) {
    return callWithReconnect(channel, true, [&](DBAgent*) { return executeQueries(channel, queries); });
}

bool DBManager::executeDirectStringResultQuery(int32_t channel, const Query& query,
                                               DBStringRows* stringResultSet) {
    DRUASSERT(stringResultSet != 0, "executeDirectStringResultQuery");
    return callWithReconnect(channel, false, [&](DBAgent* agent) {
        return agent->executeStringResultQuery(query, *stringResultSet);
    });
}

bool DBManager::executeDirectTypeResultQuery(int32_t channel, const Query& query,
                                             DBResultSet* dbResultSet) {
    DRUASSERT(dbResultSet != 0, "executeDirectTypeResultQuery");
    return callWithReconnect(channel, false, [&](DBAgent* agent) {
        return agent->executeTypeResultQuery(query, *dbResultSet);
    });
}

bool DBManager::executeDirectResultPointerQuery(int32_t channel, const Query& query,
                                                void* resultPointer) {
    DRUASSERT(resultPointer != 0, "executeDirectResultPointerQuery");
    // Connects if needed but sends the query only once; a connection lost during the call gives
    // false.
    if (!ensureConnected(channel)) return false;
    DBAgent* target = checkedAgent(channel);
    return target != nullptr && target->executeResultPointerQuery(query, resultPointer);
}

// True means only that the query was queued; its outcome goes to the callback. Nothing is
// connected here.
bool DBManager::executeCallbackQuery(int32_t channel, const Query& query, QueryCallback* callback) {
    _executer.addQuery(agent(channel), query, callback);
    return true;
}

int32_t DBManager::agentValue(int32_t channel) {
    if (!ensureConnected(channel)) return -1;
    DBAgent* target = checkedAgent(channel);
    // -1 is also the base agent's own answer, so it does not prove that the channel failed.
    return target != nullptr ? target->agentValue() : -1;
}

// Without an agent or query maker this gives false and leaves `query` as it was, as do the two
// methods below.
bool DBManager::makeBeginQuery(int32_t channel, Query& query) {
    QueryMaker* maker = queryMaker(channel);
    return maker && maker->makeBeginQuery(query);
}

bool DBManager::makeCommitQuery(int32_t channel, Query& query) {
    QueryMaker* maker = queryMaker(channel);
    return maker && maker->makeCommitQuery(query);
}

bool DBManager::makeRollbackQuery(int32_t channel, Query& query) {
    QueryMaker* maker = queryMaker(channel);
    return maker && maker->makeRollbackQuery(query);
}

QueryMaker* DBManager::queryMaker(int32_t channel) {
    DBAgent* found = agent(channel);
    return found ? found->queryMaker() : nullptr;
}

}  // namespace Uvra
