#include "VekLoginThrottle.h"

#include <gtest/gtest.h>

#include <string>

namespace Uvra {
namespace {

class VekLoginThrottleTest : public ::testing::Test {
protected:
    void fail(const std::string& login, const std::string& address, int times = 1)
    {
        for (int i = 0; i < times; ++i) throttle.recordFailure(login, address);
    }
    int64_t wait(const std::string& login, const std::string& address)
    {
        VekLoginThrottle::Turn turn = throttle.reserve(login, address);
        EXPECT_TRUE(turn.check) << login << " from " << address;
        return turn.waitMs;
    }

    int64_t now = 1'000'000;
    VekLoginThrottle throttle{[this] { return now; }};
};

TEST_F(VekLoginThrottleTest, TheDelayDoublesAfterTheFreeFailuresUpToItsBound)
{
    const struct {
        uint32_t failures;
        int64_t delayMs;
    } cases[] = {{0, 0},     {3, 0},     {4, 1000},  {5, 2000},        {6, 4000},
                 {8, 16000}, {9, 30000}, {40, 30000}, {UINT32_MAX, 30000}};
    for (const auto& c : cases) EXPECT_EQ(VekLoginThrottle::delayAfter(c.failures), c.delayMs) << c.failures;
}

TEST_F(VekLoginThrottleTest, ChecksOfAFailingLoginIdTakeSpacedTurns)
{
    fail("ann", "10.0.0.1", 3);
    EXPECT_EQ(wait("ann", "10.0.0.2"), 0);  // three failures are free
    fail("ann", "10.0.0.2");
    // One second after the fourth failure; guesses sent together queue a second apart.
    EXPECT_EQ(wait("ann", "10.0.0.3"), 1000);
    EXPECT_EQ(wait("ann", "10.0.0.4"), 2000);
    now += 2000;
    EXPECT_EQ(wait("ann", "10.0.0.5"), 1000);
    fail("ann", "10.0.0.5");  // the fifth: two seconds from now
    EXPECT_EQ(wait("ann", "10.0.0.6"), 2000);
    // Others are not held up by ann.
    EXPECT_EQ(wait("bob", "10.0.0.7"), 0);

    // A success clears the login id's count.
    throttle.recordSuccess("ann");
    EXPECT_EQ(wait("ann", "10.0.0.8"), 0);
}

TEST_F(VekLoginThrottleTest, FailuresFromOneAddressAddUpOverLoginIds)
{
    for (const char* login : {"a", "b", "c", "d", "e"}) fail(login, "192.0.2.9");
    EXPECT_EQ(wait("fresh", "192.0.2.9"), 2000);
    EXPECT_EQ(wait("fresh", "192.0.2.10"), 0);
    // A success of one login id does not clear its address.
    throttle.recordSuccess("a");
    now += 2000;
    EXPECT_EQ(wait("a", "192.0.2.9"), 2000);  // the turn after the one reserved above
}

TEST_F(VekLoginThrottleTest, ATurnTooFarAwayIsRefusedUncheckedAndCountsAreForgotten)
{
    fail("ann", "10.0.0.1", 9);  // 30 s apart from now on
    EXPECT_EQ(wait("ann", "10.0.0.2"), 30000);
    EXPECT_EQ(wait("ann", "10.0.0.2"), 60000);
    VekLoginThrottle::Turn refused = throttle.reserve("ann", "10.0.0.2");
    EXPECT_FALSE(refused.check);
    EXPECT_EQ(refused.waitMs, VekLoginThrottle::kMaxDelayMs);

    now += VekLoginThrottle::kForgetMs + 60000;
    EXPECT_EQ(wait("ann", "10.0.0.1"), 0);
}

TEST_F(VekLoginThrottleTest, TrackedLoginIdsAreBoundedOldestFailureFirst)
{
    fail("first", "198.51.100.1", 4);
    EXPECT_EQ(wait("first", "198.51.100.3"), 1000);
    now += 1;
    for (size_t i = 0; i < VekLoginThrottle::kMaxTracked; ++i) fail("id" + std::to_string(i), "198.51.100.2");
    EXPECT_EQ(wait("first", "198.51.100.3"), 0);  // forgotten to make room
}

}  // namespace
}  // namespace Uvra
