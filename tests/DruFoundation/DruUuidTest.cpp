/*
 * Checks the text, random generation, hash and stream form of a 16-byte UUID, comparing against a
 * fixed pattern, Boost's own hash or the raw bytes.
 */
#include "DruUuid.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <regex>
#include <set>

#include "DruMemoryStream.h"

namespace Uvra {
namespace {

TEST(DruUuidTest, NilForm) {
    DruUuid nil;
    EXPECT_TRUE(nil.isNil());
    EXPECT_EQ(nil.toString().toUtf8(), "00000000-0000-0000-0000-000000000000");
}

TEST(DruUuidTest, TextOrderAndHexDigits) {
    DruUuid::Bytes bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                            0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(DruUuid(bytes).toString().toUtf8(), "01234567-89ab-cdef-fedc-ba9876543210");
}

TEST(DruUuidTest, GeneratedUuidsAreVersion4AndDistinct) {
    // The third group must begin with the version digit 4, and the fourth with 8, 9, a or b,
    // because the variant fixes its top two bits to 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string text = DruUuid(true).toString().toUtf8();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        EXPECT_EQ(text[14], '4');  // position 15 counting from 1
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(DruUuidTest, HashIsBoostsUuidHash) {
    for (int i = 0; i < 8; ++i) {
        // The first pass hashes the nil UUID, the other seven hash generated ones.
        DruUuid uuid(i != 0);
        boost::uuids::uuid same;
        std::copy(uuid.bytes().begin(), uuid.bytes().end(), same.begin());
        EXPECT_EQ(uuid.hash(), boost::uuids::hash_value(same));
    }
}

TEST(DruUuidTest, StreamFormIsTheSixteenBytes) {
    DruUuid original(true);
    DruMemoryStream stream;
    stream.init(32, true, 0, false);
    original.writeToStream(stream);
    ASSERT_EQ(stream.length(), 16u);
    // Byte 6 holds the version in its high half; it is the same digit that stands at index 14 of
    // the text.
    EXPECT_EQ(stream.buffer()[6] >> 4, 4);
    stream.setPosition(0);
    DruUuid back;
    back.readFromStream(stream);
    EXPECT_EQ(back, original);
}

}  // namespace
}  // namespace Uvra
