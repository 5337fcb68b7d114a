// End-to-end tests of the session framework over loopback: an echo facade on framing type 2,
// plain and over TLS, driven by ordinary blocking clients.
#include "CommonSession.h"
#include "IOCPDispatcher.h"
#include "InvalidHandleException.h"
#include "Packet.h"
#include "ServerFacade.h"
#include "ServerSession.h"
#include "SessionContext.h"
#include "SessionContextImpl.h"
#include "SslApiWrapper.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace std::chrono_literals;

namespace {

// Command that makes the echo facade close the connection (draining) after its echo.
constexpr uint16_t CMD_CLOSE_AFTER_ECHO = 99;
// Command that makes the echo facade start a draining close first and echo afterwards.
constexpr uint16_t CMD_ECHO_AFTER_CLOSE = 98;
constexpr int32_t MODE_PLAIN = 0;
constexpr int32_t MODE_TLS = 3;

// ---- server side

class EchoSession : public ServerSession {
public:
    using ServerSession::ServerSession;

    void onAttached() override;
    void attachNormally()
    {
        if (mode() == MODE_TLS) {
            context()->requestSslAccept();
            return;
        }
        becomeConnected();
    }
    void handshakeCompleted() override { becomeConnected(); }
    void startReceive() override
    {
        receivePacket().setFramingType(PTYPE_NEW);
        receivePacket().resetToHeader();
        setReceiveState(RS_HEADER_NEW);
        postReceive();
    }
    void sendCompleted(int32_t, int32_t command, uint32_t bytes) override
    {
        facade()->packetSent(this, command, bytes);
    }

private:
    void becomeConnected();
};

class EchoFacade : public ServerFacade {
public:
    struct Ended {
        int32_t handle;
        int32_t reason;
    };

    EchoFacade(int32_t maxChannels, IOCPDispatcher* dispatcher, int32_t idleTimeout)
        : ServerFacade(maxChannels, dispatcher, idleTimeout)
    {
    }

    ServerSession* createSession(ServerFacade* facade) override { return new EchoSession(facade); }

    void connected(int32_t handle) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        _connected.push_back(handle);
        _changed.notify_all();
    }

    void sessionDisconnected(int32_t handle, int32_t reason, uint64_t) override
    {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _ended.push_back({handle, reason});
            _changed.notify_all();
        }
        if (throwOnDisconnect) throw std::runtime_error("hook failed");
    }
    // Runs once a closed connection has given its session back, as the next connection may take it.
    std::function<void(CommonSession*)> onFreed;
    void sessionClosed(CommonSession* session, int32_t reason) override
    {
        ServerFacade::sessionClosed(session, reason);
        if (onFreed) onFreed(session);
    }
    std::atomic<bool> throwOnDisconnect{false};
    std::atomic<bool> throwOnAttach{false};
    // When false, sessions never report their connections connected (as before a handshake).
    std::atomic<bool> reportConnected{true};

    void received(int32_t handle, Packet& packet) override
    {
        ++_packets;
        uint16_t command = static_cast<uint16_t>(packet.command());
        uint32_t body = packet.bodyLength();
        if (command == CMD_ECHO_AFTER_CLOSE) disconnect(handle, true, false);
        {
            std::lock_guard<DruMutex> guard(sendMutex());
            Packet& reply = responsePacket();
            reply.writeHeader(command, PTYPE_NEW);
            if (body) reply.write(packet.buffer() + Packet::headerSize(PTYPE_NEW), body);
            reply.flip(false);
            sendPacket(handle, reply, SEND_QUEUE_MAIN, command, true);
        }
        if (command == CMD_CLOSE_AFTER_ECHO) disconnect(handle, true, false);
    }

    std::vector<Ended> ended()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _ended;
    }
    std::vector<int32_t> connectedHandles()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _connected;
    }
    bool waitEnded(size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, limit, [&] { return _ended.size() >= count; });
    }
    bool waitConnected(size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, limit, [&] { return _connected.size() >= count; });
    }
    int packets() const { return _packets.load(); }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<int32_t> _connected; // guarded by _lock
    std::vector<Ended> _ended;       // guarded by _lock
    std::atomic<int> _packets{0};
};

void EchoSession::onAttached()
{
    if (static_cast<EchoFacade*>(facade())->throwOnAttach) throw std::runtime_error("attach failed");
    attachNormally();
}

