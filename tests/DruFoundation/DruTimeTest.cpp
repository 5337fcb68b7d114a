/*
 * Checks a calendar time packed into one 32-bit word, and the formatter that turns it into text.
 * The tests build a DruTime from fields, a raw word, epoch seconds or a stream, then compare its
 * word, fields or printed form. Fields or epochs outside 1970 to 2033 are expected to give the one
 * word INVALID_VALUE, not an exception. The clock behind default construction is static state, so
 * the test that replaces it has to put it back.
 */
#include "DruTime.h"

#include <gtest/gtest.h>

#include "DruMemoryStream.h"
#include "DruTimeFormatter.h"

namespace Uvra {
namespace {

std::string text(const DruString& s) { return s.toUtf8(); }

struct SetCase {
    int year, month, day, hour, minute, second;
    bool valid;
};

TEST(DruTimeTest, SetAcceptsOnlyTheRepresentableCalendar) {
    const SetCase cases[] = {
        {1970, 1, 1, 0, 0, 0, true},       {2033, 12, 31, 23, 59, 59, true},
        {2034, 1, 1, 0, 0, 0, false},      {1969, 12, 31, 23, 59, 59, false},
        {2024, 2, 29, 12, 0, 0, true},     {2000, 2, 29, 12, 0, 0, true},
        {2023, 2, 29, 12, 0, 0, false},    {2100 - 100, 2, 29, 0, 0, 0, true},
        {2024, 4, 31, 0, 0, 0, false},     {2024, 0, 1, 0, 0, 0, false},
        {2024, 13, 1, 0, 0, 0, false},     {2024, 1, 0, 0, 0, 0, false},
        {2024, 1, 1, 24, 0, 0, false},     {2024, 1, 1, 0, 60, 0, false},
        {2024, 1, 1, 0, 0, 60, false},     {2024, 1, 1, -1, 0, 0, false},
        {2024, 1, 1, 0, -1, 0, false},     {2024, 1, 1, 0, 0, -1, false},
        {2024, 1, -1, 0, 0, 0, false},     {2024, -1, 1, 0, 0, 0, false},
    };
    for (const SetCase& c : cases) {
        // The constructor takes signed values and reports bad ones only through isValid(), so
        // negative fields can be passed in like the others.
        DruTime t(c.year, c.month, c.day, c.hour, c.minute, c.second);
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                        << ":" << c.minute << ":" << c.second);
        EXPECT_EQ(t.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(t.year(), unsigned(c.year));
            EXPECT_EQ(t.month(), unsigned(c.month));
            EXPECT_EQ(t.day(), unsigned(c.day));
            EXPECT_EQ(t.hour(), unsigned(c.hour));
            EXPECT_EQ(t.minute(), unsigned(c.minute));
            EXPECT_EQ(t.second(), unsigned(c.second));
        } else {
            // A rejected date must leave the exact invalid word, with none of its good fields
            // kept.
            EXPECT_EQ(t.packed(), DruTime::INVALID_VALUE);
        }
    }
}

TEST(DruTimeTest, PackedLayoutAndInvalidValue) {
    // The year is stored as an offset from 1970 in the top six bits: 2033 gives 63, the largest
    // value they hold, which is why 2034 is refused.
    EXPECT_EQ(DruTime(2033, 12, 31, 23, 59, 59).packed() >> 26, 63u);
    // With year offset 0 and time 0, only month 1 at bit 22 and day 1 at bit 17 remain.
    EXPECT_EQ(DruTime(1970, 1, 1, 0, 0, 0).packed(), (1u << 22) | (1u << 17));
    DruTime invalid(DruTime::INVALID);
    // The word is made of impossible fields: 13 << 22, day 0, 25 << 12, 61 << 6 and 61 add up to
    // 0x03419F7D. No valid time can therefore equal it.
    EXPECT_EQ(invalid.packed(), 0x03419F7Du);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.month(), 13u);
    EXPECT_EQ(invalid.hour(), 25u);
    DruTime t(2024, 3, 7, 9, 5, 0);
    t.invalidate();
    EXPECT_EQ(t.packed(), DruTime::INVALID_VALUE);
}

