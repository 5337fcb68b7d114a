#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Uvra {

// The file transfers that each printer connection still owes an answer for, with the time each
// is allowed. A connection's idle time-out and the alive checker's grace must cover the largest
// of them, so a small push, or the answer to one, never cuts short a larger file still on its
// way. A transfer counts while its inquiry still awaits the printer within its time-out; the
// printer's answer ends it, and transfers whose inquiry has ended, expired or been reused drop
// out when the connection's list is next looked at.
//
// Any thread. _mutex guards the lists; the liveness check runs under it and must only take
// leaf locks (the inquiry queue's mutex).
class VekTransferAllowances {
public:
    // Whether the inquiry of the printer still awaits an answer within its time-out.
    using Liveness = std::function<bool(uint32_t inquiry, uint64_t printerKey)>;
    // Transfers kept per connection; past it the oldest is dropped.
    static constexpr size_t MAX_PER_CONNECTION = 256;

    explicit VekTransferAllowances(Liveness isLive) : _isLive(std::move(isLive)) {}

    // Records a transfer (message `id` of the inquiry) and returns the largest allowance of the
    // connection's live transfers, this one included.
    uint32_t add(int32_t handle, uint64_t printerKey, uint32_t inquiry, uint16_t id, uint32_t allowanceMs);
    // The printer answered the message `sentId` of the inquiry: that transfer ends. The largest
    // allowance of the connection's live transfers left; 0 when none is.
    uint32_t finish(int32_t handle, uint32_t inquiry, uint16_t sentId);
    // The largest allowance of the connection's live transfers; 0 when none is.
    uint32_t largest(int32_t handle);
    // The connection ended.
    void forget(int32_t handle);

private:
    struct Transfer {
        uint64_t printerKey = 0;
        uint32_t inquiry = 0;
        uint16_t id = 0;
        uint32_t allowanceMs = 0;
    };
    // Drops the transfers that no longer count and returns the largest allowance left; the caller
    // holds _mutex.
    uint32_t largestLive(std::vector<Transfer>& transfers);

    Liveness _isLive;
    std::mutex _mutex;
    std::map<int32_t, std::vector<Transfer>> _transfers;  // guarded by _mutex
};

}  // namespace Uvra
