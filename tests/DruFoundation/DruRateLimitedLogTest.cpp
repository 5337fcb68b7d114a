/*
 * Moves a captured clock by hand instead of sleeping, so the quiet time of 10000 is tested to the
 * exact unit.
 */
#include "DruRateLimitedLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Uvra {
namespace {

TEST(DruRateLimitedLogTest, OneLineEveryQuietTimeCountingTheLinesLeftOut)
{
    int64_t now = 5000;
    DruRateLimitedLog log(10000, [&] { return now; });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(log.write("first"));
    now += 9999;
    EXPECT_FALSE(log.write("second"));
    EXPECT_FALSE(log.write("third"));
    // Now exactly 10000 after "first" (9999 + 1): reaching the limit is enough to let a line
    // through.
    now += 1;
    EXPECT_TRUE(log.write("fourth"));
    EXPECT_FALSE(log.write("fifth"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nfourth (2 more like it not shown)\n");
    EXPECT_EQ(log.linesWritten(), 2u);
    EXPECT_EQ(log.linesLeftOut(), 3u);
}

}  // namespace
}  // namespace Uvra
