/*
 * Checks the escaping of text for use inside a JSON string, using one table of UTF-16 inputs and
 * exact results.
 */
#include "DruJsonText.h"

#include <gtest/gtest.h>

using namespace Uvra;

TEST(DruJsonTextTest, EscapesWhatWouldChangeTheDocumentAndKeepsTheRest) {
    struct Case {
        std::u16string text;
        std::u16string escaped;
    } cases[] = {
        {u"", u""},
        {u"plain text 123", u"plain text 123"},
        {u"a\"b", u"a\\\"b"},
        {u"a\\b", u"a\\\\b"},
        {u"\"},\"x\":\"", u"\\\"},\\\"x\\\":\\\""},
        {u"line\r\nnext\ttab", u"line\\u000D\\u000Anext\\u0009tab"},
        {std::u16string(u"nul\0end", 7), u"nul\\u0000end"},
        {u"\u001F\u0020\u007F\u0080", u"\\u001F \\u007F\u0080"},
        {u"/ \u00E9 \u4E2D", u"/ \u00E9 \u4E2D"},
        // A surrogate pair is one character and stays; a lone half is none and becomes U+FFFD.
        {u"\U0001F600", u"\U0001F600"},
        {u"x\xD83D", u"x\xFFFD"},
        {u"\xDE00y", u"\xFFFDy"},
        {u"\xD83D\"", u"\xFFFD\\\""},
        {u"\xDE00\xD83D", u"\xFFFD\xFFFD"},
        {u"\xD83D\xD83D\xDE00", u"\xFFFD\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DruJsonText::escape(DruString(c.text)).text(), c.escaped) << DruString(c.escaped).toUtf8();
    }
}
