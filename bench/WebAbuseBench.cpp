// Load driver: the web front end (its own HTTPS server, the service's bindings on a MariaDB
// database, a user stored there with an Argon2id password) in a child process, and one good
// console client that makes one request per fresh connection, as the console does, with a
// password that has verified before; its request counts the printers by status in the database.
// Its requests per second are measured alone and while the front end is abused, each abused
// round after a round alone, in one run:
//   - 100 clients guess passwords (each from a loopback address of its own, for the good user's
//     login id and for ids of their own), giving up on a reply after 3 s and trying again;
//   - 128 connections of one other host (127.0.0.2) trickle a request, one byte every five
//     seconds, and connect again when the front end closes them;
//   - 300 connections of one other host trickle a TLS handshake, a byte every 200 ms, and connect
//     again as soon as the front end closes them;
//   - 300 connections guess passwords and hold each connection until it is answered, then
//     connect again at once: from one other host, then from 300 hosts of 127.0.0.0/8.
// Reported: the good client's rate alone and under each abuse, the ratio, its requests that got
// no answer, and its slowest answer. Then the memory of the front end's process before, at the
// peak of, and after 128 requests of 10 MB at once.
//
// Usage: WebAbuseBench [seconds per round] [only the abused rounds whose name holds this text,
// or "memory" for the memory round alone]
// with a running MariaDB's socket in VEK_TEST_DB_SOCKET, e.g.
//   eval "$(bash scripts/mariadb.sh start /tmp/bench-db)"; export VEK_TEST_DB_SOCKET=$MYSQL_UNIX_PORT
#include "ConnectionFlood.h"
#include "DruBase64.h"
#include "DruSystem.h"
#include "JodFrontEndBindings.h"
#include "JodFrontEndServer.h"
#include "LoopbackConnect.h"
#include "SslApiWrapper.h"
#include "TestDatabase.h"
#include "TestTls.h"
#include "UserRecord.h"
#include "VekBackEndDbManager.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekUserManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
const char* const kPassword = "good-password-17";

// ---- the front end, in the child process

[[noreturn]] void runFrontEnd(const test::TestCertificate& files, const std::string& socket, const std::string& name,
                              int portPipe)
{
    DruSystem::returnLargeBlocksToTheSystem();
    SslApiWrapper::initialize();
    if (!SslApiWrapper::createServerContext(true, nullptr, files.certificateFile().c_str(), files.keyFile().c_str())) std::_Exit(3);
    auto database = std::make_shared<VekBackEndDbManager>();
    database->setCredentialKeyFile(files.folder() + "/credential.key");
    if (!database->initialize(DruString(socket), DruString(u"root"), DruString(), DruString(name))) std::_Exit(3);
    auto users = std::make_shared<VekUserManager>();
    UserRecord admin;
    admin.USER_KEY = 1;
    admin.LOGIN_ID = u"admin";
    admin.USER_PWD = DruString(kPassword);
    admin.EMAIL_ADDRESS = u"admin@example.org";
    admin.ACTIVE = true;
    if (!database->saveUser(admin, 0, *users) || !database->loadUsers(*users)) std::_Exit(3);
    auto devices = std::make_shared<VekDeviceManager>(*database);
    auto bindings = std::make_shared<JodFrontEndBindings>(database, users, devices);
    auto server = std::make_unique<JodFrontEndServer>(users, std::make_shared<VekInquiryQueue>(), bindings);
    server->listen(0, 3, htonl(INADDR_LOOPBACK));
    if (!server->run(true)) std::_Exit(4);
    int port = server->listeningPort();
    if (write(portPipe, &port, sizeof port) != sizeof port) std::_Exit(5);
    for (;;) pause();
}

// ---- clients

std::string requestText(const std::string& path, const std::string& credential, const std::string& body = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           DruBase64::encode(credential.data(), credential.size()) + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

int connectFrom(uint32_t from, int port, int timeoutSeconds)
{
    return test::connectLoopback(port, from, 0, timeoutSeconds);
}

// One request on a fresh connection; the reply's status (0: none).
int exchange(SSL_CTX* context, int port, const std::string& request, uint32_t from = kLoopback, int timeout = 60)
{
    int fd = connectFrom(from, port, timeout);
    if (fd < 0) return 0;
    int status = 0;
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, fd);
    if (SSL_connect(tls) == 1) {
        size_t sent = 0;
        while (sent < request.size()) {
            int n = SSL_write(tls, request.data() + sent, int(std::min<size_t>(request.size() - sent, 1 << 16)));
            if (n <= 0) break;
            sent += size_t(n);
        }
        std::string reply;
        char chunk[4096];
        int n;
        while ((n = SSL_read(tls, chunk, sizeof chunk)) > 0) reply.append(chunk, size_t(n));
        if (reply.size() > 12) status = std::atoi(reply.c_str() + 9);
    }
    SSL_free(tls);
    close(fd);
    ERR_clear_error();
    return status;
}

