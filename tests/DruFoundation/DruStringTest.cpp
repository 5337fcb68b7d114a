/*
 * Checks the string class against literal inputs and expected results, from UTF-8 conversion,
 * search and editing to number parsing, hashing, hex and the stream form. Failure takes several
 * shapes, which the tests keep apart: a bad position or an oversized stream throws
 * DruRangeException, and an unparsable number throws DruBadCastException. Undecodable text becomes
 * an empty string, and a search without a match or a bad hex text returns -1. Range errors go
 * through rangeErrorOf, which turns the exception into a value whose fields can be compared.
 */
#include "DruString.h"

#include <gtest/gtest.h>

#include "DruBadCastException.h"
#include "DruMemoryStream.h"
#include "DruRangeException.h"

using namespace Uvra;

namespace {

// Runs f and returns a copy of what it threw, so the fields outlive the catch block. ADD_FAILURE
// marks the test as failed without leaving it, so a placeholder is returned and the caller's
// checks still run.
template <class F>
DruRangeException rangeErrorOf(F f) {
    try {
        f();
    } catch (const DruRangeException& e) {
        return e;
    }
    ADD_FAILURE() << "no DruRangeException";
    return DruRangeException(u"none", 0, nullptr);
}

} // namespace

TEST(DruStringTest, Utf8RoundTripIncludingSurrogatePairs) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € 😀 z
    DruString s(utf8);
    EXPECT_EQ(s.length(), 6u); // the emoji is two units
    // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD800 + 0x3D = 0xD83D, and
    // its lower ten, 0x200, give 0xDC00 + 0x200 = 0xDE00.
    EXPECT_EQ(s[3], 0xD83D);
    EXPECT_EQ(s[4], 0xDE00);
    EXPECT_EQ(s.toUtf8(), utf8);
}

TEST(DruStringTest, InvalidUtf8AndLoneSurrogatesConvertToEmpty) {
    // In order: a lead byte with nothing after it, an overlong slash, an encoded surrogate, a code
    // point above U+10FFFF, a bad byte after good text and a stray continuation byte. One bad byte
    // discards the whole text, so "ok\xFF" does not turn into "ok".
    const char* bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xFF", "\x80"};
    for (const char* b : bad) EXPECT_TRUE(DruString(b).isEmpty()) << b;
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(DruString(lone).toUtf8(), "");
    EXPECT_EQ(DruString(std::string("ab\0cd", 5)), u"ab"); // NUL ends the text
}

TEST(DruStringTest, ComparisonAndConcatenation) {
    DruString a(u"abc");
    EXPECT_TRUE(a == u"abc");
    EXPECT_TRUE(a != u"abcd");
    EXPECT_TRUE(a == DruString("abc"));
    EXPECT_EQ(a + u"d", DruString(u"abcd"));
    EXPECT_EQ(u"x" + a, DruString(u"xabc"));
    EXPECT_EQ(a + a, DruString(u"abcabc"));
}

TEST(DruStringTest, SearchTable) {
    DruString t(u"hello world, hello");
    EXPECT_EQ(t.indexOf(u"hello"), 0);
    EXPECT_EQ(t.indexOf(u"hello", 1), 13);
    EXPECT_EQ(t.indexOf(u"nope"), -1);
    // A start beyond the 18 units is an ordinary miss here, not a range error.
    EXPECT_EQ(t.indexOf(u"o", 100), -1);
    EXPECT_EQ(t.indexOfIgnoreCase(u"WORLD"), 6);
    EXPECT_EQ(t.findFirstOf(u",w"), 6);
    EXPECT_EQ(t.findFirstOf(u""), -1);
    EXPECT_EQ(t.findLastOf(u"lo"), 17);
    // The second argument is where the backward search begins: index 5 is the space, so the
    // nearest hit is the "o" at 4.
    EXPECT_EQ(t.findLastOf(u"lo", 5), 4);
    EXPECT_EQ(DruString().findLastOf(u"a"), -1);
    // Matches do not overlap: "aa" is counted at 0 and 2, not at 1. An empty pattern counts as 0.
    EXPECT_EQ(DruString(u"aaaa").occurrences(u"aa"), 2u);
    EXPECT_EQ(DruString(u"aaaa").occurrences(u""), 0u);
    EXPECT_EQ(DruString().occurrences(u"a"), 0u);
}