void EchoSession::becomeConnected()
{
    setConnectionState(STATE_CONNECTED);
    if (static_cast<EchoFacade*>(facade())->reportConnected) static_cast<ServerFacade*>(facade())->sessionConnected(this);
    startReceive();
}

// A dispatcher and an echo facade listening on 127.0.0.1 at a port the system chose; the
// dispatcher has spareChannels more channels than the facade has sessions.
struct EchoServer {
    IOCPDispatcher dispatcher;
    EchoFacade facade;
    int port = 0;

    EchoServer(int32_t maxChannels, int32_t idleTimeout, int32_t mode = MODE_PLAIN, int32_t pollMs = 3000,
               SendQueueConfig mainQueue = SendQueueConfig::deviceServerMain(), int32_t spareChannels = 0)
        : dispatcher(maxChannels + spareChannels, 1, mainQueue, SendQueueConfig::deviceServerPriority(), 4, "echo"),
          facade(maxChannels, &dispatcher, idleTimeout)
    {
        dispatcher.setPollInterval(pollMs);
        facade.listen(0, mode, htonl(INADDR_LOOPBACK));
        port = dispatcher.listeningPort();
    }
    ~EchoServer() { facade.stop(); }
};

// ---- client side

std::string frame(uint16_t command, const std::string& body)
{
    std::string out(8, '\0');
    out[0] = 0x28;
    out[1] = 0x36;
    out[2] = static_cast<char>(command & 0xFF);
    out[3] = static_cast<char>(command >> 8);
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + body;
}

