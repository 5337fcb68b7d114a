// The web front end under abuse, over loopback HTTPS: connections that trickle their handshake or
// their request are closed at their deadline, and a full front end still lets a good client in
// past silent and trickling connections. Good clients keep being served throughout.
#include "FrontEndServerFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionFlood.h"
#include "JodFrontEndOperations.h"
#include "LoopbackConnect.h"
#include "ReceiveBudget.h"
#include "TestHttpsClient.h"

using namespace Uvra;
using namespace std::chrono_literals;

namespace {

// Counts the tags created; one can be made to take its time, or to wait until the test lets it go.
class CountingOperations : public JodFrontEndOperations {
public:
    std::atomic<int> tags{0};
    std::atomic<int> slowMs{0};
    std::atomic<int> entered{0};
    std::atomic<bool> held{false};
    bool insertTag(JsonBody, uint64_t) override
    {
        ++entered;
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
        for (int i = 0; i < 60000 && held.load(); ++i) std::this_thread::sleep_for(1ms);
        ++tags;
        return true;
    }
};

// A TCP connection to the server that sends its bytes when told; with tls it finishes a TLS
// handshake first. closed() tells, without waiting, whether the server has ended it.
class SlowClient {
public:
    SlowClient(int port, SSL_CTX* tls, bool blockingConnect = true, uint32_t from = INADDR_LOOPBACK)
    {
        _fd = test::connectLoopback(port, from, blockingConnect ? 0 : SOCK_NONBLOCK);
        _connected = _fd >= 0;
        if (!_connected || !tls) return;
        _ssl = SSL_new(tls);
        SSL_set_fd(_ssl, _fd);
        _connected = SSL_connect(_ssl) == 1;
        // From here on nothing waits: closed() only looks.
        fcntl(_fd, F_SETFL, fcntl(_fd, F_GETFL) | O_NONBLOCK);
    }
    ~SlowClient()
    {
        if (_ssl) SSL_free(_ssl);
        close(_fd);
    }
    bool connected() const { return _connected; }

