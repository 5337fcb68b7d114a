#include "DruArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DruException.h"
#include "DruMemoryStream.h"
#include "DruRangeException.h"
#include "DruTime.h"
#include "DruTimeFormatter.h"
#include "DruUuid.h"

namespace Uvra {
namespace {

using Bytes = std::vector<uint8_t>;

class DruArchiveTest : public testing::Test {
protected:
    void SetUp() override {
        _stream.init(64, true, 0, true);
        _archive.attach(_stream, true);
    }

    Bytes bytes(uint32_t from, uint32_t count) const {
        return Bytes(_stream.buffer() + from, _stream.buffer() + from + count);
    }
    uint32_t u32At(uint32_t position) const {
        uint32_t value;
        std::memcpy(&value, _stream.buffer() + position, 4);
        return value;
    }
    void patchU32(uint32_t position, uint32_t value) { std::memcpy(_stream.buffer() + position, &value, 4); }
    std::string dump() const { return _archive.toString().toUtf8(); }

    // A second archive reading the same bytes from the start.
    void reopen(DruArchive& reader) {
        _stream.setPosition(0);
        reader.attach(_stream, false);
    }

    DruMemoryStream _stream;
    DruArchive _archive;
};

int32_t errorCode(const std::function<void()>& step) {
    try {
        step();
    } catch (const DruException& e) {
        return e.code();
    }
    return -1;
}

TEST_F(DruArchiveTest, EmptyArchiveIsThirtyBytes) {
    ASSERT_EQ(_stream.length(), 30u);
    Bytes expected = {0x47, 0x91, 0x56, 0x63, 0x01};
    expected.resize(30, 0);
    EXPECT_EQ(bytes(0, 30), expected);
    EXPECT_EQ(dump(), "{\n}");
    DruArchive reader;
    reopen(reader);
    EXPECT_EQ(reader.version(), 1);
    bool out = true;
    EXPECT_FALSE(reader.readBool(1, out));
}

TEST_F(DruArchiveTest, FirstItemLayout) {
    _archive.writeBool(1, true);
    EXPECT_EQ(u32At(26), 30u);  // the root's first child
    EXPECT_EQ(bytes(30, 11), (Bytes{0x01, 0x01, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x01}));
    _archive.writeUInt16(2, 0xBEEF);
    EXPECT_EQ(u32At(32), 41u);  // linked as the next sibling
    EXPECT_EQ(bytes(41, 12), (Bytes{0x02, 0x05, 0, 0, 0, 0, 0x02, 0, 0, 0, 0xEF, 0xBE}));
    EXPECT_EQ(_stream.length(), 53u);
    EXPECT_EQ(_archive.readDataSize(2), 2u);
    EXPECT_EQ(_archive.readDataPosition(2), 51u);
}

TEST_F(DruArchiveTest, OverwriteInPlaceAndTypeOrSizeClash) {
    _archive.writeInt32(1, 5);
    _archive.writeBinary(2, "abc", 3);
    const uint32_t length = _stream.length();
    _archive.writeInt32(1, -7);
    _archive.writeBinary(2, "xyz", 3);
    EXPECT_EQ(_stream.length(), length);
    int32_t value = 0;
    ASSERT_TRUE(_archive.readInt32(1, value));
    EXPECT_EQ(value, -7);
    char text[3];
    ASSERT_TRUE(_archive.readBinary(2, text, 3));
    EXPECT_EQ(std::string(text, 3), "xyz");

    EXPECT_EQ(errorCode([&] { _archive.writeUInt32(1, 1); }), DruArchive::ERROR_TYPE);
    EXPECT_EQ(errorCode([&] { _archive.writeBinary(2, "ab", 2); }), DruArchive::ERROR_SIZE);
    uint32_t unsignedValue = 0;
    EXPECT_EQ(errorCode([&] { _archive.readUInt32(1, unsignedValue); }), DruArchive::ERROR_TYPE);
    EXPECT_EQ(_stream.length(), length);  // nothing was written
}

TEST_F(DruArchiveTest, MissingKeyLeavesTheOutValue) {
    bool flag = true;
    EXPECT_FALSE(_archive.readBool(1, flag));
    EXPECT_TRUE(flag);
    int64_t number = 42;
    EXPECT_FALSE(_archive.readInt64(9, number));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(errorCode([&] { _archive.readDataSize(3); }), DruArchive::ERROR_MISSING);
    EXPECT_EQ(errorCode([&] { _archive.readArrayCount(3); }), DruArchive::ERROR_MISSING);
    EXPECT_EQ(errorCode([&] { _archive.pathInto(3); }), DruArchive::ERROR_PATH);
}

TEST_F(DruArchiveTest, EveryItemTypeRoundTrips) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    _archive.writeBool(1, true);
    _archive.writeInt8(2, -128);
    _archive.writeUInt8(3, 255);
    _archive.writeInt16(4, -32768);
    _archive.writeUInt16(5, 65535);
    _archive.writeInt32(6, std::numeric_limits<int32_t>::min());
    _archive.writeUInt32(7, 0xFFFFFFFFu);
    _archive.writeInt64(8, std::numeric_limits<int64_t>::min());
    _archive.writeUInt64(9, 0xFFFFFFFFFFFFFFFFull);
    _archive.writeFloat32(10, -1.5f);
    _archive.writeFloat64(11, nan);
    _archive.writeBinary(12, "\0\1\2", 3);
    _archive.writeBinary(13, nullptr, 0);
    const bool flags[] = {true, false, true};
    const int8_t i8[] = {-1, 2};
    const uint8_t u8[] = {1, 2, 3};
    const int16_t i16[] = {-300, 300};
    const uint16_t u16[] = {60000};
    const int32_t i32[] = {-1, 0, 1};
    const uint32_t u32[] = {4000000000u};
    const int64_t i64[] = {-5000000000ll};
    const uint64_t u64[] = {1, 0x8000000000000000ull};
    const float f32[] = {0.25f, -8.0f};
    const double f64[] = {3.141592653589793};
    _archive.writeBoolArray(20, flags, 3);
    _archive.writeInt8Array(21, i8, 2);
    _archive.writeUInt8Array(22, u8, 3);
    _archive.writeInt16Array(23, i16, 2);
    _archive.writeUInt16Array(24, u16, 1);
    _archive.writeInt32Array(25, i32, 3);
    _archive.writeUInt32Array(26, u32, 1);
    _archive.writeInt64Array(27, i64, 1);
    _archive.writeUInt64Array(28, u64, 2);
    _archive.writeFloat32Array(29, f32, 2);
    _archive.writeFloat64Array(30, f64, 1);
    _archive.writeInt32Array(31, nullptr, 0);

