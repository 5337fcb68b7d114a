/*
 * Checks how VekLogText fills printf-like formats with UTF-16 text and numbers, what becomes of
 * formats and arguments that do not fit each other, and where the result is cut. format() stops at
 * 255 UTF-16 units, formatUpTo() at the limit it is given. No database is needed.
 */
#include <gtest/gtest.h>

#include "VekLogText.h"

using namespace Uvra;

namespace {

TEST(VekLogTextTest, ConversionsOverUtf16Text) {
    const DruString name(u"Front 'desk' \\ \U0001F5A8");
    struct Case {
        const char16_t* format;
        DruString expected;
    } cases[] = {
        {u"Printer %s changed", DruString(u"Printer Front 'desk' \\ \U0001F5A8 changed")},
        {u"[%S]", DruString(u"[Front 'desk' \\ \U0001F5A8]")},
        {u"<%@|%@>", DruString(u"<Front 'desk' \\ \U0001F5A8|-5>")},
        {u"%s: %d%% (%u)", DruString(u"Front 'desk' \\ \U0001F5A8: -5% (4294967295)")},
        {u"%-6.3s|%6d|", DruString(u"Fro   |    -5|")},
    };
    for (const Case& c : cases) {
        // Every format gets the same three arguments, and those it has no conversion for are
        // ignored.
        EXPECT_EQ(VekLogText::format(DruString(c.format), name, -5, uint32_t(0xFFFFFFFF)), c.expected)
            << DruString(c.format);
    }
    EXPECT_EQ(VekLogText::format(DruString(u"%I64u/%lld/%05d/%x/%X"), uint64_t(18446744073709551615ull),
                                 int64_t(-9000000000ll), 42, 255u, 255u),
              DruString(u"18446744073709551615/-9000000000/00042/ff/FF"));
}

TEST(VekLogTextTest, UntrustedFormatsNeverAbortOrReadMissingArguments) {
    // A conversion without an argument yields empty text, which leaves the two blanks in a row.
    EXPECT_EQ(VekLogText::format(DruString(u"%s and %d and %s"), DruString(u"one")), DruString(u"one and  and "));
    EXPECT_EQ(VekLogText::format(DruString(u"100%% sure %q %")), DruString(u"100% sure %q %"));
    EXPECT_EQ(VekLogText::format(DruString(u"%n%p%f"), 1, 2, 3), DruString(u"%n%p%f"));
    EXPECT_EQ(VekLogText::format(DruString(u"%999999999999s|"), DruString(u"x")).length(), 255u);
    // The type of the argument decides how it is written, not the letter in the format.
    EXPECT_EQ(VekLogText::format(DruString(u"%d %s"), DruString(u"text"), 7), DruString(u"text 7"));
    EXPECT_EQ(VekLogText::format(DruString()), DruString());
}

TEST(VekLogTextTest, CutsAt255UnitsWithoutSplittingAPair) {
    DruString longText(std::u16string(300, u'a'));
    DruString cut = VekLogText::format(DruString(u"%s"), longText);
    EXPECT_EQ(cut, DruString(std::u16string(255, u'a')));

    // 254 units and a surrogate pair make 256. A cut at 255 would keep half of the pair, so the
    // whole pair goes and 254 units remain.
    std::u16string pairAtEnd(254, u'b');
    pairAtEnd += u"\U0001F600";  // units 254 and 255
    DruString trimmed = VekLogText::format(DruString(u"%s"), DruString(pairAtEnd));
    EXPECT_EQ(trimmed, DruString(std::u16string(254, u'b')));
    EXPECT_FALSE(trimmed.toUtf8().empty());

    // Mail texts take a limit of their own.
    EXPECT_EQ(VekLogText::formatUpTo(1000, DruString(u"%s"), longText), longText);
    EXPECT_EQ(VekLogText::formatUpTo(3, DruString(u"%s"), longText), DruString(u"aaa"));
}

}  // namespace
