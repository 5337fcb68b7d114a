/*
 * Checks a fixed-capacity hash table with integer keys: its bucket sizing, lookups after
 * collisions, removal and wrap-around, and the fatal checks on misuse. Tests space their keys by
 * multiples of bucketCount(), so collisions occur whatever size the table picks.
 */
#include "StaticHashTable.h"

#include <gtest/gtest.h>

using namespace Uvra;

TEST(StaticHashTableTest, BucketCountIsFourTimesTheNextPrimePlusThree)
{
    struct Case { int32_t maxNodes; int32_t buckets; };
    // The prime may equal maxNodes: 2 gives 4 * 2 + 3 = 11, while 4 moves up to 5 and gives 23.
    const Case cases[] = {{1, 11}, {2, 11}, {4, 23}, {128, 527}, {7700, 30815}};
    for (const Case& c : cases) EXPECT_EQ(c.buckets, StaticHashTable(c.maxNodes).bucketCount()) << c.maxNodes;
}

TEST(StaticHashTableTest, CollidingKeysStayFindableAndFreedNodesAreReused)
{
    StaticHashTable t(128);
    const int32_t b = t.bucketCount();
    // With 527 buckets, 1000, 1527 and 2054 all leave remainder 473, so they compete for one
    // bucket.
    const int32_t k1 = 1000, k2 = 1000 + b, k3 = 1000 + 2 * b;
    t.add(k1, 1);
    t.add(k2, 2);
    int32_t value = -1;
    ASSERT_TRUE(t.find(k2, value));
    EXPECT_EQ(2, value);
    t.remove(k1);
    EXPECT_FALSE(t.find(k1, value));
    ASSERT_TRUE(t.find(k2, value)) << "a freed node does not end the walk";
    EXPECT_EQ(2, value);
    t.add(k3, 3);
    EXPECT_EQ(2, t.nodeCount());
    ASSERT_TRUE(t.find(k3, value));
    EXPECT_EQ(3, value);
    ASSERT_TRUE(t.find(k2, value));

    // A probe that starts at the last bucket wraps to the first.
    const int32_t last = b - 1 + 1000 * b;
    t.add(last, 9);
    t.add(last + b, 10);
    ASSERT_TRUE(t.find(last + b, value));
    EXPECT_EQ(10, value);
    t.clear();
    EXPECT_EQ(0, t.nodeCount());
    EXPECT_FALSE(t.find(k2, value));
}

TEST(StaticHashTableTest, FillsToItsMaximum)
{
    StaticHashTable t(5);
    // All five keys leave remainder 11 with 23 buckets, so the table fills under constant
    // collision.
    for (int32_t i = 0; i < 5; ++i) t.add(1000 + i * t.bucketCount(), i);
    int32_t value = -1;
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(t.find(1000 + i * t.bucketCount(), value));
        EXPECT_EQ(i, value);
    }
}

TEST(StaticHashTableDeathTest, MisuseIsFatal)
{
    EXPECT_DEATH(StaticHashTable(0), "max nodes must greater than 0");
    StaticHashTable t(1);
    t.add(1000, 1);
    // EXPECT_DEATH runs its statement in a child process, so t here still holds only key 1000.
    EXPECT_DEATH(t.add(1001, 2), "node count must lesser than max nodes");
    EXPECT_DEATH(t.remove(1234), "find index must greater than 0");
}