    DruArchive r;
    reopen(r);
    bool b = false; int8_t a8 = 0; uint8_t b8 = 0; int16_t a16 = 0; uint16_t b16 = 0;
    int32_t a32 = 0; uint32_t b32 = 0; int64_t a64 = 0; uint64_t b64 = 0; float f = 0; double d = 0;
    ASSERT_TRUE(r.readFloat64(11, d));  // any order
    EXPECT_TRUE(std::isnan(d));
    ASSERT_TRUE(r.readBool(1, b)); EXPECT_TRUE(b);
    ASSERT_TRUE(r.readInt8(2, a8)); EXPECT_EQ(a8, -128);
    ASSERT_TRUE(r.readUInt8(3, b8)); EXPECT_EQ(b8, 255);
    ASSERT_TRUE(r.readInt16(4, a16)); EXPECT_EQ(a16, -32768);
    ASSERT_TRUE(r.readUInt16(5, b16)); EXPECT_EQ(b16, 65535);
    ASSERT_TRUE(r.readInt32(6, a32)); EXPECT_EQ(a32, std::numeric_limits<int32_t>::min());
    ASSERT_TRUE(r.readUInt32(7, b32)); EXPECT_EQ(b32, 0xFFFFFFFFu);
    ASSERT_TRUE(r.readInt64(8, a64)); EXPECT_EQ(a64, std::numeric_limits<int64_t>::min());
    ASSERT_TRUE(r.readUInt64(9, b64)); EXPECT_EQ(b64, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_TRUE(r.readFloat32(10, f)); EXPECT_EQ(f, -1.5f);
    Bytes blob;
    ASSERT_TRUE(r.readBinary(12, blob)); EXPECT_EQ(blob, (Bytes{0, 1, 2}));
    ASSERT_TRUE(r.readBinary(13, blob)); EXPECT_TRUE(blob.empty());

    bool flagsBack[3]; int8_t i8b[2]; uint8_t u8b[3]; int16_t i16b[2]; uint16_t u16b[1]; int32_t i32b[3];
    uint32_t u32b[1]; int64_t i64b[1]; uint64_t u64b[2]; float f32b[2]; double f64b[1];
    ASSERT_TRUE(r.readBoolArray(20, flagsBack, 0, 0));
    EXPECT_TRUE(flagsBack[0] && !flagsBack[1] && flagsBack[2]);
    ASSERT_TRUE(r.readInt8Array(21, i8b, 0, 0)); EXPECT_EQ(i8b[0], -1); EXPECT_EQ(i8b[1], 2);
    ASSERT_TRUE(r.readUInt8Array(22, u8b, 0, 0)); EXPECT_EQ(u8b[2], 3);
    ASSERT_TRUE(r.readInt16Array(23, i16b, 0, 0)); EXPECT_EQ(i16b[0], -300);
    ASSERT_TRUE(r.readUInt16Array(24, u16b, 0, 0)); EXPECT_EQ(u16b[0], 60000);
    ASSERT_TRUE(r.readInt32Array(25, i32b, 0, 0)); EXPECT_EQ(i32b[0], -1); EXPECT_EQ(i32b[2], 1);
    ASSERT_TRUE(r.readUInt32Array(26, u32b, 0, 0)); EXPECT_EQ(u32b[0], 4000000000u);
    ASSERT_TRUE(r.readInt64Array(27, i64b, 0, 0)); EXPECT_EQ(i64b[0], -5000000000ll);
    ASSERT_TRUE(r.readUInt64Array(28, u64b, 0, 0)); EXPECT_EQ(u64b[1], 0x8000000000000000ull);
    ASSERT_TRUE(r.readFloat32Array(29, f32b, 0, 0)); EXPECT_EQ(f32b[1], -8.0f);
    ASSERT_TRUE(r.readFloat64Array(30, f64b, 0, 0)); EXPECT_EQ(f64b[0], 3.141592653589793);
    EXPECT_EQ(r.readArrayCount(31), 0u);
    EXPECT_TRUE(r.readInt32Array(31, i32b, 0, 0));
}

TEST_F(DruArchiveTest, ArrayLayout) {
    _archive.writeBool(1, false);
    const uint32_t pathPosition = _stream.length();
    const int32_t data[] = {1, -2, 3};
    _archive.writeInt32Array(5, data, 3);
    // PATH 5, then UINT32 1 = 3, then BINARY 2 with the elements, back to back.
    EXPECT_EQ(bytes(pathPosition, 2), (Bytes{5, DruArchive::PATH}));
    EXPECT_EQ(u32At(pathPosition + 6), pathPosition + 10);
    EXPECT_EQ(bytes(pathPosition + 10, 2), (Bytes{1, DruArchive::UINT32}));
    EXPECT_EQ(u32At(pathPosition + 20), 3u);
    EXPECT_EQ(bytes(pathPosition + 24, 2), (Bytes{2, DruArchive::BINARY}));
    EXPECT_EQ(u32At(pathPosition + 30), 12u);
    EXPECT_EQ(_archive.readArrayDataPosition(5), pathPosition + 34);
    EXPECT_EQ(bytes(pathPosition + 34, 12), (Bytes{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}));
    EXPECT_EQ(_archive.readArrayCount(5), 3u);
    EXPECT_EQ(_stream.length(), pathPosition + 46);
}

TEST_F(DruArchiveTest, ArrayReadRanges) {
    const int32_t data[] = {10, 11, 12, 13, 14};
    _archive.writeInt32Array(1, data, 5);
    int32_t out[5] = {};
    ASSERT_TRUE(_archive.readInt32Array(1, out, 3, 0));
    EXPECT_EQ(out[0], 13);
    EXPECT_EQ(out[1], 14);
    ASSERT_TRUE(_archive.readInt32Array(1, out, 1, 2));
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 12);
    out[0] = 99;
    EXPECT_TRUE(_archive.readInt32Array(1, out, 5, 0));  // nothing left to read
    EXPECT_EQ(out[0], 99);

