// The inquiry ring with an injected millisecond clock: states, owner checks, time-outs and the
// reuse of slots after 20000 opens; and on the device server, what an exchange holds once its
// connection ends.
#include "VekInquiryQueue.h"

#include "DeviceServerFixture.h"
#include "DiscoveredPrinter.h"
#include "VekDevicePrinter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace Uvra::test;

namespace {

constexpr uint64_t PRINTER = 0x8000000000000123ull; // above INT64_MAX: keys are unsigned
// A second key that stands for a caller who does not own the slot under test.
constexpr uint64_t OTHER = 77;

class VekInquiryQueueTest : public ::testing::Test {
protected:
    // The time is shared through a pointer that the queue's lambda copies, so moving it here moves
    // the queue's time too. It must be declared before the queue, whose initializer reads it.
    std::shared_ptr<std::atomic<uint32_t>> clock = std::make_shared<std::atomic<uint32_t>>(1000);
    VekInquiryQueue queue{[c = clock] { return c->load(); }};

    void advance(uint32_t ms) { clock->fetch_add(ms); }
};

TEST_F(VekInquiryQueueTest, NumbersOutsideTheRingReadFailedAndTouchNothing)
{
    uint16_t id = 0;
    DruString text;
    std::vector<uint8_t> bytes;
    // SLOT_COUNT is the first number past the ring and 0xFFFFFFFF the largest a caller can pass,
    // so both ends of the bad range are tried.
    for (uint32_t bad : {VekInquiryQueue::SLOT_COUNT, 0xFFFFFFFFu}) {
        EXPECT_EQ(queue.state(bad), VekInquiryQueue::STATE_FAILED);
        EXPECT_FALSE(queue.pushMessage(bad, PRINTER, 1, 0));
        EXPECT_FALSE(queue.pushText(bad, PRINTER, 1, DruString("x")));
        EXPECT_FALSE(queue.pushBytes(bad, PRINTER, 1, nullptr, 0, 0));
        EXPECT_FALSE(queue.popMessage(bad, PRINTER, id, text, bytes));
        EXPECT_EQ(queue.context(bad, PRINTER), 0u);
        // These two calls return nothing, so a bad number can only be seen to be ignored by its
        // leaving no trace: slot 0 is read after the loop for that reason.
        queue.setState(bad, PRINTER, VekInquiryQueue::STATE_SUCCESS);
        queue.extendTimeout(bad, PRINTER, 5);
    }
    // A slot never used reads expired.
    EXPECT_EQ(queue.state(0), VekInquiryQueue::STATE_EXPIRED);
}

TEST_F(VekInquiryQueueTest, CompletedSlotsNeverExpireAndRefuseEveryOwner)
{
    uint32_t done = queue.openCompleted();
    // About 46 days in milliseconds, still short of the 32-bit wrap, so the elapsed time is as
    // large as it looks and an ordinary slot would long be expired.
    advance(0xF0000000u);
    EXPECT_EQ(queue.state(done), VekInquiryQueue::STATE_SUCCESS);
    EXPECT_FALSE(queue.pushText(done, PRINTER, 1, DruString("x")));
    EXPECT_FALSE(queue.pushBytes(done, UINT64_MAX, 1, nullptr, 0, 0)); // -1 is "no owner", not a key
    queue.setState(done, UINT64_MAX, VekInquiryQueue::STATE_FAILED);
    EXPECT_EQ(queue.state(done), VekInquiryQueue::STATE_SUCCESS);
}

TEST_F(VekInquiryQueueTest, TimeOutIsOneSliceMoreThanTheQueuedMessages)
{
    uint32_t alive = queue.open(PRINTER, 9);
    // The limit is 30000 from the open plus the 30000 given here. Opened at 1000, the slot
    // therefore still waits at 61000 and expires at 61001.
    ASSERT_TRUE(queue.pushMessage(alive, PRINTER, 2100, 30000));
    advance(59000);
    EXPECT_EQ(queue.state(alive), VekInquiryQueue::STATE_WAIT);
    advance(1000);
    EXPECT_EQ(queue.state(alive), VekInquiryQueue::STATE_WAIT); // 60000 is not past 60000
    advance(1);
    EXPECT_EQ(queue.state(alive), VekInquiryQueue::STATE_EXPIRED);

    // A success expires too once its owned slot's time is up; extendTimeout works in any state.
    uint32_t settings = queue.open(PRINTER, 0);
    // pushText takes no time argument but still lengthens the limit by 30000: with the open's
    // 30000 and the extension's 30000 that makes the 90000 checked below.
    queue.pushText(settings, PRINTER, 3, DruString("{}"));
    queue.setState(settings, PRINTER, VekInquiryQueue::STATE_SUCCESS);
    queue.extendTimeout(settings, PRINTER, 30000);
    // An extension by a key that is not the owner must be ignored; if it counted, the slot would
    // still be alive at 90001.
    queue.extendTimeout(settings, OTHER, 1000000);
    advance(90000);
    EXPECT_EQ(queue.state(settings), VekInquiryQueue::STATE_SUCCESS);
    advance(1);
    EXPECT_EQ(queue.state(settings), VekInquiryQueue::STATE_EXPIRED);
    // The context given to open can still be read by the owner after the slot has expired; another
    // key gets 0, the same answer as for a bad number.
    EXPECT_EQ(queue.context(alive, PRINTER), 9u);
    EXPECT_EQ(queue.context(alive, OTHER), 0u);
}

TEST_F(VekInquiryQueueTest, ElapsedTimeIsRightAcrossTheTickWrap)
{
    // 0xFFFFFF00 plus 0x200 wraps to 0x100. Elapsed time has to come from an unsigned subtraction,
    // which gives 0x200 (512 ms); comparing against an absolute end time would go wrong here.
    clock->store(0xFFFFFF00u);
    uint32_t slot = queue.open(PRINTER, 0);
    advance(0x200); // the tick count wrapped
    EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_WAIT);
    // 512 + 30000 = 30512 ms have now passed, more than the 30000 of a slot with nothing queued.
    advance(30000);
    EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_EXPIRED);
    // Huge extensions saturate instead of wrapping into "never expires" or "already expired".
    uint32_t big = queue.open(PRINTER, 0);
    // With plain 32-bit addition, 30000 plus three times 0xFFFFFFFF would come to 29997, and the
    // slot would expire sooner than without any extension.
    for (int i = 0; i < 3; ++i) queue.extendTimeout(big, PRINTER, 0xFFFFFFFFu);
    advance(0x7FFF0000u);
    EXPECT_EQ(queue.state(big), VekInquiryQueue::STATE_WAIT);
}

