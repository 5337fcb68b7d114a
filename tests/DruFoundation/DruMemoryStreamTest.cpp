/*
 * Tests DruMemoryStream as a byte buffer in which reads and writes share one position, while
 * length marks the end of written data and capacity the size of the buffer. Most tests drive a
 * stream through a few writes, then compare length, position, capacity and available together.
 * Range failures go through one helper that checks both the exception's fields and its message,
 * and the stream is then checked again to prove that a failed call left it as it was. Later tests
 * cover byte order, copying, the length-prefixed form, custom allocator functions and overriding
 * advance.
 */
#include "DruMemoryStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DruBadAllocException.h"
#include "DruRangeException.h"

namespace Uvra {
namespace {

// Filled by position in braces, so the field order matters: {6, 3, 8, 3} means length 6, position
// 3, capacity 8 and 3 bytes left to read.
struct Counts {
    uint32_t length, position, capacity, available;
};

// The checks are non-fatal, so one wrong count still lets the other three be reported.
void expectCounts(const DruMemoryStream& s, Counts c)
{
    EXPECT_EQ(s.length(), c.length);
    EXPECT_EQ(s.position(), c.position);
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_EQ(s.available(), c.available);
}

// Runs f and checks the range it reports: min is 0, max the last valid index and index the end
// position asked for. An exception of another type is not caught here and fails the test by
// itself.
template <typename F>
DruRangeException expectRange(F&& f, const std::u16string& message, int32_t max, int32_t index)
{
    try {
        f();
    } catch (const DruRangeException& e) {
        EXPECT_EQ(e.message(), DruString(message.c_str()));
        EXPECT_EQ(e.code(), 0);
        EXPECT_EQ(e.min(), 0);
        EXPECT_EQ(e.max(), max);
        EXPECT_EQ(e.index(), index);
        return e;
    }
    ADD_FAILURE() << "no DruRangeException";
    // Reached only when f did not throw. The failure is already recorded, and the dummy value just
    // satisfies the return type.
    return DruRangeException(DruString(u""), 0, 0, 0);
}

// Copies from the start of the buffer up to length(), whatever the current position is.
std::vector<uint8_t> bytesOf(const DruMemoryStream& s)
{
    return std::vector<uint8_t>(s.buffer(), s.buffer() + s.length());
}

// Growth in whole steps of the initial size, always at least one byte beyond what is needed.
TEST(DruMemoryStreamTest, GrowsInStepsOfTheInitialSize)
{
    DruMemoryStream s;
    s.init(32, true, 0, false);
    expectCounts(s, {0, 0, 32, 0});
    EXPECT_EQ(s.growthStep(), 32u);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 100; ++i) {
        s.writeUint8(static_cast<uint8_t>(i));
        // Records a capacity only when it changes. With a step of 32 that happens on the 33rd,
        // 65th and 97th byte, since the 32nd still fits exactly.
        if (capacities.empty() || capacities.back() != s.capacity())
            capacities.push_back(s.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{32, 64, 96, 128}));
    expectCounts(s, {100, 100, 128, 0});
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(s.buffer()[i], i) << "bytes kept across growth";
}

// One row of the growth table. A row that fails must leave the stream as init made it.
struct GrowthCase {
    const char* name;
    uint32_t size;
    bool growable;
    uint32_t maximum;
    uint32_t writeBytes;   // one write of this many bytes at position 0
    uint32_t capacity;     // capacity afterwards, or the unchanged one on error
    bool fails;
    // max is the largest reachable size minus one and index the end of the write. A limit of 100
    // and a write of 120 give 99 and 120; with size 0, max becomes -1.
    int32_t max, index;    // range detail when it fails
};

TEST(DruMemoryStreamTest, GrowthTable)
{
    // When a write does not fit, the new capacity is (needed / step + 1) * step: 64 / 32 + 1 is 3
    // steps, so 96. For 97 bytes the result would be 128, which the maximum cuts to 100.
    const GrowthCase cases[] = {
        {"exact fit needs no growth", 32, true, 0, 32, 32, false, 0, 0},
        {"needing 64 gives 96", 32, true, 0, 64, 96, false, 0, 0},
        {"needing 65 gives 96", 32, true, 0, 65, 96, false, 0, 0},
        {"maximum caps the step", 32, true, 100, 97, 100, false, 0, 0},
        {"maximum reached exactly", 32, true, 100, 100, 100, false, 0, 0},
        {"beyond maximum", 32, true, 100, 120, 32, true, 99, 120},
        {"not growable", 16, false, 0, 17, 16, true, 15, 17},
        {"size 0 cannot grow", 0, true, 0, 1, 0, true, -1, 1},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        DruMemoryStream s;
        s.init(c.size, c.growable, c.maximum, false);
        std::vector<uint8_t> data(c.writeBytes, 0xAB);
        if (c.fails) {
            expectRange([&] { s.write(data.data(), c.writeBytes); }, u"MemoryStream::reallocIfNeeded()", c.max,
                        c.index);
            // Length and position are still 0, so the range check has to come before any byte is
            // copied or the position is moved.
            expectCounts(s, {0, 0, c.capacity, 0});
        } else {
            s.write(data.data(), c.writeBytes);
            expectCounts(s, {c.writeBytes, c.writeBytes, c.capacity, 0});
        }
    }
}

// The growth step is the initial size, here 0, so a stream set up this way cannot grow later even
// though it was declared growable.
TEST(DruMemoryStreamTest, InitWithSizeZeroOwnsNothing)
{
    DruMemoryStream s;
    s.init(0, true, 0, false);
    EXPECT_FALSE(s.isValid());
    EXPECT_FALSE(s.ownsBuffer());
    EXPECT_EQ(s.growthStep(), 0u);
    expectCounts(s, {0, 0, 0, 0});
}

TEST(DruMemoryStreamTest, AttachedBufferIsNeverGrownOrFreed)
{
    uint8_t outside[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    {
        DruMemoryStream s;
        // The arguments are the buffer, its capacity and the length already in use; the position
        // starts at 0, so 4 bytes are available.
        s.attach(outside, 10, 4);
        expectCounts(s, {4, 0, 10, 4});
        uint8_t data[11] = {};
        // Eleven bytes from position 0 pass the capacity of 10, and an attached buffer has no
        // growth to fall back on.
        expectRange([&] { s.write(data, 11); }, u"MemoryStream::reallocIfNeeded()", 9, 11);
        expectCounts(s, {4, 0, 10, 4});
        EXPECT_EQ(outside[0], 1) << "a failed write copies nothing";
        s.write(data, 10);
        expectCounts(s, {10, 10, 10, 0});
    }
    // The array is on the stack, so freeing it in the stream's destructor would be an error. The 0
    // comes from the successful write of ten zeros.
    EXPECT_EQ(outside[9], 0) << "the buffer outlives the stream";
}

// Reads are tested against the capacity, not the length.
TEST(DruMemoryStreamTest, ReadsAreCheckedAgainstTheCapacity)
{
    DruMemoryStream s;
    // Zero fill is on so that the bytes read below, which nobody has written, have a known value.
    s.init(10, true, 0, true);
    // The position may be set past the length, which is still 0.
    s.setPosition(8);
    uint8_t out[4];
    // The read would end at 8 + 4 = 12, beyond capacity 10, and it must leave the position at 8.
    expectRange([&] { s.read(out, 4); }, u"MemoryStream", 9, 12);
    EXPECT_EQ(s.position(), 8u);
    s.setPosition(0);
    uint8_t zeros[10];
    s.read(zeros, 10); // beyond the length 0, within the capacity: zero-filled bytes
    // Position 10 lies beyond length 0, and available reports 0 then instead of wrapping below
    // zero.
    expectCounts(s, {0, 10, 10, 0});
    EXPECT_EQ(std::vector<uint8_t>(zeros, zeros + 10), std::vector<uint8_t>(10, 0));
}

// reset clears length, position and saved position but leaves the bytes alone. The old value can
// still be read back because reads are limited by capacity, not length.
TEST(DruMemoryStreamTest, ResetKeepsBufferAndCapacity)
{
    DruMemoryStream s;
    s.init(8, true, 0, false);
    s.writeUint64(0x1122334455667788ull);
    s.setSavedPosition(3);
    s.reset();
    expectCounts(s, {0, 0, 8, 0});
    EXPECT_EQ(s.savedPosition(), 0u);
    uint64_t value = 0;
    s.readUint64(value);
    EXPECT_EQ(value, 0x1122334455667788ull);
}

// Position arithmetic near 4 GiB is a range error, never a wrapped, short copy.
TEST(DruMemoryStreamTest, PositionOverflowIsARangeError)
{
    DruMemoryStream s;
    s.init(32, true, 0, false);
    s.writeUint32(7);
    // The position becomes 4294967292. Adding 8 in 32 bits would wrap to 4, which looks like a
    // valid end inside the 32-byte buffer.
    s.setPosition(std::numeric_limits<uint32_t>::max() - 3);
    uint8_t data[8] = {};
    // The true end does not fit the exception's signed index, so it is reported as the largest
    // int32_t.
    expectRange([&] { s.write(data, 8); }, u"MemoryStream::reallocIfNeeded()", 31,
                std::numeric_limits<int32_t>::max());
    expectRange([&] { s.read(data, 8); }, u"MemoryStream", 31, std::numeric_limits<int32_t>::max());
    EXPECT_THROW(s.advance(8), DruRangeException);
    // The three refused calls must not have grown the buffer or raised the length beyond the 4
    // bytes written first.
    EXPECT_EQ(s.capacity(), 32u);
    EXPECT_EQ(s.length(), 4u);
}

TEST(DruMemoryStreamTest, FillAndAdvanceMoveTheLength)
{
    DruMemoryStream s;
    s.init(4, true, 0, false);
    // Six bytes with a step of 4 need 6 / 4 + 1 = 2 steps, hence capacity 8.
    s.fill(0x5A, 6);
    expectCounts(s, {6, 6, 8, 0});
    EXPECT_EQ(bytesOf(s), std::vector<uint8_t>(6, 0x5A));
    s.setPosition(2);
    // Moving from 2 to 3 stays inside the written data, so the length remains 6.
    s.advance(1);
    expectCounts(s, {6, 3, 8, 3});
    // Moving from 3 to 8 passes the length, which follows the position up to 8. The end equals the
    // capacity, so nothing grows.
    s.advance(5);
    expectCounts(s, {8, 8, 8, 0});
}

// Order 1 stores the high byte first and order 0, the default, the low byte first. swaps() tells
// whether values are reversed against the host's order, so these expectations assume a
// little-endian host.
TEST(DruMemoryStreamTest, ByteOrderDecidesTheLayout)
{
    DruMemoryStream little, big;
    little.init(16, true, 0, false);
    big.init(16, true, 0, false);
    big.setByteOrder(1);
    EXPECT_TRUE(big.swaps());
    little.writeUint32(0x01020304);
    big.writeUint32(0x01020304);
    EXPECT_EQ(bytesOf(little), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(bytesOf(big), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    big.setByteOrder(0);
    EXPECT_FALSE(big.swaps());
}

// Every typed writer and reader, single and array forms, round-trips in both byte orders, and
// the array forms lay out the same bytes as element-by-element writes.
TEST(DruMemoryStreamTest, TypedValuesRoundTripInBothOrders)
{
    for (uint8_t order : {0, 1}) {
        SCOPED_TRACE(order);
        DruMemoryStream s;
        // Starting at 16 bytes makes the 82 bytes written below cross several growths, so the
        // round trip covers reallocation too.
        s.init(16, true, 0, false);
        s.setByteOrder(order);
        const uint16_t u16s[2] = {0x0102, 0xA0B0};
        const uint32_t u32s[2] = {0x01020304, 0xDEADBEEF};
        const uint64_t u64s[2] = {0x0102030405060708ull, 42};
        const float f32s[2] = {1.5f, -0.25f};
        const double f64s[2] = {3.141592653589793, -1e300};
        s.writeUint8(0xFE);
        s.writeUint16(0xBEEF);
        // Written as unsigned and read back into an int32_t, which shows that the reader keeps the
        // bit pattern of -5.
        s.writeUint32(static_cast<uint32_t>(-5));
        s.writeUint64(0x8000000000000001ull);
        s.writeFloat32(2.5f);
        s.writeFloat64(-7.125);
        s.writeUint16s(u16s, 2);
        s.writeUint32s(u32s, 2);
        s.writeUint64s(u64s, 2);
        s.writeFloat32s(f32s, 2);
        s.writeFloat64s(f64s, 2);
        s.writeBytes("xyz", 3);
        EXPECT_EQ(s.length(), 1u + 2 + 4 + 8 + 4 + 8 + 4 + 8 + 16 + 8 + 16 + 3);

        // Array and single forms agree byte for byte.
        DruMemoryStream single;
        single.init(16, true, 0, false);
        single.setByteOrder(order);
        single.writeUint32(u32s[0]);
        single.writeUint32(u32s[1]);
        // The offset skips the six single values and the two uint16 values: 1 + 2 + 4 + 8 + 4 + 8
        // + 4 = 31, where the uint32 array begins.
        EXPECT_EQ(std::memcmp(single.buffer(), s.buffer() + 1 + 2 + 4 + 8 + 4 + 8 + 4, 8), 0);

        // The bytes carry no type marks, so the reads below must follow the order of the writes
        // exactly.
        s.setPosition(0);
        uint8_t a;
        uint16_t b;
        int32_t c;
        uint64_t d;
        float e;
        double f;
        uint16_t g[2];
        uint32_t h[2];
        uint64_t i[2];
        float j[2];
        double k[2];
        char text[3];
        s.readUint8(a);
        s.readUint16(b);
        s.readUint32(c);
        s.readUint64(d);
        s.readFloat32(e);
        s.readFloat64(f);
        s.readUint16s(g, 2);
        s.readUint32s(h, 2);
        s.readUint64s(i, 2);
        s.readFloat32s(j, 2);
        s.readFloat64s(k, 2);
        s.readBytes(text, 3);
        EXPECT_EQ(a, 0xFE);
        EXPECT_EQ(b, 0xBEEF);
        EXPECT_EQ(c, -5);
        EXPECT_EQ(d, 0x8000000000000001ull);
        EXPECT_EQ(e, 2.5f);
        EXPECT_EQ(f, -7.125);
        EXPECT_EQ(std::memcmp(g, u16s, sizeof g), 0);
        EXPECT_EQ(std::memcmp(h, u32s, sizeof h), 0);
        EXPECT_EQ(std::memcmp(i, u64s, sizeof i), 0);
        EXPECT_EQ(std::memcmp(j, f32s, sizeof j), 0);
        EXPECT_EQ(std::memcmp(k, f64s, sizeof k), 0);
        EXPECT_EQ(std::string(text, 3), "xyz");
        // Nothing left over means that the readers consumed exactly as many bytes as the writers
        // produced.
        EXPECT_EQ(s.available(), 0u);
    }
}

TEST(DruMemoryStreamTest, SwappedFloatsAreReversedBitPatterns)
{
    DruMemoryStream s;
    s.init(8, true, 0, false);
    s.setByteOrder(1);
    s.writeFloat32(1.0f); // 0x3F800000
    EXPECT_EQ(bytesOf(s), (std::vector<uint8_t>{0x3F, 0x80, 0x00, 0x00}));
}

TEST(DruMemoryStreamTest, AssignCopiesOwnedAndSharesAttached)
{
    DruMemoryStream owned;
    owned.init(8, true, 64, true);
    owned.writeUint32(0xCAFEBABE);
    owned.writeUint8(1);
    // The source stands at position 5, but a copy starts at 0, so its 5 bytes are all available.
    DruMemoryStream copy(owned);
    expectCounts(copy, {5, 0, 8, 5});
    EXPECT_NE(copy.buffer(), owned.buffer());
    EXPECT_EQ(copy.growthStep(), 8u);
    EXPECT_TRUE(copy.isGrowable());
    EXPECT_TRUE(copy.isZeroFill());
    EXPECT_EQ(copy.maximum(), 64u);
    owned.buffer()[0] = 0;
    // In the default order the low byte of 0xCAFEBABE comes first, so index 0 holds 0xBE.
    EXPECT_EQ(copy.buffer()[0], 0xBE) << "an owned buffer is copied, not shared";

    uint8_t outside[6] = {9, 8, 7, 6, 5, 4};
    DruMemoryStream attached;
    attached.attach(outside, 6, 3);
    attached.setPosition(2);
    // An attached buffer is shared by pointer, so it must outlive both streams. The source's
    // position 2 is not carried over.
    copy = attached;
    EXPECT_EQ(copy.buffer(), outside);
    expectCounts(copy, {3, 0, 6, 3});
    EXPECT_FALSE(copy.ownsBuffer());

    // Self-assignment must not drop the buffer before taking it over from itself.
    copy = copy;
    EXPECT_EQ(copy.buffer(), outside);
}

TEST(DruMemoryStreamTest, StreamFormRoundTripsAndRejectsAnOversizedCount)
{
    DruMemoryStream source;
    source.init(4, true, 0, false);
    source.writeBytes("abcdef", 6);
    DruMemoryStream wire;
    wire.init(16, true, 0, false);
    // The stream form is a 4-byte count, low byte first in this order, followed by the data: 4 + 6
    // = 10 bytes. The whole content is written even though the source stands at its end.
    source.writeToStream(wire);
    EXPECT_EQ(wire.length(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(wire.buffer(), wire.buffer() + 4), (std::vector<uint8_t>{6, 0, 0, 0}));

    wire.setPosition(0);
    DruMemoryStream target; // no buffer yet: reading gives it one
    target.readFromStream(wire);
    // The capacity is compared with itself because the test leaves its size open; length, position
    // and available are what count.
    expectCounts(target, {6, 0, target.capacity(), 6});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.buffer()), 6), "abcdef");

    // A count larger than what follows is refused before anything is allocated.
    DruMemoryStream hostile;
    hostile.init(8, false, 0, false);
    hostile.writeUint32(0xFFFFFFF0u);
    hostile.setPosition(0);
    DruMemoryStream victim;
    EXPECT_THROW(victim.readFromStream(hostile), DruRangeException);
    // Still having no buffer shows that the count was checked against the remaining bytes before
    // memory was requested.
    EXPECT_FALSE(victim.isValid());
}

// Hooks: every allocation, copy and free of a stream goes through the hooks it was given.
struct HookLog {
    static inline int allocations = 0, frees = 0, copies = 0;
    // Stays in force until it is cleared, so several allocations in a row can fail.
    static inline bool failNext = false;
    static void* allocate(uint32_t size)
    {
        // A refused allocation is not counted, which keeps the comparison of allocations and frees
        // at the end valid.
        if (failNext)
            return nullptr;
        ++allocations;
        return std::malloc(size);
    }
    static void release(void* block)
    {
        ++frees;
        std::free(block);
    }
    static void copy(void* d, const void* s, uint32_t n)
    {
        ++copies;
        std::memcpy(d, s, n);
    }
};

TEST(DruMemoryStreamTest, AllocatorHooksAndAllocationFailures)
{
    // The counters are static and outlive a test run, so they are cleared before use.
    HookLog::allocations = HookLog::frees = HookLog::copies = 0;
    HookLog::failNext = false;
    {
        DruMemoryStream s;
        s.initWithAllocator(4, true, &HookLog::allocate, &HookLog::release, &HookLog::copy, 0, false);
        s.writeUint32(1);
        EXPECT_EQ(HookLog::allocations, 1);
        s.writeUint8(2); // grows: new block, old capacity copied, old block freed
        EXPECT_EQ(HookLog::allocations, 2);
        EXPECT_EQ(HookLog::frees, 1);
        // A lower bound, since the growth copies the old block and the test does not fix how many
        // copies the writes make.
        EXPECT_GE(HookLog::copies, 2);

        HookLog::failNext = true;
        uint8_t big[8] = {};
        try {
            // The write would end at 5 + 8 = 13, so growth asks for 13 / 4 + 1 = 4 steps, the 16
            // bytes reported below.
            s.write(big, 8);
            ADD_FAILURE() << "no DruBadAllocException";
        } catch (const DruBadAllocException& e) {
            EXPECT_EQ(e.message(), DruString(u"DruMemoryStream::reallocIfNeeded()"));
            EXPECT_EQ(e.allocSize(), 16u);
        }
        expectCounts(s, {5, 5, 8, 0}); // unchanged after a failed growth
        try {
            s.initWithAllocator(12, true, &HookLog::allocate, &HookLog::release, &HookLog::copy, 0, false);
            ADD_FAILURE() << "no DruBadAllocException";
        } catch (const DruBadAllocException& e) {
            EXPECT_EQ(e.message(), DruString(u"DruMemoryStream::init()"));
            EXPECT_EQ(e.allocSize(), 12u);
        }
        HookLog::failNext = false;
        // Initialising the same stream again after the failure must work and must not lose track
        // of a block it owned.
        s.initWithAllocator(12, true, &HookLog::allocate, &HookLog::release, &HookLog::copy, 0, false);
    }
    // Checked after the inner scope, because the last block is freed by the stream's destructor.
    EXPECT_EQ(HookLog::allocations, HookLog::frees) << "every owned block is freed once";
}

// write reaches the subclass's advance, so a subclass sees every byte written.
TEST(DruMemoryStreamTest, WriteGoesThroughTheVirtualAdvance)
{
    struct Counting : DruMemoryStream {
        uint32_t advanced = 0;
        void advance(uint32_t n) override
        {
            advanced += n;
            // The base call moves the position and length; without it the second write would land
            // on top of the first.
            DruMemoryStream::advance(n);
        }
    } s;
    s.init(8, true, 0, false);
    s.writeUint32(1);
    s.writeBytes("ab", 2);
    EXPECT_EQ(s.advanced, 6u);
}

} // namespace
} // namespace Uvra
