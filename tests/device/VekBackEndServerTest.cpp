// The device server end to end over loopback against a real printer list and database: status
// words in TB_PRINTER as sessions come and go, registration, dispatch of an established session's
// packets by message id, the send path's exact bodies, and the alive checker's rounds.
#include "DruUuid.h"
#include "InvalidHandleException.h"
#include "ReceiveBudget.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekBackEndServerSession.h"
#include "VekConstants.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "DeviceServerFixture.h"
#include "LoopbackConnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace Uvra::test;
using namespace std::chrono_literals;

namespace {

// Each printer's auth key: a fixed prefix and the serial number's last two characters.
std::string authKeyOf(const std::string& serial)
{
    // Needs a serial number of at least two characters, since with fewer `size() - 2` wraps and
    // substr throws. The characters go in as hex codes: "QP-10" ends in "10" and gives "3130",
    // which with the 28 fixed digits makes a key of 32.
    std::string tail = serial.substr(serial.size() - 2);
    // A one-digit number leaves the dash in the tail, so "QP-1" becomes "01" and gives "3031".
    // Serial numbers whose tails then agree, such as "QP-1" and "QP-01", share one key, so a test
    // must not list both.
    if (tail[0] == '-') tail[0] = '0';
    // Room for four digits and the terminator. The uint8_t casts below keep a character above 0x7F
    // at two digits, where a signed char would widen to eight.
    char hex[5];
    std::snprintf(hex, sizeof hex, "%02x%02x", uint8_t(tail[0]), uint8_t(tail[1]));
    return std::string("0f1e2d3c4b5a69788796a5b4c3d2") + hex;
}

// Wraps an object that lives elsewhere in a shared_ptr whose deleter does nothing, for interfaces
// that take shared ownership. The object must outlive every copy of the pointer.
template <class T>
std::shared_ptr<T> unowned(T& object)
{
    return std::shared_ptr<T>(&object, [](T*) {});
}

// Records which handler each packet reached; one handler throws to show that receiving goes on.
class RecordingServer : public VekBackEndServer {
public:
    // The first argument is the number of sessions: the test of the full server counts on exactly
    // four. As this is the one constructor that takes no server to copy, the fixture's
    // `makeServer` falls back to its branch without arguments.
    RecordingServer() : VekBackEndServer(4, 2, 120000) {}
    // Handlers run on the server's threads and use `_mutex` and `_events`, so the server has to
    // stop before these members are destroyed. The base destructor would come too late for that.
    // After the fixture's TearDown this is a second call of `stop`.
    ~RecordingServer() override { stop(); }

    // The base handler runs first and the event is recorded after it. A test that has seen "alive"
    // can therefore read the alive checker's counts at once and find the answer already applied.
    void onReceive_JOD_RESPONSE_ALIVE_CHECK(int32_t handle) override
    {
        VekBackEndServer::onReceive_JOD_RESPONSE_ALIVE_CHECK(handle);
        record("alive");
    }
    // This handler and the next three replace the base's work instead of adding to it, so a test
    // can send a body such as "abc" that is no real message.
    void onReceive_JOD_RESPONSE_PRINTER_INFO(int32_t, Packet& p) override { record("info", p); }
    void onReceive_TAVO_RESPONSE_BASE(int32_t, Packet& p) override { record("base", p); }
    void onReceive_TAVO_RECEIVE_FIRMWARE(int32_t, Packet& p) override { record("firmware", p); }
    void onReceive_JOD_RECEIVE_JSON(int32_t, Packet& p) override { record("json", p); }
    // The exception leaves no event of its own. The dispatch test still expects "received 3019"
    // after it, which shows that a failing handler ends neither the packet's processing nor the
    // session.
    void onReceive_JOD_RESPONSE_SNMP(int32_t, Packet&) override { throw std::runtime_error("handler failed"); }
    // Called after the packet's handler, and also for ids that have none, so its event marks the
    // end of one packet's handling.
    void received(int32_t, Packet& packet) override { record("received " + std::to_string(packet.command())); }
    // Records the request in place of sending one, so no extra frame reaches the test's printer.
    // With a known key and emulation 0x30 the event reads "info all 1 48". Tests wait for it as
    // the sign that the printer is attached to its session.
    int32_t requestInfoAll(int32_t, uint64_t key, int32_t emulation, int32_t, uint64_t) override
    {
        record("info all " + std::to_string(key != 0) + " " + std::to_string(emulation));
        return -1;
    }

    // Returns a copy taken under the lock, so that the caller can walk through it while the
    // server's threads go on recording.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _events;
    }
    // Looks through all events since the last `clearEvents`, so one recorded before the call
    // counts as well. Returns false when the event has not come within ten seconds.
    bool waitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> guard(_mutex);
        return _changed.wait_for(guard, 10s, [&] {
            return std::find(_events.begin(), _events.end(), event) != _events.end();
        });
    }
    // Call this before sending the packet to wait for. Called afterwards, it could erase the very
    // event, and `waitFor` would run into its time-out.
    void clearEvents()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _events.clear();
    }

private:
    // Adds the id and the number of body bytes left to read: a packet 3001 with the body "abc"
    // becomes "info 3001 3".
    void record(const std::string& name, Packet& packet)
    {
        // The handler sees the packet positioned at its body.
        record(name + " " + std::to_string(packet.command()) + " " + std::to_string(packet.remains()));
    }
    // Runs on the server's threads while the test's thread may sit in `waitFor`, hence the lock
    // and the notification after each event.
    void record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _events.push_back(event);
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events; // guarded by _mutex
};

// A raw connection to the device port that sends its bytes one at a time.
class RawConnection {
public:
    // `from` is the local address the connection is made from, which lets a test tell groups of
    // clients apart by address. The socket is non-blocking, so the connect may still be under way
    // when the constructor returns.
    explicit RawConnection(int port, uint32_t from = INADDR_LOOPBACK)
    {
        _fd = test::connectLoopback(port, from, SOCK_NONBLOCK);
    }
    // The object owns its descriptor and a copy would close it a second time, so collections hold
    // these by unique_ptr.
    ~RawConnection() { ::close(_fd); }
    // False means the byte was not taken, either because the connection has ended or because the
    // socket cannot accept it yet; the caller may offer the same byte again. MSG_NOSIGNAL turns a
    // close by the peer just before the send into an error instead of a SIGPIPE that would end the
    // test program.
    bool sendByte(char byte) { return !closed() && ::send(_fd, &byte, 1, MSG_NOSIGNAL) == 1; }
    // True once the server has ended the connection.
    bool closed()
    {
        // Peeks without waiting and without consuming. A result of 0 is an orderly close and
        // errors such as a reset count as closed, while "nothing to read" and "not connected yet"
        // count as open. Unread bytes from the server also count as open, since the end of the
        // stream lies behind them.
        char byte = 0;
        ssize_t n = recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
    }

private:
    int _fd = -1;
};

