// The local scanner's wire messages, its containers, and a loopback LAN of fake printers that
// answer its discovery. Nothing leaves this machine: the scanner is bound to 127.0.0.1 on a port
// the system chooses, its find message goes to 127.255.255.255, and the fake printers listen on
// 127.0.0.x with a port the system chose for the test.
#include "VekLocalScanner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DruAdapterQuery.h"
#include "DruSystem.h"
#include "SocketApiWrapper.h"
#include "VekConstants.h"

using namespace Uvra;
using Bytes = std::vector<uint8_t>;

namespace {

// Written out: the library's constant may not be made yet when this file's statics are.
const std::string VENDOR = "QUORVEL";

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A discovery answer as a printer writes it: tag, length byte, fixed part, marked texts and one
// closing byte that the length leaves out.
struct Answer {
    std::array<uint8_t, 6> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::array<uint8_t, 4> ipv4{127, 0, 0, 21};
    uint8_t emulation = 0x30, printerType = 0x30, connectionType = 0x31;
    std::string model = "QL-420", serial = "SN0001", firmware = "1.2.3";
    bool withVendor = false;
    std::string vendor;
    bool withGateway = false;
    std::string gateway;

    Bytes bytes() const
    {
        Bytes out;
        append(out, "__[ZRP]__[PRT_RSP]");
        out.push_back(0);
        out.insert(out.end(), mac.begin(), mac.end());
        out.insert(out.end(), ipv4.begin(), ipv4.end());
        out.insert(out.end(), {emulation, printerType, connectionType, 0, 0});
        auto field = [&out](const std::string& text) {
            out.push_back(0x5F);
            append(out, text);
            out.push_back(0);
        };
        field(model);
        field(serial);
        field(firmware);
        if (withVendor) field(vendor);
        if (withGateway) field(gateway);
        out.push_back(0);
        out[18] = uint8_t((out.size() - 19) & 0xFF);
        return out;
    }
};

Bytes findMessage()
{
    Bytes out;
    append(out, "__[ZRP]__[SVR_FND]");
    out.push_back(0);
    return out;
}

Bytes settingsFor(const std::array<uint8_t, 6>& mac, const std::array<uint8_t, 4>& server, uint16_t port,
                  const std::string& serial)
{
    Bytes out;
    append(out, "__[ZRP]__[SVR_SET]");
    out.push_back(uint8_t(20 + serial.size()));
    out.insert(out.end(), mac.begin(), mac.end());
    out.insert(out.end(), server.begin(), server.end());
    out.insert(out.end(), {uint8_t(port >> 8), uint8_t(port), 0x00, 0x00, 0x5F, 0x00, 0x5F});
    append(out, serial);
    out.insert(out.end(), {0x00, 0x91, 0x00});
    return out;
}

uint32_t ipOf(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

template <class Condition>
bool eventually(Condition condition, int milliseconds = 10000)
{
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A plain UDP socket of the test's own.
class Udp {
public:
    Udp(const char* address, uint16_t port)
    {
        _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = ipOf(address);
        _bound = ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Udp() { close(_fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    bool bound() const { return _bound; }
    int fd() const { return _fd; }
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void sendTo(const Bytes& bytes, const sockaddr_in& to) const
    {
        sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void sendTo(const Bytes& bytes, const char* address, uint16_t port) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = ipOf(address);
        sendTo(bytes, to);
    }
    bool receive(Bytes& out, sockaddr_in& from) const
    {
        out.assign(2048, 0);
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(_fd, out.data(), out.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) return false;
        out.resize(size_t(got));
        return true;
    }

private:
    int _fd = -1;
    bool _bound = false;
};

// One fake printer on 127.0.0.x: answers every find message it hears and records the server
// settings sent to it, acknowledging them when told to.
struct FakePrinter {
    FakePrinter(const Answer& a, uint16_t port, bool acknowledge)
        : answer(a), address(std::to_string(a.ipv4[0]) + "." + std::to_string(a.ipv4[1]) + "." +
                             std::to_string(a.ipv4[2]) + "." + std::to_string(a.ipv4[3])),
          socket(address.c_str(), port), acknowledges(acknowledge)
    {
    }

    size_t settingsCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return settings.size();
    }
    std::vector<Bytes> settingsReceived()
    {
        std::lock_guard<std::mutex> guard(lock);
        return settings;
    }

    Answer answer;
    std::string address;
    Udp socket;
    std::atomic<bool> acknowledges;
    std::atomic<int> finds{0};
    std::mutex lock;
    std::vector<Bytes> settings;  // guarded by lock
};

// The loopback LAN: one socket on the loopback broadcast address hears the find messages and
// hands them to every printer; each printer answers from its own address.
class FakeLan {
public:
    FakeLan() : _broadcast("127.255.255.255", 0) {}
    ~FakeLan()
    {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }

    uint16_t port() const { return _broadcast.port(); }
    FakePrinter& add(const Answer& answer, bool acknowledge)
    {
        _printers.push_back(std::make_unique<FakePrinter>(answer, port(), acknowledge));
        return *_printers.back();
    }
    void start()
    {
        _thread = std::thread([this] { run(); });
    }

private:
    void run()
    {
        while (!_stop) {
            std::vector<pollfd> fds{{_broadcast.fd(), POLLIN, 0}};
            for (auto& p : _printers) fds.push_back({p->socket.fd(), POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            Bytes data;
            sockaddr_in from{};
            while (_broadcast.receive(data, from)) {
                if (data != findMessage()) continue;
                // Counted before any answer goes out, so a found printer implies every count.
                for (auto& p : _printers) ++p->finds;
                for (auto& p : _printers) p->socket.sendTo(p->answer.bytes(), from);
            }
            for (auto& p : _printers) {
                while (p->socket.receive(data, from)) serveSettings(*p, data, from);
            }
        }
    }
    void serveSettings(FakePrinter& p, const Bytes& data, const sockaddr_in& from)
    {
        if (data.size() < 18 || std::memcmp(data.data(), "__[ZRP]__[SVR_SET]", 18) != 0) return;
        {
            std::lock_guard<std::mutex> guard(p.lock);
            p.settings.push_back(data);
        }
        if (!p.acknowledges) return;
        Bytes ack;
        append(ack, "__[ZRP]__[SET_RSP]");
        ack.push_back(0);
        p.socket.sendTo(ack, from);
    }

    Udp _broadcast;
    std::vector<std::unique_ptr<FakePrinter>> _printers;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class FakeAdapters : public DruAdapterQuery {
public:
    bool adapters(std::vector<DruAdapterInfo>& out) override
    {
        out = {DruAdapterInfo{"eth9", {"0.0.0.0"}, {}}, DruAdapterInfo{"eth8", {"192.168.0.10", "10.0.0.1"}, {}}};
        return true;
    }
};

class VekLocalScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Even a find message sent with the default target stays on the loopback network.
        SocketApiWrapper::setBroadcastAddress(ipOf("127.255.255.255"));
        DruSystem::setAdapterQuery(std::make_shared<FakeAdapters>());
    }
    void TearDown() override { DruSystem::setAdapterQuery(nullptr); }

    static VekLocalScanner::Settings loopback(uint16_t printerPort)
    {
        VekLocalScanner::Settings s;
        s.bindPort = 0;
        s.bindAddress = ipOf("127.0.0.1");
        s.printerPort = printerPort;
        s.broadcastAddress = DruString("127.255.255.255");
        s.backEndPort = 10090;
        s.receiveWaitMs = 100;
        return s;
    }

    // Waits until the scanner has begun `count` more steps.
    static bool stepsPass(VekLocalScanner& scanner, uint64_t count)
    {
        uint64_t target = scanner.stepCount() + count;
        return eventually([&] { return scanner.stepCount() >= target; });
    }

    static std::vector<std::string> serials(const std::vector<DiscoveredPrinter>& list)
    {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.serialNumber.toUtf8());
        return out;
    }
};

// --- wire messages --------------------------------------------------------------------------------

TEST_F(VekLocalScannerTest, FindMessageIsTheTagAndOneNulByte)
{
    EXPECT_EQ(VekLocalScanner::makeFindMessage(), findMessage());
    EXPECT_EQ(VekLocalScanner::makeFindMessage().size(), 19u);
}

TEST_F(VekLocalScannerTest, ServerSettingsFollowTheWorkedExample)
{
    DiscoveredPrinter p;
    p.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    p.serialNumber = DruString("SN0001");
    Bytes expected;
    append(expected, "__[ZRP]__[SVR_SET]");
    expected.insert(expected.end(), {0x1A, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC0, 0xA8, 0x00, 0x0A, 0x27, 0x6A,
                                     0x00, 0x00, 0x5F, 0x00, 0x5F, 'S', 'N', '0', '0', '0', '1', 0x00, 0x91, 0x00});
    Bytes made = VekLocalScanner::makeServerSettings(p, {192, 168, 0, 10}, 10090);
    EXPECT_EQ(made.size(), 45u);
    EXPECT_EQ(made, expected);
}

TEST_F(VekLocalScannerTest, ServerAddressIsTheFirstAssignedAdapterAddress)
{
    EXPECT_EQ(VekLocalScanner::serverAddress(), (std::array<uint8_t, 4>{192, 168, 0, 10}));
    struct None : DruAdapterQuery {
        bool adapters(std::vector<DruAdapterInfo>& out) override
        {
            out = {DruAdapterInfo{"eth0", {"0.0.0.0"}, {}}};
            return true;
        }
    };
    DruSystem::setAdapterQuery(std::make_shared<None>());
    EXPECT_EQ(VekLocalScanner::serverAddress(), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

// --- discovery answers ----------------------------------------------------------------------------

TEST_F(VekLocalScannerTest, AnswerFieldsAreReadInOrder)
{
    ASSERT_EQ(DEVICE_VENDOR_WORD.toUtf8(), VENDOR);
    Answer a;
    a.emulation = 0x40;
    a.printerType = 0x41;
    a.connectionType = 0x33;
    a.withVendor = true;
    a.vendor = VENDOR;
    a.withGateway = true;
    a.gateway = "GW-7";
    Bytes bytes = a.bytes();
    DiscoveredPrinter p;
    ASSERT_TRUE(VekLocalScanner::readPrinterReply(bytes.data(), bytes.size(), p));
    EXPECT_EQ(p.mac, a.mac);
    EXPECT_EQ(p.ipv4, a.ipv4);
    EXPECT_EQ(p.emulation, 0x40);
    EXPECT_EQ(p.printerType, 0x41);
    EXPECT_EQ(p.connectionType, 0x33);
    EXPECT_EQ(p.modelName, DruString("QL-420"));
    EXPECT_EQ(p.serialNumber, DruString("SN0001"));
    EXPECT_EQ(p.firmwareVersion, DruString("1.2.3"));
    EXPECT_EQ(p.vendorName, DEVICE_VENDOR_WORD);
    EXPECT_EQ(p.gatewayFirmware, DruString("GW-7"));
    EXPECT_EQ(p.registered, 0);
}

TEST_F(VekLocalScannerTest, TextFieldWithoutMarkStaysEmptyAndTheNextStartsAtTheFollowingByte)
{
    Answer a;
    Bytes bytes = a.bytes();
    // The model's mark becomes 0x00: the model is empty and the next field starts at 'Q'.
    bytes[34] = 0x00;
    DiscoveredPrinter p;
    ASSERT_TRUE(VekLocalScanner::readPrinterReply(bytes.data(), bytes.size(), p));
    EXPECT_TRUE(p.modelName.isEmpty());
    EXPECT_TRUE(p.serialNumber.isEmpty());  // 'Q' is no mark either
    EXPECT_TRUE(p.firmwareVersion.isEmpty());
}

TEST_F(VekLocalScannerTest, AcceptanceDependsOnFamilyAndVendorWord)
{
    struct Case {
        uint8_t emulation, type;
        const char* vendor;  // null: no vendor field
        bool accepted;
    };
    const Case cases[] = {
        {0x30, 0x30, nullptr, true},     {0x30, 0x30, VENDOR.c_str(), true}, {0x30, 0x30, "ACMEINC", false},
        {0x40, 0x31, nullptr, true},     {0x30, 0x32, nullptr, false},       {0x30, 0x32, VENDOR.c_str(), true},
        {0x30, 0x32, "quorvel", false},  {0x40, 0x40, nullptr, false},       {0x40, 0x30, nullptr, false},
        {0x50, 0x40, VENDOR.c_str(), true},
    };
    for (const Case& c : cases) {
        Answer a;
        a.emulation = c.emulation;
        a.printerType = c.type;
        a.withVendor = c.vendor != nullptr;
        a.vendor = c.vendor ? c.vendor : "";
        Bytes bytes = a.bytes();
        DiscoveredPrinter p;
        EXPECT_EQ(VekLocalScanner::readPrinterReply(bytes.data(), bytes.size(), p), c.accepted)
            << std::hex << int(c.emulation) << "/" << int(c.type) << " " << a.vendor;
    }
}

TEST_F(VekLocalScannerTest, MalformedAnswersAreDropped)
{
    Bytes good = Answer().bytes();
    Bytes shortLength = good;
    shortLength[18] = uint8_t(shortLength[18] - 1);  // one less than n - 19
    Bytes longLength = good;
    longLength[18] = uint8_t(longLength[18] + 1);
    Bytes tagOnly(good.begin(), good.begin() + 18);
    Bytes fixedCut(good.begin(), good.begin() + 30);  // length byte consistent, fixed part cut
    fixedCut[18] = uint8_t(fixedCut.size() - 19);
    Bytes otherTag = good;
    otherTag[12] = 'X';
    for (const Bytes& bad : {shortLength, longLength, tagOnly, fixedCut, otherTag, Bytes{}}) {
        DiscoveredPrinter p;
        EXPECT_FALSE(VekLocalScanner::readPrinterReply(bad.data(), bad.size(), p)) << bad.size();
    }
}

// A reply's fields are read from its first 18 + L bytes (L its length byte): the rest of the
// datagram (at least its last byte) and whatever lies behind it in memory never change what is
// read. Random bodies behind a consistent length byte are read three times: in a buffer of their
// exact size (AddressSanitizer watches it), then with two different fills of everything past the
// bytes the reader may read.
TEST_F(VekLocalScannerTest, RandomAnswersAreReadWithinTheirBytes)
{
    auto same = [](const DiscoveredPrinter& a, const DiscoveredPrinter& b) {
        return a.mac == b.mac && a.ipv4 == b.ipv4 && a.emulation == b.emulation && a.printerType == b.printerType &&
               a.connectionType == b.connectionType && a.modelName == b.modelName &&
               a.serialNumber == b.serialNumber && a.firmwareVersion == b.firmwareVersion &&
               a.vendorName == b.vendorName && a.gatewayFirmware == b.gatewayFirmware;
    };
    constexpr size_t kBehind = 64;
    std::mt19937 random(7);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const size_t length = 19 + random() % (VekLocalScanner::MAX_DATAGRAM - 18);
        auto data = std::make_unique<uint8_t[]>(length);
        std::memcpy(data.get(), "__[ZRP]__[PRT_RSP]", 18);
        for (size_t k = 18; k < length; ++k) data[k] = uint8_t(random() % 4 == 0 ? 0x5F : random());
        data[18] = uint8_t((length - 19) & 0xFF);
        if (i % 2 && length > 30) data[30] = 0x31;  // label family: no vendor needed
        DiscoveredPrinter exact;
        const bool read = VekLocalScanner::readPrinterReply(data.get(), length, exact);
        accepted += read ? 1 : 0;

        const size_t readable = 18 + data[18];
        for (uint8_t fill : {uint8_t(0x00), uint8_t('A')}) {
            std::vector<uint8_t> padded(data.get(), data.get() + length);
            padded.resize(length + kBehind);
            std::fill(padded.begin() + std::ptrdiff_t(readable), padded.end(), fill);
            DiscoveredPrinter p;
            ASSERT_EQ(VekLocalScanner::readPrinterReply(padded.data(), length, p), read) << i << " fill " << int(fill);
            if (read) {
                EXPECT_TRUE(same(p, exact)) << i << " fill " << int(fill) << ": read past byte " << readable;
            }
        }
    }
    EXPECT_GT(accepted, 300) << "enough replies are accepted for their fields to be compared";
}

TEST_F(VekLocalScannerTest, SettingsAnswerIsTheTagWithANulByte)
{
    auto make = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    std::string tag = "__[ZRP]__[SET_RSP]";
    struct Case {
        Bytes data;
        bool answer;
    };
    const Case cases[] = {
        {make(tag), true},
        {make(tag + std::string(1, '\0')), true},
        {make(tag + std::string(1, '\0') + "trailing"), true},
        {make(tag + "X"), false},
        {make(tag.substr(0, 17)), false},
        {make("__[ZRP]__[SET_ERR]" + std::string(1, '\0')), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VekLocalScanner::isSettingsAnswer(c.data.data(), c.data.size()), c.answer) << c.data.size();
}

// --- registration texts ---------------------------------------------------------------------------

TEST_F(VekLocalScannerTest, RegistrationTextsAreReadOrRefused)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"001122AABBCC:10.1.2.3:30:30:31:QL-420:SN1:1.0", true},
        {"001122AABBCC::10.1.2.3:30:30:31:QL-420:SN1:1.0:", true},     // empty pieces dropped
        {"001122AABBCC:10.1.2.3:40:40:31:TM-1:SN1:1.0", false},        // gateway firmware missing
        {"001122AABBCC:10.1.2.3:40:41:31:TM-1:SN1:1.0", false},
        {"001122AABBCC:10.1.2.3:40:40:31:TM-1:SN1:1.0:GW2", true},
        {"001122AABBCC:10.1.2.3:30:30:31:QL-420:SN1", false},          // seven pieces
        {"001122AABBC:10.1.2.3:30:30:31:QL-420:SN1:1.0", false},       // eleven digits
        {"001122AABBCCD:10.1.2.3:30:30:31:QL-420:SN1:1.0", false},
        {"0011G2AABBCC:10.1.2.3:30:30:31:QL-420:SN1:1.0", false},
        {"001122AABBCC:10.1.2.3:3G:30:31:QL-420:SN1:1.0", false},
        {"001122AABBCC:10.1.2.3:30:130:31:QL-420:SN1:1.0", false},     // above one byte
        {"001122AABBCC:10.1.2.3:30:30:0x31:QL-420:SN1:1.0", false},    // no prefix allowed
        {"", false},
    };
    for (const Case& c : cases) {
        DiscoveredPrinter p;
        EXPECT_EQ(VekLocalScanner::readRegistrationText(DruString(c.text), p), c.ok) << c.text;
    }
}

TEST_F(VekLocalScannerTest, RegistrationTextFields)
{
    DiscoveredPrinter p;
    ASSERT_TRUE(VekLocalScanner::readRegistrationText(DruString("001122aabbcc:bad.address:50:41:3:TM-9:SN9:2.0:GW3"), p));
    EXPECT_EQ(p.mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(p.ipv4, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(p.emulation, 0x50);
    EXPECT_EQ(p.printerType, 0x41);
    EXPECT_EQ(p.connectionType, 0x03);
    EXPECT_EQ(p.modelName, DruString("TM-9"));
    EXPECT_EQ(p.serialNumber, DruString("SN9"));
    EXPECT_EQ(p.firmwareVersion, DruString("2.0"));
    EXPECT_EQ(p.gatewayFirmware, DruString("GW3"));
    EXPECT_EQ(p.registered, 0);
    EXPECT_TRUE(p.vendorName.isEmpty());

    ASSERT_TRUE(VekLocalScanner::readRegistrationText(DruString("001122aabbcc:10.1.2.3:30:30:31:M:S:F:ignored"), p));
    EXPECT_EQ(p.ipv4, (std::array<uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_TRUE(p.gatewayFirmware.isEmpty());  // read only for types 0x40 and 0x41
}

// --- containers -----------------------------------------------------------------------------------

TEST_F(VekLocalScannerTest, ScanFlagAndAcknowledgedPrinters)
{
    FakeLan lan;  // no printers: nothing answers
    VekLocalScanner scanner(loopback(lan.port()));
    ASSERT_TRUE(scanner.hasSocket());
    EXPECT_FALSE(scanner.isScanning());
    scanner.startScan();
    EXPECT_TRUE(scanner.isScanning());
    scanner.stopScan();
    EXPECT_FALSE(scanner.isScanning());

    EXPECT_FALSE(scanner.requestRegistration(DruString("SN1")));
    EXPECT_TRUE(scanner.pendingPrinters().empty());

    DiscoveredPrinter out;
    out.modelName = DruString("untouched");
    scanner.takeAcknowledged(DruString("SN1"), out);
    EXPECT_EQ(out.modelName, DruString("untouched"));

    EXPECT_TRUE(scanner.addAcknowledgedFromText(DruString("001122AABBCC:10.1.2.3:30:30:31:First:SN1:1.0")));
    EXPECT_TRUE(scanner.addAcknowledgedFromText(DruString("001122AABBCC:10.1.2.3:30:30:31:Second:SN1:1.0")));
    EXPECT_TRUE(scanner.addAcknowledgedFromText(DruString("001122AABBCC:10.1.2.4:30:30:31:Other:SN2:1.0")));
    EXPECT_FALSE(scanner.addAcknowledgedFromText(DruString("001122AABBCC:10.1.2.4:40:40:31:Other:SN3:1.0")));
    EXPECT_EQ(serials(scanner.acknowledgedPrinters()), (std::vector<std::string>{"SN1", "SN2"}));

    scanner.startScan();  // a new scan keeps acknowledged printers
    scanner.takeAcknowledged(DruString("SN1"), out);
    EXPECT_EQ(out.modelName, DruString("First"));
    scanner.dropAcknowledged(DruString("SN2"));
    scanner.dropAcknowledged(DruString("none"));
    EXPECT_TRUE(scanner.acknowledgedPrinters().empty());
}

// --- the loopback LAN -----------------------------------------------------------------------------

TEST_F(VekLocalScannerTest, FakePrintersAreFoundRegisteredAndAcknowledged)
{
    FakeLan lan;
    Answer label;  // label printer without vendor field, acknowledges its settings
    label.serial = "SN-A";
    label.ipv4 = {127, 0, 0, 21};
    label.mac = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    Answer receipt;  // receipt printer with vendor word and gateway firmware, never acknowledges
    receipt.serial = "SN-B";
    receipt.ipv4 = {127, 0, 0, 22};
    receipt.emulation = 0x40;
    receipt.printerType = 0x40;
    receipt.withVendor = true;
    receipt.vendor = VENDOR;
    receipt.withGateway = true;
    receipt.gateway = "GW-1";
    Answer stranger = receipt;  // another maker's device
    stranger.serial = "SN-C";
    stranger.ipv4 = {127, 0, 0, 23};
    stranger.vendor = "ACMEINC";
    FakePrinter& a = lan.add(label, true);
    FakePrinter& b = lan.add(receipt, false);
    FakePrinter& c = lan.add(stranger, true);
    ASSERT_TRUE(a.socket.bound() && b.socket.bound() && c.socket.bound());
    lan.start();

    VekLocalScanner::Settings settings = loopback(lan.port());
    settings.isRegistered = [](const DruString& serial) { return serial == u"SN-B"; };
    VekLocalScanner scanner(std::move(settings));
    ASSERT_TRUE(scanner.hasSocket());
    EXPECT_NE(scanner.localPort(), VekLocalScanner::DEFAULT_BIND_PORT);

    // Not scanning: no find message goes out.
    ASSERT_TRUE(stepsPass(scanner, 2));
    EXPECT_EQ(a.finds.load(), 0);

    scanner.startScan();
    ASSERT_TRUE(eventually([&] { return scanner.foundPrinters().size() == 2; }));
    std::vector<DiscoveredPrinter> found = scanner.foundPrinters();
    EXPECT_EQ(serials(found), (std::vector<std::string>{"SN-A", "SN-B"}));
    EXPECT_EQ(found[0].ipv4, label.ipv4);
    EXPECT_EQ(found[0].mac, label.mac);
    EXPECT_EQ(found[0].registered, 0);
    EXPECT_EQ(found[1].registered, 1);
    EXPECT_EQ(found[1].gatewayFirmware, DruString("GW-1"));
    EXPECT_GE(c.finds.load(), 1);  // it heard and answered, and was dropped

    EXPECT_FALSE(scanner.requestRegistration(DruString("SN-C")));
    EXPECT_FALSE(scanner.requestRegistration(DruString("sn-a")));
    ASSERT_TRUE(scanner.requestRegistration(DruString("SN-A")));
    ASSERT_TRUE(eventually([&] { return scanner.acknowledgedPrinters().size() == 1; }));
    EXPECT_TRUE(scanner.pendingPrinters().empty());
    ASSERT_GE(a.settingsCount(), 1u);
    EXPECT_EQ(a.settingsReceived()[0], settingsFor(label.mac, {192, 168, 0, 10}, 10090, "SN-A"));

    // Once acknowledged, no further settings go to it.
    ASSERT_TRUE(stepsPass(scanner, 1));
    size_t settled = a.settingsCount();
    ASSERT_TRUE(stepsPass(scanner, 2));
    EXPECT_EQ(a.settingsCount(), settled);

    DiscoveredPrinter taken;
    scanner.takeAcknowledged(DruString("SN-A"), taken);
    EXPECT_EQ(taken.serialNumber, DruString("SN-A"));
    EXPECT_EQ(taken.mac, label.mac);
    EXPECT_TRUE(scanner.acknowledgedPrinters().empty());

    // A printer that does not acknowledge is sent its settings again at every step, also after
    // the scan stops, and only to its own address.
    ASSERT_TRUE(scanner.requestRegistration(DruString("SN-B")));
    ASSERT_TRUE(eventually([&] { return b.settingsCount() >= 2; }));
    scanner.stopScan();
    size_t before = b.settingsCount();
    ASSERT_TRUE(eventually([&] { return b.settingsCount() >= before + 2; }));
    EXPECT_EQ(serials(scanner.pendingPrinters()), (std::vector<std::string>{"SN-B"}));
    EXPECT_EQ(serials(scanner.foundPrinters()), (std::vector<std::string>{"SN-A", "SN-B"}));
    for (const Bytes& sent : b.settingsReceived())
        EXPECT_EQ(sent, settingsFor(receipt.mac, {192, 168, 0, 10}, 10090, "SN-B"));
    EXPECT_EQ(c.settingsCount(), 0u);

    // Stopped: the find messages so far came three to a step, and no more come.
    ASSERT_TRUE(stepsPass(scanner, 2));
    int finds = a.finds.load();
    ASSERT_TRUE(stepsPass(scanner, 3));
    EXPECT_EQ(a.finds.load(), finds);
    EXPECT_EQ(finds % 3, 0) << finds;
    EXPECT_GE(finds, 3);

    // A new scan empties the found and pending printers.
    scanner.startScan();
    EXPECT_TRUE(scanner.pendingPrinters().empty());
    scanner.stopScan();
}

TEST_F(VekLocalScannerTest, StartScanWhileScanningKeepsTheFoundPrinters)
{
    FakeLan lan;
    lan.add(Answer(), true);
    lan.start();
    VekLocalScanner scanner(loopback(lan.port()));
    scanner.startScan();
    ASSERT_TRUE(eventually([&] { return scanner.foundPrinters().size() == 1; }));
    scanner.startScan();
    EXPECT_EQ(scanner.foundPrinters().size(), 1u);
    scanner.stopScan();
}

// Oversized, malformed and spoofed datagrams from another host on the LAN change nothing; the
// scanner goes on reading after them.
TEST_F(VekLocalScannerTest, HostileDatagramsAreIgnored)
{
    FakeLan lan;
    Answer quiet;  // pending printer that never acknowledges
    quiet.serial = "SN-Q";
    quiet.ipv4 = {127, 0, 0, 31};
    lan.add(quiet, false);
    lan.start();
    VekLocalScanner scanner(loopback(lan.port()));
    scanner.startScan();
    ASSERT_TRUE(eventually([&] { return scanner.foundPrinters().size() == 1; }));
    scanner.stopScan();
    ASSERT_TRUE(scanner.requestRegistration(DruString("SN-Q")));

    Udp hostile("127.0.0.66", 0);
    ASSERT_TRUE(hostile.bound());
    const uint16_t to = scanner.localPort();
    auto send = [&](const Bytes& b) { hostile.sendTo(b, "127.0.0.1", to); };

    Answer own;  // names the sender's own address
    own.ipv4 = {127, 0, 0, 66};
    own.serial = "BIG";
    Bytes oversized = own.bytes();
    oversized.insert(oversized.end() - 1, 600 - oversized.size(), 'x');
    // The length byte fits the first 512 bytes: read cut short, it would pass.
    oversized[18] = uint8_t((VekLocalScanner::MAX_DATAGRAM - 19) & 0xFF);
    ASSERT_EQ(oversized.size(), 600u);
    send(oversized);

    Answer spoof = quiet;  // claims the quiet printer's address
    spoof.serial = "SN-SPOOF";
    send(spoof.bytes());
    Bytes cut = own.bytes();
    cut.resize(25);
    send(cut);
    send(Bytes(512, 0xFF));
    send(Bytes{});
    Bytes ack;
    append(ack, "__[ZRP]__[SET_RSP]");
    ack.push_back(0);
    send(ack);  // not the pending printer's address

    // Two answers under one serial number: one entry, the later one. Sent again now and then,
    // as a printer would, in case the loaded loopback drops a datagram.
    Answer first = own, second = own;
    first.serial = second.serial = "LATE";
    first.firmware = "first";
    second.firmware = "second";
    int round = 0;
    ASSERT_TRUE(eventually([&] {
        if (round++ % 50 == 0) {
            send(first.bytes());
            send(second.bytes());
        }
        auto list = scanner.foundPrinters();
        return list.size() == 2 && list[0].serialNumber == u"LATE" && list[0].firmwareVersion == u"second";
    })) << ::testing::PrintToString(serials(scanner.foundPrinters())) << " steps " << scanner.stepCount();
    EXPECT_EQ(serials(scanner.foundPrinters()), (std::vector<std::string>{"LATE", "SN-Q"}));
    EXPECT_EQ(serials(scanner.pendingPrinters()), (std::vector<std::string>{"SN-Q"}));
    EXPECT_TRUE(scanner.acknowledgedPrinters().empty());
}

TEST_F(VekLocalScannerTest, WithoutSocketNothingIsSentAndStepsStillWait)
{
    Udp taken("127.0.0.1", 0);
    ASSERT_TRUE(taken.bound());
    VekLocalScanner::Settings settings = loopback(taken.port());
    settings.bindPort = taken.port();  // in use: the bind fails
    VekLocalScanner scanner(std::move(settings));
    EXPECT_FALSE(scanner.hasSocket());
    EXPECT_EQ(scanner.localPort(), 0);
    scanner.startScan();
    ASSERT_TRUE(stepsPass(scanner, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // About one step per receive wait; a busy loop would run millions.
    EXPECT_LT(scanner.stepCount(), 50u);
    Bytes data;
    sockaddr_in from{};
    EXPECT_FALSE(taken.receive(data, from));
}

TEST_F(VekLocalScannerTest, StoppingInterruptsTheReceiveWait)
{
    VekLocalScanner::Settings settings = loopback(9);  // nothing is sent: not scanning
    settings.receiveWaitMs = 600000;
    auto scanner = std::make_unique<VekLocalScanner>(std::move(settings));
    ASSERT_TRUE(eventually([&] { return scanner->stepCount() >= 1; }));
    EXPECT_EQ(scanner->status(), DruThread::STATUS_RUNNING);
    scanner->quit();
    scanner->join();  // returns long before the wait would end
    EXPECT_EQ(scanner->status(), DruThread::STATUS_READY);
    scanner.reset();
}

}  // namespace
