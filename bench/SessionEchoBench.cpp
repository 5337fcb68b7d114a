// Load driver: 7700 concurrent loopback sessions exchanging framed packets (framing type 2) with
// an echo server built on our dispatcher and facade, and the same against a Boost.Asio echo server
// of the same framing and the same number of I/O threads, one after the other in one run. Each
// server runs in a child process so its memory can be read on its own.
//
// Reports per server: accepts per second (connect plus a first echo, 7700 sessions), packets per
// second and round-trip latency p50/p99 (closed loop, one packet in flight per session), and
// memory per idle session (resident-set growth of the server process over its start, divided by
// the sessions), then the ratios ours / Asio.
//
// Usage: SessionEchoBench [sessions] [seconds] [bodyBytes]
// (defaults 7700, 5, 64). VEK_BENCH_WORKERS sets the I/O thread count of both servers (default:
// the dispatcher's own choice); VEK_BENCH_NAGLE=1 runs both with Nagle's algorithm on. The
// machine should be otherwise quiet: both servers hand work between threads, ours more often.
#include "IOCPDispatcher.h"
#include "Packet.h"
#include "ServerFacade.h"
#include "ServerSession.h"
#include "SessionContext.h"

#include <utility>

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t MAX_BODY = 0xA00000;
// Both servers run with the same Nagle setting: off unless VEK_BENCH_NAGLE=1.
bool noDelay = true;

// ---- our server

class EchoSession : public ServerSession {
public:
    using ServerSession::ServerSession;
    void onAttached() override
    {
        setConnectionState(STATE_CONNECTED);
        static_cast<ServerFacade*>(facade())->sessionConnected(this);
        startReceive();
    }
    void startReceive() override
    {
        receivePacket().setFramingType(PTYPE_NEW);
        receivePacket().resetToHeader();
        setReceiveState(RS_HEADER_NEW);
        postReceive();
    }
};

class EchoFacade : public ServerFacade {
public:
    using ServerFacade::ServerFacade;
    ServerSession* createSession(ServerFacade* facade) override { return new EchoSession(facade); }
    void connected(int32_t) override {}
    void sessionDisconnected(int32_t, int32_t, uint64_t) override {}
    void received(int32_t handle, Packet& packet) override
    {
        uint32_t body = packet.bodyLength();
        std::lock_guard<DruMutex> guard(sendMutex());
        Packet& reply = responsePacket();
        reply.writeHeader(packet.command(), PTYPE_NEW);
        if (body) reply.write(packet.buffer() + 8, body);
        reply.flip(false);
        try {
            sendPacket(handle, reply, SEND_QUEUE_MAIN, 0, true);
        } catch (...) {
        }
    }
};

// ---- Asio server of the same framing

class AsioSession : public std::enable_shared_from_this<AsioSession> {
public:
    explicit AsioSession(boost::asio::ip::tcp::socket socket) : _socket(std::move(socket)) {}
    void start() { readHeader(); }

private:
    void readHeader()
    {
        auto self = shared_from_this();
        _frame.resize(8);
        boost::asio::async_read(_socket, boost::asio::buffer(_frame.data(), 8),
                                [self](boost::system::error_code ec, size_t) {
                                    if (!ec) self->readBody();
                                });
    }
    void readBody()
    {
        uint32_t length = static_cast<uint32_t>(_frame[4]) | (static_cast<uint32_t>(_frame[5]) << 8) |
                          (static_cast<uint32_t>(_frame[6]) << 16) | (static_cast<uint32_t>(_frame[7]) << 24);
        if (_frame[0] != 0x28 || _frame[1] != 0x36 || length > MAX_BODY) return;
        if (length == 0) return write();
        _frame.resize(8 + length);
        auto self = shared_from_this();
        boost::asio::async_read(_socket, boost::asio::buffer(_frame.data() + 8, length),
                                [self](boost::system::error_code ec, size_t) {
                                    if (!ec) self->write();
                                });
    }
    void write()
    {
        auto self = shared_from_this();
        boost::asio::async_write(_socket, boost::asio::buffer(_frame), [self](boost::system::error_code ec, size_t) {
            if (!ec) self->readHeader();
        });
    }

    boost::asio::ip::tcp::socket _socket;
    std::vector<uint8_t> _frame;
};

class AsioServer {
public:
    explicit AsioServer(int threads)
        : _acceptor(_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)), _threads(threads)
    {
        _acceptor.listen(SOMAXCONN);
        accept();
    }
    int port() const { return _acceptor.local_endpoint().port(); }
    void run()
    {
        std::vector<std::thread> pool;
        for (int i = 0; i < _threads; ++i) pool.emplace_back([this] { _io.run(); });
        for (auto& t : pool) t.join();
    }
    void stop() { _io.stop(); }

private:
    void accept()
    {
        _acceptor.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (!ec) {
                if (noDelay) socket.set_option(boost::asio::ip::tcp::no_delay(true));
                std::make_shared<AsioSession>(std::move(socket))->start();
            }
            accept();
        });
    }

    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    int _threads;
};