TEST(DruTimeTest, PackedValuesCompareChronologically) {
    const DruTime ordered[] = {{1970, 1, 1, 0, 0, 0},   {1999, 12, 31, 23, 59, 59},
                               {2000, 1, 1, 0, 0, 0},   {2024, 2, 29, 0, 0, 1},
                               {2024, 3, 1, 0, 0, 0},   {2033, 12, 31, 23, 59, 59}};
    // Larger units sit in higher bits, so comparing words as plain integers orders the times.
    // Checking neighbours is enough, since less-than carries over from pair to pair.
    for (size_t i = 1; i < std::size(ordered); ++i) {
        EXPECT_LT(ordered[i - 1].packed(), ordered[i].packed());
    }
}

TEST(DruTimeTest, TextForms) {
    EXPECT_EQ(text(DruTime(DruTime::INVALID).toString()), "1970-13-00 25:61:61");
    EXPECT_EQ(text(DruTime(2024, 3, 7, 9, 5, 0).toString()), "2024-03-07 09:05:00");
    EXPECT_EQ(text(DruTime(2033, 12, 31, 23, 59, 59).toString()), "2033-12-31 23:59:59");
    // fromPacked() takes the word as it is: zero becomes month 0 and day 0, and still prints.
    EXPECT_EQ(text(DruTime::fromPacked(0).toString()), "1970-00-00 00:00:00");
}

TEST(DruTimeTest, EpochConversions) {
    DruTime t;
    t.setUtc(0);
    EXPECT_EQ(text(t.toString()), "1970-01-01 00:00:00");
    t.setUtc(1709802300);
    EXPECT_EQ(text(t.toString()), "2024-03-07 09:05:00");
    t.setUtc(2019686399);  // 2033-12-31 23:59:59 UTC
    EXPECT_TRUE(t.isValid());
    // One second later the year offset would be 64, which needs a seventh bit.
    t.setUtc(2019686400);  // 2034
    EXPECT_FALSE(t.isValid());
    t.setUtc(-1);
    EXPECT_EQ(t.packed(), DruTime::INVALID_VALUE);
    t.setLocal(-1);
    EXPECT_EQ(t.packed(), DruTime::INVALID_VALUE);

    // Local conversions round-trip whatever the machine's zone is.
    for (std::time_t epoch : {std::time_t(86400 * 2), std::time_t(1709802300), std::time_t(1900000000)}) {
        // Two days after the epoch is still 1970 in any zone, whereas epoch 0 would fall in 1969
        // west of Greenwich and be invalid.
        t.setLocal(epoch);
        ASSERT_TRUE(t.isValid());
        EXPECT_EQ(t.toTimeT(), epoch);
    }
}

TEST(DruTimeTest, DayOfWeekAndNormalisedTm) {
    // Days count from Sunday as 0.
    EXPECT_EQ(DruTime(2024, 3, 7, 9, 5, 0).dayOfWeek(), 4);   // Thursday
    EXPECT_EQ(DruTime(1970, 1, 1, 12, 0, 0).dayOfWeek(), 4);
    EXPECT_EQ(DruTime(2000, 2, 29, 12, 0, 0).dayOfWeek(), 2);  // Tuesday
    std::tm fields{};
    // The fields start zeroed, so the day of the year must be worked out by toTm(). It counts from
    // 0, making the last of 366 days 365, and tm_year counts from 1900, not from 1970 as the
    // packed year does.
    DruTime(2024, 12, 31, 12, 0, 0).toTm(fields);
    EXPECT_EQ(fields.tm_yday, 365);
    EXPECT_EQ(fields.tm_year, 124);
}

TEST(DruTimeTest, DaysInMonth) {
    EXPECT_EQ(DruTime::daysInMonth(2024, 2), 29);
    // The function is not bound to the packed range. 1900 is divisible by 100 but not by 400, so
    // it has no leap day, while 2000 has one.
    EXPECT_EQ(DruTime::daysInMonth(1900, 2), 28);
    EXPECT_EQ(DruTime::daysInMonth(2000, 2), 29);
    EXPECT_EQ(DruTime::daysInMonth(2023, 12), 31);
    EXPECT_EQ(DruTime::daysInMonth(2023, 11), 30);
    EXPECT_DEATH(DruTime::daysInMonth(2023, 13), "1 <= month && month <= 12");
}

