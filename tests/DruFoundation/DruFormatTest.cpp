/*
 * Pins the output of the printf-like formatting behind DruString's withFormat, format and
 * appendFormat. Besides the usual conversions it covers %@ for objects and strings, %I64 sizes,
 * null arguments, and arguments whose type does not match the letter. The results are compared as
 * whole strings where possible, by length for very long ones, and through death tests for formats
 * that abort the process.
 */
#include "DruFormat.h"

#include <gtest/gtest.h>

#include "DruRangeException.h"
#include "DruString.h"

using namespace Uvra;

namespace {

// Overrides toString() alone, so the word "named" in a result proves that %@ calls the override.
class Named : public DruObject {
public:
    DruString toString() const override { return u"named"; }
};

} // namespace

TEST(DruFormatTest, ConversionTable) {
    const DruString ab(u"ab");
    const Named named;
    const DruObject* none = nullptr;
    const int64_t big = 0x123456789LL;
    const std::u16string wide300(300, u'w');
    // %lu keeps just the low 32 bits: 0x123456789 becomes 0x23456789, which is 591751049. The two
    // 64-bit forms print the full value.
    EXPECT_EQ(DruString::withFormat(u"%I64u|%llu|%lu", big, big, big), u"4886718345|4886718345|591751049");
    EXPECT_EQ(DruString::withFormat(u"%I64d", int64_t(-5)), u"-5");
    EXPECT_EQ(DruString::withFormat(u"%05.2f", 3.14159), u"03.14");
    EXPECT_EQ(DruString::withFormat(u"%02X", 10), u"0A");
    // A width has no effect on %@: "ab" is not padded to 10 characters. A null object pointer
    // prints as (null).
    EXPECT_EQ(DruString::withFormat(u"%@|%10@|%@", none, ab, named), u"(null)|ab|named");
    EXPECT_EQ(DruString::withFormat(u"%%d"), u"%d");
    // %D prints nothing and takes no argument, so the 2 goes to the last %d.
    EXPECT_EQ(DruString::withFormat(u"%d%D%d", 1, 2), u"12");
    // Long text passes through whole, but the padded number in the next check is cut to 255
    // characters.
    EXPECT_EQ(DruString::withFormat(u"%S", wide300.c_str()).length(), 300u);
    EXPECT_EQ(DruString::withFormat(u"%300d", 7).length(), 255u);
    // The byte 0xE9 alone is not valid UTF-8, yet %s must turn it into the character U+00E9.
    EXPECT_EQ(DruString::withFormat(u"%s|%S|%c|%C", "na\xE9", u"wi", 'q', char16_t(0x20AC)),
              DruString(u"na\u00E9|wi|q|\u20AC"));
    EXPECT_EQ(DruString::withFormat(u"%-4s|%4s|%.2s", "ab", "ab", "abc"), u"ab  |  ab|ab");
    EXPECT_EQ(DruString::withFormat(u"100% done", 5), u"100 5one"); // "% d" is one conversion with the blank flag
    EXPECT_EQ(DruString::withFormat(u"%d %u %x %o", -1, -1, 255, 8), u"-1 4294967295 ff 10");
    EXPECT_EQ(DruString::withFormat(u"%e|%g|%E", 1500.0, 0.5, 2.0), u"1.500000e+03|0.5|2.000000E+00");
}

