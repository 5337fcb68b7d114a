/*
 * Runs one table of texts through both overloads of DruDecimal::parse, the byte one and the UTF-16
 * one, with an upper limit chosen per row. The output starts at a marker value each time, so a
 * refusal is checked twice: by the returned false and by the untouched output. Two more UTF-16
 * inputs follow the table.
 */
#include "DruDecimal.h"
#include "DruString.h"

#include <gtest/gtest.h>

#include <string>

using namespace Uvra;

TEST(DruDecimalTest, OnlyDigitsUpToTheMaximumAreANumber) {
    constexpr uint64_t KEPT = 77;  // what a refused text leaves in the value
    // The maximum is inclusive: with 999 the text "999" is accepted and "1000" refused. Leading
    // zeros do not count against it, so "0999" is still 999. 18446744073709551616 is one more than
    // 64 bits can hold and must be refused rather than wrap to 0.
    struct Case {
        std::string text;
        uint64_t maximum;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", UINT64_MAX, true, 0},
        {"42", UINT64_MAX, true, 42},
        {"007", UINT64_MAX, true, 7},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, KEPT},
        {"99999999999999999999999", UINT64_MAX, false, KEPT},
        {"4294967295", UINT32_MAX, true, UINT32_MAX},
        {"4294967296", UINT32_MAX, false, KEPT},
        {"999", 999, true, 999},
        {"1000", 999, false, KEPT},
        {"0999", 999, true, 999},
        {"5", 5, true, 5},
        {"7", 5, false, KEPT},
        {"0", 0, true, 0},
        {"1", 0, false, KEPT},
        {"", UINT64_MAX, false, KEPT},
        {"-1", UINT64_MAX, false, KEPT},
        {"+1", UINT64_MAX, false, KEPT},
        {" 1", UINT64_MAX, false, KEPT},
        {"1 ", UINT64_MAX, false, KEPT},
        {"1.0", UINT64_MAX, false, KEPT},
        {"0x10", UINT64_MAX, false, KEPT},
        {std::string("12\0", 3), UINT64_MAX, false, KEPT},
        {"1\xD9\xA1", UINT64_MAX, false, KEPT},  // ARABIC-INDIC DIGIT ONE is no digit here
    };
    for (const Case& c : cases) {
        // Preset again for every row, so a number left by an earlier accepted text cannot hide a
        // write made during a refusal.
        uint64_t narrow = KEPT;
        EXPECT_EQ(DruDecimal::parse(std::string_view(c.text), c.maximum, narrow), c.ok) << c.text;
        EXPECT_EQ(narrow, c.value) << c.text;
        uint64_t wide = KEPT;
        const std::u16string units = DruString(c.text).text();
        // The empty text and the one with an embedded NUL are checked through the byte overload
        // only.
        if (c.text.find('\0') == std::string::npos && !units.empty()) {
            EXPECT_EQ(DruDecimal::parse(std::u16string_view(units), c.maximum, wide), c.ok) << c.text;
            EXPECT_EQ(wide, c.value) << c.text;
        }
    }
    uint64_t wide = KEPT;
    // The explicit length 3 makes the NUL part of the view. Without it the view would end at the
    // NUL and hold just "12", a valid number.
    EXPECT_FALSE(DruDecimal::parse(std::u16string_view(u"12\0", 3), UINT64_MAX, wide));
    EXPECT_FALSE(DruDecimal::parse(std::u16string_view(u"\xFF11"), UINT64_MAX, wide));  // FULLWIDTH DIGIT ONE
    EXPECT_EQ(wide, KEPT);
}
