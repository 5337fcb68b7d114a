/*
 * Checks a two-way map between channel numbers and handles: lookups that find nothing give -1,
 * while wrong adds and removes end the process.
 */
#include "ChannelHandleMap.h"

#include <gtest/gtest.h>

using namespace Uvra;

TEST(ChannelHandleMapTest, BothDirectionsFollowAddAndRemove)
{
    ChannelHandleMap map(128);
    // Both sizes equal four buckets per channel plus 15: 4 * 128 + 15 = 527 and 4 * 7700 + 15 =
    // 30815.
    EXPECT_EQ(527, map.table().bucketCount());
    EXPECT_EQ(30815, ChannelHandleMap(7700).table().bucketCount());
    EXPECT_EQ(0, map.count());

    map.add(5, 1234);
    map.add(127, 2147483646);
    EXPECT_EQ(5, map.channel(1234));
    EXPECT_EQ(1234, map.handle(5));
    EXPECT_EQ(127, map.channel(2147483646));
    EXPECT_EQ(2, map.count());

    map.remove(5);
    EXPECT_EQ(-1, map.channel(1234));
    EXPECT_EQ(-1, map.handle(5));
    EXPECT_EQ(1, map.count());
    map.add(5, 1235);  // a freed channel takes a new handle
    EXPECT_EQ(5, map.channel(1235));

    // Channels run from 0 to 127, so 128 is the first one past the end.
    for (int32_t outside : {-1, 128, 100000}) EXPECT_EQ(-1, map.handle(outside)) << outside;
    EXPECT_EQ(-1, map.channel(999999));

    map.clear();
    EXPECT_EQ(0, map.count());
    EXPECT_EQ(-1, map.channel(1235));
    EXPECT_EQ(-1, map.channel(2147483646));
    EXPECT_EQ(-1, map.handle(127));
}

TEST(ChannelHandleMapDeathTest, MisuseIsFatal)
{
    EXPECT_DEATH(ChannelHandleMap(0), "must greater than 0");
    ChannelHandleMap map(4);
    map.add(2, 1000);
    // A channel must be removed before it takes another handle.
    EXPECT_DEATH(map.add(2, 1001), "_handles\\[2\\] is INVALID_HANDLE!");
    EXPECT_DEATH(map.remove(3), "_handles\\[3\\] is INVALID_HANDLE!");
}