    struct Case { uint32_t start, count; int32_t min, max, index; };
    const Case cases[] = {{5, 1, 0, 4, 5}, {2, 4, 1, 3, 4}, {6, 0, 0, 4, 6}, {0, 6, 1, 5, 6}};
    for (const Case& c : cases) {
        try {
            _archive.readInt32Array(1, out, c.start, c.count);
            ADD_FAILURE() << "no range error for start " << c.start << " count " << c.count;
        } catch (const DruRangeException& e) {
            EXPECT_EQ(e.message().toUtf8(), "read...Array");
            EXPECT_EQ(e.code(), 0);
            EXPECT_EQ(e.min(), c.min);
            EXPECT_EQ(e.max(), c.max);
            EXPECT_EQ(e.index(), c.index);
        }
        EXPECT_EQ(_archive.pathDepth(), 0u);  // the failed read left the array's path
    }
    EXPECT_FALSE(_archive.readInt32Array(2, out, 0, 0));
}

TEST_F(DruArchiveTest, ArrayRewriteKeepsItsLength) {
    const uint16_t first[] = {1, 2, 3};
    const uint16_t second[] = {7, 8, 9};
    const uint16_t longer[] = {1, 2, 3, 4};
    _archive.writeUInt16Array(1, first, 3);
    const uint32_t length = _stream.length();
    _archive.writeUInt16Array(1, second, 3);
    EXPECT_EQ(_stream.length(), length);
    EXPECT_EQ(errorCode([&] { _archive.writeUInt16Array(1, longer, 4); }), DruArchive::ERROR_SIZE);
    EXPECT_EQ(_archive.readArrayCount(1), 3u);  // refused before the count changed
    uint16_t out[3];
    ASSERT_TRUE(_archive.readUInt16Array(1, out, 0, 0));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(_archive.pathDepth(), 0u);
}

TEST_F(DruArchiveTest, ReserveAndUpdate) {
    _archive.reserveUInt8Array(3, 8);
    EXPECT_EQ(_archive.readArrayCount(3), 8u);
    const uint32_t length = _stream.length();
    _archive.reserveUInt8Array(3, 8);  // present: nothing more
    EXPECT_EQ(_stream.length(), length);
    uint8_t out[8];
    ASSERT_TRUE(_archive.readUInt8Array(3, out, 0, 0));
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0));
    const uint8_t patch[] = {0xAA, 0xBB, 0xCC};
    _archive.updateArray(3, patch, 3, 5);
    ASSERT_TRUE(_archive.readUInt8Array(3, out, 0, 0));
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(_archive.readArrayCount(3), 8u);

    const bool flags[] = {true, true};
    _archive.reserveBoolArray(4, 4);
    _archive.updateArray(4, flags, 2, 1);
    bool flagsOut[4];
    ASSERT_TRUE(_archive.readBoolArray(4, flagsOut, 0, 0));
    EXPECT_TRUE(!flagsOut[0] && flagsOut[1] && flagsOut[2] && !flagsOut[3]);

    _archive.createPath(6);
    _archive.pathInto(6);
    _archive.writeUInt32(2, 1);
    _archive.pathOut();
    _archive.createPath(7);
    struct Case { uint8_t key; uint32_t count, offset; int32_t code; };
    const Case cases[] = {{9, 1, 0, DruArchive::ERROR_MISSING}, {7, 1, 0, DruArchive::ERROR_MISSING},
                          {6, 1, 0, DruArchive::ERROR_TYPE},    {3, 1, 8, DruArchive::ERROR_SIZE},
                          {3, 4, 5, DruArchive::ERROR_SIZE}};
    for (const Case& c : cases) {
        EXPECT_EQ(errorCode([&] { _archive.updateArray(c.key, patch, c.count, c.offset); }), c.code)
            << "key " << int(c.key);
    }
    EXPECT_EQ(_archive.pathDepth(), 0u);
}