TEST(DruTimeTest, StreamRoundTripKeepsTheWord) {
    // The last two words are no valid times either: streaming must carry the bits unchanged and
    // not check or replace them.
    const uint32_t words[] = {DruTime(2024, 3, 7, 9, 5, 0).packed(), DruTime::INVALID_VALUE, 0u,
                              0xFFFFFFFFu};
    for (uint32_t word : words) {
        DruMemoryStream stream;
        stream.init(32, true, 0, false);
        DruTime::fromPacked(word).writeToStream(stream);
        ASSERT_EQ(stream.length(), 4u);
        // For INVALID_VALUE, 0x03419F7D, the first byte is 0x7D and the last 0x03.
        EXPECT_EQ(stream.buffer()[0], word & 0xFF);  // little-endian
        EXPECT_EQ(stream.buffer()[3], word >> 24);
        stream.setPosition(0);
        // Starts from a different valid time, so a read that stored nothing would show.
        DruTime back(2000, 1, 1, 0, 0, 0);
        back.readFromStream(stream);
        EXPECT_EQ(back.packed(), word);
    }
}

std::time_t fixedClock() { return 1709802300; }

TEST(DruTimeTest, DefaultConstructionReadsTheInjectedClock) {
    DruTime::setClock(&fixedClock);
    DruTime now;
    // Passing null brings the real clock back, which the last check here and later default
    // constructions depend on.
    DruTime::setClock(nullptr);
    DruTime expected(DruTime::INVALID);
    // Default construction stores local time, so the expected value goes through setLocal() too
    // and the test holds in any time zone.
    expected.setLocal(1709802300);
    EXPECT_EQ(now.packed(), expected.packed());
    EXPECT_TRUE(DruTime().isValid());  // the real clock is before 2034 here
}

TEST(DruTimeFormatterTest, Conversions) {
    struct Case {
        const char16_t* format;
        const char16_t* am;
        const char16_t* pm;
        DruTime time;
        const char* expected;
    };
    // "%%" uses up both signs, so "%%Y" gives "%Y" and not a year. An empty pm text falls back to
    // "PM", while a given one is used as it stands. %e pads the day with a blank and %-d does not
    // pad at all.
    const Case cases[] = {
        {u"%Y-%m-%d %H:%M:%S", u"", u"", DruTime(2024, 3, 7, 9, 5, 0), "2024-03-07 09:05:00"},
        {u"%%Y", u"", u"", DruTime(2024, 3, 7, 9, 5, 0), "%Y"},
        {u"100%% at %I%p", u"vorm", u"nachm", DruTime(2024, 3, 7, 11, 59, 59), "100% at 11vorm"},
        {u"%p", u"vorm", u"", DruTime(2024, 3, 7, 12, 0, 0), "PM"},
        {u"%a %b %e", u"", u"", DruTime(2024, 3, 7, 0, 0, 0), "Thu Mar  7"},
        {u"[%-d]", u"", u"", DruTime(2024, 3, 7, 0, 0, 0), "[7]"},
        {u"no conversion", u"", u"", DruTime(2024, 3, 7, 0, 0, 0), "no conversion"},
        {u"%j", u"", u"", DruTime(2024, 12, 31, 0, 0, 0), "366"},
    };
    for (const Case& c : cases) {
        DruTimeFormatter formatter(c.format, c.am, c.pm);
        EXPECT_EQ(text(formatter.formatTime(c.time)), c.expected) << text(DruString(c.format));
    }
}

TEST(DruTimeFormatterTest, LonePercentIsFatal) {
    DruTimeFormatter formatter(u"at %", u"", u"");
    // The pattern is a regular expression, hence the escaped parentheses. The failure comes on
    // formatting, as the constructor accepts the bad format.
    EXPECT_DEATH(formatter.formatTime(DruTime(2024, 3, 7, 0, 0, 0)),
                 "Uvra::DruTimeFormatter::formatTime\\(\\): Unknown type \"%\"");
    DruTimeFormatter noLetter(u"%J", u"", u"");
    EXPECT_DEATH(noLetter.formatTime(DruTime(2024, 3, 7, 0, 0, 0)), "Unknown type \"%J\"");
}

TEST(DruTimeFormatterTest, DescriptionAndStreamForm) {
    DruTimeFormatter formatter(u"%H:%M", u"am", u"pm");
    EXPECT_EQ(text(formatter.toString()), "format=\"%H:%M\", am=\"am\", pm=\"pm\"");
    DruMemoryStream stream;
    stream.init(32, true, 0, false);
    formatter.writeToStream(stream);
    stream.setPosition(0);
    DruTimeFormatter back;
    back.readFromStream(stream);
    EXPECT_EQ(text(back.toString()), text(formatter.toString()));
}

}  // namespace
}  // namespace Uvra