// ---- process helpers

long residentBytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void raiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    long baseline = 0;
};

// Starts the server in a child; the child reports its port once listening and serves until
// SIGTERM. The baseline is the child's resident size before the server was made.
template <class Serve>
ServerProcess startServer(Serve serve)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long baseline = residentBytes(getpid());
        serve(baseline, fds[1]);
        _exit(0);
    }
    close(fds[1]);
    ServerProcess process;
    process.pid = pid;
    long message[2] = {0, 0};
    if (read(fds[0], message, sizeof message) != sizeof message) std::exit(1);
    close(fds[0]);
    process.port = static_cast<int>(message[0]);
    process.baseline = message[1];
    return process;
}

void reportListening(int fd, int port, long baseline)
{
    long message[2] = {port, baseline};
    if (write(fd, message, sizeof message) != sizeof message) _exit(1);
    close(fd);
}

// Blocks SIGTERM and waits for it.
void awaitTerm()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
}

// ---- the client driver

struct Connection {
    int fd = -1;
    bool connected = false;
    bool firstEchoDone = false;
    size_t received = 0;
    Clock::time_point sent;
};

struct Results {
    double acceptsPerSecond = 0;
    double packetsPerSecond = 0;
    double p50us = 0;
    double p99us = 0;
    double bytesPerIdleSession = 0;
    int failed = 0;
};

class Driver {
public:
    Driver(int port, int sessions, int threads, uint32_t body) : _port(port), _sessions(sessions), _threads(threads)
    {
        _frame.assign(8 + body, 'b');
        _frame[0] = 0x28;
        _frame[1] = 0x36;
        _frame[2] = 7;
        _frame[3] = 0;
        for (int i = 0; i < 4; ++i) _frame[4 + i] = static_cast<char>((body >> (8 * i)) & 0xFF);
        _connections.resize(sessions);
    }

    // Connects every session and waits for its first echo; seconds taken.
    double connectAll()
    {
        auto start = Clock::now();
        runThreads([this](int t) { connectLoop(t); });
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Closed-loop echo for the given time; returns packets per second and fills the latencies.
    double load(double seconds, std::vector<uint32_t>& latencies)
    {
        std::vector<std::vector<uint32_t>> perThread(_threads);
        _deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto start = Clock::now();
        runThreads([&](int t) { loadLoop(t, perThread[t]); });
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        size_t total = 0;
        for (auto& v : perThread) {
            total += v.size();
            latencies.insert(latencies.end(), v.begin(), v.end());
        }
        return total / elapsed;
    }

    void closeAll()
    {
        for (auto& c : _connections)
            if (c.fd >= 0) close(c.fd);
    }
    int failed() const { return _failed.load(); }

private:
    template <class F>
    void runThreads(F body)
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < _threads; ++t) pool.emplace_back(body, t);
        for (auto& th : pool) th.join();
    }

    bool sendFrame(Connection& c)
    {
        c.sent = Clock::now();
        c.received = 0;
        ssize_t n = send(c.fd, _frame.data(), _frame.size(), MSG_NOSIGNAL);
        return n == static_cast<ssize_t>(_frame.size());
    }

    // Reads what is there; true once a whole echo has arrived.
    bool readEcho(Connection& c)
    {
        char buffer[65536];
        while (c.received < _frame.size()) {
            ssize_t n = recv(c.fd, buffer, std::min(sizeof buffer, _frame.size() - c.received), 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
                c.fd = c.fd >= 0 ? (close(c.fd), -1) : -1;
                ++_failed;
                return false;
            }
            c.received += static_cast<size_t>(n);
        }
        return true;
    }

    void connectLoop(int t)
    {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        constexpr int MAX_PENDING = 128; // keeps the connects inside the listen backlog
        int next = t, pending = 0, done = 0, mine = 0;
        for (int i = t; i < _sessions; i += _threads) ++mine;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        epoll_event events[256];
        while (done < mine) {
            while (pending < MAX_PENDING && next < _sessions) {
                Connection& c = _connections[next];
                c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                int one = 1;
                setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                epoll_event e{};
                e.events = EPOLLOUT | EPOLLIN;
                e.data.u32 = static_cast<uint32_t>(next);
                epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
                next += _threads;
                ++pending;
            }
            int n = epoll_wait(ep, events, 256, 1000);
            for (int i = 0; i < n; ++i) {
                Connection& c = _connections[events[i].data.u32];
                if (c.fd < 0 || c.firstEchoDone) continue;
                if (!c.connected && (events[i].events & EPOLLOUT)) {
                    c.connected = true;
                    epoll_event e{};
                    e.events = EPOLLIN;
                    e.data.u32 = events[i].data.u32;
                    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
                    sendFrame(c);
                }
                if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                    bool complete = readEcho(c);
                    if (complete || c.fd < 0) {
                        if (c.fd >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                        c.firstEchoDone = true;
                        --pending;
                        ++done;
                    }
                }
            }
        }
        close(ep);
    }

    void loadLoop(int t, std::vector<uint32_t>& latencies)
    {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        int active = 0;
        for (int i = t; i < _sessions; i += _threads) {
            Connection& c = _connections[i];
            if (c.fd < 0) continue;
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = static_cast<uint32_t>(i);
            epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
            if (sendFrame(c)) ++active;
        }
        latencies.reserve(1 << 20);
        epoll_event events[256];
        while (active > 0) {
            int n = epoll_wait(ep, events, 256, 1000);
            if (n == 0 && Clock::now() > _deadline + std::chrono::seconds(5)) break;
            for (int i = 0; i < n; ++i) {
                Connection& c = _connections[events[i].data.u32];
                if (c.fd < 0) continue;
                if (!readEcho(c)) {
                    if (c.fd < 0) --active;
                    continue;
                }
                auto now = Clock::now();
                latencies.push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - c.sent).count()));
                if (now < _deadline && sendFrame(c)) continue;
                epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                --active;
            }
        }
        close(ep);
    }

    int _port;
    int _sessions;
    int _threads;
    std::string _frame;
    std::vector<Connection> _connections;
    Clock::time_point _deadline;
    std::atomic<int> _failed{0};
};

