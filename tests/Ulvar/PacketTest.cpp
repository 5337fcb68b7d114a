/*
 * Checks how a Packet lays out a framed message in its buffer and reads it back, for the framing
 * types in the tables below. A packet is written header first and then body, and flip() turns it
 * round for reading by putting the limit after the last byte and the position at zero. Receiving
 * goes in two stages: resetToHeader() opens room for the header alone, then prepareBody() opens
 * room for the announced body or refuses it. The Reassembler drives those stages over a byte
 * stream that frame() builds. The last test works on a budget shared by the whole process, so it
 * measures from the use it finds.
 */
#include "Packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DruRangeException.h"
#include "ReceiveBudget.h"

using namespace Uvra;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies by absolute offset, with `to` exclusive, and ignores position and limit. Neither offset
// is checked, so the caller must keep both inside the buffer.
Bytes bytesOf(Packet& p, uint32_t from, uint32_t to)
{
    return Bytes(p.buffer() + from, p.buffer() + to);
}

void writeBody(Packet& p, const std::string& body)
{
    // An empty body makes no call at all, so no test depends on what a zero-length write does.
    if (!body.empty()) p.writeBytes(body.data(), uint32_t(body.size()));
}

// Assembles packets from a byte stream the way a receiving session does: header first, then the
// body the header announces, for reads of any size.
struct Reassembler {
    Packet packet;
    uint8_t type;
    uint32_t maxPacketSize;
    // True from an accepted header until its body is delivered; it tells step() which of the two
    // parts has just been filled.
    bool inBody = false;
    // Set once and not cleared. After a refused header the start of the next packet is unknown, so
    // feed() drops the rest of the stream.
    bool refused = false;
    std::vector<std::pair<uint32_t, std::string>> delivered;

    Reassembler(uint8_t t, uint32_t max) : type(t), maxPacketSize(max)
    {
        // The type goes in first, because the size of the header that the reset makes room for
        // depends on it.
        packet.setFramingType(type);
        packet.resetToHeader();
    }

    void feed(const uint8_t* data, size_t n)
    {
        while (n > 0 && !refused) {
            // Capping the read at the room left stops it from running out of the header into the
            // body, or out of one packet into the next. An 18-byte frame fed whole is taken as 8
            // bytes and then 10.
            uint32_t take = uint32_t(std::min<size_t>(n, packet.remains()));
            packet.writeBytes(data, take);
            data += take;
            n -= take;
            // A short read leaves the packet part filled, and the next feed() goes on from the
            // same position.
            if (packet.remains() == 0) step();
        }
    }

    // Runs whenever the open part is full: twice for a packet with a body, once for a packet
    // without one.
    void step()
    {
        if (!inBody) {
            if (!packet.prepareBody(maxPacketSize)) {
                refused = true;
                return;
            }
            inBody = true;
            // An empty body leaves no room to fill, so the packet falls through and is delivered
            // now. Returning here would hold it back until bytes of the next packet arrived.
            if (packet.remains() > 0) return;
        }
        uint32_t header = packet.headerSize();
        // The body is what lies between the header and the limit. It is copied out before
        // resetToHeader(), which pulls the limit back and lets the next packet overwrite these
        // bytes.
        delivered.emplace_back(packet.command(),
                               std::string(reinterpret_cast<char*>(packet.buffer()) + header,
                                           uint32_t(packet.limit()) - header));
        inBody = false;
        packet.resetToHeader();
    }
};

Bytes frame(uint16_t command, const std::string& body)
{
    Packet p;
    p.writeHeader(command, PTYPE_NEW);
    writeBody(p, body);
    // flip() also stores the body length in the header, so it has to follow the last body write.
    p.flip(false);
    return bytesOf(p, 0, uint32_t(p.limit()));
}

}  // namespace

TEST(PacketTest, ConstructionAndReset)
{
    Packet p;
    // A new packet has its buffer but a limit of zero, so it offers no room until reset() opens
    // the full capacity.
    EXPECT_EQ(10240u, p.capacity());
    EXPECT_EQ(PTYPE_NEW, p.framingType());
    EXPECT_EQ(0, p.limit());
    EXPECT_EQ(0u, p.available());
    p.reset();
    EXPECT_EQ(10240, p.limit());
    EXPECT_EQ(10240u, p.available());

    // Built without a buffer, the packet still remembers its initial capacity, but a write throws
    // instead of allocating one.
    Packet empty(false);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(10240u, empty.initialCapacity());
    EXPECT_THROW(empty.writeUint8(1), DruRangeException);
}