// Combines the real database and printer list with the recording server. Tests act as printers
// over loopback, then look at the recorded events, the printer list in memory and the stored rows.
class VekBackEndServerTest : public DeviceServerFixture<RecordingServer> {
protected:
    // Log rows are compared with these texts word for word. The status word takes the place of %s
    // in text 201, which gives rows such as "Status offline".
    void setTexts() override
    {
        stringTable[0] = DruString("Printer registered");
        stringTable[2] = DruString("Printer session ended");
        stringTable[10] = DruString("Printer connected");
        stringTable[201] = DruString("Status %s");
        stringTable[400] = DruString("Login accepted");
        stringTable[401] = DruString("Login refused");
        stringTable[3002] = DruString("Status requested");
        stringTable[3300] = DruString("Configuration sent");
    }
    // The ring runs on its own clock.
    std::shared_ptr<VekInquiryQueue> makeInquiries() override { return std::make_shared<VekInquiryQueue>(); }

    // Lists the printer under the auth key that `authKeyOf` derives, so a test can log in knowing
    // just the serial number. Emulation 0 stands for a printer that is attached at login but not
    // served. Returns the record key, which tests check against 0.
    uint64_t addPrinter(const std::string& serial, uint8_t connectionType, uint8_t emulation = 0x30)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = emulation;
        entry.connectionType = connectionType;
        devices->registerDiscovered(entry, DruString(authKeyOf(serial)), DruString());
        return devices->keyOfSerial(DruString(serial));
    }
    // Both read once the writes queued so far are in.
    std::string statusOf(uint64_t key)
    {
        manager.flushQueuedWrites();
        return db.scalar("SELECT PRINTER_STATUS FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + std::to_string(key));
    }
    std::vector<std::string> logTexts(uint64_t key)
    {
        manager.flushQueuedWrites();
        std::vector<std::string> out;
        // Ordered by ID, oldest first, so `back()` is the newest row. A NULL text shows as "?" and
        // cannot be mistaken for an expected one.
        for (const SqlRow& row : db.query("SELECT LOG_CONTENT FROM " + q("TB_LOG") + " WHERE PRINTER_ID = " +
                                          std::to_string(key) + " ORDER BY ID"))
            out.push_back(row[0].value_or("?"));
        return out;
    }
};

// Runs one printer of each connection type through login and disconnect. After each stage it
// compares the three places that must agree: the stored status, the printer list's handle and the
// alive checker's entry.
TEST_F(VekBackEndServerTest, StatusFollowsTheSessionFromLoginToDisconnect)
{
    struct Case {
        const char* serial;
        uint8_t connectionType;
        const char* statusWhileConnected;
        int32_t firstMisses;
    };
    // Type 0x32 starts at zero misses, while type 0x31 starts at -2 and so has two rounds of grace
    // before the first alive request.
    for (const Case& c : {Case{"QP-1", 0x32, "authenticating", 0}, Case{"QP-2", 0x31, "preparing", -2}}) {
        SCOPED_TRACE(c.serial);
        uint64_t key = addPrinter(c.serial, c.connectionType);
        ASSERT_NE(key, 0u);
        auto printer = std::make_unique<DevicePrinter>(port);
        ASSERT_TRUE(printer->establish(authKeyOf(c.serial), c.serial));
        // `establish` may return before the server has attached the printer. The information
        // request comes after that, so the handle and the checker's counts can be read from here
        // on without polling.
        ASSERT_TRUE(server->waitFor("info all 1 48"));
        EXPECT_EQ(statusOf(key), c.statusWhileConnected);
        int32_t handle = devices->handleOfKey(key);
        ASSERT_NE(handle, -1);
        VekBackEndAliveChecker::Counts counts;
        ASSERT_TRUE(server->aliveChecker().counts(handle, counts));
        EXPECT_EQ(counts.misses, c.firstMisses);
        EXPECT_EQ(counts.rounds, -1);

        printer->closeSocket();
        // The server notices the close on its own threads, so the detaching has to be awaited
        // before the status and the checker's entry are read.
        ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) == -1; }));
        EXPECT_EQ(statusOf(key), "offline");
        EXPECT_FALSE(server->aliveChecker().counts(handle, counts));
        std::vector<std::string> texts = logTexts(key);
        ASSERT_GE(texts.size(), 4u) << ::testing::PrintToString(texts);
        // Row 0 dates from before the login, when the printer was listed. Rows 1 to 3 are the
        // session's own in the order they must appear, and later rows are left unchecked.
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.begin() + 4),
                  (std::vector<std::string>{"Login accepted", "Printer connected", "Status offline"}));
        // The next printer's request is recorded under the same text, so a leftover event would
        // satisfy its `waitFor` too early.
        server->clearEvents();
    }
}

// Both connections log in with the same serial number and key. The danger here is the order of
// events: the old session's end comes after the new login and must not detach the printer or set
// it offline.
TEST_F(VekBackEndServerTest, ANewLoginOfAPrinterReplacesItsSession)
{
    uint64_t key = addPrinter("QP-6", 0x32);
    DevicePrinter first(port);
    ASSERT_TRUE(first.establish(authKeyOf("QP-6"), "QP-6"));
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) != -1; }));
    const int32_t firstHandle = devices->handleOfKey(key);

    DevicePrinter second(port);
    ASSERT_TRUE(second.establish(authKeyOf("QP-6"), "QP-6"));
    EXPECT_TRUE(first.closedByServer());
    // Waits until the old session is fully gone, so that the checks below see the state its end
    // leaves behind.
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
    const int32_t secondHandle = devices->handleOfKey(key);
    EXPECT_NE(secondHandle, -1);
    EXPECT_NE(secondHandle, firstHandle);
    // The replaced session's end leaves the printer served by the new one.
    EXPECT_EQ(statusOf(key), "authenticating");
    // An answer sent over the second connection must reach the handler, which shows that the new
    // session is served and not just listed.
    server->clearEvents();
    second.send(2101, "");
    EXPECT_TRUE(server->waitFor("alive"));
}

