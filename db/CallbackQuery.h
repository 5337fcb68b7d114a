#pragma once

#include <cstdint>

#include "Query.h"

namespace Uvra {

class DBAgent;
class QueryCallback;

// One queued callback query. The agent and the callback are not owned: both must outlive
// the executer's handling of the item.
struct CallbackQuery {
    DBAgent* agent = nullptr;
    Query query;
    int32_t channel = -1;
    QueryCallback* callback = nullptr;
};

}  // namespace Uvra