TEST(DruStringTest, EditingAndItsRangeErrors) {
    DruString s(u"abcde");
    EXPECT_EQ(s.insert(0, u"X"), u"Xabcde");
    // The first insert changed s itself, so it now has 6 units and the last valid position is 5.
    // Position 6, which would append, is refused.
    auto e = rangeErrorOf([&] { s.insert(6, u"!"); });
    EXPECT_EQ(e.message(), u"DruString::insert()");
    EXPECT_EQ(e.min(), 0);
    EXPECT_EQ(e.max(), 5);
    EXPECT_EQ(e.index(), 6);
    e = rangeErrorOf([] { DruString().insert(0, u"x"); });
    // The maximum is length - 1, so an empty string has no valid position, not even 0.
    EXPECT_EQ(e.max(), -1);

    DruString r(u"abcdef");
    // Only the start is checked; the count of 100 is cut to the two units that remain.
    EXPECT_EQ(r.replace(4, 100, u"XY"), u"abcdXY");
    e = rangeErrorOf([&] { r.replace(6, 1, u""); });
    EXPECT_EQ(e.message(), u"DruString::replace()");

    DruString a(u"aaa");
    // Inserted text is not searched again, or replacing "a" with "aa" would never end. The flag
    // chooses between all matches and just the first.
    EXPECT_EQ(a.replaceOccurrences(u"a", u"aa", true), u"aaaaaa");
    EXPECT_EQ(DruString(u"x-y-z").replaceOccurrences(u"-", u"+", false), u"x+y-z");
    EXPECT_EQ(DruString(u"abc").replaceOccurrences(u"", u"z", true), u"abc");

    EXPECT_EQ(DruString(u"  x  ").trimLeft(), u"x  ");
    EXPECT_EQ(DruString(u"\t x \n").trim(), u"x");
    EXPECT_EQ(DruString(u"MiXeD 1").toLower(), u"mixed 1");
    EXPECT_EQ(DruString(u"MiXeD 1").toUpper(), u"MIXED 1");
}

TEST(DruStringTest, SubstringTable) {
    DruString s(u"abcd");
    EXPECT_EQ(s.substring(1), u"bcd");
    EXPECT_EQ(s.substring(1, 2), u"bc");
    EXPECT_EQ(s.substring(0, 4), u"abcd");
    EXPECT_EQ(s.substring(3, 0), u"");
    // Even an empty piece needs a valid start, which an empty string cannot offer.
    auto e = rangeErrorOf([] { DruString().substring(0, 0); });
    EXPECT_EQ(e.message(), u"DruString::substring()");
    EXPECT_EQ(e.max(), -1);
    EXPECT_EQ(e.index(), 0);
    // Unlike replace, substring does not shorten the count. The reported index is the requested
    // end, 2 + 3 = 5, rather than the start.
    e = rangeErrorOf([&] { s.substring(2, 3); });
    EXPECT_EQ(e.max(), 3);
    EXPECT_EQ(e.index(), 5);
    e = rangeErrorOf([&] { s.substring(4); });
    EXPECT_EQ(e.index(), 4);
    const char16_t withNul[] = {u'a', u'b', 0, u'c'};
    // The NUL ends the text even when the length is passed, so the "c" behind it is dropped.
    EXPECT_EQ(DruString(withNul, 4).substring(0), u"ab");
}

