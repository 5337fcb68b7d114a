/*
 * Checks the in-memory form of query results: typed cells, records that group them by column, and
 * a result set with a cursor over its records. Cells are created with new and handed to a record,
 * the record goes into a set, and clearing the set frees them. Reads of a null, missing or
 * differently typed cell give a null or default value instead of failing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DBBlob.h"
#include "DBFloat.h"
#include "DBInt.h"
#include "DBRecord.h"
#include "DBResultSet.h"
#include "DBText.h"

using namespace Uvra;

namespace {

// Counts destructions, so tests can see that every cell is freed exactly once.
class CountingCell : public DBInt {
public:
    explicit CountingCell(int* deaths) : DBInt(7), _deaths(deaths) {}
    // The counter belongs to the test and must outlive the cells that point to it.
    ~CountingCell() override { ++*_deaths; }

private:
    int* _deaths;
};

}  // namespace

TEST(DBCellTest, KindsHoldTheirValues) {
    DBInt i(-42);
    DBFloat f(2.5f);
    DBText t("abc", 3);
    DBBlob b("a\0b", 3);
    EXPECT_EQ(i.type(), DBData::TYPE_INT);
    EXPECT_EQ(*static_cast<int64_t*>(i.value()), -42);
    EXPECT_EQ(f.type(), DBData::TYPE_FLOAT);
    EXPECT_EQ(*static_cast<float*>(f.value()), 2.5f);
    EXPECT_EQ(t.type(), DBData::TYPE_TEXT);
    EXPECT_STREQ(static_cast<char*>(t.value()), "abc");
    // A text cell reports size 0 whatever it holds, so its end has to be found by the terminating
    // zero; a blob reports its length and may contain zeros.
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(b.type(), DBData::TYPE_BLOB);
    EXPECT_EQ(b.size(), 3);
    EXPECT_EQ(std::memcmp(b.value(), "a\0b", 3), 0);
}

TEST(DBCellTest, TextStopsAtEmbeddedNulAndMayBeEmpty) {
    DBText cut("ab\0cd", 5);
    EXPECT_STREQ(static_cast<char*>(cut.value()), "ab");
    DBText empty("", 0);
    EXPECT_STREQ(static_cast<char*>(empty.value()), "");
}

TEST(DBCellTest, SetValueNeverWritesPastTheBuffer) {
    DBText t("abc", 3);
    t.setValue("xy");
    EXPECT_STREQ(static_cast<char*>(t.value()), "xy");
    // The buffer keeps the length it was built with, here three characters, so a longer text is
    // cut to "far".
    t.setValue("far too long");
    EXPECT_STREQ(static_cast<char*>(t.value()), "far");
    DBBlob b("\0\0", 2);
    b.setValue("zzzz");
    EXPECT_EQ(std::string(static_cast<char*>(b.value()), 2), "zz");
    DBInt i(1);
    int64_t v = 99;
    i.setValue(&v);
    EXPECT_EQ(*static_cast<int64_t*>(i.value()), 99);
}

TEST(DBRecordTest, ReadsByColumnAndToleratesNullsAndMissingColumns) {
    DBResultSet set;
    DBRecord row;
    row.addCell(new DBInt(5));
    row.addCell(nullptr);
    row.addCell(new DBText("h\xC3\xA9", 3));
    row.addCell(new DBBlob("xy", 2));
    set.addRecord(row);
    DBRecord* r = set.first();
    ASSERT_NE(r, nullptr);

    EXPECT_EQ(r->cellType(0), DBData::TYPE_INT);
    EXPECT_EQ(r->cell(1), nullptr);
    EXPECT_EQ(r->cellType(1), 0);
    EXPECT_EQ(r->cellValue(1), nullptr);
    EXPECT_EQ(r->cell(4), nullptr);  // index equal to the count
    EXPECT_EQ(r->cell(100), nullptr);
    EXPECT_EQ(r->textValue(2), DruString(u"h\u00e9"));
    // An int, a null, a blob and a column past the end: none is a text cell, so each reads as
    // empty text.
    for (size_t column : {0u, 1u, 3u, 4u}) EXPECT_TRUE(r->textValue(column).isEmpty()) << column;
    EXPECT_EQ(r->int64Value(0), 5);
    EXPECT_EQ(r->int64Value(2, -1), -1);
}

TEST(DBRecordTest, UnsignedKeysReadBackWhole) {
    DBResultSet set;
    DBRecord row;
    int64_t bits;
    uint64_t key = 18446744073709551615ull;
    // Copies the bit pattern unchanged. The largest unsigned value is stored as -1 in the signed
    // cell and must come back unsigned.
    std::memcpy(&bits, &key, sizeof bits);
    row.addCell(new DBInt(bits));
    set.addRecord(row);
    EXPECT_EQ(set.first()->uint64Value(0), key);
}

TEST(DBResultSetTest, CursorWalk) {
    DBResultSet set;
    EXPECT_EQ(set.first(), nullptr);
    EXPECT_EQ(set.next(), nullptr);
    for (int i = 0; i < 3; ++i) {
        DBRecord row;
        row.addCell(new DBInt(i));
        set.addRecord(row);
    }
    int64_t seen = 0;
    // Each record adds a digit one above its value, so the order shows as well as the count: 1,
    // then 12, then 123.
    for (DBRecord* r = set.first(); r; r = set.next()) seen = seen * 10 + r->int64Value(0) + 1;
    EXPECT_EQ(seen, 123);
    EXPECT_EQ(set.next(), nullptr);  // stays past the end
    EXPECT_EQ(set.next(), nullptr);
    ASSERT_NE(set.first(), nullptr);  // starts over
    EXPECT_EQ(set.first()->int64Value(0), 0);
}

TEST(DBResultSetTest, ClearFreesEachCellOnce) {
    int deaths = 0;
    {
        DBResultSet set;
        DBRecord row;
        row.addCell(new CountingCell(&deaths));
        row.addCell(nullptr);
        row.addCell(new CountingCell(&deaths));
        set.addRecord(row);
        set.clear();
        EXPECT_EQ(deaths, 2);
        // A second clear finds nothing to free. The final count, taken after the record and the
        // set are gone, shows that their destructors do not free the cells again.
        set.clear();
        EXPECT_EQ(set.first(), nullptr);
    }
    EXPECT_EQ(deaths, 2);
}