// The server's start fills the shared table of message names: each id of the protocol under the
// name the protocol code gives it.
TEST_F(VekBackEndServerTest, StartNamesEveryFamilysMessagesAsTheProtocolDoes)
{
// Pairs an id's value with its own spelling as a UTF-16 literal. Since # takes the argument
// unexpanded, the text is the name as written here, and a message renamed in the protocol fails to
// compile instead of comparing wrongly.
#define VEK_NAMED(id) {id, u## #id}
    const std::pair<uint32_t, const char16_t*> named[] = {
        VEK_NAMED(JOD_REQUEST_ALIVE_CHECK),  VEK_NAMED(JOD_RESPONSE_ALIVE_CHECK),
        VEK_NAMED(TAVO_REQUEST_INFO_ALL),    VEK_NAMED(TAVO_RESPONSE_INFO_ALL),
        VEK_NAMED(JOD_SEND_CONFIGURATION),   VEK_NAMED(JOD_SCHEDULE_REGISTER),
        VEK_NAMED(JOD_SEND_JSON_CONFIGURATION), VEK_NAMED(TAVO_SEND_TEMPLATE),
        VEK_NAMED(POS_REQUEST_PRINTER_INFO), VEK_NAMED(POS_RESPONSE_PINFORMATION_ALL),
    };
#undef VEK_NAMED
    for (const auto& [id, name] : named) {
        // Uses find because [] would add an empty entry to the shared table for a missing id and
        // hide the gap from later lookups.
        auto entry = messageNameMap.find(id);
        ASSERT_NE(entry, messageNameMap.end()) << id;
        EXPECT_EQ(entry->second, DruString(name)) << id;
    }
}

// Three connections cover the rule: one established in time, one that keeps sending too slowly and
// one that sends nothing. Activity alone must not extend the handshake's deadline.
TEST_F(VekBackEndServerTest, AHandshakeMustFinishInTimeWhileAnEstablishedSessionHasOnlyItsIdleTimeOut)
{
    // In milliseconds, and set before the first connection so that it applies to all three of
    // them.
    server->setHandshakeDeadline(1500);
    uint64_t key = addPrinter("QP-7", 0x32);
    DevicePrinter established(port);
    ASSERT_TRUE(established.establish(authKeyOf("QP-7"), "QP-7"));
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) != -1; }));
    const int32_t handle = devices->handleOfKey(key);

    // A key exchange sent a byte at a time, and a connection that says nothing. The deadline
    // counts from the connection's acceptance, which follows the connect.
    const auto connecting = std::chrono::steady_clock::now();
    RawConnection trickler(port);
    RawConnection silent(port);
    // The 600 characters of the key alone take at least 12 seconds at 20 ms a byte, eight times
    // the deadline. The server's close must therefore come in the middle of the packet.
    const std::string exchange = frameBytes(2000, jsonMember("public_key", std::string(600, 'A')));
    // It trickles until the server ends it: long before its bytes are all sent, yet never
    // before its deadline, however slow this machine.
    size_t sent = 0;
    while (!trickler.closed() && sent < exchange.size()) {
        // Advances just when the byte was taken, so a connect still in progress or a full socket
        // buffer leaves no gap in the packet.
        if (trickler.sendByte(exchange[sent])) ++sent;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - connecting, 1500ms) << "closed before its deadline";
    EXPECT_TRUE(trickler.closed());
    EXPECT_LT(sent, exchange.size()) << "closed while it still trickled";
    EXPECT_TRUE(eventually([&] { return silent.closed(); }));

    // Well past the deadline the established session is still served.
    server->clearEvents();
    // More than 1500 ms have passed since this session was established, so an answer that is still
    // handled shows that the deadline no longer applies to it.
    established.send(2101, "");
    EXPECT_TRUE(server->waitFor("alive"));
    EXPECT_EQ(devices->handleOfKey(key), handle);
}

TEST_F(VekBackEndServerTest, AFullServerLetsAPrinterInPastSilentConnections)
{
    uint64_t key = addPrinter("QP-8", 0x32);
    constexpr uint32_t kAttacker = 0x7F000002;  // 127.0.0.2; the printer comes from 127.0.0.1
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(port, kAttacker));
    // The four must hold their sessions before others connect. This fixes the meaning of the
    // indexes below: 0 to 3 held a session, 4 to 103 came to a full server.
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 4; }));  // every session taken
    for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawConnection>(port, kAttacker));

    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-8"), "QP-8"));
    EXPECT_TRUE(eventually([&] { return devices->handleOfKey(key) != -1; }));
    // The printer took the place of one silent connection that held a session; the silent
    // newcomers got none and are closed.
    auto closedOf = [&](size_t from, size_t to) {
        // Counts the closed connections from index `from` up to but not including `to`.
        return std::count_if(silent.begin() + std::ptrdiff_t(from), silent.begin() + std::ptrdiff_t(to),
                             [](const auto& c) { return c->closed(); });
    };
    EXPECT_TRUE(eventually([&] { return closedOf(4, silent.size()) == std::ptrdiff_t(silent.size() - 4); }))
        << closedOf(4, silent.size()) << " of the silent newcomers are closed";
    // First waits for a close to become visible and then checks that there is exactly one.
    // Checking for one straight away could run before the close has arrived.
    EXPECT_TRUE(eventually([&] { return closedOf(0, 4) > 0; }));
    EXPECT_EQ(closedOf(0, 4), 1) << "one place was taken for the printer";
    // Three silent connections and the printer fill the four sessions again.
    EXPECT_EQ(server->connectionCount(), 4);
}

// Three packets compete for a budget that holds one of them. A packet that finds no room must wait
// and be handled later, not be dropped or end its session.
TEST_F(VekBackEndServerTest, LargePacketsShareTheReceiveBudgetAndEveryOneIsHandled)
{
    // The budget belongs to the whole process. The limit is therefore set relative to what is
    // already in use, and the old one is put back at the end so that later tests are not held to
    // it.
    ReceiveBudget& budget = ReceiveBudget::process();
    const uint64_t limit = budget.limit();
    const uint64_t baseline = budget.used();
    // One packet of 700 KiB fits into the added 1024 KiB, but two need 1400. Even the three first
    // halves together come to 1050.
    budget.setLimit(baseline + (uint64_t(1) << 20));  // room for one of the packets below at a time
    const uint64_t refusals = budget.refusals();
    std::vector<std::unique_ptr<DevicePrinter>> printers;
    for (const char* serial : {"QP-10", "QP-11", "QP-12"}) {
        addPrinter(serial, 0x32);
        printers.push_back(std::make_unique<DevicePrinter>(port));
        ASSERT_TRUE(printers.back()->establish(authKeyOf(serial), serial)) << serial;
    }
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 3; }));
    server->clearEvents();
    // Each printer's packet is half sent before any is finished, so their buffers grow together.
    const std::string frame = frameBytes(5099, std::string(700 * 1024, 'r'));
    // Two separate loops are essential here: sending each packet whole in turn could let the
    // server finish one before the next begins, and nothing would compete.
    for (auto& printer : printers) printer->sendRaw(frame.substr(0, frame.size() / 2));
    for (auto& printer : printers) printer->sendRaw(frame.substr(frame.size() / 2));
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> events = server->events();
        return std::count(events.begin(), events.end(), "received 5099") == 3;
    }));
    // Without this check the test would also pass if the packets had happened to arrive one after
    // another and never met the limit.
    EXPECT_GT(budget.refusals(), refusals) << "a packet waited for the budget";
    // The buffers give their share back once their packets are handled.
    EXPECT_TRUE(eventually([&] { return budget.used() == baseline; })) << budget.used() << " vs " << baseline;
    budget.setLimit(limit);
}