Results measure(const ServerProcess& server, int sessions, double seconds, uint32_t body)
{
    Results r;
    int threads = std::max(2, std::min(8, static_cast<int>(std::thread::hardware_concurrency()) / 4));
    Driver driver(server.port, sessions, threads, body);
    double connectSeconds = driver.connectAll();
    r.acceptsPerSecond = sessions / connectSeconds;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r.bytesPerIdleSession = static_cast<double>(residentBytes(server.pid) - server.baseline) / sessions;
    std::vector<uint32_t> latencies;
    r.packetsPerSecond = driver.load(seconds, latencies);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        r.p50us = latencies[latencies.size() / 2];
        r.p99us = latencies[latencies.size() * 99 / 100];
    }
    r.failed = driver.failed();
    driver.closeAll();
    return r;
}

void stopServer(const ServerProcess& server)
{
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
}

void print(const char* name, const Results& r)
{
    std::printf("%-6s accepts/s %9.0f  packets/s %10.0f  p50 %7.0f us  p99 %7.0f us  idle session %7.0f bytes"
                "  failed %d\n",
                name, r.acceptsPerSecond, r.packetsPerSecond, r.p50us, r.p99us, r.bytesPerIdleSession, r.failed);
}

} // namespace

int main(int argc, char** argv)
{
    int sessions = argc > 1 ? std::atoi(argv[1]) : 7700;
    double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    uint32_t body = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 64;
    if (const char* nagle = std::getenv("VEK_BENCH_NAGLE")) noDelay = std::atoi(nagle) == 0;
    raiseFileLimit();
    signal(SIGPIPE, SIG_IGN);
    // Children wait for SIGTERM with sigwait: block it before any thread exists.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int workers = IOCPDispatcher::defaultWorkerCount(get_nprocs());
    if (const char* forced = std::getenv("VEK_BENCH_WORKERS")) workers = std::max(1, std::atoi(forced));
    std::printf("%d sessions, %.1f s closed-loop load, %u-byte bodies, %d I/O threads per server, Nagle %s\n",
                sessions, seconds, body, workers, noDelay ? "off" : "on");

    ServerProcess ours = startServer([&](long baseline, int fd) {
        IOCPDispatcher dispatcher(sessions, 1, SendQueueConfig::deviceServerMain(),
                                  SendQueueConfig::deviceServerPriority(), workers, "bench");
        EchoFacade facade(sessions, &dispatcher, 120000);
        dispatcher.setNagleAll(!noDelay);
        facade.listen(0, 0, htonl(INADDR_LOOPBACK));
        reportListening(fd, dispatcher.listeningPort(), baseline);
        awaitTerm();
        facade.stop();
    });
    Results ourResults = measure(ours, sessions, seconds, body);
    stopServer(ours);

    ServerProcess asio = startServer([&](long baseline, int fd) {
        AsioServer server(workers);
        reportListening(fd, server.port(), baseline);
        std::thread stopper([&] {
            awaitTerm();
            server.stop();
        });
        server.run();
        stopper.join();
    });
    Results asioResults = measure(asio, sessions, seconds, body);
    stopServer(asio);

    print("ours", ourResults);
    print("asio", asioResults);
    std::printf("ratios ours/asio: accepts/s %.2f  packets/s %.2f  p50 %.2f  p99 %.2f  idle memory %.2f\n",
                ourResults.acceptsPerSecond / asioResults.acceptsPerSecond,
                ourResults.packetsPerSecond / asioResults.packetsPerSecond, ourResults.p50us / asioResults.p50us,
                ourResults.p99us / asioResults.p99us, ourResults.bytesPerIdleSession / asioResults.bytesPerIdleSession);
    return ourResults.failed + asioResults.failed == 0 ? 0 : 1;
}