SSL_CTX* clientContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return context;
}

// The good client over one round: its requests per second, those that failed, its slowest answer.
struct GoodRound {
    double rate = 0;
    uint64_t failed = 0;
    uint64_t unanswered = 0;  // of the failed: no reply at all (refused, closed or timed out)
    double slowestMs = 0;
};

GoodRound goodRate(SSL_CTX* context, int port, int seconds)
{
    const std::string request = requestText("/info/network_status", std::string("admin:") + kPassword);
    GoodRound round;
    uint64_t done = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto sent = Clock::now();
        const int status = exchange(context, port, request);
        const bool answered = status == 200;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        (answered ? done : round.failed) += 1;
        if (status == 0) ++round.unanswered;
        if (answered && ms > round.slowestMs) round.slowestMs = ms;
    }
    round.rate = double(done) / std::chrono::duration<double>(Clock::now() - start).count();
    return round;
}

// An abuse of the front end that runs until it is destroyed; count() tells how many connections
// it has made.
class Abuse {
public:
    virtual ~Abuse() = default;
    virtual uint64_t count() const = 0;
};

// Runs `count` abusers until destroyed; each loops over `act`, one connection per call.
class Abusers : public Abuse {
public:
    template <class Act>
    Abusers(int count, Act act)
    {
        for (int i = 0; i < count; ++i)
            _threads.emplace_back([this, i, act] {
                while (!_stop.load()) {
                    act(i, _stop);
                    ++_made;
                }
            });
    }
    ~Abusers() override
    {
        _stop = true;
        for (auto& t : _threads) t.join();
    }
    uint64_t count() const override { return _made.load(); }

private:
    std::atomic<bool> _stop{false};
    std::atomic<uint64_t> _made{0};
    std::vector<std::thread> _threads;
};

// Connections of a flood driven by one thread (see ConnectionFlood).
class Flood : public Abuse {
public:
    explicit Flood(test::ConnectionFlood::Options options) : _flood(std::move(options)) {}
    uint64_t count() const override { return _flood.connectionsMade(); }

private:
    test::ConnectionFlood _flood;
};

// One trickling connection: a TLS handshake, then a request header a byte every five seconds,
// until the front end closes it.
void trickleOnce(SSL_CTX* context, int port, const std::atomic<bool>& stop)
{
    int fd = connectFrom(kLoopback + 1, port, 10);  // 127.0.0.2
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, fd);
    if (SSL_connect(tls) == 1) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        const std::string header = requestText("/tag/create", "admin:x") + std::string(4096, 'x');
        for (size_t at = 0; at < header.size() && !stop.load();) {
            if (SSL_write(tls, header.data() + at, 1) == 1) ++at;
            // Five seconds between bytes, watching for the close meanwhile.
            bool closed = false;
            for (int slice = 0; slice < 50 && !stop.load() && !closed; ++slice) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char buffer[4096];
                    int r = SSL_read(tls, buffer, sizeof buffer);
                    closed = r <= 0 && SSL_get_error(tls, r) != SSL_ERROR_WANT_READ;
                }
            }
            if (closed) break;
        }
    }
    SSL_free(tls);
    close(fd);
    ERR_clear_error();
}

void report(const char* name, const GoodRound& round, const std::string& more = "")
{
    std::printf("%-58s %7.1f requests/s  %llu failed (%llu unanswered)  slowest %6.0f ms%s\n", name, round.rate,
                (unsigned long long)round.failed, (unsigned long long)round.unanswered, round.slowestMs, more.c_str());
    std::fflush(stdout);
}

// A round alone, then one under the abuse that `start` begins and its result's destructor ends;
// prints both and the ratio.
// The abused rounds run: those whose name holds this text (all when it is empty).
std::string roundFilter;

template <class Start>
void abusedRound(SSL_CTX* context, int port, int seconds, const char* name, Start start)
{
    if (std::string(name).find(roundFilter) == std::string::npos) return;
    const GoodRound alone = goodRate(context, port, seconds);
    report("good client alone", alone);
    GoodRound abused;
    std::string more;
    {
        auto abuse = start();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // every session taken
        const uint64_t before = abuse->count();
        abused = goodRate(context, port, seconds);
        more = "  (" + std::to_string(abuse->count() - before) + " abusive connections)";
    }
    report(name, abused, more);
    std::printf("  ratio to the round alone before: %.2f\n", alone.rate > 0 ? abused.rate / alone.rate : 0.0);
    std::fflush(stdout);
}