TEST_F(VekBackEndServerTest, ARefusedCipherMarksTheLoggedInPrinterOfflineUnlessItHasAnEstablishedSession)
{
    {
        uint64_t key = addPrinter("QP-3", 0x32);
        DevicePrinter printer(port);
        ASSERT_EQ(printer.login(authKeyOf("QP-3"), "QP-3"), "ChaCha12");
        EXPECT_FALSE(printer.chooseCipher("AES256"));
        // The status is polled because `chooseCipher` may return before the server has recorded
        // the end of the session.
        ASSERT_TRUE(eventually([&] { return statusOf(key) == "offline"; }));
        std::vector<std::string> texts = logTexts(key);
        EXPECT_EQ(texts.back(), "Login refused");
    }
    {
        // A failed second handshake leaves the printer's established session and its status alone.
        uint64_t key = addPrinter("QP-4", 0x32);
        DevicePrinter first(port);
        ASSERT_TRUE(first.establish(authKeyOf("QP-4"), "QP-4"));
        ASSERT_TRUE(server->waitFor("info all 1 48"));
        // Being attached and having its new status stored are separate steps. Both must be done
        // before the status is kept for comparison, or a later change could be this login's own.
        ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) != -1 && statusOf(key) != "offline"; }));
        const int32_t handle = devices->handleOfKey(key);
        const std::string status = statusOf(key);
        DevicePrinter second(port);
        ASSERT_EQ(second.login(authKeyOf("QP-4"), "QP-4"), "ChaCha12");
        EXPECT_FALSE(second.chooseCipher("AES256"));
        // The refusal is logged; a status it changed would have been stored before that row.
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> texts = logTexts(key);
            return !texts.empty() && texts.back() == "Login refused";
        }));
        // Compared with the status kept earlier, so the check holds whatever word the established
        // session had reached.
        EXPECT_EQ(statusOf(key), status);
        EXPECT_EQ(devices->handleOfKey(key), handle);
    }
}

// A session that ends after its login was accepted, before it is established, leaves its
// printer "offline" with its log row, whatever ended it.
TEST_F(VekBackEndServerTest, ASessionCutAfterItsLoginWasAcceptedEndsOffline)
{
    // Short enough for the silent printer to be cut during the test, yet it also bounds the logins
    // that are meant to succeed.
    server->setHandshakeDeadline(1500);
    struct Case {
        const char* serial;
        bool printerCloses;  // else it stays silent until the handshake deadline cuts it
    };
    for (const Case& c : {Case{"QP-20", true}, Case{"QP-21", false}}) {
        SCOPED_TRACE(c.serial);
        uint64_t key = addPrinter(c.serial, 0x32);
        DevicePrinter printer(port);
        ASSERT_EQ(printer.login(authKeyOf(c.serial), c.serial), "ChaCha12");
        // The status already changes when the login is accepted, before a cipher is chosen. This
        // is the state that must be undone when the session is cut here.
        ASSERT_TRUE(eventually([&] { return statusOf(key) == "authenticating"; }));
        if (c.printerCloses) printer.closeSocket();
        else EXPECT_TRUE(printer.closedByServer(30000));
        ASSERT_TRUE(eventually([&] { return statusOf(key) == "offline"; }));
        std::vector<std::string> texts = logTexts(key);
        ASSERT_GE(texts.size(), 2u);
        // The two rows must be neighbours at the end of the log, so neither "Login refused" nor
        // "Printer connected" may stand between them.
        EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
                  (std::vector<std::string>{"Login accepted", "Status offline"}));
    }
    // A second login of an established printer that is cut leaves the printer to its session.
    uint64_t key = addPrinter("QP-22", 0x32);
    DevicePrinter established(port);
    ASSERT_TRUE(established.establish(authKeyOf("QP-22"), "QP-22"));
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) != -1; }));
    {
        // Leaving this block destroys `second` while its handshake is half done, which cuts the
        // login without a cipher having been refused.
        DevicePrinter second(port);
        ASSERT_EQ(second.login(authKeyOf("QP-22"), "QP-22"), "ChaCha12");
    }
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
    EXPECT_NE(statusOf(key), "offline");
    EXPECT_NE(logTexts(key).back(), "Status offline");
}

TEST_F(VekBackEndServerTest, AKnownPrinterIsNotServedAtConnect)
{
    // Emulation 0: attached to its session, but no alive check, no log row, no info request.
    uint64_t key = addPrinter("QP-4", 0x32, 0x00);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-4"), "QP-4"));
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) != -1; }));
    VekBackEndAliveChecker::Counts counts;
    // `counts` returns false for a handle the checker does not hold, so this printer is never
    // asked whether it is alive and cannot be closed for missing answers.
    EXPECT_FALSE(server->aliveChecker().counts(devices->handleOfKey(key), counts));
    std::vector<std::string> texts = logTexts(key);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Printer connected"), 0);
    EXPECT_TRUE(server->events().empty());
}