TEST_F(DruArchiveTest, ObjectsAndTheirArchiveForms) {
    DruTime time(2024, 3, 7, 9, 5, 0);
    DruUuid uuid(true);
    DruString text(u"grüße");
    DruString empty;
    DruTimeFormatter formatter(u"%H:%M", u"am", u"pm");
    DruException error(DruString(u"DruArchive::test()"), 7);
    _archive.writeObject(1, time);
    _archive.writeObject(2, uuid);
    _archive.writeObject(3, text);
    _archive.writeObject(4, empty);
    _archive.writeObject(5, formatter);
    _archive.writeObject(6, error);
    DruMemoryStream bytesObject;
    bytesObject.init(16, true, 0, false);
    bytesObject.writeBytes("payload", 7);
    _archive.writeObject(8, bytesObject);
    DruString longText(std::u16string(70000, u'z'));  // longer than the 16-bit length field
    _archive.writeObject(9, longText);
    _archive.writeObject(1, time);  // again: in place
    _archive.createPath(7);

    DruArchive r;
    reopen(r);
    DruTime timeBack(DruTime::INVALID);
    DruUuid uuidBack;
    DruString textBack(u"x"), emptyBack(u"x");
    DruTimeFormatter formatterBack;
    DruException errorBack(DruString(), 0);
    ASSERT_TRUE(r.readObject(1, timeBack));
    ASSERT_TRUE(r.readObject(2, uuidBack));
    ASSERT_TRUE(r.readObject(3, textBack));
    ASSERT_TRUE(r.readObject(4, emptyBack));
    ASSERT_TRUE(r.readObject(5, formatterBack));
    ASSERT_TRUE(r.readObject(6, errorBack));
    EXPECT_EQ(timeBack.packed(), time.packed());
    EXPECT_EQ(uuidBack, uuid);
    EXPECT_EQ(textBack, text);
    EXPECT_TRUE(emptyBack.isEmpty());
    EXPECT_EQ(formatterBack.toString(), formatter.toString());
    EXPECT_EQ(errorBack.message(), error.message());
    EXPECT_EQ(errorBack.code(), 7);
    DruMemoryStream bytesBack;
    ASSERT_TRUE(r.readObject(8, bytesBack));
    ASSERT_EQ(bytesBack.length(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytesBack.buffer()), 7), "payload");
    EXPECT_EQ(bytesBack.position(), 0u);
    DruString longBack;
    ASSERT_TRUE(r.readObject(9, longBack));
    EXPECT_EQ(longBack.length(), 70000u);
    EXPECT_FALSE(r.readObject(10, timeBack));

    // A time's archive form is one UINT32 under key 1; no item leaves the word alone.
    r.pathInto(1);
    uint32_t word = 0;
    ASSERT_TRUE(r.readUInt32(1, word));
    EXPECT_EQ(word, time.packed());
    r.pathOut();
    ASSERT_TRUE(r.readObject(7, timeBack));  // an empty path
    EXPECT_EQ(timeBack.packed(), time.packed());
}

