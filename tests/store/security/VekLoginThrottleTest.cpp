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
    // 0 when the check may run now (its turn is taken); else how long until its turn (refused
    // unchecked, nothing taken).
    int64_t ask(const std::string& login, const std::string& address)
    {
        VekLoginThrottle::Turn turn = throttle.reserve(login, address);
        EXPECT_EQ(turn.check, turn.waitMs == 0) << login << " from " << address;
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

TEST_F(VekLoginThrottleTest, ChecksOfAFailingLoginIdTakeSpacedTurnsAndEarlierOnesAreRefused)
{
    fail("ann", "10.0.0.1", 3);
    EXPECT_EQ(ask("ann", "10.0.0.2"), 0);  // three failures are free
    fail("ann", "10.0.0.2");
    // One second after the fourth failure; checks asked for before then are refused and take no turn.
    EXPECT_FALSE(throttle.isDue("ann", "10.0.0.3"));
    EXPECT_EQ(ask("ann", "10.0.0.3"), 1000);
    now += 400;
    EXPECT_EQ(ask("ann", "10.0.0.4"), 600);
    now += 600;
    EXPECT_TRUE(throttle.isDue("ann", "10.0.0.5"));  // asking takes nothing
    EXPECT_EQ(ask("ann", "10.0.0.5"), 0);
    EXPECT_EQ(ask("ann", "10.0.0.6"), 1000);  // the turn just taken spaces the next one
    fail("ann", "10.0.0.5");                  // the fifth: two seconds from now
    EXPECT_EQ(ask("ann", "10.0.0.6"), 2000);
    // Others are not held up by ann.
    EXPECT_EQ(ask("bob", "10.0.0.7"), 0);

    // A success clears the login id's count.
    throttle.recordSuccess("ann");
    EXPECT_EQ(ask("ann", "10.0.0.8"), 0);
}

TEST_F(VekLoginThrottleTest, FailuresFromOneAddressAddUpOverLoginIds)
{
    for (const char* login : {"a", "b", "c", "d", "e"}) fail(login, "192.0.2.9");
    EXPECT_EQ(ask("fresh", "192.0.2.9"), 2000);
    EXPECT_EQ(ask("fresh", "192.0.2.10"), 0);
    // A success of one login id does not clear its address.
    throttle.recordSuccess("a");
    now += 1000;
    EXPECT_EQ(ask("a", "192.0.2.9"), 1000);
    now += 1000;
    EXPECT_EQ(ask("a", "192.0.2.9"), 0);
}

TEST_F(VekLoginThrottleTest, TheLongestSpacingIsItsBoundAndCountsAreForgotten)
{
    fail("ann", "10.0.0.1", 40);
    EXPECT_EQ(ask("ann", "10.0.0.2"), VekLoginThrottle::kMaxDelayMs);
    EXPECT_EQ(ask("ann", "10.0.0.2"), VekLoginThrottle::kMaxDelayMs);  // refusals move nothing
    now += VekLoginThrottle::kMaxDelayMs;
    EXPECT_EQ(ask("ann", "10.0.0.2"), 0);

    now += VekLoginThrottle::kForgetMs;
    EXPECT_EQ(ask("ann", "10.0.0.1"), 0);
    EXPECT_EQ(ask("ann", "10.0.0.1"), 0);  // forgotten: no spacing left
}

TEST_F(VekLoginThrottleTest, TrackedLoginIdsAreBoundedOldestFailureFirst)
{
    fail("first", "198.51.100.1", 4);
    EXPECT_EQ(ask("first", "198.51.100.3"), 1000);
    now += 1;
    for (size_t i = 0; i < VekLoginThrottle::kMaxTracked; ++i) fail("id" + std::to_string(i), "198.51.100.2");
    EXPECT_EQ(ask("first", "198.51.100.3"), 0);  // forgotten to make room
}

}  // namespace
}  // namespace Uvra
