/*
 * Queues queries and runs them in the order they were added, reporting each outcome to the item's
 * optional callback. addQuery appends under _mutex and signals; step then drains the queue through
 * executeNext.
 */
#include "CallbackQueryExecuter.h"

#include "DBAgent.h"
#include "DruAssert.h"
#include "DruLockGuard.h"
#include "QueryCallback.h"

namespace Uvra {

CallbackQueryExecuter::CallbackQueryExecuter() : DruLooper(DruString(u"CallbackQueryExecuter"), nullptr) {}

CallbackQueryExecuter::~CallbackQueryExecuter() = default;

void CallbackQueryExecuter::addQuery(DBAgent* dbAgent, const Query& query, QueryCallback* callback) {
    DRUASSERT(0 != dbAgent, "executeQuery Assert");
    {
        DruLockGuard guard(_mutex);
        // The channel is read at queueing time, so the callbacks see that value even if the
        // agent's channel changes before the item runs.
        _queue.push_back(CallbackQuery{dbAgent, query, dbAgent->channel(), callback});
    }
    _condition.signal();
}

void CallbackQueryExecuter::step() {
    bool empty;
    {
        DruLockGuard guard(_mutex);
        empty = _queue.empty();
    }
    if (empty) _condition.wait(0);
    while (!isStopping() && executeNext()) {
    }
}

bool CallbackQueryExecuter::executeNext() {
    // The item is moved out so that _mutex is free during the query, and a callback may call
    // addQuery without deadlocking.
    CallbackQuery item;
    {
        DruLockGuard guard(_mutex);
        if (_queue.empty()) return false;
        item = std::move(_queue.front());
        _queue.pop_front();
    }
    if (item.callback) item.callback->queryStarted(item.channel);
    bool ok = item.agent->executeCallbackQuery(item.query, item.channel, item.callback);
    if (item.callback) {
        if (ok) item.callback->querySucceeded(item.channel);
        else if (item.agent->errorCode() == 9) item.callback->queryFailedCode9(item.channel);
        else item.callback->queryFailed(item.channel);
    }
    // True means an item was taken, even if its query failed, so step goes on to the next.
    return true;
}

void CallbackQueryExecuter::quit() {
    DruLooper::quit();
    // Signalled after the base quit, so that a step woken from its wait finds the stop already
    // requested.
    _condition.signal();
}

}  // namespace Uvra
