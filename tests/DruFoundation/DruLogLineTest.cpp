/*
 * Checks that control characters in log text come out as visible escapes, and that writing a text
 * with a line break produces exactly one line on standard error.
 */
#include "DruLogLine.h"

#include <gtest/gtest.h>

#include <string>

namespace Uvra {
namespace {

TEST(DruLogLineTest, ControlCharactersAreEscapedSoTheLineStaysOne)
{
    // C2 85 is the UTF-8 form of the control character U+0085 and is escaped by its code, while C2
    // A0 lies just past that control range and stays. An incomplete sequence at the end is passed
    // on unchanged.
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain text, 'quoted' \\ as is", "plain text, 'quoted' \\ as is"},
        {"eve\n2024-01-01 00:00:00 forged", "eve\\n2024-01-01 00:00:00 forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0esc\x1b[2Jdel\x7f", 15), "nul\\x00esc\\x1b[2Jdel\\x7f"},
        {"next line \xC2\x85 csi \xC2\x9B", "next line \\u0085 csi \\u009b"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0", "caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0"},  // printable UTF-8 stays
        {"cut \xC2", "cut \xC2"},
    };
    for (const auto& c : cases) EXPECT_EQ(DruLogLine::escaped(c.text), c.logged) << c.logged;

    // Capturing has to start before the write; fetching the text ends it.
    testing::internal::CaptureStderr();
    DruLogLine::write("first\nsecond");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\\nsecond\n");
}

}  // namespace
}  // namespace Uvra
