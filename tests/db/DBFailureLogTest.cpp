/*
 * Captures stderr to check that a repeated error code is held back while another code still gets
 * its line, and that line breaks in a server's text are written as escapes.
 */
#include "DBFailureLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace Uvra;

namespace {

TEST(DBFailureLogTest, OneLinePerCodeWhileQuietTheOthersCounted) {
    testing::internal::CaptureStderr();
    // The count is kept for the whole process, so the test compares differences.
    const uint64_t before = DBFailureLog::linesWritten();
    DBFailureLog::report("call", 99901, "first");
    DBFailureLog::report("call", 99901, "second, held back");
    DBFailureLog::report("connect", 99902, "another code");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DBFailureLog::linesWritten() - before, 2u);
    EXPECT_NE(out.find("database call failed: error 99901: first\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("held back"), std::string::npos) << out;
    EXPECT_NE(out.find("database connect failed: error 99902: another code\n"), std::string::npos) << out;
}

// The server's text may quote request text: a newline in it cannot start a line of its own.
TEST(DBFailureLogTest, AServerTextStaysOnItsOneLine) {
    testing::internal::CaptureStderr();
    // A code of its own: one already reported by the other test could still be in its quiet time
    // and print nothing.
    DBFailureLog::report("call", 99903, "Duplicate entry 'eve\n2024-01-01 00:00:00 forged\r' for key 'LOGIN_ID'");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "database call failed: error 99903: Duplicate entry 'eve\\n2024-01-01 00:00:00 forged\\r' for key 'LOGIN_ID'\n");
}

}  // namespace
