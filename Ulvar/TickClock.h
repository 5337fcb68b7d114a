#pragma once

#include <chrono>
#include <cstdint>

namespace Uvra {

// Millisecond tick count of a monotonic clock, wrapping at 2^32, for the socket library's
// activity and time-out bookkeeping.
class TickClock {
public:
    static uint32_t now()
    {
        using namespace std::chrono;
        return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    // Milliseconds since the tick `since`, correct across one wrap.
    static uint32_t elapsed(uint32_t since) { return now() - since; }
};

} // namespace Uvra
