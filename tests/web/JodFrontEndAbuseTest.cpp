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

#include <algorithm>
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
// A user command (which runs on a password worker) can be held the same way.
class CountingOperations : public JodFrontEndOperations {
public:
    std::atomic<int> tags{0};
    std::atomic<int> slowMs{0};
    std::atomic<int> entered{0};
    std::atomic<bool> held{false};
    std::atomic<int> usersEntered{0};
    std::atomic<bool> usersHeld{false};
    bool insertTag(JsonBody, uint64_t) override
    {
        ++entered;
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
        for (int i = 0; i < 60000 && held.load(); ++i) std::this_thread::sleep_for(1ms);
        ++tags;
        return true;
    }
    bool saveUser(JsonBody, uint64_t) override
    {
        ++usersEntered;
        for (int i = 0; i < 60000 && usersHeld.load(); ++i) std::this_thread::sleep_for(1ms);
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
    using Clock = std::chrono::steady_clock;
    struct Trickler {
        const char* name;
        std::unique_ptr<SlowClient> client;
        std::string bytes;                // sent one byte at a time; far more than the deadline lets through
        std::chrono::milliseconds bound;  // its deadline, counted from `since`
        Clock::time_point since;
    };
    std::vector<Trickler> tricklers;
    // A TLS handshake sent a byte at a time: a record header announcing a long ClientHello. Its
    // deadline counts from the connection's acceptance, which follows the connect.
    Clock::time_point connecting = Clock::now();
    tricklers.push_back({"handshake", std::make_unique<SlowClient>(_port, nullptr),
                         std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01'), 1500ms, connecting});
    // A request header sent a byte at a time: its deadline counts from the end of the handshake.
    tricklers.push_back({"header", std::make_unique<SlowClient>(_port, _client), header + std::string(2000, 'x'),
                         1500ms, Clock::now()});
    // A whole header, then a body of 2000 bytes at a byte at a time: 1.5 s and one second per
    // 1000 bytes announced, from the end of the header.
    auto bodyOnly = std::make_unique<SlowClient>(_port, _client);
    ASSERT_TRUE(bodyOnly->connected());
    ASSERT_TRUE(bodyOnly->sendAll(header));
    tricklers.push_back({"body", std::move(bodyOnly), std::string(2000, 'x'), 3500ms, Clock::now()});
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
    // Each trickles until the server ends it: sending bytes must not move its deadline, so it
    // ends long before its bytes do, yet never before its deadline, however slow this machine.
    std::vector<size_t> sent(tricklers.size(), 0);
    std::vector<Clock::duration> lived(tricklers.size(), Clock::duration::max());
    for (bool anyOpen = true; anyOpen;) {
        anyOpen = false;
        for (size_t i = 0; i < tricklers.size(); ++i) {
            Trickler& t = tricklers[i];
            if (lived[i] != Clock::duration::max() || sent[i] >= t.bytes.size()) continue;
            if (t.client->closed()) {
                lived[i] = Clock::now() - t.since;
                continue;
            }
            if (t.client->sendByte(t.bytes[sent[i]])) ++sent[i];
            anyOpen = true;
        }
        std::this_thread::sleep_for(50ms);
    }
    trickling = false;
    goodClients.join();
    slow.join();
    for (size_t i = 0; i < tricklers.size(); ++i) {
        EXPECT_LT(sent[i], tricklers[i].bytes.size()) << tricklers[i].name << ": closed while it still trickled";
        EXPECT_GE(lived[i], tricklers[i].bound) << tricklers[i].name << ": closed before its deadline";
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
    // The silent crowd never got a session: every one of them is closed.
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& s) { return s->closed(); });
    })) << std::count_if(silent.begin(), silent.end(), [](const auto& s) { return !s->closed(); })
        << " silent connections are still open";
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