TEST_F(DruArchiveTest, DumpText) {
    _archive.writeBool(1, true);
    _archive.createPath(2);
    _archive.pathInto(2);
    _archive.writeUInt32(1, 5);
    _archive.pathOut();
    EXPECT_EQ(dump(), "{\n  [1:BOOL]=true\n  [2:PATH]\n    [1:UINT32]=5\n}");

    _archive.writeInt8(3, -3);
    _archive.writeInt64(4, -5000000000ll);
    _archive.writeUInt64(5, 18446744073709551615ull);
    _archive.writeFloat32(6, 1.5f);
    _archive.writeBinary(7, "abc", 3);
    _archive.createPath(8);
    _archive.writeUInt8(9, 1);
    _stream.buffer()[_stream.length() - 10] = 200;  // an unknown type code
    _stream.setPosition(3);
    EXPECT_EQ(dump(),
              "{\n  [1:BOOL]=true\n  [2:PATH]\n    [1:UINT32]=5\n  [3:INT8]=-3\n  [4:INT64]=-5000000000\n"
              "  [5:UINT64]=18446744073709551615\n  [6:FLOAT32]=1.500000\n  [7:BINARY]=...\n  [8:PATH]\n"
              "  [9:UNKNOWN(200)]\n}");
    EXPECT_EQ(_stream.position(), 3u);  // the dump restores the stream position
}

TEST_F(DruArchiveTest, ScanWithoutValueRoom) {
    struct Recorder : DruArchive::Scanner {
        void begin() override { log += "b"; }
        void opened(const DruArchive&) override { log += "o"; }
        void item(uint8_t key, uint8_t type, const void* value) override {
            log += "(" + std::to_string(key) + ":" + std::to_string(type) + "@" + std::to_string(depth) +
                   (value ? "v" : "") + ")";
        }
        void end() override { log += "e"; }
        std::string log;
    } recorder;
    _archive.writeInt32(1, 1);
    const uint8_t data[] = {1};
    _archive.writeUInt8Array(2, data, 1);
    _archive.scan(recorder);
    EXPECT_EQ(recorder.log, "bo(1:6@0)(2:0@0)(1:7@1)(2:12@1)e");
}