TEST_F(VekBackEndServerTest, RegistrationIssuesAKeyOnceAndNeverHandsOutAStoredOne)
{
    // Each temporary DevicePrinter lasts for one statement, so every attempt below comes over a
    // new connection and nothing carries over from the last one.
    std::string issued = DevicePrinter(port).registerAs("QP-NEW");
    ASSERT_EQ(issued.size(), 32u);
    EXPECT_EQ(issued.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(devices->authKeyOfSerial(DruString("QP-NEW")).toUtf8(), issued);
    // Read without flushing queued writes first: the row must already be stored when the key
    // reaches the printer, or a restart could leave it with a key nobody knows.
    EXPECT_EQ(db.scalar("SELECT AUTH_KEY FROM " + q("TB_PRINTER") + " WHERE SERIAL_NUMBER = 'QP-NEW'"), issued);

    // Anyone who knows the serial number gets nothing: the connection closes without a reply.
    DevicePrinter intruder(port);
    EXPECT_EQ(intruder.registerAs("QP-NEW"), "");
    EXPECT_TRUE(intruder.closedByServer());

    // Only a printer in the list can be granted a re-registration.
    EXPECT_FALSE(server->allowReRegistration(DruString("QP-OTHER")));
    // The console grants one re-registration: the printer gets its key back, once.
    ASSERT_TRUE(server->allowReRegistration(DruString("QP-NEW")));
    // The grant is used up by this first attempt, so the next one is turned away like any other.
    // The key is the one issued before, which keeps a printer that still holds it working.
    EXPECT_EQ(DevicePrinter(port).registerAs("QP-NEW"), issued);
    EXPECT_EQ(DevicePrinter(port).registerAs("QP-NEW"), "");
    // Refused and repeated registrations alike must not add a second row for the serial number.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_PRINTER")), "1");

    // The issued key logs in.
    DevicePrinter printer(port);
    EXPECT_EQ(printer.login(issued, "QP-NEW"), "ChaCha12");
}

TEST_F(VekBackEndServerTest, EstablishedPacketsReachTheHandlerOfTheirId)
{
    uint64_t key = addPrinter("QP-5", 0x32);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-5"), "QP-5"));
    ASSERT_TRUE(server->waitFor("info all 1 48"));
    // Drops what the login recorded, since the whole list is compared at the end and must begin
    // with the first case.
    server->clearEvents();

    struct Case {
        uint16_t id;
        const char* handler; // "" for an id without a handler
    };
    const Case cases[] = {
        {3001, "info"}, {5001, "info"}, {3007, "base"}, {5007, "base"}, {4007, "firmware"}, {4011, "firmware"},
        {4013, "firmware"}, {4017, "firmware"}, {3301, "json"}, {3309, "json"}, {3317, "json"}, {3302, ""},
        {3019, ""}, // its handler throws
        {2100, ""}, {3000, ""}, {1000, ""}, {2010, ""}, {9999, ""}, {2101, "alive"},
    };
    // Builds the full sequence: 3001 gives "info 3001 3" and then "received 3001", while 3302 and
    // the throwing 3019 give just their "received" line. "alive" is recorded without id or length.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        printer.send(c.id, "abc");
        std::string handler = c.handler;
        if (handler == "alive") expected.push_back(handler);
        else if (!handler.empty()) expected.push_back(handler + " " + std::to_string(c.id) + " 3");
        expected.push_back("received " + std::to_string(c.id));
    }
    // The packet after the last one shows that receiving went on throughout.
    printer.send(9998, "");
    ASSERT_TRUE(server->waitFor("received 9998"));
    expected.push_back("received 9998");
    // Compares the whole list, so a handler that is called twice, out of order or for the wrong id
    // fails as well as one that is not called.
    EXPECT_EQ(server->events(), expected);
    EXPECT_NE(devices->handleOfKey(key), -1); // no handshake restarted, no close
}

TEST_F(VekBackEndServerTest, SendPathWritesEachBodyKindExactly)
{
    uint64_t key = addPrinter("QP-6", 0x32);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-6"), "QP-6"));
    ASSERT_TRUE(server->waitFor("info all 1 48"));
    int32_t handle = devices->handleOfKey(key);
    // Rows up to here belong to the login; the check further down looks at those the sends add.
    size_t logsBefore = logTexts(key).size();

    uint32_t inquiry = inquiries->open(key, 0);
    const std::vector<uint8_t> bytes = {0xAA, 0xBB, 0xCC};
    // The text carries the inquiry number inside itself, as this kind of message gets no number in
    // front of its body.
    const std::string json = "{\"bes_inquiry_id\":\"" + std::to_string(inquiry) + "\"}";
    ASSERT_TRUE(inquiries->pushMessage(inquiry, key, 3002, 0));
    ASSERT_TRUE(inquiries->pushMessage(inquiry, key, 2100, 0));
    ASSERT_TRUE(inquiries->pushBytes(inquiry, key, 3203, bytes.data(), 3, 0));
    ASSERT_TRUE(inquiries->pushBytes(inquiry, key, 3100, bytes.data(), 3, 0));
    ASSERT_TRUE(inquiries->pushText(inquiry, key, 3300, DruString(json)));
    ASSERT_TRUE(inquiries->pushBytes(inquiry, key, 4000, bytes.data(), 3, 0));

    // The refused call must not use up a message either: the loop below still expects 3002 first.
    EXPECT_FALSE(server->sendNextInquiryMessage(handle, inquiry, key + 1)); // not the printer's inquiry
    // The inquiry number as the printer receives it, four bytes with the lowest first: 0x00000102
    // becomes 02 01 00 00.
    std::string number = {char(inquiry & 0xFF), char((inquiry >> 8) & 0xFF), char((inquiry >> 16) & 0xFF),
                          char(inquiry >> 24)};
    const std::string raw = "\xAA\xBB\xCC";
    struct Expected {
        uint16_t id;
        std::string body;
    };
    // Same order as pushed. 3002 carries just the number, 2100 nothing, 3203 the bytes alone, and
    // 3100 and 4000 the number followed by the bytes. "<json>" is a marker for the sealed text,
    // which cannot be compared as raw bytes.
    for (const Expected& e : {Expected{3002, number}, Expected{2100, ""}, Expected{3203, raw},
                              Expected{3100, number + raw}, Expected{3300, "<json>"}, Expected{4000, number + raw}}) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(server->sendNextInquiryMessage(handle, inquiry, key));
        std::optional<DeviceFrame> frame = printer.readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->id, e.id);
        if (e.body == "<json>") {
            EXPECT_NE(frame->body, json); // sealed on the wire
            EXPECT_EQ(printer.open(frame->body), json);
        } else {
            EXPECT_EQ(frame->body, e.body);
        }
    }
    EXPECT_FALSE(server->sendNextInquiryMessage(handle, inquiry, key)); // nothing left
    EXPECT_EQ(inquiries->state(inquiry), VekInquiryQueue::STATE_ALL_SENT);
    std::vector<std::string> texts = logTexts(key);
    // Six messages were sent but two rows are expected, those of 3002 and 3300, the ids among them
    // that have a text in `setTexts`.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + logsBefore, texts.end()),
              (std::vector<std::string>{"Status requested", "Configuration sent"}));

    // A connection that is gone: the framework's exception reaches the caller of the send path.
    printer.closeSocket();
    // The handle stays valid until the server has dealt with the close, so the throw can be relied
    // on just after this wait.
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 0; }));
    uint32_t late = inquiries->open(key, 0);
    ASSERT_TRUE(inquiries->pushMessage(late, key, 3002, 0));
    EXPECT_THROW(server->sendNextInquiryMessage(handle, late, key), InvalidHandleException);
    // The same dead handle as above, but an exception that escaped from this call would fail the
    // test.
    server->requestAliveCheck(handle); // contained
}