    // Sends one byte (through TLS when there is TLS); false once the connection is gone.
    bool sendByte(char byte)
    {
        if (closed()) return false;
        if (_ssl) {
            for (int tries = 0; tries < 1000; ++tries) {
                const int r = SSL_write(_ssl, &byte, 1);
                if (r == 1) return true;
                if (SSL_get_error(_ssl, r) != SSL_ERROR_WANT_WRITE && SSL_get_error(_ssl, r) != SSL_ERROR_WANT_READ)
                    return false;
                std::this_thread::sleep_for(1ms);
            }
            return false;
        }
        return ::send(_fd, &byte, 1, MSG_NOSIGNAL) == 1;
    }
    bool sendAll(const std::string& bytes)
    {
        for (char c : bytes)
            if (!sendByte(c)) return false;
        return true;
    }
    // Sends the bytes in as few writes as TLS takes (TLS connections only).
    bool sendChunk(const std::string& bytes)
    {
        size_t done = 0;
        for (int tries = 0; done < bytes.size() && tries < 100000; ++tries) {
            const int r = SSL_write(_ssl, bytes.data() + done, int(std::min<size_t>(bytes.size() - done, 16384)));
            if (r > 0) {
                done += size_t(r);
                continue;
            }
            const int error = SSL_get_error(_ssl, r);
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
            pollfd p{_fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
        return done == bytes.size();
    }
    // The status of the reply read until the server closes (0 when none came within the wait).
    int replyStatus(std::chrono::milliseconds wait = 60000ms)
    {
        std::string raw;
        const auto end = std::chrono::steady_clock::now() + wait;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            const int r = SSL_read(_ssl, buffer, sizeof buffer);
            if (r > 0) {
                raw.append(buffer, size_t(r));
                continue;
            }
            const int error = SSL_get_error(_ssl, r);
            if (error != SSL_ERROR_WANT_READ) break;
            pollfd p{_fd, POLLIN, 0};
            poll(&p, 1, 100);
        }
        return raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
    }
    // True once the server has closed (end of stream, reset, or a TLS close notification).
    bool closed()
    {
        if (_closed) return true;
        pollfd p{_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char buffer[4096];
        ssize_t n = recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        if (n > 0 && _ssl) {
            // A TLS record: the close notification or data; either way read it through TLS.
            int r = SSL_read(_ssl, buffer, sizeof buffer);
            _closed = r <= 0 && SSL_get_error(_ssl, r) != SSL_ERROR_WANT_READ;
            return _closed;
        }
        if (n > 0) {
            recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            return false;
        }
        _closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return _closed;
    }

private:
    int _fd = -1;
    SSL* _ssl = nullptr;
    bool _connected = false;
    bool _closed = false;
};

class JodFrontEndAbuseTest : public test::FrontEndServerFixture<CountingOperations> {
protected:
    void addUsers() override { addUser(1, u"admin", u"s3cret", true); }

    std::string request(const std::string& path)
    {
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + test::basicAuthorization("admin:s3cret") +
               "\r\nContent-Length: 2\r\n\r\n{}";
    }
    int good(const std::string& path = "/tag/create") { return test::httpsExchange(_client, _port, request(path)).status; }
};

}  // namespace

TEST_F(JodFrontEndAbuseTest, TricklingConnectionsAreClosedAtTheirDeadlineWhileOthersAreServed)
{
    _server->setRequestDeadlines({1500, 1500, 1500, 1000});
    ASSERT_EQ(good(), 200);  // the credential is verified once, remembered from now on
    const int before = _ops->tags.load();

    const std::string header = "POST /tag/create HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                               test::basicAuthorization("admin:s3cret") + "\r\nContent-Length: 2000\r\n\r\n";
    struct Trickler {
        const char* name;
        std::unique_ptr<SlowClient> client;
        std::string bytes;  // sent one byte at a time; far more than the deadline lets through
    };
    std::vector<Trickler> tricklers;
    // A TLS handshake sent a byte at a time: a record header announcing a long ClientHello.
    tricklers.push_back({"handshake", std::make_unique<SlowClient>(_port, nullptr), std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01')});
    // A request header sent a byte at a time.
    tricklers.push_back({"header", std::make_unique<SlowClient>(_port, _client), header + std::string(2000, 'x')});
    // A whole header, then a body of 2000 bytes at a byte at a time (the deadline allows 3.5 s).
    auto bodyOnly = std::make_unique<SlowClient>(_port, _client);
    ASSERT_TRUE(bodyOnly->connected());
    tricklers.push_back({"body", std::move(bodyOnly), std::string(2000, 'x')});
    ASSERT_TRUE(tricklers[2].client->sendAll(header));
    for (const Trickler& t : tricklers) ASSERT_TRUE(t.client->connected()) << t.name;

    // A request that arrives whole is answered even though its command outlasts every deadline.
    std::thread slow([&] {
        _ops->slowMs = 2500;
        EXPECT_EQ(good(), 200);
    });
    // Good clients are served meanwhile, on a thread of their own.
    std::atomic<bool> trickling{true};
    std::atomic<int> served{0};
    std::thread goodClients([&] {
        while (trickling.load()) {
            if (good("/info/interval") == 200) ++served;
            std::this_thread::sleep_for(100ms);
        }
    });
    std::vector<size_t> sent(tricklers.size(), 0);
    for (int round = 0; round < 2000; ++round) {
        bool anyOpen = false;
        for (size_t i = 0; i < tricklers.size(); ++i) {
            Trickler& t = tricklers[i];
            if (t.client->closed() || sent[i] >= t.bytes.size()) continue;
            if (t.client->sendByte(t.bytes[sent[i]])) ++sent[i];
            anyOpen = true;
        }
        if (!anyOpen) break;
        std::this_thread::sleep_for(50ms);
    }
    trickling = false;
    goodClients.join();
    slow.join();
    for (size_t i = 0; i < tricklers.size(); ++i) {
        EXPECT_TRUE(tricklers[i].client->closed()) << tricklers[i].name;
        EXPECT_GT(sent[i], 10u) << tricklers[i].name << ": it trickled";
        EXPECT_LT(sent[i], tricklers[i].bytes.size()) << tricklers[i].name << ": closed while it still trickled";
    }
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(_ops->tags.load(), before + 1);  // the slow request's command, none of the tricklers'
}

TEST_F(JodFrontEndAbuseTest, AConnectionCarriesOneRequestWhatFollowsItIsNotActedOn)
{
    ASSERT_EQ(good(), 200);
    const int before = _ops->tags.load();
    const int entered = _ops->entered.load();
    ASSERT_TRUE(waitFor([&] { return _server->connectionCount() == 0; }));

    // The first request's command waits while more requests follow it on the same connection,
    // each read on its own: none of them may queue, let alone run.
    _ops->held = true;
    auto client = std::make_unique<SlowClient>(_port, _client);
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->sendChunk(request("/tag/create")));
    ASSERT_TRUE(waitFor([&] { return _ops->entered.load() == entered + 1; }));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->sendChunk(request("/tag/create"))) << i;
    // The client goes: once the server has seen its end it has read every byte before it.
    client.reset();
    ASSERT_TRUE(waitFor([&] { return _server->connectionCount() == 0; }));
    EXPECT_EQ(_server->pendingRequests(), 1u);
    _ops->held = false;
    ASSERT_TRUE(waitFor([&] { return _server->pendingRequests() == 0; }));
    EXPECT_EQ(_ops->tags.load(), before + 1);
    EXPECT_EQ(_ops->entered.load(), entered + 1);
}

TEST_F(JodFrontEndAbuseTest, AFullFrontEndLetsAGoodClientInPastTricklingAndSilentConnections)
{
    // Deadlines far away: only the front end's handling of a full house can let the client in.
    _server->setRequestDeadlines({600000, 600000, 600000, 1});
    ASSERT_EQ(good(), 200);
    constexpr uint32_t kAttacker = 0x7F000002;  // 127.0.0.2; the good client comes from 127.0.0.1

    // Every session taken by a connection that trickles its request, a byte now and then.
    std::vector<std::unique_ptr<SlowClient>> tricklers;
    for (int i = 0; i < JodFrontEndServer::kSessions; ++i) {
        tricklers.push_back(std::make_unique<SlowClient>(_port, _client, true, kAttacker));
        ASSERT_TRUE(tricklers.back()->connected()) << i;
        ASSERT_TRUE(tricklers.back()->sendByte('P')) << i;
    }
    ASSERT_TRUE(waitFor([&] { return _server->connectionCount() == JodFrontEndServer::kSessions; }));
    // Then a crowd of connections that say nothing at all, queued behind them.
    std::vector<std::unique_ptr<SlowClient>> silent;
    for (int i = 0; i < 10000; ++i) silent.push_back(std::make_unique<SlowClient>(_port, nullptr, false, kAttacker));
    // More connections of the attacker that speak: they never push out the attacker's own.
    std::vector<std::unique_ptr<SlowClient>> more;
    for (int i = 0; i < 8; ++i) {
        more.push_back(std::make_unique<SlowClient>(_port, nullptr, false, kAttacker));
        more.back()->sendByte('\x16');
    }
    // A trickler has its place taken only once it is old enough to have had its chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(ServerFacade::kMinAgeForPlaceMs + 100));

    for (int i = 0; i < 3; ++i) EXPECT_EQ(good("/info/interval"), 200) << i;
    EXPECT_LE(_server->connectionCount(), JodFrontEndServer::kSessions);
    int closedTricklers = 0;
    for (auto& t : tricklers) closedTricklers += t->closed() ? 1 : 0;
    // Places are given away only as needed: once the first is taken, the client's own finished
    // connection leaves room for the next.
    EXPECT_GE(closedTricklers, 1);
    EXPECT_LE(closedTricklers, 3);
}

TEST_F(JodFrontEndAbuseTest, LargeRequestsShareTheReceiveBudgetAndEveryOneIsAnswered)
{
    ReceiveBudget& budget = ReceiveBudget::process();
    const uint64_t limit = budget.limit();
    const uint64_t baseline = budget.used();
    budget.setLimit(baseline + (uint64_t(3) << 20));  // room for about two of the requests below
    budget.resetPeak();
    const uint64_t refusals = budget.refusals();
    ASSERT_EQ(good(), 200);
    const int before = _ops->tags.load();

    const std::string body = "{\"a\":\"" + std::string(1 << 20, 'x') + "\"}";
    const std::string large = "POST /tag/create HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                              test::basicAuthorization("admin:s3cret") + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    constexpr int kLarge = 8;
    // All of them half sent before any is finished, so their buffers grow at the same time.
    std::vector<std::unique_ptr<SlowClient>> clients;
    for (int i = 0; i < kLarge; ++i) {
        clients.push_back(std::make_unique<SlowClient>(_port, _client));
        ASSERT_TRUE(clients.back()->sendChunk(large.substr(0, large.size() / 2))) << i;
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kLarge; ++i)
        senders.emplace_back([&, i] {
            if (clients[i]->sendChunk(large.substr(large.size() / 2)) && clients[i]->replyStatus() == 200) ++answered;
        });
    // Small requests stay within the floor every connection has: they never wait for the budget.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(good("/info/interval"), 200) << i;
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(answered.load(), kLarge);
    EXPECT_EQ(_ops->tags.load(), before + kLarge);
    EXPECT_GT(budget.refusals(), refusals) << "some requests waited for the budget";
    EXPECT_LE(budget.peak(), budget.limit());
    // What the requests took goes back once they are answered and their connections closed.
    EXPECT_TRUE(waitFor([&] { return budget.used() == baseline; })) << budget.used() << " vs " << baseline;
    budget.setLimit(limit);
}

TEST_F(JodFrontEndAbuseTest, AGoodClientIsAnsweredWhileOneAddressFloodsEverySession)
{
    ASSERT_EQ(good(), 200);  // the good client's credential is remembered from now on
    constexpr uint32_t kAttacker = 0x7F000002;  // 127.0.0.2; the good client comes from 127.0.0.1
    const std::string guessHeader = "POST /tag/create HTTP/1.1\r\nHost: x\r\nAuthorization: ";
    const struct {
        const char* name;
        SSL_CTX* tls;
        std::function<std::string(uint64_t)> bytes;
        int trickleMs;
    } floods[] = {
        // A TLS handshake a byte at a time; closed at its deadline or given away, it comes back.
        {"reconnecting tricklers", nullptr,
         [](uint64_t) { return std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01'); }, 200},
        // Wrong passwords, for the good user's login id and ids of their own; each connection is
        // held until the front end answers it.
        {"guessers that hold their connections", _client,
         [&](uint64_t n) {
             const std::string login = n % 2 ? "admin" : "user" + std::to_string(n % 50);
             return guessHeader + test::basicAuthorization(login + ":guess" + std::to_string(n)) +
                    "\r\nContent-Length: 2\r\n\r\n{}";
         },
         0},
    };
    // The attacker's address is past its free failures: its guesses take turns a second and more
    // apart, so nearly every one of them comes before its turn.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(test::httpsExchange(_client, _port,
                                      guessHeader + test::basicAuthorization("admin:first" + std::to_string(i)) +
                                          "\r\nContent-Length: 2\r\n\r\n{}",
                                      kAttacker)
                      .status,
                  401);
    for (const auto& f : floods) {
        test::ConnectionFlood flood({_port, 300, {kAttacker}, f.tls, f.bytes, f.trickleMs});
        ASSERT_TRUE(waitFor([&] { return _server->connectionCount() == JodFrontEndServer::kSessions; })) << f.name;
        // Its connections are ended (the guesses answered) and come back, many times over.
        ASSERT_TRUE(waitFor([&] { return flood.endedByServer() > 2 * JodFrontEndServer::kSessions; })) << f.name;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(good("/info/interval"), 200) << f.name << " " << i;
    }
}

TEST_F(JodFrontEndAbuseTest, ConsolesThatCloseAndReconnectAtTheSessionLimitAreNeverRefused)
{
    ASSERT_EQ(good(), 200);
    // As many consoles as sessions, each making one request per connection and connecting again
    // as soon as the front end has closed the last one: each new connection arrives while the
    // session of the old one may still be closing.
    constexpr int kRounds = 16;
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> consoles;
    for (int i = 0; i < JodFrontEndServer::kSessions; ++i)
        consoles.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) (good("/info/interval") == 200 ? answered : refused) += 1;
        });
    for (std::thread& t : consoles) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(answered.load(), JodFrontEndServer::kSessions * kRounds);
}
