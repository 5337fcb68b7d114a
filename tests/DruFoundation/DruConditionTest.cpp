/*
 * Pins down the rules of a condition that remembers a signal: one sent while nobody waits is spent
 * by the next wait. A wait gives true for a signal and false once its limit in milliseconds runs
 * out, and a limit of 0 means no limit.
 */
#include "DruCondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Uvra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DruConditionTest, SignalBeforeWaitIsKeptForOneWait)
{
    DruCondition condition;
    condition.signal();
    auto start = Clock::now();
    EXPECT_TRUE(condition.wait(5000));
    EXPECT_LT(Clock::now() - start, 1s) << "a kept signal returns at once";
    start = Clock::now();
    EXPECT_FALSE(condition.wait(50));
    EXPECT_GE(Clock::now() - start, 50ms);
}

TEST(DruConditionTest, ResetDropsAPendingSignal)
{
    DruCondition condition;
    condition.signal();
    condition.reset();
    EXPECT_FALSE(condition.wait(10));
}

TEST(DruConditionTest, WaitWithoutLimitEndsOnSignal)
{
    DruCondition condition;
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        EXPECT_TRUE(condition.wait(0));
        woken = true;
    });
    // Gives the waiter time to block. Should it start late, the signal is kept for it, so the join
    // still returns.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woken);
    condition.signal();
    waiter.join();
    EXPECT_TRUE(woken);
}

// Two threads hand a turn back and forth; any lost signal would stall a wait until its limit.
TEST(DruConditionTest, NoSignalIsLostBetweenTwoThreads)
{
    DruCondition ping, pong;
    constexpr int rounds = 2000;
    std::atomic<int> lost{0};
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!ping.wait(5000))
                ++lost;
            pong.signal();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        ping.signal();
        if (!pong.wait(5000))
            ++lost;
    }
    // The other thread may still be adding to the counter until it is joined.
    other.join();
    EXPECT_EQ(lost, 0);
}

} // namespace
} // namespace Uvra
