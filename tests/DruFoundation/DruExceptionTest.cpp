/*
 * Pins the text, copy and stream forms of the exception classes. The texts are compared character
 * by character, copies are compared both by text and by the address of their detail, and the
 * stream form is compared byte by byte before it is read back.
 */
#include "DruException.h"

#include <gtest/gtest.h>

#include "DruBadAllocException.h"
#include "DruBadCastException.h"
#include "DruMemoryStream.h"
#include "DruRangeException.h"

using namespace Uvra;

TEST(DruExceptionTest, Texts) {
    EXPECT_EQ(DruException(u"X::y()").toString(), u"\"X::y()\", 0, 0x0");
    EXPECT_EQ(DruBadCastException(u"DruString::toInt32()").toString(), u"\"DruString::toInt32()\", 0, 0x0");
    // The arguments are lowest, highest and index, while the text puts the index first: 0, 4, 5
    // prints as 5 in [0, 4]. With a null pointer in third place, as in the next check, the text
    // takes the plain form of number and detail address.
    EXPECT_EQ(DruRangeException(u"DruString::insert()", 0, 4, 5).toString(), u"\"DruString::insert()\", 5 in [0, 4]");
    EXPECT_EQ(DruRangeException(u"MemoryStream", 3, nullptr).toString(), u"\"MemoryStream\", 3, 0x0");
    EXPECT_EQ(DruBadAllocException(u"DruMemoryStream::init()", 64u).toString(),
              u"\"DruMemoryStream::init()\", allocSize=64");
    EXPECT_EQ(DruBadAllocException(u"A", 0, nullptr).toString(), u"\"A\", 0, 0x0");
    int anything = 0;
    DruString withDetail = DruException(u"B", 7, &anything).toString();
    // The address differs from run to run, so only the text before it is compared; the next check
    // rules out the null form.
    EXPECT_TRUE(withDetail.startsWith(u"\"B\", 7, 0x")) << withDetail.toUtf8();
    EXPECT_NE(withDetail, u"\"B\", 7, 0x0");
}

TEST(DruExceptionTest, CopiesOwnTheirDetail) {
    DruRangeException original(u"r", 1, 2, 3);
    DruRangeException copy(original);
    // Equal texts would also result from two exceptions sharing one detail, so the pointers are
    // compared too.
    EXPECT_NE(copy.detail(), original.detail());
    EXPECT_EQ(copy.toString(), original.toString());
    // The caller owns what clone() returns. The cast below succeeds only if the clone kept its
    // derived type.
    std::unique_ptr<DruObject> cloned(original.clone());
    auto* c = dynamic_cast<DruRangeException*>(cloned.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index(), 3);
    EXPECT_NE(c->detail(), original.detail());
    DruBadAllocException a(u"a", 10u);
    DruBadAllocException b(a);
    EXPECT_EQ(b.allocSize(), 10u);
    EXPECT_NE(b.detail(), a.detail());
}

TEST(DruExceptionTest, StreamFormIsMessageThenCode) {
    DruMemoryStream m;
    m.init(32, true, 0, false);
    DruException(u"Ab", -2).writeToStream(m);
    // The message comes first as a 16-bit count, low byte first, and its characters, here one byte
    // each. The code follows as 32 bits, low byte first, so -2 is FE FF FF FF.
    const std::vector<uint8_t> expected{0x02, 0x00, 'A', 'b', 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(m.buffer(), m.buffer() + m.length()), expected);
    // Writing left the position behind the last byte, so the stream is rewound before reading. The
    // target starts with another message and code, which would show if either were not read.
    m.setPosition(0);
    DruException back(u"x", 5);
    back.readFromStream(m);
    EXPECT_EQ(back.message(), u"Ab");
    EXPECT_EQ(back.code(), -2);
}