TEST_F(VekInquiryQueueTest, MessagesLeaveInOrderAndSetTheState)
{
    uint32_t slot = queue.open(PRINTER, 0);
    const uint8_t block[] = {1, 2, 3};
    ASSERT_TRUE(queue.pushMessage(slot, PRINTER, 10, 0));
    ASSERT_TRUE(queue.pushText(slot, PRINTER, 11, DruString("{\"a\":\"b\"}")));
    ASSERT_TRUE(queue.pushBytes(slot, PRINTER, 12, block, 3, 0));
    // If this push were taken, a fourth message would follow the third, whose pop could then not
    // leave the state at ALL_SENT.
    EXPECT_FALSE(queue.pushMessage(slot, OTHER, 13, 0));

    uint16_t id = 0;
    DruString text;
    std::vector<uint8_t> bytes;
    // A refused pop must not use up a message either: the loop below still gets id 10 first.
    EXPECT_FALSE(queue.popMessage(slot, OTHER, id, text, bytes));
    struct Expect {
        uint16_t id;
        const char* text;
        std::vector<uint8_t> bytes;
        int32_t state;
    } expected[] = {{10, "", {}, VekInquiryQueue::STATE_WAIT},
                    {11, "{\"a\":\"b\"}", {}, VekInquiryQueue::STATE_WAIT},
                    {12, "", {1, 2, 3}, VekInquiryQueue::STATE_ALL_SENT}};
    // The same three output variables serve each round, so a pop must also clear what its message
    // lacks: the third round expects an empty text although the second has just filled it.
    for (const Expect& e : expected) {
        ASSERT_TRUE(queue.popMessage(slot, PRINTER, id, text, bytes));
        EXPECT_EQ(id, e.id);
        EXPECT_EQ(text, DruString(e.text));
        EXPECT_EQ(bytes, e.bytes);
        EXPECT_EQ(queue.state(slot), e.state);
    }
    EXPECT_FALSE(queue.popMessage(slot, PRINTER, id, text, bytes));
    // ALL_SENT is told apart from WAIT inside the queue, but its word is the same: whoever reads
    // words sees an exchange that is still waiting for its answer.
    EXPECT_EQ(VekInquiryQueue::stateWord(queue.state(slot)), DruString("WAIT"));
}