// Senders on several threads share no packet or lock: every sealed message still reaches the
// printer whole (a large one too), and each thread's messages arrive in the order it sent them.
TEST_F(VekBackEndServerTest, SealedMessagesFromManyThreadsArriveWholeAndInEachThreadsOrder)
{
    uint64_t key = addPrinter("QP-9", 0x32);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-9"), "QP-9"));
    ASSERT_TRUE(server->waitFor("info all 1 48"));
    int32_t handle = devices->handleOfKey(key);
    constexpr int THREADS = 4;
    constexpr int MESSAGES = 40;
    // The text depends on nothing but thread and sequence number, so the receiver can rebuild it
    // and compare every byte. Thread 2 with sequence 5 gets 2 * 7 + 5 = 19 characters of padding,
    // and sequence 9 gets 30000.
    auto body = [](int thread, int sequence) {
        // Every tenth message is larger than the packet a sender starts with.
        size_t padding = sequence % 10 == 9 ? 30000 : size_t(thread * 7 + sequence);
        return "{\"thread\":\"" + std::to_string(thread) + "\",\"sequence\":\"" + std::to_string(sequence) +
               "\",\"padding\":\"" + std::string(padding, 'p') + "\"}";
    };
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < MESSAGES; ++i) {
                // Every message has an inquiry of its own, so a sender can never pick up a message
                // that another thread has queued.
                uint32_t inquiry = inquiries->open(key, 0);
                if (!inquiries->pushText(inquiry, key, JOD_SEND_CONFIGURATION, DruString(body(t, i))) ||
                    !server->sendNextInquiryMessage(handle, inquiry, key))
                    ++failures;
            }
        });
    // The next sequence number due from each thread. Threads may interleave freely, but within one
    // thread a lost, repeated or overtaken message shows at once.
    std::vector<int> next(THREADS, 0);
    for (int received = 0; received < THREADS * MESSAGES; ++received) {
        std::optional<DeviceFrame> frame = printer.readFrame();
        if (!frame || frame->id != JOD_SEND_CONFIGURATION) {
            ADD_FAILURE() << "frame " << received << " missing or of another id";
            // Leaves the loop instead of the function: an ASSERT would return past the joins
            // below, and destroying a running std::thread terminates the whole program.
            break;
        }
        std::string json = printer.open(frame->body);
        std::string thread = DevicePrinter::member(json, "thread");
        // Accepts a single digit from 0 to 3 and turns anything else into -1, so a damaged message
        // cannot index outside `next`.
        int t = thread.size() == 1 && thread[0] >= '0' && thread[0] < '0' + THREADS ? thread[0] - '0' : -1;
        if (t < 0) {
            ADD_FAILURE() << "not a whole message: " << json.substr(0, 80);
            break;
        }
        EXPECT_EQ(json, body(t, next[t])) << "thread " << t;
        ++next[t];
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(next, std::vector<int>(THREADS, MESSAGES));
}

TEST_F(VekBackEndServerTest, APrinterThatStopsAnsweringIsClosedAfterThreeRounds)
{
    uint64_t key = addPrinter("QP-7", 0x32);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-7"), "QP-7"));
    ASSERT_TRUE(server->waitFor("info all 1 48"));
    int32_t handle = devices->handleOfKey(key);

    // The test drives the rounds; an answer clears the count.
    server->aliveChecker().checkSessions();
    std::optional<DeviceFrame> request = printer.readFrame();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 2100);
    EXPECT_EQ(request->body, "");
    printer.send(2101, "");
    // The answer travels through the server's threads. Starting the next round before it is
    // handled would add to the old count and close the printer a round early.
    ASSERT_TRUE(server->waitFor("alive"));
    VekBackEndAliveChecker::Counts counts;
    ASSERT_TRUE(server->aliveChecker().counts(handle, counts));
    EXPECT_EQ(counts.misses, 0);

    // Each round sends one request and adds one miss, from 0 up to 3. The fourth call then finds
    // three unanswered requests and closes the session instead of asking again.
    for (int round = 0; round < 3; ++round) {
        server->aliveChecker().checkSessions();
        request = printer.readFrame();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->id, 2100);
    }
    server->aliveChecker().checkSessions();
    EXPECT_TRUE(printer.closedByServer());
    ASSERT_TRUE(eventually([&] { return statusOf(key) == "offline"; }));
    EXPECT_FALSE(server->aliveChecker().counts(handle, counts));
}

TEST_F(VekBackEndServerTest, TheCheckerThreadRunsRoundsOnItsPeriod)
{
    uint64_t key = addPrinter("QP-8", 0x32);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-8"), "QP-8"));
    ASSERT_TRUE(server->waitFor("info all 1 48"));
    // The period is in milliseconds and is set before the wake, so that the thread finds the new
    // value when it plans its next round.
    server->aliveChecker().setPeriod(20);
    server->aliveChecker().wake();
    int requests = 0;
    // Reads without ever answering. The loop ends when no further frame comes, which is either the
    // server's close or five seconds of silence; `closedByServer` below tells the two apart.
    while (std::optional<DeviceFrame> frame = printer.readFrame(5000)) {
        EXPECT_EQ(frame->id, 2100);
        ++requests;
    }
    EXPECT_EQ(requests, 3);
    EXPECT_TRUE(printer.closedByServer());
    EXPECT_TRUE(eventually([&] { return statusOf(key) == "offline"; }));
}

TEST_F(VekBackEndServerTest, ASessionSpeaksOnlyForItsOwnPrinter)
{
    uint64_t own = addPrinter("QP-9", 0x32);
    uint64_t other = addPrinter("QP-10", 0x32);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QP-9"), "QP-9"));
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(own) != -1; }));
    int32_t handle = devices->handleOfKey(own);
    EXPECT_EQ(server->ownPrinterKeyBySerial(handle, DruString("QP-9")), own);
    // The lookups confirm a claim against the session's own printer and return 0 for another key
    // or another handle, so 0 must be treated as a refusal.
    EXPECT_EQ(server->ownPrinterKeyByKey(handle, own), own);
    EXPECT_EQ(server->ownPrinterKeyByKey(handle, other), 0u);
    EXPECT_EQ(server->ownPrinterKeyByKey(handle + 1, own), 0u);
    // Has to be the last lookup, because naming another printer's serial number also ends the
    // session.
    EXPECT_EQ(server->ownPrinterKeyBySerial(handle, DruString("QP-10")), 0u);
    EXPECT_TRUE(printer.closedByServer()) << "another printer's serial number ends the session";
}

