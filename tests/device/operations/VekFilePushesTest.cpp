// The choices a file push makes without a printer: message ids by resource and printer family,
// the transfer allowance, the NV key code and the label image name; and the ledger of transfers
// that keeps a connection's allowance at the largest file still awaited.
#include "VekFilePushes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "VekTransferAllowances.h"

using namespace Uvra;

namespace {

constexpr int32_t LABEL = 0x30;
constexpr int32_t RECEIPT = 0x40;
constexpr int32_t RECEIPT_2 = 0x50;
constexpr int32_t OTHER = 0x60;

std::string keyCode(const char16_t* itemName)
{
    uint8_t code[2] = {'?', '?'};
    if (!VekFilePushes::nvKeyCode(DruString(itemName), code)) return "refused";
    return std::string(code, code + 2);
}

}  // namespace

TEST(VekFilePushesTest, MessageIdsByResourceAndPrinterFamily)
{
    const struct {
        const char16_t* name;
        int32_t emulation;
        uint16_t id;
    } firmware[] = {
        {u"/res/fw.bfs", LABEL, 4016},   {u"/res/fw.bfs", RECEIPT, 4012}, {u"/res/fw.bfs", RECEIPT_2, 4016},
        {u"/res/fw.BFS", LABEL, 4006},   {u"/res/fw.BFS", RECEIPT, 4010}, {u"/res/fw.bin", RECEIPT_2, 4010},
        {u"/res/fw.bfs", OTHER, 0},      {u"/res/fw.bin", 0, 0},          {u"/.bfs", RECEIPT, 4012},
    };
    for (const auto& c : firmware)
        EXPECT_EQ(VekFilePushes::firmwareId(DruString(c.name), c.emulation), c.id) << c.emulation;

    const struct {
        int32_t type;
        int32_t emulation;
        uint16_t id;
    } files[] = {
        {5, LABEL, 4004}, {5, RECEIPT, 4014}, {5, OTHER, 4014},
        {6, LABEL, 4000}, {6, RECEIPT_2, VekFilePushes::TEMPLATE_NOT_SENT},
        {7, LABEL, 3100}, {7, RECEIPT, 3100},
        {3, LABEL, 0},    {4, LABEL, 0},      {0, LABEL, 0},
    };
    for (const auto& c : files)
        EXPECT_EQ(VekFilePushes::fileResourceId(c.type, c.emulation), c.id) << c.type << " " << c.emulation;

    EXPECT_EQ(VekFilePushes::imageId(LABEL), 4002);
    EXPECT_EQ(VekFilePushes::imageId(RECEIPT), 4008);
    EXPECT_EQ(VekFilePushes::imageId(RECEIPT_2), 4008);
    EXPECT_EQ(VekFilePushes::imageId(OTHER), 0);
}

TEST(VekFilePushesTest, TransferAllowanceGrowsWithTheFileAndTheSlowConnection)
{
    const struct {
        uint64_t bytes;
        int32_t connection;
        uint32_t ms;
    } cases[] = {
        {1023, 0x32, 60000},          // 135 before the lower bound
        {1024, 0x32, 60000},          // 270
        {300000, 0x32, 60000},        // 39555
        {300000, 0x31, 79110},        // doubled before the lower bound
        {4u << 20, 0x32, 553095},     // (4096 + 1) x 135
        {64u << 20, 0x31, 17694990},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VekFilePushes::transferTimeout(c.bytes, c.connection), c.ms) << c.bytes << " " << c.connection;
}

TEST(VekFilePushesTest, NvKeyCodeIsTheSlotAfterTheLastListedOneAndNeverWraps)
{
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"", "00"},      {u"1:3F", "40"},  {u"9", "0A"},     {u"20:21:2f", "30"}, {u"xyz", "01"},
        {u"0x10", "11"},  {u"FE", "FF"},    {u"3F:", "01"},   {u"1:4Gz", "05"},
        // Past FF the next code would land on an existing slot.
        {u"FF", "refused"}, {u"1:100", "refused"}, {u"-1", "refused"}, {u"FFFFFFFFFFFFFFFFFFFF", "refused"},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(keyCode(name), code) << DruString(name).toUtf8();
}

TEST(VekFilePushesTest, LabelImageNameCannotChangeTheCommand)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"logo", u"logo"},
        {u"twelve chars", u"twelve cha"},
        {u"it's \"new\"", u"its new"},
        {u"a'b\r\n^XZ,c\td", u"ab^XZ,cd"},
        {u"''''''''''''x", u"x"},
        {u"123456789\U0001F600", u"123456789"},  // no half of a surrogate pair
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(VekFilePushes::labelImageName(DruString(name)), DruString(shown));
}

TEST(VekTransferAllowancesTest, TheLargestTransferStillAwaitedHolds)
{
    std::set<uint32_t> live = {1, 2, 3};
    VekTransferAllowances transfers([&](uint32_t inquiry, uint64_t) { return live.count(inquiry) != 0; });
    // A large file, then a small one on the same connection: the large one's allowance holds.
    EXPECT_EQ(transfers.add(7, 100, 1, 4006, 500000), 500000u);
    EXPECT_EQ(transfers.add(7, 100, 2, 4004, 60000), 500000u);
    EXPECT_EQ(transfers.add(8, 200, 3, 4004, 70000), 70000u) << "connections are apart";
    // The small one's answer leaves the large one in force; the large one's answer ends it.
    EXPECT_EQ(transfers.finish(7, 2, 4004), 500000u);
    EXPECT_EQ(transfers.finish(7, 1, 4004), 500000u) << "another message of the inquiry";
    EXPECT_EQ(transfers.finish(7, 1, 4006), 0u);

    // Two files queued on one inquiry: the first answer leaves the second's allowance.
    EXPECT_EQ(transfers.add(7, 100, 1, 4004, 60000), 60000u);
    EXPECT_EQ(transfers.add(7, 100, 1, 4006, 900000), 900000u);
    EXPECT_EQ(transfers.finish(7, 1, 4004), 900000u);
    // An inquiry that ended, expired or was reused no longer holds the connection.
    live.erase(1);
    EXPECT_EQ(transfers.finish(7, 9, 4004), 0u);
    EXPECT_EQ(transfers.add(8, 200, 3, 4016, 1000), 70000u);
    transfers.forget(8);
    EXPECT_EQ(transfers.finish(8, 3, 4004), 0u);
}