TEST(DruStringTest, LastPathComponent) {
    // Both kinds of slash separate. A trailing one is ignored, so "a/b/" gives "b", but a path
    // that is just "/" stays whole.
    struct Case {
        const char16_t* path;
        const char16_t* expected;
    } cases[] = {{u"a/b/c.cpp", u"c.cpp"}, {u"C:\\src\\x.cpp", u"x.cpp"}, {u"plain", u"plain"},
                 {u"a/b/", u"b"},           {u"ab/", u"ab"},              {u"/", u"/"},
                 {u"", u""}};
    for (const auto& c : cases) EXPECT_EQ(DruString::lastPathComponent(c.path), c.expected) << DruString(c.path).toUtf8();
}

TEST(DruStringTest, NumberConversions) {
    EXPECT_EQ(DruString(u"-42").toInt32(), -42);
    EXPECT_EQ(DruString(u"9223372036854775807").toInt64(), INT64_MAX);
    EXPECT_EQ(DruString(u"255").toUint8(), 255);
    EXPECT_EQ(DruString(u"65535").toUint16(), 65535);
    EXPECT_EQ(DruString(u"4294967295").toUint32(), 4294967295u);
    EXPECT_EQ(DruString(u"18446744073709551615").toUint64(), UINT64_MAX);
    EXPECT_FLOAT_EQ(DruString(u"1.5").toFloat32(), 1.5f);

    // The whole text has to be one number within the range of the type. The rows cover values just
    // past the limit, empty text, trailing characters, a leading space and a digit outside ASCII
    // (U+0661).
    struct Bad {
        const char16_t* text;
        std::function<void(const DruString&)> convert;
        const char16_t* message;
    } bad[] = {
        {u"256", [](const DruString& s) { s.toUint8(); }, u"DruString::toUint8()"},
        {u"300", [](const DruString& s) { s.toUint8(); }, u"DruString::toUint8()"},
        {u"", [](const DruString& s) { s.toInt32(); }, u"DruString::toInt32()"},
        {u"12x", [](const DruString& s) { s.toInt32(); }, u"DruString::toInt32()"},
        {u"2147483648", [](const DruString& s) { s.toInt32(); }, u"DruString::toInt32()"},
        {u" 1", [](const DruString& s) { s.toInt64(); }, u"DruString::toInt64()"},
        {u"65536", [](const DruString& s) { s.toUint16(); }, u"DruString::toUint16()"},
        {u"4294967296", [](const DruString& s) { s.toUint32(); }, u"DruString::toUint32()"},
        {u"x", [](const DruString& s) { s.toUint64(); }, u"DruString::toUint64()"},
        {u"1.5.2", [](const DruString& s) { s.toFloat32(); }, u"DruString::toFloat32()"},
        {u"\u0661", [](const DruString& s) { s.toInt32(); }, u"DruString::toInt32()"},
    };
    for (const auto& b : bad) {
        try {
            b.convert(DruString(b.text));
            ADD_FAILURE() << "no exception for " << DruString(b.text).toUtf8();
        } catch (const DruBadCastException& e) {
            EXPECT_EQ(e.message(), b.message);
            EXPECT_EQ(e.code(), 0);
            EXPECT_EQ(e.detail(), nullptr);
        }
    }
}

TEST(DruStringTest, HashIsFnv1aOverUtf16Bytes) {
    // With no bytes to mix in, the result is the FNV-1a starting value.
    EXPECT_EQ(DruString().hash(), 0xcbf29ce484222325ull);
    uint64_t h = 0xcbf29ce484222325ull;
    // Each unit goes in low byte first: 'a' as 61 00 and U+20AC as AC 20. The XOR comes before the
    // multiplication, which is what makes it 1a.
    for (uint8_t b : {uint8_t('a'), uint8_t(0), uint8_t(0xAC), uint8_t(0x20)}) h = (h ^ b) * 0x100000001b3ull;
    EXPECT_EQ(DruString(u"a\u20AC").hash(), h);
}