// ---- the alive checker's rounds without a network

class FakeTarget : public VekBackEndAliveChecker::Target {
public:
    // The checker's requests in the order they were made, up to the last `take`.
    std::vector<std::string> calls;
    void requestAliveCheck(int32_t h) override { calls.push_back("alive " + std::to_string(h)); }
    void requestBatteryStatus(int32_t h) override { calls.push_back("battery " + std::to_string(h)); }
    void disconnectSession(int32_t h) override { calls.push_back("close " + std::to_string(h)); }
    // Joins the calls with commas and empties the list, so each result shows one round. An empty
    // string means that the round asked for nothing.
    std::string take()
    {
        std::string all;
        for (const std::string& c : calls) all += (all.empty() ? "" : ",") + c;
        calls.clear();
        return all;
    }
};

TEST(VekBackEndAliveCheckerTest, RoundsCountMissesAndGraceRounds)
{
    FakeTarget target;
    VekBackEndAliveChecker checker(target);
    checker.addSession(7, 0);
    // Starting at -2, handle 5 uses rounds 1 and 2 to reach 0, is asked in rounds 3 to 5 and
    // closed in round 6. Handle 7 starts at 0, is asked in rounds 1 to 3 and closed from round 4
    // on. The fake target removes nothing, which is why its close repeats.
    checker.addSession(5, -2); // a printer that needs time
    std::vector<std::string> rounds;
    for (int i = 0; i < 6; ++i) {
        checker.checkSessions();
        rounds.push_back(target.take());
    }
    // Ascending handle order; the closing printer stays until its disconnect removes it.
    EXPECT_EQ(rounds, (std::vector<std::string>{"alive 7", "alive 7", "alive 5,alive 7", "alive 5,close 7",
                                                "alive 5,close 7", "close 5,close 7"}));
    checker.removeSession(7);
    checker.removeSession(5);
    checker.checkSessions();
    EXPECT_EQ(target.take(), "");

    // Answers: a report clears misses and grace alike; an alive answer only positive misses.
    checker.addSession(9, 0);
    // Raises the count to one, so that the zero below is the work of the answer and not the
    // starting value.
    checker.checkSessions();
    checker.aliveAnswered(9);
    VekBackEndAliveChecker::Counts counts;
    ASSERT_TRUE(checker.counts(9, counts));
    EXPECT_EQ(counts.misses, 0);
    // A postponement gives one round of grace for each full 60000 ms: 150000 gives two and the
    // 59999 further down gives none.
    checker.postpone(9, 150000);
    ASSERT_TRUE(checker.counts(9, counts));
    EXPECT_EQ(counts.misses, -2);
    // An alive answer leaves the negative count alone, since clearing it would take away the grace
    // that was just granted.
    checker.aliveAnswered(9);
    ASSERT_TRUE(checker.counts(9, counts));
    EXPECT_EQ(counts.misses, -2);
    checker.clearMisses(9);
    ASSERT_TRUE(checker.counts(9, counts));
    EXPECT_EQ(counts.misses, 0);
    checker.postpone(9, 59999);
    ASSERT_TRUE(checker.counts(9, counts));
    EXPECT_EQ(counts.misses, 0);
    checker.aliveAnswered(12345); // unknown handles are ignored
    EXPECT_FALSE(checker.counts(12345, counts));
}

TEST(VekBackEndAliveCheckerTest, BatteryRequestsReplaceAliveRequestsOnceCounting)
{
    FakeTarget target;
    VekBackEndAliveChecker checker(target);
    // Handle 1 is asked for its battery from the third round on, after two counted rounds. Handle
    // 2 never starts counting and keeps getting alive requests.
    checker.setBatteryInterval(2);
    checker.addSession(1, 0); // its information report arrives
    checker.addSession(2, 0); // it never reports its information
    checker.startRoundCount(1);
    std::vector<std::string> rounds;
    for (int i = 0; i < 5; ++i) {
        checker.checkSessions();
        rounds.push_back(target.take());
        // Both answer every round, so misses never build up and the kind of request is all that
        // changes.
        checker.aliveAnswered(1);
        checker.aliveAnswered(2);
        // The battery request of the third round stays unanswered and is repeated in the fourth.
        // The answer after that starts the interval again, so the fifth round goes back to an
        // alive request.
        if (i == 3) checker.batteryAnswered(1);
    }
    EXPECT_EQ(rounds, (std::vector<std::string>{"alive 1,alive 2", "alive 1,alive 2", "battery 1,alive 2",
                                                "battery 1,alive 2", "alive 1,alive 2"}));
}

// The rows a small fleet leaves behind: start-up, logins, a refused cipher, status reports and
// disconnects, run with the database's group writer or with one commit per row.
struct FleetRows {
    std::vector<std::string> printers;             // per stored printer, in key order
    // Kept per printer because the order of rows between printers depends on thread timing. Within
    // one printer it must be the same in every run.
    std::map<uint64_t, std::vector<std::string>> logs; // per printer, oldest first
};