TEST_F(VekInquiryQueueTest, FailedIsFinalForSetStateButNotForPop)
{
    uint32_t slot = queue.open(PRINTER, 0);
    queue.pushMessage(slot, PRINTER, 1, 0);
    queue.pushMessage(slot, PRINTER, 2, 0);
    // A state change by a key that is not the owner is dropped without a sign, so the state is
    // read back to prove it.
    queue.setState(slot, OTHER, VekInquiryQueue::STATE_SUCCESS);
    EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_WAIT);
    queue.setState(slot, PRINTER, VekInquiryQueue::STATE_FAILED);
    queue.setState(slot, PRINTER, VekInquiryQueue::STATE_SUCCESS);
    EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_FAILED);

    // Not WAIT any more: texts and ids are refused, bytes are "accepted" but not queued.
    EXPECT_FALSE(queue.pushText(slot, PRINTER, 3, DruString("x")));
    EXPECT_FALSE(queue.pushMessage(slot, PRINTER, 3, 0));
    EXPECT_TRUE(queue.pushBytes(slot, PRINTER, 3, nullptr, 0, 0));
    EXPECT_FALSE(queue.pushBytes(slot, OTHER, 3, nullptr, 0, 0));

    uint16_t id = 0;
    DruString text;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(queue.popMessage(slot, PRINTER, id, text, bytes));
    // Popping sets the state from what is left in the slot, whatever it was before: with message 2
    // still queued, FAILED turns back into WAIT.
    EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_WAIT);
    ASSERT_TRUE(queue.popMessage(slot, PRINTER, id, text, bytes));
    EXPECT_EQ(id, 2);
    // ALL_SENT right after message 2 also proves that the bytes accepted in the failed state were
    // not queued; otherwise one message would be left and the state would be WAIT.
    EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_ALL_SENT);
}

TEST_F(VekInquiryQueueTest, TheRingReusesTheOldestSlotWhateverItsState)
{
    uint32_t first = queue.open(PRINTER, 5);
    queue.pushText(first, PRINTER, 1, DruString("queued"));
    // The first open took slot 0, so these fill 1 to SLOT_COUNT - 1 in order and the next open has
    // to come round to 0, although that slot still waits with a text queued.
    for (uint32_t i = 1; i < VekInquiryQueue::SLOT_COUNT; ++i) EXPECT_EQ(queue.openCompleted(), i);
    uint32_t again = queue.open(OTHER, 0);
    EXPECT_EQ(again, first);

    uint16_t id = 0;
    DruString text;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(queue.popMessage(again, OTHER, id, text, bytes)); // the old messages are gone
    // The first caller still holds the same slot number, but the slot now belongs to OTHER. The
    // owner key is what keeps such late calls from reaching the new exchange.
    EXPECT_FALSE(queue.pushText(first, PRINTER, 1, DruString("late")));
    EXPECT_EQ(queue.context(first, PRINTER), 0u);
    queue.setState(first, PRINTER, VekInquiryQueue::STATE_FAILED);
    EXPECT_EQ(queue.state(again), VekInquiryQueue::STATE_WAIT);
    EXPECT_EQ(queue.openCompleted(), 1u);
}