TEST(DruStringTest, HexOfAndBack) {
    const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x5c};
    DruString hex;
    EXPECT_EQ(hex.setHexOf(bytes, 4), u"000AFF5C");
    // The old content "x" is replaced even when there are no bytes to write.
    EXPECT_EQ(DruString(u"x").setHexOf(bytes, 0), u"");
    uint8_t out[4] = {};
    // Writing hex gives upper case, but reading accepts either case and returns the number of
    // bytes stored.
    EXPECT_EQ(DruString::hexToBytes(out, 4, u"000aFf5C"), 4);
    EXPECT_EQ(0, memcmp(out, bytes, 4));
    EXPECT_EQ(DruString::hexToBytes(out, 4, u"abc"), -1);      // odd length
    EXPECT_EQ(DruString::hexToBytes(out, 4, u"zz"), -1);       // not hex
    EXPECT_EQ(DruString::hexToBytes(out, 1, u"0102"), -1);     // output too small
    std::vector<uint8_t> v;
    EXPECT_TRUE(DruString::hexToBytes(v, u"0102"));
    EXPECT_EQ(v, (std::vector<uint8_t>{1, 2}));
}

TEST(DruStringTest, LocaleConversionsKeepSurrogatePairs) {
    const std::string utf8 = "x\xC3\xA9\xF0\x9F\x98\x80";
    DruString s;
    s.fromMultiByte(utf8, DruString::utf8Locale());
    EXPECT_EQ(s, DruString(utf8));
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.toMultiByte(DruString::utf8Locale()), utf8);
    EXPECT_EQ(s.toMultiByte(DruString::serializationLocale()), utf8);
    // 0xC3 needs a continuation byte and "(" is none. s still holds the earlier text, so this also
    // shows that a failed conversion clears it.
    s.fromMultiByte("\xC3(", DruString::utf8Locale());
    EXPECT_TRUE(s.isEmpty());
}

// The form is a two-byte length, low byte first, followed by UTF-8. The length counts bytes, not
// units: the emoji has 2 units but is stored as 04 00 and four bytes.
TEST(DruStringTest, StreamForm) {
    struct Case {
        DruString text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {DruString(), {0x00, 0x00}},
        {DruString(u"\u00E9"), {0x02, 0x00, 0xC3, 0xA9}},
        {DruString("\xF0\x9F\x98\x80"), {0x04, 0x00, 0xF0, 0x9F, 0x98, 0x80}},
    };
    for (auto& c : cases) {
        DruMemoryStream m;
        m.init(16, true, 0, false);
        c.text.writeToStream(m);
        ASSERT_EQ(m.length(), c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(m.buffer(), m.buffer() + m.length()), c.bytes);
        m.setPosition(0);
        // Starts with other text so that the empty case proves the old value is overwritten.
        DruString back(u"previous");
        back.readFromStream(m);
        EXPECT_EQ(back, c.text);
        EXPECT_EQ(m.position(), c.bytes.size());
    }
}

// 0x8000 units of two bytes each make 65536, one more than a 16-bit length can hold. The size is
// checked before the length goes out, so a failure leaves the stream as it was.
TEST(DruStringTest, StreamFormOver65535BytesIsARangeError) {
    DruString big(std::u16string(0x8000, u'\u00E9')); // 65536 UTF-8 bytes
    DruMemoryStream m;
    m.init(16, true, 0, false);
    auto e = rangeErrorOf([&] { big.writeToStream(m); });
    EXPECT_EQ(e.message(), u"DruString::writeToStream()");
    EXPECT_EQ(e.max(), 65535);
    EXPECT_EQ(e.index(), 65536);
    EXPECT_EQ(m.length(), 0u); // nothing written
    // 65535 single-byte characters are the largest text that fits.
    DruString fits(std::u16string(0xFFFF, u'a'));
    fits.writeToStream(m);
    EXPECT_EQ(m.length(), 2u + 0xFFFF);
}
