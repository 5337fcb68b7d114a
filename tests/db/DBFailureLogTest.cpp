#include "DBFailureLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace Uvra;

namespace {

TEST(DBFailureLogTest, OneLinePerCodeWhileQuietTheOthersCounted) {
    testing::internal::CaptureStderr();
    const uint64_t before = DBFailureLog::linesWritten();
    DBFailureLog::report("call", 99901, "first");
    DBFailureLog::report("call", 99901, "second, held back");
    DBFailureLog::report("connect", 99902, "another code");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DBFailureLog::linesWritten() - before, 2u);
    EXPECT_NE(out.find("database call failed: error 99901: first\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("held back"), std::string::npos) << out;
    EXPECT_NE(out.find("database connect failed: error 99902: another code\n"), std::string::npos) << out;
    // Each line begins with its time: 2026-01-02T03:04:05.678Z
    ASSERT_GE(out.size(), 25u);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[10], 'T');
    EXPECT_EQ(out[23], 'Z');
}

}  // namespace
