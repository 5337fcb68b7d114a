/*
 * Checks the queue that keeps outgoing packets as bytes in one region until they are sent. push()
 * copies a packet in as an entry, front() hands out a view of the oldest entry's payload inside
 * the region, and consume() releases that entry. Between front() and consume() a send may be
 * reading the region, so a push that needs growth is held aside unless its fourth argument forces
 * it; forced growth carries the view along. Once drained, the queue writes from offset zero again.
 */
#include "SendQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;

namespace {

// A raw packet holding exactly these bytes between its position and its limit.
Packet packetOf(const std::string& bytes)
{
    // A new packet has a limit of zero, so reset() must open it before the write. flip() then sets
    // the limit to the byte count, and push() queues what lies between position and limit.
    Packet p;
    p.reset();
    p.setFramingType(PTYPE_RAW);
    if (!bytes.empty()) p.writeBytes(bytes.data(), uint32_t(bytes.size()));
    p.flip(false);
    return p;
}

// Reads from the view's position, so a partly sent view yields only its unsent rest.
std::string viewText(Packet* view)
{
    return std::string(reinterpret_cast<const char*>(view->buffer()) + view->position(), view->remains());
}

// Takes the front entry, checks it, and marks it sent.
void sendFront(SendQueue& q, const std::string& expected, int32_t expectedCommand)
{
    int32_t command = 0;
    Packet* view = q.front(command);
    // On null this leaves the helper before the view is used or anything is consumed.
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(expectedCommand, command);
    EXPECT_EQ(expected, viewText(view));
    q.consume(command);
}

}  // namespace

TEST(SendQueueTest, RoomRuleIsStrictAndNeverWraps)
{
    SendQueue q(SendQueueConfig{100, false, 100});
    // A 10-byte margin comes off the free space, so 100 bytes leave 90. A 90-byte payload with its
    // 9-byte entry header then ends at 99, inside the region.
    EXPECT_EQ(90u, q.remainingSize());
    EXPECT_TRUE(q.hasRoom(90));
    EXPECT_FALSE(q.hasRoom(91));

    Packet tooBig = packetOf(std::string(91, 'x'));
    EXPECT_FALSE(q.push(&tooBig, 1, true, false, false));
    // A refused push must leave nothing behind, neither a counted entry nor a half-written one.
    EXPECT_EQ(0u, q.count());
    EXPECT_EQ(0u, q.tail());

    Packet fits = packetOf(std::string(90, 'x'));
    EXPECT_TRUE(q.push(&fits, 1, true, false, false));
    EXPECT_EQ(99u, q.tail());
    EXPECT_EQ(0u, q.remainingSize()) << "1 byte left is below the 10-byte margin, not a wrapped value";
    Packet one = packetOf("y");
    EXPECT_FALSE(q.push(&one, 2, true, false, false));
}