std::string randomBody(std::mt19937& rng, size_t size)
{
    std::string body(size, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    return body;
}

class Client {
public:
    explicit Client(int port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    virtual ~Client() { closeNow(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return _connected; }
    void closeNow()
    {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    int fd() const { return _fd; }

    virtual bool sendAll(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Exactly n bytes, or nothing on close, error or time-out.
    virtual std::optional<std::string> recvExact(size_t n)
    {
        std::string out(n, '\0');
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::recv(_fd, out.data() + done, n - done, 0);
            if (r <= 0) return std::nullopt;
            done += static_cast<size_t>(r);
        }
        return out;
    }
    // A whole frame: (command, body).
    std::optional<std::pair<uint16_t, std::string>> recvFrame()
    {
        auto header = recvExact(8);
        if (!header) return std::nullopt;
        auto u8 = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>((*header)[i])); };
        if (u8(0) != 0x28 || u8(1) != 0x36) return std::nullopt;
        uint16_t command = static_cast<uint16_t>(u8(2) | (u8(3) << 8));
        uint32_t length = u8(4) | (u8(5) << 8) | (u8(6) << 16) | (u8(7) << 24);
        auto body = length ? recvExact(length) : std::optional<std::string>(std::string());
        if (!body) return std::nullopt;
        return std::make_pair(command, *body);
    }
    bool echo(uint16_t command, const std::string& body)
    {
        if (!sendAll(frame(command, body))) return false;
        auto reply = recvFrame();
        return reply && reply->first == command && reply->second == body;
    }
    // True when the peer has closed (orderly or by reset) within the time limit.
    virtual bool seesClose(std::chrono::milliseconds limit = 10s)
    {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char c;
        return ::recv(_fd, &c, 1, 0) <= 0;
    }
    // True when nothing arrives within the time.
    bool quietFor(std::chrono::milliseconds time)
    {
        pollfd p{_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(time.count())) == 0;
    }

protected:
    int _fd = -1;
    bool _connected = false;
};

class TlsClient : public Client {
public:
    TlsClient(int port, SSL_CTX* ctx) : Client(port)
    {
        _ssl = SSL_new(ctx);
        SSL_set_fd(_ssl, _fd);
        _handshaken = _connected && SSL_connect(_ssl) == 1;
    }
    ~TlsClient() override { SSL_free(_ssl); }
    bool handshaken() const { return _handshaken; }

    bool sendAll(const std::string& bytes) override
    {
        return SSL_write(_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    std::optional<std::string> recvExact(size_t n) override
    {
        std::string out(n, '\0');
        size_t done = 0;
        while (done < n) {
            int r = SSL_read(_ssl, out.data() + done, static_cast<int>(n - done));
            if (r <= 0) return std::nullopt;
            done += static_cast<size_t>(r);
        }
        return out;
    }
    // The server's close notification arrives before the connection ends.
    bool seesCloseNotify()
    {
        char c;
        int r = SSL_read(_ssl, &c, 1);
        return r == 0 && SSL_get_error(_ssl, r) == SSL_ERROR_ZERO_RETURN;
    }

private:
    SSL* _ssl = nullptr;
    bool _handshaken = false;
};

// Polls the condition for at most the time limit.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What a connected session's connection holds for receiving, read under its receive lock.
uint64_t receiveBytes(CommonSession* session)
{
    return static_cast<SessionContextImpl*>(session->context())->receiveBufferBytes();
}

class ServerFacadeTest : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// Runs `clients` clients at once, each echoing `rounds` packets of mixed sizes.
void runConcurrentEchoes(int port, int clients, int rounds, SSL_CTX* tls)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937 rng(static_cast<unsigned>(c));
            std::unique_ptr<Client> client =
                tls ? std::unique_ptr<Client>(new TlsClient(port, tls)) : std::make_unique<Client>(port);
            const size_t sizes[] = {0, 1, 7, 100, 10232, 10233, 70000};
            for (int r = 0; r < rounds; ++r) {
                size_t size = sizes[(r + c) % (sizeof sizes / sizeof sizes[0])];
                if (!client->echo(static_cast<uint16_t>(1 + r), randomBody(rng, size))) {
                    ++failures;
                    return;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

TEST_F(ServerFacadeTest, ManyConcurrentClientsEchoPacketsOfEverySize)
{
    EchoServer server(64, 120000);
    runConcurrentEchoes(server.port, 48, 14, nullptr);
    EXPECT_TRUE(server.facade.waitEnded(48));
    EXPECT_TRUE(eventually([&] { return server.facade.connectionCount() == 0; }));
    for (const auto& e : server.facade.ended()) EXPECT_EQ(e.reason, 0) << "peer close gives reason 0";
    EXPECT_EQ(server.facade.packets(), 48 * 14);
}

TEST_F(ServerFacadeTest, SplitAndCoalescedPacketsAreFramedExactly)
{
    EchoServer server(8, 120000);
    Client client(server.port);
    ASSERT_TRUE(client.connected());
    // Three packets in one write.
    std::string burst = frame(1, "first") + frame(2, "") + frame(3, std::string(20000, 'x'));
    ASSERT_TRUE(client.sendAll(burst));
    for (uint16_t expected : {1, 2, 3}) {
        auto reply = client.recvFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->first, expected);
    }
    // One packet a byte at a time, split inside the header and the body.
    std::string slow = frame(4, "split across many writes");
    for (char byte : slow) {
        ASSERT_TRUE(client.sendAll(std::string(1, byte)));
        std::this_thread::sleep_for(1ms);
    }
    auto reply = client.recvFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, 4);
    EXPECT_EQ(reply->second, "split across many writes");
}

TEST_F(ServerFacadeTest, BodyLimitIsEnforcedBeforeAnythingIsReserved)
{
    EchoServer server(8, 120000);
    {
        // The largest body a server session takes arrives whole; the receive buffer grows only as
        // its bytes arrive, not when the header announces them.
        Client client(server.port);
        std::mt19937 rng(7);
        std::string body = randomBody(rng, 0xA00000);
        std::string whole = frame(5, body);
        ASSERT_TRUE(client.sendAll(whole.substr(0, 1000)));
        ASSERT_TRUE(eventually([&] { return server.facade.connectionCount() == 1; }));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(receiveBytes(server.facade.session(0)), CommonSession::RECEIVE_INITIAL_CAPACITY);
        ASSERT_TRUE(client.sendAll(whole.substr(1000)));
        auto reply = client.recvFrame();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->second == body);
    }
    {
        // One byte more closes the connection; nothing is delivered.
        Client client(server.port);
        int before = server.facade.packets();
        ASSERT_TRUE(client.sendAll(frame(6, "").substr(0, 4) + std::string("\x01\x00\xA0\x00", 4)));
        EXPECT_TRUE(client.seesClose());
        EXPECT_EQ(server.facade.packets(), before);
    }
}

TEST_F(ServerFacadeTest, BeforeItIsConnectedAPeerGetsOnlyASmallBodyBound)
{
    EchoServer server(8, 120000);
    server.facade.reportConnected = false;
    Client fits(server.port);
    EXPECT_TRUE(fits.echo(1, std::string(CommonSession::PRE_CONNECT_MAX_PACKET_SIZE, 'f')));
    Client tooLarge(server.port);
    ASSERT_TRUE(tooLarge.sendAll(frame(2, std::string(CommonSession::PRE_CONNECT_MAX_PACKET_SIZE + 1, 'g'))));
    EXPECT_TRUE(tooLarge.seesClose());
}

TEST_F(ServerFacadeTest, SessionsAndBuffersAreMadeWhenConnectionsArriveAndGivenBackWhenTheyEnd)
{
    EchoServer server(64, 120000);
    EXPECT_EQ(server.facade.session(0), nullptr);
    EXPECT_EQ(server.dispatcher.contextsMade(), 0);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<Client>(server.port));
            ASSERT_TRUE(clients.back()->echo(1, std::string(5000, 'm'))) << i;
        }
        for (int i = 0; i < 3; ++i) EXPECT_GE(receiveBytes(server.facade.session(i)), 5008u) << i;
        EXPECT_EQ(server.facade.session(3), nullptr);
        clients.clear();
        ASSERT_TRUE(eventually([&] { return server.facade.connectionCount() == 0; }));
        ASSERT_TRUE(eventually([&] { return server.dispatcher.activeConnections() == 0; }));
        // Each context is back in the pool shortly after it turns idle.
        ASSERT_TRUE(eventually([&] { return server.dispatcher.pooledContexts() == 3; }));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(server.facade.session(i)->receivePacket().capacity(), 0u) << i;
        // The second round reuses what the first one made.
        EXPECT_EQ(server.dispatcher.contextsMade(), 3);
    }
}