TEST_F(DruArchiveTest, HeaderErrors) {
    struct Case { uint32_t offset; uint8_t value; int32_t code; };
    const Case cases[] = {
        {0, 0x48, DruArchive::ERROR_MAGIC},   {4, 2, DruArchive::ERROR_VERSION},
        {4, 0, -1 /* version 0 is accepted */}, {10, 1, DruArchive::ERROR_HEADER},
        {19, 1, DruArchive::ERROR_HEADER},    {20, 1, DruArchive::ERROR_HEADER},
        {21, 3, DruArchive::ERROR_HEADER},
    };
    for (const Case& c : cases) {
        DruMemoryStream copy;
        copy = _stream;
        copy.buffer()[c.offset] = c.value;
        DruArchive reader;
        EXPECT_EQ(errorCode([&] { reader.attach(copy, false); }), c.code) << "offset " << c.offset;
    }
    DruMemoryStream truncated;
    truncated = _stream;
    truncated.setLength(29);
    DruArchive reader;
    EXPECT_EQ(errorCode([&] { reader.attach(truncated, false); }), DruArchive::ERROR_CORRUPT);
}

TEST_F(DruArchiveTest, ArchiveAtAnOffsetAndSwappedByteOrder) {
    DruMemoryStream stream;
    stream.init(32, true, 0, true);
    stream.writeBytes("prefix!", 7);
    stream.setByteOrder(1);
    DruArchive archive;
    archive.attach(stream, true);
    EXPECT_EQ(archive.base(), 7u);
    EXPECT_EQ(Bytes(stream.buffer() + 7, stream.buffer() + 11), (Bytes{0x63, 0x56, 0x91, 0x47}));
    archive.writeUInt32(1, 0x01020304);
    EXPECT_EQ(archive.readDataPosition(1), 40u);  // counted from the base
    EXPECT_EQ(Bytes(stream.buffer() + 47, stream.buffer() + 51), (Bytes{1, 2, 3, 4}));
    stream.setPosition(7);
    DruArchive reader;
    reader.attach(stream, false);
    uint32_t value = 0;
    ASSERT_TRUE(reader.readUInt32(1, value));
    EXPECT_EQ(value, 0x01020304u);
}

TEST_F(DruArchiveTest, CopyFrom) {
    DruMemoryStream sourceStream;
    sourceStream.init(64, true, 0, true);
    DruArchive source;
    source.attach(sourceStream, true);
    source.writeInt32(1, 11);
    source.createPath(2);
    source.pathInto(2);
    source.writeBinary(1, "xy", 2);
    source.createPath(3);
    source.pathInto(3);
    source.writeBool(4, true);
    source.setPath({});
    const std::string sourceDump = source.toString().toUtf8();

    _archive.copyFrom(source, 0, false);
    EXPECT_EQ(dump(), sourceDump);
    const uint32_t length = _stream.length();
    source.writeInt32(1, 12);
    _archive.copyFrom(source, 0, false);  // the same items again: overwritten in place
    EXPECT_EQ(_stream.length(), length);
    int32_t value = 0;
    ASSERT_TRUE(_archive.readInt32(1, value));
    EXPECT_EQ(value, 12);

    // One key, mirrored into the source's current path.
    DruMemoryStream otherStream;
    otherStream.init(64, true, 0, true);
    DruArchive other;
    other.attach(otherStream, true);
    source.setPath({2});
    other.copyFrom(source, 3, true);
    EXPECT_EQ(other.toString().toUtf8(), "{\n  [2:PATH]\n    [3:PATH]\n      [4:BOOL]=true\n}");
    EXPECT_EQ(other.pathDepth(), 0u);
    EXPECT_EQ(source.currentPath(), std::vector<uint8_t>{2});

    EXPECT_EQ(errorCode([&] { other.copyFrom(source, 9, false); }), DruArchive::ERROR_MISSING);
    DruMemoryStream clashStream;
    clashStream.init(64, true, 0, true);
    DruArchive clash;
    clash.attach(clashStream, true);
    clash.writeUInt8(2, 0);
    EXPECT_EQ(errorCode([&] { clash.copyFrom(source, 3, true); }), DruArchive::ERROR_PATH);
    source.setPath({});
    EXPECT_EQ(errorCode([&] { clash.copyFrom(source, 2, false); }), DruArchive::ERROR_TYPE);
}