// What the front end holds is bounded: the request beyond a bound is answered 500 at once, while
// the ones within it wait. Each row makes requests wait (a command or a password worker held),
// then fills the bound with requests of clients that gave up on them, one at a time.
TEST_F(JodFrontEndAbuseTest, TheRequestBeyondABoundIsAnswered500AtOnce)
{
    const std::string admin = test::basicAuthorization("admin:s3cret");
    auto post = [](const std::string& path, const std::string& authorization, const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto giveUp = [&](const std::string& bytes) { test::httpsExchange(_client, _port, bytes, INADDR_LOOPBACK, false); };
    // A tag command holds the database worker: every request after it waits for the front end.
    auto holdTags = [&] {
        _ops->held = true;
        giveUp(post("/tag/create", admin, "{}"));
        ASSERT_TRUE(waitFor([&] { return _ops->entered.load() == 1; }));
    };
    // User commands hold every password worker (a quarter of the processors, 1 to 4), and one
    // more waits for them.
    auto holdUsers = [&] {
        _ops->usersHeld = true;
        const int workers = int(std::clamp(std::thread::hardware_concurrency() / 4, 1u,
                                           JodFrontEndServer::kMaxPasswordWorkers));
        for (int sent = 1; sent <= workers; ++sent) {
            giveUp(post("/user/modify", admin, "{}"));
            ASSERT_TRUE(waitFor([&] { return _ops->usersEntered.load() == sent; }));
        }
        giveUp(post("/user/modify", admin, "{}"));
        ASSERT_TRUE(waitFor([&] { return _server->waitingPasswordWork() == 1; }));
    };
    const std::string small = post("/tag/create", admin, "{}");
    const std::string large = post("/tag/create", admin, std::string(4 << 20, 'x'));
    // Clients that stay until the server has read their large requests: one that closed with
    // bytes still on the way would have its connection reset and its request cut.
    std::vector<std::unique_ptr<SlowClient>> staying;
    auto stay = [&](const std::string& bytes) {
        staying.push_back(std::make_unique<SlowClient>(_port, _client));
        EXPECT_TRUE(staying.back()->sendChunk(bytes));
    };
    auto guess = [&](size_t n) {
        return post("/tag/create", test::basicAuthorization("admin:guess" + std::to_string(n)), "{}");
    };
    struct Row {
        const char* what;
        std::function<void()> hold;
        std::function<std::string(size_t)> request;  // the n-th request that waits
        std::function<void(const std::string&)> send;
        std::function<size_t()> waiting;  // how many wait now
        size_t room;                      // how many more the bound takes
    } rows[] = {
        {"256 requests held for the front end", holdTags, [&](size_t) { return small; }, giveUp,
         [&] { return _server->pendingRequests(); }, JodFrontEndServer::kMaxQueuedRequests - 1},
        {"64 MiB of requests held for the front end", holdTags, [&](size_t) { return large; }, stay,
         [&] { return _server->pendingRequests(); },
         size_t(JodFrontEndServer::kMaxQueuedBytes - int64_t(small.size())) / large.size()},
        {"256 password checks waiting for a worker", holdUsers, guess, giveUp,
         [&] { return _server->waitingPasswordWork(); }, JodFrontEndServer::kMaxQueuedRequests - 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(good("/info/interval"), 200);  // the credential is remembered from here on
        row.hold();
        const size_t held = row.waiting();
        ASSERT_EQ(held, 1u);
        for (size_t n = 0; n < row.room; ++n) {
            row.send(row.request(n));
            ASSERT_TRUE(waitFor([&] { return row.waiting() == held + n + 1; })) << n << ": " << row.waiting();
        }
        const test::HttpsReply beyond = test::httpsExchange(_client, _port, row.request(row.room));
        EXPECT_EQ(beyond.status, 500);
        EXPECT_EQ(beyond.body, "Internal Server Error");
        EXPECT_EQ(row.waiting(), held + row.room) << "the one beyond does not count";
        // A fresh front end for the next row; what waits is dropped with this one.
        _ops->held = false;
        _ops->usersHeld = false;
        staying.clear();
        TearDown();
        SetUp();
    }
}

// A body's deadline counts from the end of its header: the body time and one second more for
// every 64 KiB the header announces. Trickling the body does not move it.
TEST_F(JodFrontEndAbuseTest, ABodyHasOneSecondMoreForEvery64KiBItAnnounces)
{
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* what;
        uint64_t announced;
        std::chrono::milliseconds deadline;
    } rows[] = {{"a small body", 100, 500ms}, {"three times 64 KiB", 3 * 65536, 3500ms}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        _server->setRequestDeadlines({600000, 600000, 500, 65536});
        SlowClient client(_port, _client);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.sendChunk("POST /tag/create HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                     test::basicAuthorization("admin:s3cret") +
                                     "\r\nContent-Length: " + std::to_string(row.announced) + "\r\n\r\n"));
        const Clock::time_point since = Clock::now();
        // Generous: far beyond the deadline, short of what a far larger allowance would give.
        while (!client.closed() && Clock::now() - since < row.deadline + 60s) {
            client.sendByte('x');
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(client.closed());
        EXPECT_GE(Clock::now() - since, row.deadline) << "closed before its deadline";
    }
}

// A full front end gives a place to a newcomer that speaks. One from an address below its share
// (a quarter of the sessions) takes the place of the newest connection of the address that holds
// the most, once that holds more than its share. Else it takes that of a connection that has not
// sent its request yet, of the address that holds the most such connections, oldest first, but
// never of an address that would then hold fewer than the newcomer's own. A newcomer that stays
// silent gets no place and is closed.
TEST_F(JodFrontEndAbuseTest, AFullFrontEndGivesAPlaceAtTheExpenseOfTheAddressThatHoldsTheMost)
{
    constexpr uint32_t A = 0x7F000002, B = 0x7F000003, C = 0x7F000004, D = 0x7F000005;
    const std::pair<uint32_t, int> holders[] = {{A, 64}, {B, 40}, {C, 24}};  // every session
    static_assert(JodFrontEndServer::kFairShare == 32, "C holds less than a share, A and B more");
    const struct {
        const char* what;
        uint32_t from;
        bool speaks;
        uint32_t loser;  // whose connection goes; 0: none
        bool newest;     // the loser's newest connection goes, else its oldest
    } rows[] = {
        {"a newcomer from a fourth address", D, true, A, true},
        {"a newcomer from the address that holds the fewest, below its share", C, true, A, true},
        {"a newcomer from an address above its share that holds fewer than the most", B, true, A, false},
        {"a newcomer from the address that holds the most", A, true, 0, false},
        {"a newcomer that stays silent", D, false, 0, false},
    };
    ASSERT_EQ(good("/info/interval"), 200);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        _server->setRequestDeadlines({600000, 600000, 600000, 65536});
        // Connections that finished their handshake and send nothing more, in the order they came.
        std::vector<std::pair<uint32_t, std::unique_ptr<SlowClient>>> holding;
        for (const auto& [address, count] : holders)
            for (int i = 0; i < count; ++i) {
                holding.emplace_back(address, std::make_unique<SlowClient>(_port, _client, true, address));
                ASSERT_TRUE(holding.back().second->connected());
                if (holding.size() == 1) std::this_thread::sleep_for(5ms);  // the oldest by a clear margin
            }
        ASSERT_TRUE(waitFor([&] { return _server->connectionCount() == JodFrontEndServer::kSessions; }));
        // Every one old enough to have had its chance.
        std::this_thread::sleep_for(std::chrono::milliseconds(ServerFacade::kMinAgeForPlaceMs + 100));

        if (row.speaks) {
            EXPECT_EQ(test::httpsExchange(_client, _port, request("/info/interval"), row.from).status,
                      row.loser ? 200 : 0);
        } else {
            SlowClient silent(_port, nullptr, true, row.from);
            EXPECT_TRUE(waitFor([&] { return silent.closed(); }));
        }
        // The loser's oldest connection came first of all, its newest just before the next address's.
        const size_t lost = row.newest ? size_t(holders[0].second) - 1 : 0;
        if (row.loser) {
            EXPECT_EQ(holding[lost].first, row.loser);
            EXPECT_TRUE(waitFor([&] { return holding[lost].second->closed(); }))
                << (row.newest ? "the newest of the address" : "the oldest of the address");
        }
        for (size_t i = 0; i < holding.size(); ++i) {
            if (row.loser && i == lost) continue;
            EXPECT_FALSE(holding[i].second->closed()) << i << " of address " << std::hex << holding[i].first;
        }
        holding.clear();
        ASSERT_TRUE(waitFor([&] { return _server->connectionCount() == 0; }));
    }
}
