// The device server with every session taken by logged-in printers, over loopback against a real
// printer list and database: printers that close their connections and log in again all at once
// get in with their first new connection, which waits while the old sessions close.
#include "DeviceServerFixture.h"
#include "VekBackEndServer.h"
#include "VekDevicePrinter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Uvra;
using namespace Uvra::test;

namespace {

constexpr int32_t kSessions = 520;
constexpr int kBatch = 500;

std::string serialOf(int i) { return "FH-" + std::to_string(i); }

std::string authKeyOf(int i)
{
    char key[33];
    std::snprintf(key, sizeof key, "0f1e2d3c4b5a6978%016x", i);
    return key;
}

class VekBackEndServerFullHouseTest : public DeviceServerFixture<VekBackEndServer> {
protected:
    void setTexts() override {}
    std::unique_ptr<VekBackEndServer> makeServer() override
    {
        return std::make_unique<VekBackEndServer>(kSessions, 2, 120000);
    }
};

}  // namespace

TEST_F(VekBackEndServerFullHouseTest, PrintersThatCloseAndLogInAgainAtOnceAllGetInAtTheirFirstAttempt)
{
    const DruRSAKeyManager fleetKeys(1024);
    std::vector<std::unique_ptr<DevicePrinter>> printers;
    for (int i = 0; i < kSessions; ++i) {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serialOf(i));
        entry.emulation = 0x30;
        entry.connectionType = 0x32;
        devices->registerDiscovered(entry, DruString(authKeyOf(i)), DruString());
        printers.push_back(std::make_unique<DevicePrinter>(port, fleetKeys));
        ASSERT_TRUE(printers.back()->establish(authKeyOf(i), serialOf(i))) << i;
    }
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == kSessions; }));
    // A session is counted once its login completes; its printer is attached just after.
    auto handleOf = [&](int i) { return devices->handleOfKey(devices->keyOfSerial(DruString(serialOf(i)))); };
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < kSessions; ++i)
            if (handleOf(i) == -1) return false;
        return true;
    }));
    std::vector<int32_t> handles;
    for (int i = kBatch; i < kSessions; ++i) handles.push_back(handleOf(i));

    // The batch ends its connections and starts over at once: every new connection has sent the
    // first packet of its login before any of them is answered.
    for (int i = 0; i < kBatch; ++i) printers[i]->closeSocket();
    for (int i = 0; i < kBatch; ++i) {
        printers[i]->reconnect();
        printers[i]->sendPublicKey(2000);
    }
    int established = 0;
    for (int i = 0; i < kBatch; ++i) {
        if (printers[i]->establish(authKeyOf(i), serialOf(i), true))
            ++established;
        else
            ADD_FAILURE() << serialOf(i) << " was not let in at its first attempt";
    }
    EXPECT_EQ(established, kBatch);
    EXPECT_TRUE(eventually([&] { return server->connectionCount() == kSessions; }));
    // The printers that stayed keep their sessions.
    for (int i = kBatch; i < kSessions; ++i)
        EXPECT_EQ(handleOf(i), handles[size_t(i - kBatch)]);
}
