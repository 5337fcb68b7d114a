/*
 * Checks that an invocation, made of a target, a selector and an archive of arguments under
 * numbered keys, describes itself correctly and survives being copied, archived and streamed. Its
 * text form, target.selector(arguments), is the main means of comparison: equal texts before and
 * after a round trip show that names and arguments came through. The last test damages the
 * streamed bytes and checks the error and the state left behind.
 */
#include "DruInvocation.h"

#include <gtest/gtest.h>

#include <functional>

#include "DruException.h"

namespace Uvra {
namespace {

// Converts to UTF-8 so that the results can be compared with plain literals and read in failure
// messages.
std::string text(const DruObject& object) { return object.toString().toUtf8(); }

TEST(DruInvocationTest, NewInvocationHoldsAnEmptyMarkedArchive) {
    DruInvocation invocation(u"T", u"S");
    EXPECT_EQ(invocation.argumentStream().length(), DruArchive::EMPTY_SIZE);
    // The mark is 1 on a new invocation, whereas one read from an archive has 0, as the round-trip
    // test checks.
    EXPECT_EQ(invocation.arguments().mark(), 1);
    EXPECT_EQ(text(invocation), "T.S()");
}

TEST(DruInvocationTest, DescriptionListsTheArguments) {
    // Arguments are listed by key, starting at 1, and separated by commas.
    DruInvocation invocation(u"T", u"S");
    invocation.arguments().writeInt32(1, 7);
    invocation.arguments().writeBool(2, false);
    EXPECT_EQ(text(invocation), "T.S(7, false)");

    DruInvocation all(u"printer", u"print");
    DruArchive& a = all.arguments();
    a.writeInt8(1, -1);
    a.writeUInt16(2, 65535);
    a.writeInt64(3, -5000000000ll);
    a.writeUInt64(4, 18446744073709551615ull);
    a.writeFloat64(5, 0.5);
    a.writeBinary(6, "ab", 2);
    // Binary data and nested paths are not spelled out in the text; they appear as [binary] and
    // [object].
    a.createPath(7);
    a.writeBool(9, true);  // key 8 is missing: the list stops before it
    EXPECT_EQ(text(all), "printer.print(-1, 65535, -5000000000, 18446744073709551615, 0.5, [binary], [object])");
}

TEST(DruInvocationTest, CopiesAndSerialisedFormsRoundTrip) {
    DruInvocation original(u"device", u"reboot");
    original.arguments().writeUInt32(1, 42);
    original.arguments().writeFloat32(2, 1.25f);

    DruInvocation copy(original);
    EXPECT_EQ(text(copy), "device.reboot(42, 1.25)");
    copy.arguments().writeUInt32(3, 1);  // the copy has its own bytes
    EXPECT_EQ(text(original), "device.reboot(42, 1.25)");

    DruMemoryStream archiveStream;
    archiveStream.init(64, true, 0, false);
    DruArchive archive;
    // The archive works on this stream, so it has to be attached before the first write.
    archive.attach(archiveStream, true);
    archive.writeObject(1, original);
    DruInvocation fromArchive;
    ASSERT_TRUE(archive.readObject(1, fromArchive));
    EXPECT_EQ(text(fromArchive), "device.reboot(42, 1.25)");
    EXPECT_EQ(fromArchive.arguments().mark(), 0);
    fromArchive.arguments().writeBool(3, true);  // still writable after the re-attach
    EXPECT_EQ(text(fromArchive), "device.reboot(42, 1.25, true)");

    DruMemoryStream stream;
    stream.init(64, true, 0, false);
    original.writeToStream(stream);
    // Reading must start where the writing began, so the stream is rewound first.
    stream.setPosition(0);
    DruInvocation fromStream;
    fromStream.readFromStream(stream);
    EXPECT_EQ(text(fromStream), "device.reboot(42, 1.25)");
}

TEST(DruInvocationTest, DamagedArgumentBytesAreReportedAndLeaveEmptyArguments) {
    DruInvocation original(u"T", u"S");
    original.arguments().writeInt32(1, 1);
    DruMemoryStream stream;
    stream.init(64, true, 0, false);
    original.writeToStream(stream);
    // Index 10 is the first byte of the argument archive. Flipping all eight bits changes it
    // whatever it held, so the damage does not depend on its value.
    stream.buffer()[6 + 4] ^= 0xFF;  // after "T" and "S" (3 bytes each) and the length: the magic
    stream.setPosition(0);
    DruInvocation damaged;
    try {
        damaged.readFromStream(stream);
        // ADD_FAILURE does not leave the test, so the state of the object is still checked below.
        ADD_FAILURE() << "damage not reported";
    } catch (const DruException& e) {
        EXPECT_EQ(e.code(), DruArchive::ERROR_MAGIC);
    }
    // The target and selector lie before the damaged byte and are kept; just the arguments end up
    // empty. The write that follows shows that they can be filled again.
    EXPECT_EQ(text(damaged), "T.S()");
    damaged.arguments().writeInt32(1, 2);
    EXPECT_EQ(text(damaged), "T.S(2)");
}

}  // namespace
}  // namespace Uvra
