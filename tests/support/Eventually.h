#pragma once

#include <chrono>
#include <thread>

namespace Uvra::test {

// Waits for the condition, checking it every 20 ms, for at most `bound`; its last value.
template <class Condition>
bool eventually(const Condition& condition, std::chrono::seconds bound = std::chrono::seconds(60))
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

} // namespace Uvra::test
