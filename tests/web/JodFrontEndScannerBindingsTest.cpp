// The web console's scanner commands through the service's bindings, with a scanner on the
// loopback network: its find messages go to 127.255.255.255 on a port the test holds, and the one
// printer answer comes from a loopback address of the test.
#include "JodFrontEndBindings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SocketApiWrapper.h"
#include "VekLocalScanner.h"

using namespace Uvra;

namespace {

// Gives the address in network byte order, ready for s_addr. Text that does not parse leaves the
// zeroed a as it was, so the result is then 0.
uint32_t ipOf(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// A UDP socket of the test bound to a loopback address and a port the system chooses.
struct LoopbackSocket {
    explicit LoopbackSocket(const char* address)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ipOf(address);
        // The zero port left by a{} makes the system pick one, which getsockname() then reads
        // back. A failed bind is only recorded, since a constructor cannot use ASSERT; the test
        // checks bound before it goes on.
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~LoopbackSocket() { close(fd); }
    void sendTo(const std::vector<uint8_t>& bytes, uint16_t toPort) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(toPort);
        to.sin_addr.s_addr = ipOf("127.0.0.1");
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    int fd = -1;
    bool bound = false;
    uint16_t port = 0;
};

// A label printer's discovery answer naming 127.0.0.77.
std::vector<uint8_t> labelPrinterAnswer()
{
    std::string text = "__[ZRP]__[PRT_RSP]";
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    out.insert(out.end(), {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 127, 0, 0, 77, 0x30, 0x30, 0x32, 0, 0});
    for (std::string field : {"QL-9", "SN-77", "4.5"}) {
        out.push_back(0x5F);
        out.insert(out.end(), field.begin(), field.end());
        out.push_back(0);
    }
    out.push_back(0);
    // The zero put at index 18, just after the 18 characters of text, becomes the count of the
    // bytes behind it: 15 fixed bytes, 6 + 7 + 5 for the three fields and the last zero make 34,
    // which is the size of 53 less 19.
    out[18] = uint8_t(out.size() - 19);
    return out;
}

TEST(JodFrontEndScannerBindingsTest, ScanCommandsReachTheScannerOnceItIsSet)
{
    SocketApiWrapper::setBroadcastAddress(ipOf("127.255.255.255"));
    LoopbackSocket lan("127.255.255.255");  // where the find messages land
    LoopbackSocket printer("127.0.0.77");
    ASSERT_TRUE(lan.bound && printer.bound);

    JodFrontEndBindings bindings(nullptr, nullptr);
    // With no scanner set yet the commands must do no harm: a registration is refused and nothing
    // is found.
    bindings.startScan();
    EXPECT_FALSE(bindings.requestRegistration(DruString("SN-77")));
    EXPECT_TRUE(bindings.foundPrinters().empty());

    VekLocalScanner::Settings settings;
    // Port 0 lets the system choose, so the answer below is sent to whatever localPort() gives.
    settings.bindPort = 0;
    settings.bindAddress = ipOf("127.0.0.1");
    settings.printerPort = lan.port;
    settings.broadcastAddress = DruString("127.255.255.255");
    settings.receiveWaitMs = 100;
    auto scanner = std::make_shared<VekLocalScanner>(std::move(settings));
    ASSERT_TRUE(scanner->hasSocket());
    bindings.setLocalScanner(scanner);

    bindings.startScan();
    EXPECT_TRUE(scanner->isScanning());
    bindings.stopScan();
    EXPECT_FALSE(scanner->isScanning());

    std::vector<JodFoundPrinter> found;
    for (int i = 0; i < 500 && found.empty(); ++i) {
        // UDP may drop a datagram, so the answer goes out again every 50 rounds, about twice a
        // second, for some 5 seconds at most. Scanning has already stopped here, so this also
        // shows that an answer is taken after stopScan().
        if (i % 50 == 0) printer.sendTo(labelPrinterAnswer(), scanner->localPort());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = bindings.foundPrinters();
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].serialNumber, DruString("SN-77"));
    EXPECT_EQ(found[0].modelName, DruString("QL-9"));
    EXPECT_EQ(found[0].firmwareVersion, DruString("4.5"));
    EXPECT_EQ(found[0].mac, (std::array<uint8_t, 6>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(found[0].ipv4, (std::array<uint8_t, 4>{127, 0, 0, 77}));
    EXPECT_EQ(found[0].connectionType, 0x32);
    EXPECT_EQ(found[0].registered, 0);

    // The serial number must match in case, and the refused try leaves nothing behind: just one
    // printer is pending afterwards.
    EXPECT_FALSE(bindings.requestRegistration(DruString("sn-77")));
    EXPECT_TRUE(bindings.requestRegistration(DruString("SN-77")));
    EXPECT_EQ(scanner->pendingPrinters().size(), 1u);
}

}  // namespace
