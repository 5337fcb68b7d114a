// Command frames and their checksum byte, byte for byte, for each printer family.
#include "VekCommandFrames.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace Uvra;

namespace {

using Bytes = std::vector<uint8_t>;

// The sum is built as unsigned int and cut to its low byte, so it is taken modulo 256. A frame
// that ends with its right checksum gives 0.
uint8_t sumOf(const Bytes& bytes) { return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u)); }

} // namespace

TEST(VekCommandFramesTest, FramesOfEachFamilyCloseWithTheirChecksum)
{
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;
    };
    Bytes calibration;
    // The calibration frame comes back through a parameter, with the result saying whether one
    // exists, so it is built before the table.
    ASSERT_TRUE(VekCommandFrames::calibrationFrame(0x30, calibration));
    // Type 0x30 stands for the label family, 0x40 for QVL and 0x50 for ESC/POS. In the first case
    // the bytes before the checksum add up to 0x12F; the low byte 0x2F negated is 0xD1. A lone
    // 0x00 is what an empty body closes with.
    const Case cases[] = {
        {"label configuration", VekCommandFrames::configurationFrame(0x30), {0x7E, 0x57, 0x43, 0x0D, 0x0A, 0xD1}},
        {"label factory reset", VekCommandFrames::factoryResetFrame(0x30),
         {0x5E, 0x58, 0x41, 0x5E, 0x4A, 0x55, 0x46, 0x5E, 0x58, 0x5A, 0x0D, 0x0A, 0x9F}},
        {"label calibration", calibration, {0x7E, 0x4A, 0x43, 0x0D, 0x0A, 0xDE}},
        {"label reset", VekCommandFrames::resetFrame(0x30), {0x7E, 0x4A, 0x52, 0x0D, 0x0A, 0xCF}},
        {"ESC/POS configuration", VekCommandFrames::configurationFrame(0x50),
         {0x1D, 0x28, 0x41, 0x02, 0x00, 0x01, 0x02, 0x75}},
        {"ESC/POS factory reset", VekCommandFrames::factoryResetFrame(0x50), {0x00}},
        {"ESC/POS reset", VekCommandFrames::resetFrame(0x50), {0x00}},
        {"QVL configuration", VekCommandFrames::configurationFrame(0x40), {'Q', 'V', 'L', 0x00, 0x00, 0x01, 0x16, 0xF6}},
        {"QVL factory reset", VekCommandFrames::factoryResetFrame(0x40), {'Q', 'V', 'L', 0x00, 0x00, 0x01, 0x9F, 0x6D}},
        {"QVL reset", VekCommandFrames::resetFrame(0x40), {'Q', 'V', 'L', 0x00, 0x00, 0x01, 0x60, 0xAC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame, c.expected);
        // This checks the expected bytes too: a mistyped table entry would generally not sum to
        // zero.
        EXPECT_EQ(sumOf(c.frame), 0);
    }
}

TEST(VekCommandFramesTest, ChecksumIsTheNegatedByteSum)
{
    const Bytes abc = {'a', 'b', 'c'};
    // 0x61 + 0x62 + 0x63 is 0x126, and 0x26 negated in one byte is 0xDA. The input is const: the
    // function returns the byte, and the caller adds it.
    EXPECT_EQ(VekCommandFrames::appendChecksum(abc.data(), 3), 0xDA);
    EXPECT_EQ(VekCommandFrames::appendChecksum(abc.data(), 0), 0x00);
    const Bytes wraps = {0xFF, 0xFF, 0x02};
    // The sum 0x200 has a zero low byte, so the checksum is 0 although the data is not.
    EXPECT_EQ(VekCommandFrames::appendChecksum(wraps.data(), 3), 0x00);
}

TEST(VekCommandFramesTest, CalibrationIsForLabelPrintersOnly)
{
    // The frame starts with a byte in it to show that a refusal also clears what the caller passed
    // in.
    Bytes frame = {1};
    EXPECT_FALSE(VekCommandFrames::calibrationFrame(0x40, frame));
    EXPECT_TRUE(frame.empty());
    EXPECT_FALSE(VekCommandFrames::calibrationFrame(0x50, frame));
}

TEST(VekCommandFramesTest, ProfileCommandGoesOutAsItsUtf8BytesWithOneLineFeed)
{
    struct Case {
        std::u16string command;
        Bytes body;  // before the checksum
    };
    // A line feed is added only when the command does not already end in one, so "\r\n" stays as
    // it is.
    const Case cases[] = {
        {u"^XA^XZ", {'^', 'X', 'A', '^', 'X', 'Z', 0x0A}},
        {u"^XA\r\n", {'^', 'X', 'A', 0x0D, 0x0A}},
        {u"\u00e9\u20ac", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x0A}},
        // A zero character is a byte of the frame like any other; a lone surrogate half is U+FFFD.
        {std::u16string(u"A\0B", 3), {'A', 0x00, 'B', 0x0A}},
        {std::u16string(1, char16_t(0xD800)), {0xEF, 0xBF, 0xBD, 0x0A}},
    };
    for (const Case& c : cases) {
        Bytes frame;
        ASSERT_TRUE(VekCommandFrames::profileCommandFrame(DruString(c.command), frame));
        Bytes expected = c.body;
        // The checksum covers the added line feed as well. The sum check below confirms the result
        // without using appendChecksum.
        expected.push_back(VekCommandFrames::appendChecksum(c.body.data(), uint32_t(c.body.size())));
        EXPECT_EQ(frame, expected);
        EXPECT_EQ(sumOf(frame), 0);
    }
    Bytes frame;
    // An empty command is refused rather than sent as a bare line feed.
    EXPECT_FALSE(VekCommandFrames::profileCommandFrame(DruString(), frame));
    // Bounded by its column: 1024 characters, a character outside the basic plane counting once.
    std::u16string longest(VekCommandFrames::MAX_PROFILE_COMMAND - 1, u'x');
    // This character takes two UTF-16 units, so the string has 1025 units but 1024 characters and
    // still fits. One more x makes 1025 characters.
    longest += u"\U0001F600";
    EXPECT_TRUE(VekCommandFrames::profileCommandFrame(DruString(longest), frame));
    EXPECT_FALSE(VekCommandFrames::profileCommandFrame(DruString(longest + u"x"), frame));
    // The accepted command before it had filled the frame, so an empty frame shows that the
    // refusal cleared it.
    EXPECT_TRUE(frame.empty());
}

TEST(VekCommandFramesTest, TwoDeviceTypesTakeNoResetFrame)
{
    // The refusal goes by single values: 0x31, next to 0x32, is accepted, and so is -1.
    EXPECT_FALSE(VekCommandFrames::takesResetFrame(0x32));
    EXPECT_FALSE(VekCommandFrames::takesResetFrame(0x51));
    EXPECT_TRUE(VekCommandFrames::takesResetFrame(0x31));
    EXPECT_TRUE(VekCommandFrames::takesResetFrame(-1));
}
