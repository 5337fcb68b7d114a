#pragma once

#include <cstdint>

namespace Uvra {

// What a caller of `DBManager::executeCallbackQuery` is told about its query, on the
// "CallbackQueryExecuter" thread. Each operation gets the channel number.
class QueryCallback {
public:
    virtual ~QueryCallback();
    virtual void queryStarted(int32_t channel) = 0;
    virtual void querySucceeded(int32_t channel) = 0;
    virtual void queryFailed(int32_t channel) = 0;
    // The agent's error code was 9.
    virtual void queryFailedCode9(int32_t channel) = 0;
};

}  // namespace Uvra