// File blocks queued behind an exchange's first message are given back when it ends: once its
// time-out has passed, when its send is lost, and when the connection it was sent on closes;
// the other exchanges keep theirs.
TEST_F(VekInquiryQueueTest, AnExchangeThatEndsGivesBackWhatItQueued)
{
    const std::vector<uint8_t> block(1 << 20, 0x5A);
    // An exchange whose first message has gone to the connection, with one file block behind it.
    auto started = [&](int32_t handle, uint32_t extraMs) {
        uint32_t slot = queue.open(PRINTER, 0);
        EXPECT_TRUE(queue.pushMessage(slot, PRINTER, 3100, 0));
        // The block is copied for each exchange, so that the original stays whole for the
        // comparison at the end.
        EXPECT_TRUE(queue.pushBytes(slot, PRINTER, 3110, std::vector<uint8_t>(block), extraMs));
        uint16_t id = 0;
        DruString text;
        std::vector<uint8_t> bytes;
        // The handle passed to the pop ties the exchange to the connection it was sent on;
        // abandonSentOn later finds it by that handle.
        EXPECT_TRUE(queue.popMessage(slot, PRINTER, id, text, bytes, handle));
        return slot;
    };
    std::vector<uint32_t> expiring;
    for (int i = 0; i < 20; ++i) expiring.push_back(started(1001, 0));
    const uint32_t longer = started(1001, 120000);
    const uint32_t lost = started(1002, 120000);
    const uint32_t closing = started(1003, 120000);
    const uint32_t otherConnection = started(1004, 120000);
    // 20 expiring exchanges and 4 longer ones hold one block each. The first messages carried no
    // bytes and are already popped, so they add nothing.
    EXPECT_EQ(queue.heldBytes(), 24 * block.size());

    advance(60001);  // past the first twenty's time-out, not the others'
    // Nothing here touches the twenty expired slots by number: an open for another printer and two
    // abandons of other exchanges are the only calls before their bytes must be gone.
    queue.open(OTHER, 0);
    queue.abandon(lost, PRINTER);
    queue.abandonSentOn(1003);
    // 24 blocks less 20 expired, 1 lost and 1 on the closed connection leaves 2.
    EXPECT_EQ(queue.heldBytes(), 2 * block.size());

    // What was given back is never sent.
    uint16_t id = 0;
    DruString text;
    std::vector<uint8_t> bytes;
    for (uint32_t slot : expiring) {
        EXPECT_FALSE(queue.popMessage(slot, PRINTER, id, text, bytes)) << slot;
        // The refused pop leaves the state alone: an expired exchange keeps reading EXPIRED and
        // does not become ALL_SENT because its queue is empty.
        EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_EXPIRED);
    }
    for (uint32_t slot : {lost, closing}) {
        EXPECT_FALSE(queue.popMessage(slot, PRINTER, id, text, bytes)) << slot;
        EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_FAILED) << slot;
    }
    // One of these shares connection 1001 with the expired exchanges and the other was sent on a
    // connection that stays open, so neither may lose its block to the clean-up of its neighbours.
    for (uint32_t slot : {longer, otherConnection}) {
        ASSERT_TRUE(queue.popMessage(slot, PRINTER, id, text, bytes)) << slot;
        EXPECT_EQ(bytes, block);
        EXPECT_EQ(queue.state(slot), VekInquiryQueue::STATE_ALL_SENT);
    }
    EXPECT_EQ(queue.heldBytes(), 0u);

    // An exchange that was never sent on the connection is not the connection's to end.
    uint32_t waiting = queue.open(PRINTER, 0);
    ASSERT_TRUE(queue.pushText(waiting, PRINTER, 3300, DruString("{}")));
    // The waiting exchange belongs to the same printer key that was served on 1001, but it has not
    // been popped for that connection, so the close leaves it alone and it can still be sent.
    queue.abandonSentOn(1001);
    EXPECT_EQ(queue.state(waiting), VekInquiryQueue::STATE_WAIT);
    EXPECT_TRUE(queue.popMessage(waiting, PRINTER, id, text, bytes, 1001));
}

class VekInquiryRingOnTheServerTest : public DeviceServerFixture<VekBackEndServer> {
protected:
    void setTexts() override {}
};