TEST_F(ServerFacadeTest, AQuietConnectionGivesItsSendMemoryBack)
{
    EchoServer server(8, 120000, MODE_PLAIN, 100);
    Client client(server.port);
    ASSERT_TRUE(client.echo(1, std::string(3000, 's')));
    auto* context = static_cast<SessionContextImpl*>(server.facade.session(0)->context());
    EXPECT_TRUE(eventually([&] { return context->sendBufferBytes() == 0; }, 10s));
    EXPECT_TRUE(client.echo(2, "still served"));
}

TEST_F(ServerFacadeTest, ConnectionBeyondTheLimitWaitsForAFreeChannel)
{
    constexpr int LIMIT = 128;
    EchoServer server(LIMIT, 120000);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < LIMIT; ++i) {
        clients.push_back(std::make_unique<Client>(server.port));
        ASSERT_TRUE(clients.back()->echo(1, "hello")) << i;
    }
    EXPECT_EQ(server.facade.connectionCount(), LIMIT);

    // The 129th is left in the backlog: it gets no service while every channel is in use.
    Client extra(server.port);
    ASSERT_TRUE(extra.connected());
    ASSERT_TRUE(extra.sendAll(frame(2, "waiting")));
    EXPECT_TRUE(extra.quietFor(300ms));

    // One connection ends; the waiting one is taken and served, the others are untouched.
    clients[0]->closeNow();
    auto reply = extra.recvFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->second, "waiting");
    for (int i = 1; i < LIMIT; ++i) EXPECT_TRUE(clients[i]->echo(3, "still here")) << i;
    EXPECT_EQ(server.facade.connectionCount(), LIMIT);
}

