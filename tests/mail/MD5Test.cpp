/*
 * Compares MD5 digests with known values, feeding each input both whole and byte by byte, and then
 * makes calls in the wrong order. A digest takes update() calls until finalize(), and only after
 * that can it be read.
 */
#include "MD5.h"

#include <gtest/gtest.h>

#include <string>

using namespace Uvra;

TEST(MD5Test, KnownDigestsAcrossBlockBoundaries)
{
    struct Case { std::string input; const char* hex; };
    // MD5 pads with one byte and an eight-byte length. So 55 bytes just fill a 64-byte block (55 +
    // 1 + 8), 56 bytes need a second one, and 64 bytes leave the padding a block of its own.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MD5(c.input).hexDigest(), c.hex) << c.input.size();
        MD5 pieces;  // the same bytes fed one at a time
        for (char ch : c.input) pieces.update(&ch, 1);
        pieces.finalize();
        EXPECT_EQ(pieces.hexDigest(), c.hex);
        EXPECT_EQ(pieces.rawDigest().size(), 16u);
    }
}

TEST(MD5Test, MisuseIsReportedAndIgnored)
{
    MD5 digest;
    testing::internal::CaptureStderr();
    EXPECT_EQ(digest.hexDigest(), "");
    // Asking for the digest too early must not spoil the object: it still takes data afterwards.
    digest.update("abc");
    digest.finalize();
    digest.update("x");
    digest.finalize();
    std::string errors = testing::internal::GetCapturedStderr();
    // This is the digest of "abc" alone, so neither the late "x" nor the second finalize() changed
    // the result.
    EXPECT_EQ(digest.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(errors.find("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!"), std::string::npos);
    EXPECT_NE(errors.find("MD5::update:  Can't update a finalized digest!"), std::string::npos);
    EXPECT_NE(errors.find("MD5::finalize:  Already finalized this digest!"), std::string::npos);
}
