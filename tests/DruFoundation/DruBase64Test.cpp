/*
 * Checks Base64 encoding and two ways of decoding: a strict one that refuses malformed text, and a
 * loose one that keeps what it read before the first character it cannot use. Plain lengths from 0
 * to 6 meet each padding case at least twice.
 */
#include "DruBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Uvra;

TEST(DruBase64Test, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const size_t n = std::strlen(c.plain);
        // The X filling makes the string comparison pass only if encode writes its own terminator.
        char out[16];
        std::memset(out, 'X', sizeof out);
        DruBase64::encode(out, reinterpret_cast<const uint8_t*>(c.plain), static_cast<uint32_t>(n));
        EXPECT_STREQ(out, c.encoded);
        EXPECT_EQ(DruBase64::encodedLength(n), std::strlen(c.encoded));
        std::vector<uint8_t> back;
        ASSERT_TRUE(DruBase64::decode(back, c.encoded)) << c.encoded;
        EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
    }
    // The 24 bits split into 62, 63, 62, 63, which reach the last two characters of the alphabet.
    const uint8_t all[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(DruBase64::encode(all, 3), "+/+/");
}

TEST(DruBase64Test, DecodeRejectsBadInputAndShortOutput) {
    std::vector<uint8_t> out;
    for (const char* bad : {"Zg=", "Zg==Zg==", "Z===", "Zm9v!A==", "Zm 9v", "=Zm9"}) {
        EXPECT_FALSE(DruBase64::decode(out, bad)) << bad;
        // Zm9v!A== starts with a valid group, so this also shows that no partial result is left
        // behind.
        EXPECT_TRUE(out.empty());
    }
    uint8_t small[2];
    // Zm9v holds three bytes, one more than fits; Zm8= below fills the buffer exactly.
    EXPECT_EQ(DruBase64::decode(small, sizeof small, "Zm9v", 4), -1);
    EXPECT_EQ(DruBase64::decode(small, sizeof small, "Zm8=", 4), 2);
}

TEST(DruBase64Test, LooseDecodingOfUnpaddedChallenges) {
    EXPECT_EQ(DruBase64::encode(std::string("")), "");
    EXPECT_EQ(DruBase64::encode(std::string("f")), "Zg==");
    EXPECT_EQ(DruBase64::encode(std::string("fo")), "Zm8=");
    EXPECT_EQ(DruBase64::encode(std::string("foo")), "Zm9v");
    // The explicit length is needed because the constructor would otherwise stop at the first zero
    // byte.
    EXPECT_EQ(DruBase64::encode(std::string("u\0u\0p:w", 7)), "dQB1AHA6dw==");
    EXPECT_EQ(DruBase64::decodeLoose(std::string("Zm9vYg==")), "foob");
    EXPECT_EQ(DruBase64::decodeLoose(std::string("Zm9vYmE")), "fooba");       // unpadded final group
    EXPECT_EQ(DruBase64::decodeLoose(std::string("Zm9v\r\nYmFy")), "foo");     // stops at CR LF
    EXPECT_EQ(DruBase64::decodeLoose(std::string("Zm9vY")), "foo");           // a lone character gives nothing
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    EXPECT_EQ(DruBase64::decodeLoose(DruBase64::encode(all)), all);
}
