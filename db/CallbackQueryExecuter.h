#pragma once

#include <deque>

#include "CallbackQuery.h"
#include "DruCondition.h"
#include "DruLooper.h"
#include "DruMutex.h"

namespace Uvra {

// The "CallbackQueryExecuter" thread: runs queued queries on their agents and reports each
// outcome to its callback. Nothing in this system queues one, so it waits for the life of
// the service.
class CallbackQueryExecuter : public DruLooper {
public:
    CallbackQueryExecuter();
    ~CallbackQueryExecuter() override;

    void quit() override;
    void step() override;
    // Runs the first queued item; false when the queue is empty.
    virtual bool executeNext();

    // Queues a copy of the query for `agent` (which must not be null) and wakes the thread.
    void addQuery(DBAgent* agent, const Query& query, QueryCallback* callback);

private:
    DruMutex _mutex{false};            // guards _queue only
    std::deque<CallbackQuery> _queue;  // guarded by _mutex
    DruCondition _condition;           // signalled by addQuery and quit
};

}  // namespace Uvra
