/*
 * Checks the tick arithmetic and the address and MAC lookups of DruSystem. The lookups run against
 * FakeAdapters, which feed() installs through setAdapterQuery, so the answers do not depend on the
 * machine. That query is static state shared by all tests, which is why TearDown resets it after
 * each one. The last test asks the real system query instead.
 */
#include "DruSystem.h"

#include <gtest/gtest.h>

#include "DruAdapterQuery.h"

namespace Uvra {
namespace {

// Answers with a fixed list. With ok set to false it reports failure and leaves out alone, so the
// caller has to deal with stale content itself.
class FakeAdapters : public DruAdapterQuery {
public:
    explicit FakeAdapters(std::vector<DruAdapterInfo> list, bool ok = true)
        : _list(std::move(list)), _ok(ok) {}
    ~FakeAdapters() override = default;
    bool adapters(std::vector<DruAdapterInfo>& out) override {
        if (!_ok) return false;
        out = _list;
        return true;
    }

private:
    std::vector<DruAdapterInfo> _list;
    bool _ok;
};

// The MAC differs only in its last byte, so a test can tell from mac[5] which adapter was chosen.
DruAdapterInfo adapter(const char* name, std::vector<std::string> addresses, uint8_t last) {
    return DruAdapterInfo{name, std::move(addresses), {0x02, 0x00, 0x00, 0x00, 0x00, last}};
}

class DruSystemTest : public testing::Test {
protected:
    void feed(std::vector<DruAdapterInfo> list, bool ok = true) {
        DruSystem::setAdapterQuery(std::make_shared<FakeAdapters>(std::move(list), ok));
    }
    void TearDown() override { DruSystem::setAdapterQuery(nullptr); }

    static std::vector<std::string> texts(const std::vector<DruString>& list) {
        std::vector<std::string> out;
        for (const DruString& s : list) out.push_back(s.toUtf8());
        return out;
    }
};

TEST(DruSystemTickTest, TickDiffAcrossAWrap) {
    // Unsigned subtraction wraps: 0x100 - 0xFFFFFF00 is 0x200 modulo 2^32, the ticks that really
    // passed.
    EXPECT_EQ(DruSystem::tickDiff(0xFFFFFF00u, 0x00000100u), 0x200u);
    EXPECT_EQ(DruSystem::tickDiff(100, 250), 150u);
    EXPECT_EQ(DruSystem::tickDiff(5, 5), 0u);
    uint32_t a = DruSystem::tickCount();
    uint32_t b = DruSystem::tickCount();
    EXPECT_LT(DruSystem::tickDiff(a, b), 1000u);
}

TEST_F(DruSystemTest, UnassignedFirstAdapterIsSkipped) {
    feed({adapter("eth0", {"0.0.0.0"}, 1), adapter("eth1", {"192.0.2.7", "192.0.2.8"}, 2)});
    std::vector<DruString> list;
    // true takes the first address of each adapter, false takes them all. The list is replaced by
    // each call, not extended.
    ASSERT_TRUE(DruSystem::localAddresses(list, true));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"0.0.0.0", "192.0.2.7"}));
    ASSERT_TRUE(DruSystem::localAddresses(list, false));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"0.0.0.0", "192.0.2.7", "192.0.2.8"}));

    DruString address;
    ASSERT_TRUE(DruSystem::localAddress(address));
    EXPECT_EQ(address.toUtf8(), "192.0.2.7");
    uint8_t mac[6] = {};
    ASSERT_TRUE(DruSystem::macAddress(mac));
    EXPECT_EQ(mac[5], 2);  // the adapter that holds the address
    // Asking again gives the same answers (no drifting position).
    ASSERT_TRUE(DruSystem::localAddress(address));
    EXPECT_EQ(address.toUtf8(), "192.0.2.7");
}

TEST_F(DruSystemTest, SecondAddressOfTheSameAdapter) {
    // All addresses of one adapter are tried before the next adapter, so the second one of eth0
    // wins over eth1.
    feed({adapter("eth0", {"0.0.0.0", "198.51.100.1"}, 1), adapter("eth1", {"192.0.2.7"}, 2)});
    DruString address;
    ASSERT_TRUE(DruSystem::localAddress(address));
    EXPECT_EQ(address.toUtf8(), "198.51.100.1");
    uint8_t mac[6] = {};
    ASSERT_TRUE(DruSystem::macAddress(mac));
    EXPECT_EQ(mac[5], 1);
}

TEST_F(DruSystemTest, ManyAdaptersStillAnswer) {
    std::vector<DruAdapterInfo> list;
    // The last bytes run from 0 to 199, so 0xEE stays unique to the adapter with an address.
    for (int i = 0; i < 200; ++i) list.push_back(adapter("veth", {"0.0.0.0"}, uint8_t(i)));
    list.push_back(adapter("eth9", {"203.0.113.5"}, 0xEE));
    feed(list);
    DruString address;
    ASSERT_TRUE(DruSystem::localAddress(address));
    EXPECT_EQ(address.toUtf8(), "203.0.113.5");
    std::vector<std::vector<uint8_t>> macs;
    ASSERT_TRUE(DruSystem::macAddresses(macs, false));
    EXPECT_EQ(macs.size(), 201u);
    // true returns just the first adapter, here an unassigned one with last byte 0; having an
    // address does not matter.
    ASSERT_TRUE(DruSystem::macAddresses(macs, true));
    ASSERT_EQ(macs.size(), 1u);
    EXPECT_EQ(macs[0], (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0}));
}

TEST_F(DruSystemTest, NoAddressOrFailedQuery) {
    feed({adapter("eth0", {"0.0.0.0"}, 7)});
    DruString address("untouched");
    // A failed localAddress leaves the output alone, whereas a failed localAddresses below empties
    // its list.
    EXPECT_FALSE(DruSystem::localAddress(address));
    EXPECT_EQ(address.toUtf8(), "untouched");
    uint8_t mac[6] = {};
    ASSERT_TRUE(DruSystem::macAddress(mac));  // the first adapter's
    EXPECT_EQ(mac[5], 7);

    feed({}, false);
    std::vector<DruString> list{DruString("stale")};
    EXPECT_FALSE(DruSystem::localAddresses(list, true));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(DruSystem::localAddress(address));
    EXPECT_FALSE(DruSystem::macAddress(mac));

    // A query that succeeds with no adapters also counts as failure.
    feed({});
    EXPECT_FALSE(DruSystem::localAddresses(list, false));
    EXPECT_FALSE(DruSystem::macAddress(mac));
}

// Depends on the machine: with no adapter besides loopback the list is empty and the loop checks
// nothing.
TEST(DruAdapterQueryTest, SystemQueryLeavesOutLoopback) {
    std::vector<DruAdapterInfo> list;
    ASSERT_TRUE(DruAdapterQuery::systemQuery()->adapters(list));
    for (const DruAdapterInfo& a : list) {
        EXPECT_NE(a.name, "lo");
        EXPECT_FALSE(a.ipv4Addresses.empty()) << a.name;
        for (const std::string& address : a.ipv4Addresses) EXPECT_NE(address.rfind("127.", 0), 0u);
    }
}

}  // namespace
}  // namespace Uvra