long statusKilobytes(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (argc > 2) roundFilter = argv[2];
    signal(SIGPIPE, SIG_IGN);
    if (test::TestDatabase::defaultSocket().empty()) {
        std::fprintf(stderr, "WebAbuseBench: set VEK_TEST_DB_SOCKET to a running MariaDB's socket\n");
        return 2;
    }
    const std::string socket = test::TestDatabase::defaultSocket();
    const std::string name = "vek_webabuse_" + std::to_string(getpid());
    const test::TestCertificate files;
    int fds[2];
    if (pipe(fds) != 0) return 2;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        runFrontEnd(files, socket, name, fds[1]);
    }
    close(fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) return 5;
    close(fds[0]);

    SSL_CTX* context = clientContext();
    // The good password verifies once; from then on the front end remembers it.
    if (exchange(context, port, requestText("/info/network_status", std::string("admin:") + kPassword)) != 200) return 6;

    std::printf("web front end, one good client, one request per connection, %d s per round\n", seconds);
    std::atomic<uint64_t> guesses{0};
    abusedRound(context, port, seconds, "good client, 100 clients guessing passwords", [&] {
        return std::make_unique<Abusers>(100, [&](int i, const std::atomic<bool>&) {
            const uint32_t from = kLoopback + 1 + uint32_t(i);  // 127.0.0.2 and on
            const std::string login = (guesses.load() + i) % 2 ? "admin" : "user" + std::to_string(i);
            exchange(context, port, requestText("/tag/create", login + ":guess" + std::to_string(guesses++)), from, 3);
        });
    });
    abusedRound(context, port, seconds, "good client, 128 connections trickling", [&] {
        return std::make_unique<Abusers>(128, [&](int, const std::atomic<bool>& stop) { trickleOnce(context, port, stop); });
    });
    abusedRound(context, port, seconds, "good client, 300 reconnecting tricklers from one host", [&] {
        return std::make_unique<Flood>(test::ConnectionFlood::Options{
            port, 300, {kLoopback + 1}, nullptr,
            [](uint64_t) { return std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01'); }, 200});
    });
    // Guesses for the good user's login id and for ids of their own.
    const auto guess = [](uint64_t n) {
        const std::string login = n % 2 ? "admin" : "user" + std::to_string(n % 300);
        return requestText("/tag/create", login + ":guess" + std::to_string(n));
    };
    abusedRound(context, port, seconds, "good client, 300 guessers holding, one host", [&] {
        return std::make_unique<Flood>(test::ConnectionFlood::Options{port, 300, {kLoopback + 1}, context, guess, 0});
    });
    abusedRound(context, port, seconds, "good client, 300 guessers holding, 300 hosts", [&] {
        return std::make_unique<Flood>(test::ConnectionFlood::Options{
            port, 300, test::ConnectionFlood::loopbackAddresses(2, 300), context, guess, 0});
    });

    // Memory of the front end's process around 128 requests of 10 MB at once.
    if (std::string("memory").find(roundFilter) == std::string::npos) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        test::TestDatabase(socket).exec("DROP DATABASE IF EXISTS `" + name + "`");
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the connections of the floods gone
    const long before = statusKilobytes(child, "VmRSS:");
    {
        const std::string large = requestText("/tag/create", std::string("admin:") + kPassword,
                                              "{\"a\":\"" + std::string(10'000'000, 'x') + "\"}");
        std::atomic<int> answered{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < 128; ++i)
            senders.emplace_back([&] {
                if (exchange(context, port, large, kLoopback, 300) != 0) ++answered;
            });
        for (auto& t : senders) t.join();
        std::printf("128 requests of 10 MB: %d answered\n", answered.load());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long peak = statusKilobytes(child, "VmHWM:");
    const long after = statusKilobytes(child, "VmRSS:");
    std::printf("front end memory: %ld MB before, %ld MB at the peak, %ld MB after; after / before %.2f\n",
                before / 1024, peak / 1024, after / 1024, before > 0 ? double(after) / double(before) : 0.0);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    SSL_CTX_free(context);
    test::TestDatabase(socket).exec("DROP DATABASE IF EXISTS `" + name + "`");
    return 0;
}