TEST_F(DruArchiveTest, ObserverHearsChanges) {
    struct Log : DruArchiveObserver {
        void archivePathCreated(DruArchive&) override { text += "p"; }
        void archiveItemAdded(DruArchive&, uint8_t key) override { text += "+" + std::to_string(key); }
        void archiveItemOverwritten(DruArchive&, uint8_t key) override { text += "=" + std::to_string(key); }
        std::string text;
    } log;
    _archive.setObserver(&log);
    _archive.writeInt32(1, 1);
    _archive.writeInt32(1, 2);
    _archive.createPathNotify(2);
    DruTime time(2024, 1, 1, 0, 0, 0);
    _archive.writeObject(3, time);
    _archive.writeObject(3, time);
    EXPECT_EQ(log.text, "+1=1p+1+3=1=3");
}

// Damaged archives: every walk ends with ERROR_CORRUPT, never a hang or a read outside the data.
TEST_F(DruArchiveTest, CorruptedArchivesReadBackAnError) {
    // root -> [30] INT32 1 -> [44] PATH 2 { [54] UINT8 1 } -> [65] BINARY 3 (4 bytes), ends at 79.
    _archive.writeInt32(1, 1);
    _archive.createPath(2);
    _archive.pathInto(2);
    _archive.writeUInt8(1, 9);
    _archive.pathOut();
    _archive.writeBinary(3, "abcd", 4);
    ASSERT_EQ(_stream.length(), 79u);
    ASSERT_EQ(u32At(32), 44u);
    ASSERT_EQ(u32At(46), 65u);
    ASSERT_EQ(u32At(50), 54u);

    struct Case {
        const char* what;
        std::function<void(DruMemoryStream&)> damage;
    };
    auto patch = [](uint32_t position, uint32_t value) {
        return [=](DruMemoryStream& s) { std::memcpy(s.buffer() + position, &value, 4); };
    };
    const Case cases[] = {
        {"sibling points at itself", patch(32, 30)},
        {"sibling points backwards", patch(46, 30)},
        {"sibling points into its own value", patch(32, 40)},
        {"sibling points past the end", patch(46, 5000)},
        {"sibling points at the last bytes", patch(46, 75)},
        {"first child of the root past the end", patch(26, 0xFFFFFFF0u)},
        {"first child of the root inside the header", patch(26, 4)},
        {"path's child points at the path", patch(50, 44)},
        {"path's child points past the end", patch(50, 100000)},
        {"value size past the end", patch(71, 0x7FFFFFFF)},
        {"value size wraps", patch(36, 0xFFFFFFFFu)},
        {"path's next shares its child", patch(46, 54)},
        {"scalar with the wrong width", patch(36, 2)},
        {"truncated data", [](DruMemoryStream& s) { s.setLength(77); }},
        {"truncated header", [](DruMemoryStream& s) { s.setLength(60); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DruMemoryStream damaged;
        damaged = _stream;
        c.damage(damaged);
        damaged.setPosition(0);
        DruArchive reader;
        int32_t attached = errorCode([&] { reader.attach(damaged, false); });
        if (attached != -1) {
            EXPECT_EQ(attached, DruArchive::ERROR_CORRUPT);
            continue;
        }
        // Each walk either reads through or reports the damage; at least one of them sees it.
        std::vector<int32_t> codes;
        codes.push_back(errorCode([&] { reader.toString(); }));
        codes.push_back(errorCode([&] { uint8_t v; reader.readUInt8(200, v); }));
        codes.push_back(errorCode([&] {
            reader.pathInto(2);
            uint8_t v;
            reader.readUInt8(200, v);
        }));
        reader.setPath({});
        codes.push_back(errorCode([&] { reader.writeUInt8(201, 1); }));
        reader.setPath({});
        DruMemoryStream copyStream;
        copyStream.init(64, true, 0, true);
        DruArchive copy;
        copy.attach(copyStream, true);
        codes.push_back(errorCode([&] { copy.copyFrom(reader, 0, false); }));
        bool seen = false;
        for (int32_t code : codes) {
            EXPECT_TRUE(code == -1 || code == DruArchive::ERROR_CORRUPT || code == DruArchive::ERROR_PATH)
                << "code " << code;
            seen |= code == DruArchive::ERROR_CORRUPT;
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(codes[0], DruArchive::ERROR_CORRUPT);  // the full scan always meets the damage
    }
}

}  // namespace
}  // namespace Uvra