// Short sizes keep the low bits: 70000 under %hd gives 70000 - 65536 = 4464, and 257 under %hhu
// gives 1. The letters O, U and n print nothing and take no argument, so the 5 in that row reaches
// %d. 2.25 lies exactly between 2.2 and 2.3 and rounds to the even digit, 2.2.
TEST(DruFormatTest, FlagsSizesAndLettersWithoutArguments) {
    const std::string narrow300(300, 'n');
    int x = 0;
    struct Case {
        DruString got;
        // Null means that the loop skips the row; the 300-character text is checked by its length
        // after the loop.
        const char16_t* expected;
    } cases[] = {
        {DruString::withFormat(u"[%5d|%-5d|%+d|% d|%.3d]", 42, 42, 42, 42, 7), u"[   42|42   |+42| 42|007]"},
        {DruString::withFormat(u"[%#x|%#o|%X|%I64X]", 255, 8, 0xBEEF, 0xABCDEF012345LL), u"[0xff|010|BEEF|ABCDEF012345]"},
        {DruString::withFormat(u"[%lld|%hd|%hhu]", -9000000000LL, 70000, 257), u"[-9000000000|4464|1]"},
        {DruString::withFormat(u"[%i|%d]", 4294967295u, int64_t(-1)), u"[-1|-1]"}, // low 32 bits
        {DruString::withFormat(u"[%c|%3c|%-3c|%5C]", 0xE9, 'a', 'b', char16_t(0x3042)), u"[\u00E9|  a|b  |    \u3042]"},
        {DruString::withFormat(u"[%O%U%n|%d]", 5), u"[|5]"},
        {DruString::withFormat(u"%s", narrow300.c_str()), nullptr},
        {DruString::withFormat(u"[%.1f|%10.3e|%G|%a]", 2.25, 1234.5, 1e-10, 1.0), u"[2.2| 1.234e+03|1E-10|0x1p+0]"},
        {DruString::withFormat(u"[%S|%s|%@]", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr),
                               nullptr),
         u"[(null)|(null)|(null)]"},
        {DruString::withFormat(u"[%@|%@|%@|%@]", 5, "utf8 \xC3\xA9", u"wide", std::string("std")), u"[5|utf8 \u00E9|wide|std]"},
        {DruString::withFormat(u"[%d|%s]", DruString(u"obj"), 12), u"[obj|12]"}, // mismatched types stay readable
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(c.got, c.expected);
        }
    }
    // Index 6 is the row with the null expectation, so a row added above it must move this index
    // as well.
    EXPECT_EQ(cases[6].got.length(), 300u); // a long %s is not cut
    EXPECT_TRUE(DruString::withFormat(u"%p", &x).startsWith(u"0x"));
}

TEST(DruFormatTest, ObjectsPrintTheirToString) {
    const DruRangeException e(u"DruString::insert()", 0, 4, 5);
    EXPECT_EQ(DruString::withFormat(u"caught %@", e), u"caught \"DruString::insert()\", 5 in [0, 4]");
    // A shared pointer and, below, a plain pointer both print the object they point to, not its
    // address.
    auto shared = std::make_shared<DruString>(u"shared");
    EXPECT_EQ(DruString::withFormat(u"%@", shared), u"shared");
    const DruString* p = shared.get();
    EXPECT_EQ(DruString::withFormat(u"%@", p), u"shared");
}

TEST(DruFormatTest, FormatReplacesAndAppendFormatAppends) {
    DruString s(u"old");
    s.format(u"n=%d", 3);
    EXPECT_EQ(s, u"n=3");
    s.appendFormat(u", %@", DruString(u"x"));
    EXPECT_EQ(s, u"n=3, x");
    // The format itself may be a DruString as well as a literal.
    DruString fmt(u"%@-%d");
    s.format(fmt, DruString(u"r"), 9);
    EXPECT_EQ(s, u"r-9");
}

TEST(DruFormatDeathTest, LonePercentAtEndAborts) {
    // The statement runs in a child process, whose error output must match the pattern. The
    // pattern is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            DruString f(u"abc %");
            DruString().format(f);
        },
        "Uvra::_dru_wstring_vformat\\(\\): Unknown type \"%\"");
    // The message quotes the conversion up to the first letter that is not understood, so the
    // second z is not in it.
    EXPECT_DEATH(
        {
            DruString f(u"%zz");
            DruString().format(f);
        },
        "Unknown type \"%z\"");
}
