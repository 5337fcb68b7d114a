/*
 * Checks that a wake-up pair holds one byte however often it is woken, that draining makes it
 * ready for the next wake, and that its sockets are local. Both helpers look at the watched end
 * without consuming anything, so a test can use them between wakes and drains.
 */
#include "WakeUpSocketPair.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

using namespace Uvra;

namespace {

// Bytes waiting on the end a waiting thread watches.
int waiting(const WakeUpSocketPair& pair)
{
    // Room for more than one byte, so surplus wakes would show in the count. MSG_PEEK leaves the
    // bytes queued, and MSG_DONTWAIT returns -1 on an empty socket instead of blocking.
    char bytes[16];
    return int(::recv(pair.readSocket(), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT));
}

bool readable(const WakeUpSocketPair& pair, int timeoutMs)
{
    pollfd p{pair.readSocket(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

}  // namespace

TEST(WakeUpSocketPairTest, ManyWakesLeaveOneByteUntilDrained)
{
    WakeUpSocketPair pair;
    pair.open();
    ASSERT_TRUE(pair.isPairOpen());
    int socket = pair.readSocket();
    pair.open();  // already open: nothing changes
    EXPECT_EQ(socket, pair.readSocket());
    EXPECT_FALSE(readable(pair, 0));

    pair.wake();
    pair.wake();
    pair.wake();
    ASSERT_TRUE(readable(pair, 1000));
    EXPECT_EQ(1, waiting(pair));
    EXPECT_TRUE(pair.isWakePending());

    pair.drain();
    EXPECT_FALSE(pair.isWakePending());
    EXPECT_FALSE(readable(pair, 0));
    pair.drain();  // nothing pending: does not block

    pair.wake();
    EXPECT_EQ(1, waiting(pair));
    pair.close();
    EXPECT_FALSE(pair.isPairOpen());
    EXPECT_EQ(-1, pair.readSocket());
    pair.wake();  // a closed pair ignores wakes
}

TEST(WakeUpSocketPairTest, NoOneElseCanConnectToIt)
{
    WakeUpSocketPair pair;
    pair.open();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(pair.socket(), reinterpret_cast<sockaddr*>(&address), &length));
    EXPECT_EQ(AF_UNIX, address.ss_family) << "a local pair, not a listening network socket";
}