TEST_F(VekInquiryRingOnTheServerTest, WhatAnExchangeStillHadToSendIsGivenBackWhenItsConnectionCloses)
{
    DiscoveredPrinter entry;
    entry.serialNumber = DruString("QI-1");
    entry.emulation = 0x30;
    entry.connectionType = 0x32;
    const std::string authKey = "00112233445566778899aabbccdd0001";
    devices->registerDiscovered(entry, DruString(authKey), DruString());
    const uint64_t key = devices->keyOfSerial(DruString("QI-1"));
    auto printer = std::make_unique<DevicePrinter>(port);
    ASSERT_TRUE(printer->establish(authKey, "QI-1"));
    // This frame has to be read off first, or the check for 3002 below would meet it instead of
    // the status request.
    ASSERT_TRUE(printer->readFrame());  // the request for all reports
    // Kept for the end of the test: once the printer is gone its key no longer leads to a handle,
    // and the late send needs the old one.
    const int32_t handle = devices->handleOfKey(key);
    // A status request, with a file block of 8 MiB queued behind it.
    auto exchange = [&] {
        uint32_t inquiry = inquiries->open(key, 0);
        inquiries->pushMessage(inquiry, key, 3002, 30000);
        inquiries->pushBytes(inquiry, key, 3110, std::vector<uint8_t>(8 << 20, 0x33), 30000);
        return inquiry;
    };
    const uint32_t sent = exchange();
    // Sends the first message and no more; the 8 MiB block behind it stays in the queue, which the
    // held bytes below confirm.
    ASSERT_TRUE(server->sendNextInquiryMessage(handle, sent, key));
    std::optional<DeviceFrame> request = printer->readFrame();
    ASSERT_TRUE(request && request->id == 3002);
    EXPECT_EQ(inquiries->heldBytes(), size_t(8) << 20);

    printer->closeSocket();
    EXPECT_TRUE(eventually([&] { return inquiries->state(sent) == VekInquiryQueue::STATE_FAILED; }));
    // Read once, without waiting: the bytes must be given back no later than the moment the state
    // reads FAILED.
    EXPECT_EQ(inquiries->heldBytes(), 0u);
    // A send to the gone connection is lost, and the exchange gives back what follows.
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) == -1; }));
    const uint32_t lost = exchange();
    // The connection's close came before this exchange was opened, so it cannot have ended it; the
    // failed send itself has to mark it FAILED and free the block.
    EXPECT_EQ(server->trySendNextInquiryMessage(handle, lost, key), VekBackEndServer::SendOutcome::LOST);
    EXPECT_EQ(inquiries->state(lost), VekInquiryQueue::STATE_FAILED);
    EXPECT_EQ(inquiries->heldBytes(), 0u);
}

TEST(VekInquiryQueueWordsTest, StateWords)
{
    // Plain numbers are used instead of the constants, so that renumbering a state fails here. 1
    // and 5 share the word WAIT.
    const std::pair<int32_t, const char*> words[] = {{0, "EXPIRED"}, {1, "WAIT"},    {2, "FAILED"},
                                                     {3, "NODATA"},  {4, "SUCCESS"}, {5, "WAIT"}};
    for (const auto& [state, word] : words) EXPECT_EQ(VekInquiryQueue::stateWord(state), DruString(word)) << state;
}

TEST(VekInquiryQueueThreadsTest, ConcurrentExchangesKeepTheirOwnMessages)
{
    VekInquiryQueue queue;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // The number serves as owner key, context and message id at once, so a message that reached
    // the wrong exchange shows up as a wrong id. 4 threads with 500 rounds open 2000 slots, well
    // within one turn of the ring, so no slot is reused.
    for (uint64_t printer = 1; printer <= 4; ++printer) {
        threads.emplace_back([&, printer] {
            for (int round = 0; round < 500; ++round) {
                uint32_t slot = queue.open(printer, printer);
                queue.pushMessage(slot, printer, static_cast<uint16_t>(printer), 0);
                uint16_t id = 0;
                DruString text;
                std::vector<uint8_t> bytes;
                // Failures are counted in an atomic and checked after the join, which keeps the
                // threads free of test assertions.
                if (!queue.popMessage(slot, printer, id, text, bytes) || id != printer) ++mismatches;
                queue.setState(slot, printer, VekInquiryQueue::STATE_SUCCESS);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