// Every framing type: header bytes, limit, position and the fields read back after
// writeHeader(0x1234, type), body "abc", flip(false).
TEST(PacketTest, EveryFramingTypeWritesItsHeader)
{
    struct Case {
        uint8_t type;
        Bytes header;  // bytes before the body; bytes 5-7 of type 7 are not written
        uint32_t headerSize;
        uint32_t command;
        uint32_t bodyLength;
    };
    // Types with a one-byte command keep the low byte, so 0x1234 comes back as 0x34.
    // PTYPE_TOTAL_LENGTH stores 8, its 5 header bytes plus 3 of body. PTYPE_NO_LENGTH has no
    // stored length to read, and its body length comes back as 11, the 8 header bytes plus the 3
    // of body.
    const Case cases[] = {
        {PTYPE_RAW, {}, 0, 0, 3},
        {PTYPE_BYTE_COMMAND, {0x34, 0x03, 0, 0, 0}, 5, 0x34, 3},
        {PTYPE_NEW, {0x28, 0x36, 0x34, 0x12, 0x03, 0, 0, 0}, 8, 0x1234, 3},
        {PTYPE_TOTAL_LENGTH, {0x08, 0, 0, 0, 0x34}, 5, 0x34, 3},
        {PTYPE_HEADER12, {0x12, 0xA4, 0x00, 0x01, 0x34, 0x12, 0x03, 0, 0, 0, 0, 0}, 12, 0x1234, 3},
        {PTYPE_HEADER10, {0x1F, 0x6F, 0x01, 0x00, 0x34, 0x12, 0x03, 0, 0, 0}, 10, 0x1234, 3},
        {PTYPE_UNFRAMED, {}, 0, 0, 3},
        {PTYPE_NO_LENGTH, {0x01, 0x00, 0x00, 0x34, 0x12}, 8, 0x1234, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Packet p;
        p.writeHeader(0x1234, c.type);
        EXPECT_EQ(c.headerSize, Packet::headerSize(c.type));
        // writeHeader() must leave the position exactly where the body starts, since the body is
        // written with plain stream writes.
        EXPECT_EQ(c.headerSize, p.position());
        writeBody(p, "abc");
        p.flip(false);
        EXPECT_EQ(int32_t(c.headerSize + 3), p.limit());
        EXPECT_EQ(0u, p.position());
        EXPECT_EQ(c.header, bytesOf(p, 0, uint32_t(c.header.size())));
        EXPECT_EQ((Bytes{'a', 'b', 'c'}), bytesOf(p, c.headerSize, c.headerSize + 3));
        EXPECT_EQ(c.command, p.command());
        EXPECT_EQ(c.bodyLength, p.bodyLength());
        EXPECT_EQ(0u, p.position()) << "header reads keep the position";
    }
}

TEST(PacketTest, FlipWithoutBodyAndWithPadding)
{
    Packet p;
    p.writeHeader(7, PTYPE_NEW);
    p.flip(false);
    EXPECT_EQ(8, p.limit());
    EXPECT_EQ(0u, p.bodyLength());

    struct Case { std::string body; bool pad; uint32_t stored; int32_t limit; };
    // Padding rounds the body up to a multiple of 4, and the stored length counts the padding: 5
    // bytes become 8, which gives a limit of 8 + 8 = 16, while 4 bytes stay 4. Without padding 5
    // stays 5.
    const Case cases[] = {
        {"12345", true, 8, 16},
        {"1234", true, 4, 12},
        {"1", true, 4, 12},
        {"12345", false, 5, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The same packet serves all the cases, so writeHeader() has to start it afresh each time.
        p.writeHeader(7, PTYPE_NEW);
        writeBody(p, c.body);
        p.flip(c.pad);
        EXPECT_EQ(c.stored, p.readU32At(4));
        EXPECT_EQ(c.limit, p.limit());
        // For "1", offsets 9 to 11 still held '2', '3' and '4' from the case before. Zeros there
        // show that flip() writes the padding and does not merely move the limit.
        for (int32_t i = 8 + int32_t(c.body.size()); i < c.limit; ++i) EXPECT_EQ(0, p.readU8At(uint32_t(i)));
    }
}

TEST(PacketTest, TotalLengthHeaderCountsItself)
{
    Packet p;
    p.writeHeader(9, PTYPE_TOTAL_LENGTH);
    writeBody(p, "0123456789");
    p.flip(false);
    // The stored value is 5 + 10 = 15, and bodyLength() takes the 5 header bytes off again.
    EXPECT_EQ(15u, p.readU32At(0));
    EXPECT_EQ(10u, p.bodyLength());
    EXPECT_EQ(9u, p.command());
}

TEST(PacketTest, RawPacketAndMagicSniffing)
{
    Packet p;
    p.reset();
    p.setFramingType(PTYPE_RAW);
    writeBody(p, "GET / HTTP/1.1\r\n");
    p.flip(false);
    EXPECT_EQ(16, p.limit());
    // With no header the whole content counts as body, and there is no command to read, so it
    // comes back as zero.
    EXPECT_EQ(16u, p.bodyLength());
    EXPECT_EQ(0u, p.command());

    struct Case { Bytes start; bool isNew, is4, is5; };
    // The checks go by the first two bytes and their order, not by the framing type, which stays
    // PTYPE_RAW throughout. The swapped pair 0x36, 0x28 therefore matches none of them.
    const Case cases[] = {
        {{0x28, 0x36}, true, false, false},
        {{0x36, 0x28}, false, false, false},
        {{0x12, 0xA4}, false, true, false},
        {{0x1F, 0x6F}, false, false, true},
    };
    for (const Case& c : cases) {
        p.reset();
        p.writeBytes(c.start.data(), 2);
        EXPECT_EQ(c.isNew, p.isPTypeNew());
        EXPECT_EQ(c.is4, p.isType4());
        EXPECT_EQ(c.is5, p.isType5());
    }
}

TEST(PacketTest, PrepareBodyGrowsInStepsAndShrinkGivesMemoryBack)
{
    Packet p;
    p.writeHeader(1, PTYPE_NEW);
    // The length is written by offset, so the position stays at 8, just as if the header alone had
    // been read.
    p.writeU32At(4, 20000);
    ASSERT_TRUE(p.prepareBody(0xA00000));
    // Header and body need 20008 bytes, and the capacity is rounded up to 20480, twice the first
    // 10240.
    EXPECT_EQ(20480u, p.capacity());
    EXPECT_EQ(8u, p.position());
    EXPECT_EQ(20008, p.limit());
    EXPECT_EQ(20000u, p.available());

    // Shrinking discards the content as well as the extra memory: the length drops to zero and the
    // limit opens to the first capacity.
    p.shrink();
    EXPECT_EQ(10240u, p.capacity());
    EXPECT_EQ(10240, p.limit());
    EXPECT_EQ(0u, p.length());

    Packet small;
    small.writeHeader(1, PTYPE_NEW);
    // A packet that never grew has no memory to give back, but it is still rewound and emptied.
    small.shrink();
    EXPECT_EQ(10240u, small.capacity());
    EXPECT_EQ(0u, small.position());
    EXPECT_EQ(0u, small.length());
    EXPECT_EQ(10240, small.limit());
}

TEST(PacketTest, ExpandDoublesTheRoomForMoreBytes)
{
    Packet p;
    p.reset();
    p.setFramingType(PTYPE_RAW);
    p.fill('x', 6000);
    p.expand();
    EXPECT_EQ(20480u, p.capacity());
    EXPECT_EQ(20480, p.limit());
    // The position survives the move to the larger buffer, so writing goes on after the 6000 bytes
    // already there.
    EXPECT_EQ(6000u, p.position());
}

// Announced lengths are checked in 64 bits against the limit before anything is reserved.
TEST(PacketTest, AnnouncedLengthsOverTheLimitAreRefusedUntouched)
{
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t lengthOffset;
        uint32_t announced;
        uint32_t max;
        bool accepted;
    };
    const uint32_t max = 0xA00000;
    // With max at 10485760, a body of max - 8 plus the 8-byte header fits exactly. In 32 bits
    // 0xFFFFFFFF + 8 would wrap to 7, and 0xFFFFFFF8 + 12 to 4, both of which would look small.
    // 0x7FFFFFFB + 5 is 0x80000000, one more than the signed limit can hold. A total of 4 is less
    // than its own 5-byte header, while 5 means an empty body.
    const Case cases[] = {
        {"exactly the limit", PTYPE_NEW, 4, max - 8, max, true},
        {"one byte over", PTYPE_NEW, 4, max - 7, max, false},
        {"wraps 32 bits with the header", PTYPE_NEW, 4, 0xFFFFFFFF, max, false},
        {"wraps without a session limit", PTYPE_HEADER12, 6, 0xFFFFFFF8, Packet::MAX_PACKET_SIZE, false},
        {"past the signed limit", PTYPE_BYTE_COMMAND, 1, 0x7FFFFFFB, 0xFFFFFFFF, false},
        {"total below its own header", PTYPE_TOTAL_LENGTH, 0, 4, max, false},
        {"total of the header alone", PTYPE_TOTAL_LENGTH, 0, 5, max, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p;
        p.setFramingType(c.type);
        p.resetToHeader();
        // The fill clears the other header fields and moves the position to the end of the header,
        // as a complete header read would.
        p.fill(0, p.headerSize());
        p.writeU32At(c.lengthOffset, c.announced);
        uint32_t position = p.position();
        int32_t limit = p.limit();
        EXPECT_EQ(c.accepted, p.prepareBody(c.max));
        // A refusal has to come before any change, so capacity, position and limit must all be as
        // they were.
        if (!c.accepted) {
            EXPECT_EQ(10240u, p.capacity());
            EXPECT_EQ(position, p.position());
            EXPECT_EQ(limit, p.limit());
        }
    }
}

TEST(PacketTest, SplitAndCoalescedReadsGiveTheSamePackets)
{
    Bytes wire = frame(0x0834, "first body");
    Bytes second = frame(2100, "");
    // The body is larger than the first 10240 bytes of capacity, so the packet has to grow partway
    // through the stream.
    Bytes third = frame(0x0101, std::string(30000, 'q'));
    wire.insert(wire.end(), second.begin(), second.end());
    wire.insert(wire.end(), third.begin(), third.end());

    // Size 1 splits every header field, 3 drifts across the boundaries, 8 matches the header, and
    // the full size brings all three packets in a single read.
    for (size_t chunk : {size_t(1), size_t(3), size_t(8), size_t(4096), wire.size()}) {
        SCOPED_TRACE(chunk);
        Reassembler r(PTYPE_NEW, 0xA00000);
        for (size_t i = 0; i < wire.size(); i += chunk) r.feed(wire.data() + i, std::min(chunk, wire.size() - i));
        ASSERT_EQ(3u, r.delivered.size());
        EXPECT_EQ(0x0834u, r.delivered[0].first);
        EXPECT_EQ("first body", r.delivered[0].second);
        EXPECT_EQ(2100u, r.delivered[1].first);
        EXPECT_EQ("", r.delivered[1].second);
        EXPECT_EQ(std::string(30000, 'q'), r.delivered[2].second);
        // After the last delivery the packet is waiting for another header: 8 bytes of room, none
        // of them filled.
        EXPECT_EQ(8, r.packet.limit());
        EXPECT_EQ(0u, r.packet.position());
    }

    // With a limit of 1000 the packets of 18 and 8 bytes pass, and the third, at 30008, is refused
    // at its header.
    Reassembler limited(PTYPE_NEW, 1000);
    limited.feed(wire.data(), wire.size());
    EXPECT_TRUE(limited.refused);
    EXPECT_EQ(2u, limited.delivered.size());
    EXPECT_EQ(10240u, limited.packet.capacity()) << "nothing reserved for the refused body";
}

TEST(PacketTest, CopyOwnsItsBytes)
{
    Packet a;
    a.writeHeader(5, PTYPE_NEW);
    writeBody(a, "body");
    a.flip(false);
    // A position other than zero shows that the copy takes the position over and does not start
    // from the beginning.
    a.setPosition(8);

    Packet b(a);
    EXPECT_EQ(a.limit(), b.limit());
    EXPECT_EQ(8u, b.position());
    EXPECT_EQ(a.length(), b.length());
    EXPECT_EQ(PTYPE_NEW, b.framingType());
    EXPECT_NE(a.buffer(), b.buffer());
    b.writeU8At(8, 'X');
    EXPECT_EQ('b', a.readU8At(8));
    EXPECT_EQ('X', b.readU8At(8));
}

TEST(PacketTest, PositionedAccessKeepsThePositionAndIsBounded)
{
    Packet p(true, 16);
    p.reset();
    p.setPosition(3);
    p.writeU32At(10, 0xAABBCCDD);
    EXPECT_EQ(3u, p.position());
    // The length follows the furthest byte written, not the position: four bytes at offset 10 end
    // at 14.
    EXPECT_EQ(14u, p.length());
    // Values are stored low byte first, so the two bytes at offset 10 are the lower half of
    // 0xAABBCCDD.
    EXPECT_EQ(0xCCDDu, p.readU16At(10));
    EXPECT_THROW(p.readU32At(14), DruRangeException);
    EXPECT_EQ(3u, p.position()) << "a failed read leaves the position";
    // A write past the buffer grows it as a stream write does.
    p.writeU16At(15, 0x1234);
    // Two bytes at offset 15 end at 17, one more than the 16-byte buffer had.
    EXPECT_GE(p.capacity(), 17u);
    EXPECT_EQ(17u, p.length());
    EXPECT_EQ(0x1234u, p.readU16At(15));
    EXPECT_EQ(3u, p.position());
}

TEST(PacketTest, AReceiveBufferGrowsPastItsFloorOnlyByWhatTheBudgetGrants)
{
    ReceiveBudget& budget = ReceiveBudget::process();
    const uint64_t limit = budget.limit();
    const uint64_t before = budget.used();
    constexpr uint64_t floor = ReceiveBudget::kFloorBytes;
    // Leaves exactly 100000 bytes to grant, however much the process already holds.
    budget.setLimit(before + 100000);
    {
        Packet receive(true, 2048);
        receive.setBudgeted(true);
        receive.writeBytes("abc", 3);
        ASSERT_TRUE(receive.growTo(floor - 100));  // within the floor: free
        EXPECT_EQ(budget.used(), before);
        ASSERT_TRUE(receive.growTo(floor + 60000));
        const uint64_t first = receive.capacity() - floor;  // the buffer's growth step rounds up
        EXPECT_GE(first, 60000u);
        EXPECT_EQ(budget.used(), before + first);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(receive.buffer()), 3), "abc");  // content kept

        Packet other(true, 2048);
        other.setBudgeted(true);
        const uint64_t refusalsBefore = budget.refusals();
        // Asks for one byte more than is left after the first grant, whatever its rounding. The
        // refusal changes neither capacity nor use and is only counted.
        EXPECT_FALSE(other.growTo(floor + 100000 - first + 1));  // more than is left
        EXPECT_EQ(other.capacity(), 2048u);
        EXPECT_EQ(budget.refusals(), refusalsBefore + 1);
        ASSERT_TRUE(other.growTo(floor + 30000));
        const uint64_t second = other.capacity() - floor;
        EXPECT_EQ(budget.used(), before + first + second);
        EXPECT_LE(budget.peak(), budget.limit());

        receive.shrink();  // back to its first capacity: its share goes back
        EXPECT_EQ(budget.used(), before + second);
        // A copy is not a receive buffer: only the original holds a share.
        {
            Packet copy(other);
            EXPECT_EQ(budget.used(), before + second);
        }
        other.releaseBuffer();
        EXPECT_EQ(budget.used(), before);

        // A reservation is all or nothing, and growth within it never waits.
        EXPECT_FALSE(other.reserve(floor + 100001));
        EXPECT_EQ(budget.used(), before);
        ASSERT_TRUE(other.reserve(floor + 90000));
        // Taken from the budget itself, because a reservation may be rounded up just as a growth
        // is.
        const uint64_t reserved = budget.used() - before;
        EXPECT_GE(reserved, 90000u);
        EXPECT_EQ(other.capacity(), 2048u);  // nothing allocated yet
        // At least 90000 of the 100000 bytes are reserved, so the 20000 above the floor cannot be
        // granted.
        EXPECT_FALSE(receive.growTo(floor + 20000));  // the rest of the budget is too small
        // Both growths draw on the share already reserved, so the use checked afterwards has not
        // moved.
        ASSERT_TRUE(other.growTo(floor + 50000));
        ASSERT_TRUE(other.growTo(floor + 90000));
        EXPECT_EQ(budget.used(), before + reserved);
        other.shrink();
        EXPECT_EQ(budget.used(), before);
        // Leaves a share in place as the scope ends, so that the check after it tests the
        // destructor.
        ASSERT_TRUE(other.growTo(floor + 1000));
    }
    EXPECT_EQ(budget.used(), before);  // and a buffer that goes gives its share back
    // The budget outlives this test, so the limit found at the start has to go back for the tests
    // that follow.
    budget.setLimit(limit);
}
