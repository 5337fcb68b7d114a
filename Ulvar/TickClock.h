#pragma once

#include <cstdint>
#include <ctime>

namespace Uvra {

// Millisecond tick count of a monotonic clock, wrapping at 2^32, for the socket library's
// activity and time-out bookkeeping. Read on every completed transfer, so it takes the coarse
// clock (a few milliseconds of resolution, far finer than any time-out here).
class TickClock {
public:
    static uint32_t now()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    }
    // Milliseconds since the tick `since`, correct across one wrap.
    static uint32_t elapsed(uint32_t since) { return now() - since; }
};

} // namespace Uvra