TEST(SendQueueTest, EntryLayoutFrontAndConsume)
{
    SendQueue q(SendQueueConfig{1024, false, 1024});
    Packet p = packetOf("hello");
    ASSERT_TRUE(q.push(&p, 42, true, false, false));
    EXPECT_EQ(14u, q.tail());
    // An entry is one leading byte, the command and the payload length as four bytes each, low
    // byte first, and then the payload: 9 + 5 = 14 bytes.
    const uint8_t expected[] = {1, 42, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(0, memcmp(expected, q.buffer(), sizeof expected));
    EXPECT_EQ(0u, p.position()) << "the sender's packet is left as it was";

    int32_t command = 0;
    Packet* view = q.front(command);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(42, command);
    // front() moves the head past the entry header, so it now stands at the payload.
    EXPECT_EQ(9u, q.head());
    EXPECT_EQ(5u, view->remains());
    EXPECT_EQ(q.buffer() + 9, view->buffer()) << "the view is zero-copy";
    EXPECT_EQ(view, q.front(command)) << "asking again returns the same entry";
    view->setPosition(2);  // a partial send moves the view, not the queue
    // consume() releases the whole entry, although the view had advanced only 2 of its 5 bytes.
    // The queue is now empty, so both offsets return to zero.
    q.consume(command);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(0u, q.head());
    EXPECT_EQ(0u, q.tail());
    EXPECT_EQ(nullptr, q.front(command));
}

TEST(SendQueueTest, DrainedQueueWritesAtOffsetZeroAgain)
{
    SendQueue q(SendQueueConfig{1024, false, 1024});
    Packet a = packetOf("first"), b = packetOf("second"), c = packetOf("third");
    q.push(&a, 1, true, false, false);
    q.push(&b, 2, true, false, false);
    sendFront(q, "first", 1);
    EXPECT_EQ(14u, q.head());
    // "second" is still queued, so this entry goes in at the tail; the space in front of the head
    // is not reused yet.
    q.push(&c, 3, true, false, false);
    sendFront(q, "second", 2);
    sendFront(q, "third", 3);
    EXPECT_EQ(0u, q.tail());
    q.push(&a, 4, true, false, false);
    EXPECT_EQ(14u, q.tail());
    // Offset 1 holds the low byte of the command, so a 4 there shows that the new entry overwrote
    // the region from its start.
    EXPECT_EQ(4, q.buffer()[1]);
}

// While a send is in flight the region must not move: a packet that needs growth is held and
// enters after the entries pushed before it, counted once.
TEST(SendQueueTest, PacketNeedingGrowthWaitsForTheSendInFlight)
{
    SendQueue q(SendQueueConfig{100000, true, 64});
    Packet first = packetOf(std::string(20, 'a'));
    // Takes 29 of the 64 bytes. The next packet needs 209 more, so it cannot enter without growth.
    ASSERT_TRUE(q.push(&first, 1, true, true, false));
    int32_t command;
    Packet* inFlight = q.front(command);
    const uint8_t* region = q.buffer();

    Packet big = packetOf(std::string(200, 'b'));
    Packet small = packetOf("c");
    EXPECT_TRUE(q.needsGrowth(big));
    ASSERT_TRUE(q.push(&big, 2, true, false, false));
    // At 10 bytes this one would still fit after the first 29, but entering now would put it ahead
    // of the held packet.
    ASSERT_TRUE(q.push(&small, 3, true, false, false)) << "queues behind the held packet";
    EXPECT_EQ(region, q.buffer()) << "the region did not move under the send";
    EXPECT_EQ(3u, q.count());
    EXPECT_EQ(2u, q.heldCount());
    // Held bytes include the 9-byte entry headers: 200 + 9 and 1 + 9.
    EXPECT_EQ(209u + 10u, q.heldBytes());
    EXPECT_EQ(std::string(20, 'a'), viewText(inFlight));

    // Ending the send frees the region to grow, and the held packets move into it in the order
    // they were pushed.
    q.consume(command);
    EXPECT_EQ(2u, q.count());
    EXPECT_EQ(0u, q.heldCount());
    EXPECT_EQ(0u, q.heldBytes());
    sendFront(q, std::string(200, 'b'), 2);
    sendFront(q, "c", 3);
    EXPECT_TRUE(q.isEmpty());
}

TEST(SendQueueTest, ForcedGrowthKeepsAnEarlierViewValid)
{
    SendQueue q(SendQueueConfig{100000, true, 64});
    Packet first = packetOf("keep me");
    q.push(&first, 1, true, true, false);
    int32_t command;
    Packet* view = q.front(command);
    // Stands for a partial send, so that the growth below has a position to preserve.
    view->setPosition(2);
    Packet big = packetOf(std::string(5000, 'z'));
    ASSERT_TRUE(q.push(&big, 2, true, true, false));
    EXPECT_GE(q.capacity(), 5000u);
    // Growth may put the region at another address, so the view must point into the new one, still
    // 9 bytes in.
    EXPECT_EQ(q.buffer() + 9, view->buffer());
    EXPECT_EQ(2u, view->position());
    EXPECT_EQ("ep me", viewText(view));
}

TEST(SendQueueTest, UnpushWithdrawsTheLastPush)
{
    SendQueue q(SendQueueConfig{100000, true, 64});
    Packet a = packetOf("aaaa");
    q.push(&a, 1, true, true, false);
    Packet b = packetOf("bb");
    q.push(&b, 2, true, true, false);
    q.unpush();
    EXPECT_EQ(1u, q.count());
    EXPECT_EQ(13u, q.tail());
    // Only the latest push can be withdrawn, and only once, so the older entry stays.
    q.unpush();  // nothing more to withdraw
    EXPECT_EQ(1u, q.count());

    int32_t command;
    q.front(command);  // a send is in flight
    Packet big = packetOf(std::string(300, 'h'));
    q.push(&big, 3, true, false, false);
    EXPECT_EQ(1u, q.heldCount());
    // The last push never reached the region, so it is withdrawn from the held packets and the
    // entry being sent is untouched.
    q.unpush();
    EXPECT_EQ(0u, q.heldCount());
    EXPECT_EQ(0u, q.heldBytes());
    EXPECT_EQ(1u, q.count());
    q.consume(command);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(0u, q.tail());
}

// A growable queue makes its region with its first entry and gives it back on reset, the first
// time it drains (a region of the initial size), or when asked while it holds no entry (the
// connection has gone quiet); a queue that keeps sending keeps its region.
TEST(SendQueueTest, AGrowableQueueGivesItsRegionBackWhenEmpty)
{
    SendQueue q(SendQueueConfig{100000, true, 64});
    EXPECT_EQ(0u, q.capacity());
    Packet big = packetOf(std::string(3000, 'r'));
    q.push(&big, 1, true, true, false);
    int32_t command;
    q.front(command);
    // With a send in flight this one is held, so reset() has both kinds of entry to clear.
    q.push(&big, 2, true, false, false);
    q.reset();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(0u, q.capacity());
    EXPECT_EQ(0u, q.heldCount());
    EXPECT_EQ(0u, q.heldBytes());
    EXPECT_EQ(nullptr, q.front(command));

    Packet small = packetOf("hi");
    ASSERT_TRUE(q.push(&small, 3, true, true, false));
    EXPECT_EQ(64u, q.capacity());
    // An entry is still queued, so the region must stay and the request is turned down.
    EXPECT_FALSE(q.releaseRegionIfEmpty());
    sendFront(q, "hi", 3);
    EXPECT_EQ(0u, q.capacity()) << "a region of the initial size goes as the queue first drains";
    ASSERT_TRUE(q.push(&small, 4, true, true, false));
    sendFront(q, "hi", 4);
    EXPECT_EQ(64u, q.capacity()) << "a queue that keeps sending keeps its region";
    EXPECT_EQ(0u, q.tail());

    // The entry takes 109 bytes, which does not fit in 64, so the region doubles to 128.
    Packet larger = packetOf(std::string(100, 'l'));
    ASSERT_TRUE(q.push(&larger, 5, true, true, false));
    sendFront(q, std::string(100, 'l'), 5);
    EXPECT_EQ(128u, q.capacity()) << "a larger one stays until asked";
    EXPECT_TRUE(q.releaseRegionIfEmpty());
    EXPECT_EQ(0u, q.capacity());
    EXPECT_EQ(0u, q.tail());

    ASSERT_TRUE(q.push(&small, 6, true, true, false));
    sendFront(q, "hi", 6);
    EXPECT_EQ(0u, q.capacity()) << "after a quiet spell the first drain gives it back again";
}

TEST(SendQueueTest, ReplyQueuesAreBoundedButTakeLargeReplies)
{
    SendQueue web(SendQueueConfig::webFrontEndMain());
    // The same 2 MiB reply goes to two configurations: the first takes it, the second refuses it
    // even with growth forced.
    Packet reply = packetOf(std::string(2 << 20, 'j'));
    EXPECT_TRUE(web.push(&reply, 1, true, true, false));
    EXPECT_LT(web.queueCapacity(), 1u << 30);
    SendQueue listening(SendQueueConfig::listening());
    EXPECT_FALSE(listening.push(&reply, 1, true, true, false));
}

TEST(SendQueueTest, ProducerAndSenderOnTwoThreadsKeepOrder)
{
    SendQueue q(SendQueueConfig{1 << 20, true, 1024});
    constexpr int COUNT = 3000;
    // Both loops stop at this deadline, so a queue that loses or blocks an entry fails the test
    // instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::thread producer([&] {
        for (int i = 0; i < COUNT && std::chrono::steady_clock::now() < deadline; ++i) {
            // The text starts with its number and its length runs from 0 to 699 dots, so a
            // misplaced or torn entry shows up in the comparison.
            Packet p = packetOf(std::to_string(i) + std::string(size_t(i % 700), '.'));
            while (!q.push(&p, i, true, false, false) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    });
    int next = 0;
    // Collected in a flag so that one slip gives one failure, not thousands.
    bool inOrder = true;
    while (next < COUNT && std::chrono::steady_clock::now() < deadline) {
        int32_t command;
        Packet* view = q.front(command);
        if (!view) {
            std::this_thread::yield();
            continue;
        }
        // The text is copied out before consume(), after which the producer may reuse those bytes.
        std::string text = viewText(view);
        if (command != next || text != std::to_string(next) + std::string(size_t(next % 700), '.')) inOrder = false;
        q.consume(command);
        ++next;
    }
    producer.join();
    EXPECT_EQ(COUNT, next);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(q.isEmpty());
}
