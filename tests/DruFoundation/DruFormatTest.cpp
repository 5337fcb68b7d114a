#include "DruFormat.h"

#include <gtest/gtest.h>

#include "DruString.h"

using namespace Uvra;

namespace {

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
    EXPECT_EQ(DruString::withFormat(u"%I64u|%llu|%lu", big, big, big), u"4886718345|4886718345|591751049");
    EXPECT_EQ(DruString::withFormat(u"%I64d", int64_t(-5)), u"-5");
    EXPECT_EQ(DruString::withFormat(u"%05.2f", 3.14159), u"03.14");
    EXPECT_EQ(DruString::withFormat(u"%02X", 10), u"0A");
    EXPECT_EQ(DruString::withFormat(u"%@|%10@|%@", none, ab, named), u"(null)|ab|named");
    EXPECT_EQ(DruString::withFormat(u"%%d"), u"%d");
    EXPECT_EQ(DruString::withFormat(u"%d%D%d", 1, 2), u"12");
    EXPECT_EQ(DruString::withFormat(u"%S", wide300.c_str()).length(), 300u);
    EXPECT_EQ(DruString::withFormat(u"%300d", 7).length(), 255u);
    EXPECT_EQ(DruString::withFormat(u"%s|%S|%c|%C", "na\xE9", u"wi", 'q', char16_t(0x20AC)),
              DruString(u"na\u00E9|wi|q|\u20AC"));
    EXPECT_EQ(DruString::withFormat(u"%-4s|%4s|%.2s", "ab", "ab", "abc"), u"ab  |  ab|ab");
    EXPECT_EQ(DruString::withFormat(u"100% done", 5), u"100 5one"); // "% d" is one conversion with the blank flag
    EXPECT_EQ(DruString::withFormat(u"%d %u %x %o", -1, -1, 255, 8), u"-1 4294967295 ff 10");
    EXPECT_EQ(DruString::withFormat(u"%e|%g|%E", 1500.0, 0.5, 2.0), u"1.500000e+03|0.5|2.000000E+00");
}

TEST(DruFormatTest, FormatReplacesAndAppendFormatAppends) {
    DruString s(u"old");
    s.format(u"n=%d", 3);
    EXPECT_EQ(s, u"n=3");
    s.appendFormat(u", %@", DruString(u"x"));
    EXPECT_EQ(s, u"n=3, x");
    DruString fmt(u"%@-%d");
    s.format(fmt, DruString(u"r"), 9);
    EXPECT_EQ(s, u"r-9");
}

TEST(DruFormatDeathTest, LonePercentAtEndAborts) {
    EXPECT_DEATH(
        {
            DruString f(u"abc %");
            DruString().format(f);
        },
        "Uvra::_dru_wstring_vformat\\(\\): Unknown type \"%\"");
    EXPECT_DEATH(
        {
            DruString f(u"%zz");
            DruString().format(f);
        },
        "Unknown type \"%z\"");
}