// Plays one fixed story against the given database and returns the rows it leaves, so two ways of
// writing can be compared. Uses EXPECT throughout, since ASSERT needs a function that returns
// void.
FleetRows runFleet(VekBackEndDbManager& database, TestDatabase& db, const std::string& name, bool grouped,
                   DruRSAKeyManager& serverKeys)
{
    FleetRows out;
    const std::string table = "`" + name + "`.";
    database.setGroupWrites(grouped);
    constexpr int kPrinters = 12;
    auto serialOf = [](int i) { return "FL-" + std::to_string(i); };
    // Keys 5000 to 5011 with varied starting values: printer 11 gets battery level 11 % 3 * 10 =
    // 20 and an open drawer, while even numbers get a NULL drawer. The variation shows which
    // columns each later step overwrites.
    for (int i = 0; i < kPrinters; ++i)
        EXPECT_TRUE(db.exec("INSERT INTO " + table + "TB_PRINTER (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY, PRINTER_STATUS, "
                            "NETWORK_STATUS, BATTERY_LEVEL, CASHDRAWER, EMULATION, CONNECTION_TYPE) VALUES (" +
                            std::to_string(5000 + i) + ", '" + serialOf(i) + "', '" + authKeyOf(serialOf(i)) +
                            "', 'normal', 1, " + std::to_string(i % 3 * 10) + ", " + (i % 2 ? "'open'" : "NULL") +
                            ", 48, " + (i % 4 == 0 ? "49" : "50") + ")"));
    auto devices = std::make_shared<VekDeviceManager>(database);
    if (grouped) {
        EXPECT_TRUE(devices->load());
    } else {
        // The former start-up: one addDevice, so one status commit and one log commit, per row.
        std::vector<PrinterRecord> rows;
        // Collects all rows before adding the first device, so the writes of `addDevice` begin
        // after the reading has finished.
        EXPECT_TRUE(database.loadPrinters([&](const PrinterRecord& r) { rows.push_back(r); }));
        for (const PrinterRecord& r : rows) devices->addDevice(r);
    }
    auto server = std::make_unique<VekBackEndServer>(64, 2, 120000);
    server->setServices({unowned(database), devices, std::make_shared<VekInquiryQueue>(), nullptr});
    server->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
    server->start(0, htonl(INADDR_LOOPBACK));
    const int port = server->iocpDispatcher().listeningPort();

    std::vector<std::unique_ptr<DevicePrinter>> printers;
    // Printers 0 to 9 get a session, 10 is refused at the cipher step and 11 never connects, so
    // each way of ending up offline has a printer.
    for (int i = 0; i < 10; ++i) {
        printers.push_back(std::make_unique<DevicePrinter>(port));
        EXPECT_TRUE(printers.back()->establish(authKeyOf(serialOf(i)), serialOf(i)));
    }
    DevicePrinter refused(port);
    EXPECT_EQ(refused.login(authKeyOf(serialOf(10)), serialOf(10)), "ChaCha12");
    // Differs from the offered "ChaCha12" in case alone and is still refused.
    EXPECT_FALSE(refused.chooseCipher("chacha12"));
    // Tries for about 20 seconds and then checks the condition one last time, so the result is the
    // state at the end of the wait.
    auto waitUntil = [](const auto& condition) {
        for (int n = 0; n < 2000 && !condition(); ++n) std::this_thread::sleep_for(10ms);
        return condition();
    };
    // The status reports below must come after each login's own status write. Otherwise their
    // order in the log would vary from run to run and the comparison would fail by chance.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(waitUntil([&] { return devices->handleOfKey(uint64_t(5000 + i)) != -1; })) << i;
    // Printers 0, 2, 4, 6 and 8 report battery levels 70 to 78. Of these, number 8 alone stays
    // connected, so its report is the one that must survive.
    for (int i = 0; i < 10; i += 2)
        database.queuePrinterStatus(DruString(u"normal"), uint32_t(70 + i), DruString(u"closed"), uint64_t(5000 + i),
                                    true);
    for (int i = 0; i < 7; ++i) printers[size_t(i)]->closeSocket();
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(waitUntil([&] { return devices->handleOfKey(uint64_t(5000 + i)) == -1; })) << i;
    // Stops before flushing, so that no session can queue another row behind the flush. Printers 7
    // to 9 are still connected here, and the rows checked later show that stopping does not mark
    // 5008 offline.
    server->stop();
    database.flushQueuedWrites();

    // CONCAT_WS leaves out NULL arguments, which would hide the difference between a NULL and an
    // absent column; IFNULL spells it out.
    for (const SqlRow& row : db.query("SELECT CONCAT_WS('|', RECORD_KEY, PRINTER_STATUS, NETWORK_STATUS, BATTERY_LEVEL, "
                                      "IFNULL(CASHDRAWER, 'NULL')) FROM " + table + "TB_PRINTER ORDER BY RECORD_KEY"))
        out.printers.push_back(row[0].value_or("?"));
    for (const SqlRow& row : db.query("SELECT PRINTER_ID, CONCAT_WS('|', LOG_TYPE, SUB_ID, IFNULL(LOG_USER, 'NULL'), "
                                      "LOG_CONTENT, RELATED_ID) FROM " + table + "TB_LOG ORDER BY ID"))
        out.logs[std::stoull(row[0].value_or("0"))].push_back(row[1].value_or("?"));
    return out;
}

// Runs the same fleet twice on separate databases, first with one commit per row as the reference
// and then with the group writer. Grouping may change when rows are committed but not what they
// say or their order for a printer.
TEST_F(VekBackEndServerTest, GroupedWritesLeaveTheRowsOfOneCommitPerRow)
{
    // The added number puts the battery level into the status rows, so the comparison of the logs
    // covers it too.
    stringTable[200] = DruString("Status %s (%d)");
    const std::string otherName = db.newDatabaseName("fleet");
    VekBackEndDbManager oneByOne;
    // The second database manager gets a credential key file of its own beside the fixture's.
    oneByOne.setCredentialKeyFile(dir + "/bin/other.key");
    ASSERT_TRUE(oneByOne.initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(otherName)));

    FleetRows single = runFleet(oneByOne, db, otherName, false, serverKeys);
    FleetRows grouped = runFleet(manager, db, name, true, serverKeys);
    EXPECT_EQ(grouped.printers, single.printers);
    EXPECT_EQ(grouped.logs, single.logs);

    // What the rows say: a printer that left is offline, one refused at the cipher step too, the
    // last report of one still connected stands, one that never came is offline since start.
    ASSERT_EQ(grouped.printers.size(), 12u);
    // Printer 0 had reported level 70, but leaving resets the level to 0 and the drawer to an
    // empty text, which is not the NULL it was inserted with.
    EXPECT_EQ(grouped.printers[0], "5000|offline|0|0|");
    EXPECT_EQ(grouped.printers[8].substr(0, 17), "5008|normal|1|78|");
    EXPECT_EQ(grouped.printers[10], "5010|offline|0|0|");
    // Being set offline at start keeps the stored battery level and drawer, unlike the end of a
    // login as seen in 5010.
    EXPECT_EQ(grouped.printers[11], "5011|offline|0|20|open");
    // The 10 is the level printer 1 was inserted with, 1 % 3 * 10, so this row was written from
    // the stored values before its login.
    EXPECT_EQ(grouped.logs[5001].front(), "1|1|NULL|Status offline (10)|5001") << "start-up row";
    // Shows that the second run really went through the group writer; equal rows alone would not.
    EXPECT_GT(manager.writeCounters().groups, 0u);
}

} // namespace