TEST_F(ServerFacadeTest, ClientsThatReconnectAtTheLimitWaitForTheSessionsThatAreClosing)
{
    // Built as the servers are: channels beyond the sessions for the connections held back.
    constexpr int LIMIT = 64;
    EchoServer server(LIMIT, 120000, MODE_PLAIN, 3000, SendQueueConfig::deviceServerMain(),
                      ServerFacade::kSpareChannels);
    // As many clients as sessions, each echoing one packet per connection, which the facade then
    // closes, and connecting again at once: a new connection often arrives while the session of
    // the last one is still closing. It waits for it; none is refused.
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < LIMIT; ++c)
        clients.emplace_back([&] {
            for (int round = 0; round < 100; ++round) {
                Client client(server.port);
                if (!client.echo(CMD_CLOSE_AFTER_ECHO, "again") || !client.seesClose()) ++refused;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(eventually([&] { return server.facade.connectionCount() == 0; }));
}

TEST_F(ServerFacadeTest, IdleConnectionIsClosedWithAnIdleReason)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kIdle = 300ms;
    // The busy client talks without pause while the idle one says nothing more, until the server
    // ends a connection. A round counts only when the busy client never paused for half the idle
    // time: a stall of this machine as long as the time-out could end it too, so such a round
    // is run again.
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 10) << "the machine stalled for half the idle time-out in every round";
        EchoServer server(8, int32_t(kIdle.count()), MODE_PLAIN, 100);
        Client busy(server.port);
        Client idle(server.port);
        ASSERT_TRUE(idle.echo(1, "once"));
        Clock::duration longestPause{};
        bool busyServed = true;
        const Clock::time_point start = Clock::now();
        for (Clock::time_point last = start; busyServed && server.facade.ended().empty() && last - start < 60s;) {
            busyServed = busy.echo(2, "tick");
            const Clock::time_point now = Clock::now();
            longestPause = std::max(longestPause, now - last);
            last = now;
        }
        if (longestPause >= kIdle / 2) continue;
        ASSERT_TRUE(busyServed);
        EXPECT_TRUE(idle.seesClose(10s));
        auto ended = server.facade.ended();
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_TRUE(ended[0].reason == 28 || ended[0].reason == 29) << ended[0].reason;
        EXPECT_TRUE(busy.echo(3, "alive"));
        break;
    }
}

TEST_F(ServerFacadeTest, CloseFromEitherSideIsReportedOnceWithItsReason)
{
    EchoServer server(8, 120000);
    {
        Client client(server.port);
        ASSERT_TRUE(client.echo(1, "bye"));
        client.closeNow();
        ASSERT_TRUE(server.facade.waitEnded(1));
        EXPECT_EQ(server.facade.ended()[0].reason, 0);
    }
    {
        // Closed by this side after the echo: the echo still arrives (drain), then the close.
        Client client(server.port);
        ASSERT_TRUE(client.echo(CMD_CLOSE_AFTER_ECHO, "last words"));
        EXPECT_TRUE(client.seesClose());
        ASSERT_TRUE(server.facade.waitEnded(2));
        EXPECT_EQ(server.facade.ended()[1].reason, CommonSession::REASON_CLOSED_HERE);
        // The handle dies right after its end has been reported.
        ASSERT_TRUE(eventually([&] { return server.facade.connectionCount() == 0; }));
        int32_t handle = server.facade.ended()[1].handle;
        EXPECT_THROW(server.facade.disconnect(handle, false, false), InvalidHandleException);
        EXPECT_THROW(server.facade.sessionByHandle(handle), InvalidHandleException);
    }
    EXPECT_EQ(server.facade.connectionCount(), 0);
    EXPECT_EQ(server.facade.ended().size(), 2u);
    // Every channel went back: a new connection is served.
    Client again(server.port);
    EXPECT_TRUE(again.echo(1, "again"));
}

TEST_F(ServerFacadeTest, WhatTheNextConnectionRecordsOnAFreedSessionOutlivesTheCloseThatFreedIt)
{
    EchoServer server(1, 120000);
    std::atomic<CommonSession*> freed{nullptr};
    // The next connection on the freed session is closed from this side before the old close returns.
    server.facade.onFreed = [&](CommonSession* session) {
        session->setDisconnectReasonDirect(CommonSession::REASON_CLOSED_HERE);
        freed = session;
    };
    Client client(server.port);
    ASSERT_TRUE(client.echo(1, "bye"));
    client.closeNow();
    ASSERT_TRUE(server.facade.waitEnded(1));
    // The context goes idle only after the close has been completed.
    ASSERT_TRUE(eventually([&] { return freed.load() != nullptr && server.dispatcher.activeConnections() == 0; }));
    EXPECT_EQ(freed.load()->disconnectReason(), CommonSession::REASON_CLOSED_HERE);
}

TEST_F(ServerFacadeTest, ASessionThatFailsToStartIsClosedAndItsChannelReused)
{
    EchoServer server(1, 120000);
    server.facade.throwOnAttach = true;
    Client refused(server.port);
    EXPECT_TRUE(refused.seesClose());
    // The channel is free again once its context is idle (its session has been reset before).
    ASSERT_TRUE(eventually([&] { return server.dispatcher.activeConnections() == 0; }));
    server.facade.throwOnAttach = false;
    Client served(server.port);
    EXPECT_TRUE(served.echo(1, "after a failed start"));
}

