/*
 * Checks lookups in the global string table, which the test empties before and after use, and the
 * test for numeric text.
 */
#include "VekStringTable.h"

#include <gtest/gtest.h>

namespace Uvra {
namespace {

TEST(VekStringTableTest, UnknownNumbersGiveOneSharedEmptyText) {
    stringTable.clear();
    stringTable[12] = DruString(u"twelve");
    EXPECT_EQ(stringTableText(12), DruString(u"twelve"));
    const DruString& first = stringTableText(13);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(&stringTableText(13), &first);
    EXPECT_EQ(stringTable.size(), 1u); // lookups never change the table
    stringTable.clear();
}

TEST(VekStringTableTest, IsNumber) {
    // Only the form counts, not the range: 4294967296 passes although it exceeds 32 bits, while
    // the full-width digit below fails.
    for (const char16_t* yes : {u"0", u"007", u"-12", u"4294967296", u"-0"}) {
        EXPECT_TRUE(VekStringTable::isNumber(DruString(yes))) << DruString(yes).toUtf8();
    }
    for (const char16_t* no : {u"", u"-", u"--1", u"+1", u" 1", u"1 ", u"1.5", u"1-", u"\uff11", u"0x1"}) {
        EXPECT_FALSE(VekStringTable::isNumber(DruString(no))) << DruString(no).toUtf8();
    }
}

} // namespace
} // namespace Uvra