TEST_F(ServerFacadeTest, AThrowingDisconnectHookStillFreesTheConnection)
{
    EchoServer server(1, 120000);
    server.facade.throwOnDisconnect = true;
    for (int round = 0; round < 3; ++round) {
        // With one channel, each round is served only if the one before gave its channel back.
        Client client(server.port);
        ASSERT_TRUE(client.echo(1, "round")) << round;
        client.closeNow();
        ASSERT_TRUE(server.facade.waitEnded(static_cast<size_t>(round + 1)));
        ASSERT_TRUE(eventually([&] { return server.dispatcher.activeConnections() == 0; }));
    }
}

TEST_F(ServerFacadeTest, SendsDuringADrainingCloseAreDroppedAndOverflowClosesOnlyThatConnection)
{
    EchoServer server(8, 120000, MODE_PLAIN, 3000, SendQueueConfig{1024, false, 1024});
    {
        // The echo is queued after a draining close began: accepted, never sent.
        Client client(server.port);
        ASSERT_TRUE(client.sendAll(frame(CMD_ECHO_AFTER_CLOSE, "dropped")));
        EXPECT_TRUE(client.seesClose());
    }
    Client other(server.port);
    ASSERT_TRUE(other.echo(1, "small"));
    {
        // A reply larger than the fixed queue is refused; the exception from the send ends that
        // connection only.
        Client client(server.port);
        ASSERT_TRUE(client.sendAll(frame(2, std::string(2000, 'q'))));
        EXPECT_TRUE(client.seesClose());
    }
    EXPECT_TRUE(other.echo(3, "unaffected"));
}

TEST_F(ServerFacadeTest, TlsEchoSplitPacketsAndCloseNotify)
{
    test::TestCertificate cert;
    SslApiWrapper::initialize();
    ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, cert.certificateFile().c_str(),
                                                   cert.keyFile().c_str()));
    SSL_CTX* clientCtx = test::newTrustingClientContext();
    {
        EchoServer server(16, 120000, MODE_TLS);
        runConcurrentEchoes(server.port, 8, 10, clientCtx);

        TlsClient client(server.port, clientCtx);
        ASSERT_TRUE(client.handshaken());
        // Coalesced: two frames in one TLS record; split: one frame over several records.
        ASSERT_TRUE(client.sendAll(frame(1, "one") + frame(2, "two")));
        EXPECT_EQ(client.recvFrame()->second, "one");
        EXPECT_EQ(client.recvFrame()->second, "two");
        std::string big = frame(3, std::string(30000, 'z'));
        for (size_t at = 0; at < big.size(); at += 4000) ASSERT_TRUE(client.sendAll(big.substr(at, 4000)));
        EXPECT_EQ(client.recvFrame()->second.size(), 30000u);

        // Closed by the server: the close notification comes before the socket closes.
        ASSERT_TRUE(client.echo(CMD_CLOSE_AFTER_ECHO, "tls bye"));
        EXPECT_TRUE(client.seesCloseNotify());

        // A client that is not speaking TLS is dropped.
        Client plain(server.port);
        ASSERT_TRUE(plain.sendAll(frame(1, "not tls")));
        EXPECT_TRUE(plain.seesClose());
    }
    SSL_CTX_free(clientCtx);
    SslApiWrapper::releaseServerContext();
}

TEST(CommonSessionTest, FirstMappedDisconnectReasonIsKept)
{
    struct Case {
        std::vector<int32_t> codes;
        int32_t kept;
    };
    const Case cases[] = {
        {{10054, 10061}, 14}, {{12345, 10061}, 10}, {{10060}, 13}, {{10049}, 16}, {{10065}, 16},
        {{10053}, 17},        {{10038}, 20},        {{10050}, 11}, {{10051}, 12}, {{10064}, 15},
        {{28, 29}, 28},       {{0, 31}, 31},        {{995}, 0},
    };
    for (const Case& c : cases) {
        ServerSession session(nullptr);
        for (int32_t code : c.codes) session.setDisconnectReason(code);
        EXPECT_EQ(session.disconnectReason(), c.kept) << c.codes[0];
    }
}

TEST(CommonFacadeTest, HandlesRunFrom1000AndSkip2147483647)
{
    CommonFacade::setHandleCounter(2147483646);
    EXPECT_EQ(CommonFacade::nextHandle(), 2147483646);
    EXPECT_EQ(CommonFacade::nextHandle(), 1000);
    EXPECT_EQ(CommonFacade::nextHandle(), 1001);
}
