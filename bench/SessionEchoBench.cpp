// Load driver: many concurrent loopback sessions exchanging framed packets (framing type 2, echoed
// back) with an echo server built on our dispatcher and facade, beside a Boost.Asio echo server in
// its strongest form for this job: one io_context per thread (each run by one thread, accepted
// sockets spread over them in turn), buffered reads (each read takes whatever the socket holds into
// the session's buffer, which starts at the size ours starts with and grows to fit a frame), framing
// from the buffer, and echoes written straight from it. Both are driven by the same load tool, in
// rounds that alternate which server goes first; each server runs in a child process pinned to the
// server CPUs, the driver on the others.
//
// Reported per round and server, then as medians with the ratios ours / Asio (median of the
// per-round ratios):
// - set-up: connections per second (connect plus a first 64-byte echo, all sessions);
// - idle memory per session: resident-set growth of the server process from before the server was
//   made (pools made at start included) to five seconds after the last set-up (every connection
//   quiet since its first echo), divided by the sessions;
// - packets per second and packets per server CPU-second, closed loop (one packet in flight per
//   session), with 64-byte and with 4 KiB bodies.
//
// Usage: SessionEchoBench [sessions] [seconds per load] [rounds]   (defaults 7700, 5, 5)
// VEK_BENCH_WORKERS: I/O threads of both servers (default: the dispatcher's own choice);
// VEK_BENCH_SERVER_CPUS: how many of the allowed CPUs the servers get (default half; the driver
// gets the rest); VEK_BENCH_NAGLE=1 runs both with Nagle's algorithm on; VEK_BENCH_ONLY=ours or
// asio runs one server alone (for a profiler; no ratios then).
#include "CommonSession.h"
#include "IOCPDispatcher.h"
#include "Packet.h"
#include "ServerFacade.h"
#include "ServerSession.h"
#include "SessionContext.h"

#include <utility>

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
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
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Uvra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t MAX_BODY = 0xA00000;
constexpr uint32_t HEADER = 8;
constexpr uint32_t SMALL_BODY = 64;
constexpr uint32_t LARGE_BODY = 4096;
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
    // The packet goes back as it came, header and body, straight from the receive buffer (as the
    // Asio server writes from its buffer): the queue takes a copy, so the session may reuse the
    // packet as soon as this returns.
    void received(int32_t handle, Packet& packet) override
    {
        packet.setPosition(0);
        try {
            sendPacket(handle, packet, SEND_QUEUE_MAIN, 0, true);
        } catch (...) {
        }
    }
};

// ---- the Asio reference

class AsioSession : public std::enable_shared_from_this<AsioSession> {
public:
    explicit AsioSession(boost::asio::ip::tcp::socket socket)
        : _socket(std::move(socket)), _buffer(CommonSession::RECEIVE_INITIAL_CAPACITY)
    {
    }
    void start() { read(); }

private:
    void read()
    {
        auto self = shared_from_this();
        _socket.async_read_some(boost::asio::buffer(_buffer.data() + _filled, _buffer.size() - _filled),
                                [self](boost::system::error_code ec, size_t n) {
                                    if (ec) return;
                                    self->_filled += n;
                                    self->frame();
                                });
    }
    // Echoes every whole frame in the buffer with one write, straight from the buffer.
    void frame()
    {
        size_t end = 0;
        for (;;) {
            if (_filled - end < HEADER) break;
            const uint8_t* h = _buffer.data() + end;
            uint32_t length = uint32_t(h[4]) | (uint32_t(h[5]) << 8) | (uint32_t(h[6]) << 16) | (uint32_t(h[7]) << 24);
            if (h[0] != 0x28 || h[1] != 0x36 || length > MAX_BODY) return;  // the connection ends
            if (_filled - end < HEADER + length) {
                if (end == 0 && HEADER + length > _buffer.size())
                    _buffer.resize(std::max<size_t>(_buffer.size() * 2, HEADER + length));
                break;
            }
            end += HEADER + length;
        }
        if (end == 0) return read();
        auto self = shared_from_this();
        boost::asio::async_write(_socket, boost::asio::buffer(_buffer.data(), end),
                                 [self, end](boost::system::error_code ec, size_t) {
                                     if (ec) return;
                                     std::memmove(self->_buffer.data(), self->_buffer.data() + end, self->_filled - end);
                                     self->_filled -= end;
                                     self->frame();
                                 });
    }

    boost::asio::ip::tcp::socket _socket;
    std::vector<uint8_t> _buffer;
    size_t _filled = 0;
};

class AsioServer {
public:
    explicit AsioServer(int threads) : _contexts(threads)
    {
        for (auto& context : _contexts) {
            context = std::make_unique<boost::asio::io_context>(1);
            _guards.emplace_back(boost::asio::make_work_guard(*context));
        }
        _acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(
            *_contexts[0], boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        _acceptor->listen(SOMAXCONN);
        accept();
    }
    int port() const { return _acceptor->local_endpoint().port(); }
    void run()
    {
        std::vector<std::thread> pool;
        for (auto& context : _contexts) pool.emplace_back([&context] { context->run(); });
        for (auto& t : pool) t.join();
    }
    void stop()
    {
        for (auto& context : _contexts) context->stop();
    }

private:
    void accept()
    {
        // Each accepted socket belongs to the next io_context in turn.
        auto& target = *_contexts[_next++ % _contexts.size()];
        _acceptor->async_accept(target, [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (!ec) {
                if (noDelay) socket.set_option(boost::asio::ip::tcp::no_delay(true));
                std::make_shared<AsioSession>(std::move(socket))->start();
            }
            accept();
        });
    }

    std::vector<std::unique_ptr<boost::asio::io_context>> _contexts;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _guards;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> _acceptor;
    size_t _next = 0;
};

// ---- process helpers

long residentBytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// User plus system CPU seconds of every thread of the process so far.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void raiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

cpu_set_t cpuSet(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    long baseline = 0;
};

// Starts the server in a child pinned to the given CPUs; the child reports its port once
// listening and serves until SIGTERM. The baseline is the child's resident size before the
// server was made.
ServerProcess startServer(const std::vector<int>& cpus, const std::function<void(long, int)>& serve)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        cpu_set_t set = cpuSet(cpus);
        sched_setaffinity(0, sizeof set, &set);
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

// Blocks until SIGTERM (blocked in every thread before the servers start).
void awaitTerm()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
}

void stopServer(const ServerProcess& server)
{
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
}

// ---- the load tool

struct Connection {
    int fd = -1;
    bool connected = false;
    bool firstEchoDone = false;
    size_t received = 0;
};

class Driver {
public:
    Driver(int port, int sessions, int threads) : _port(port), _sessions(sessions), _threads(threads)
    {
        _connections.resize(sessions);
    }
    ~Driver()
    {
        for (auto& c : _connections)
            if (c.fd >= 0) close(c.fd);
    }

    // Connects every session and waits for its first echo; seconds taken.
    double connectAll(uint32_t body)
    {
        setBody(body);
        auto start = Clock::now();
        runThreads([this](int t) { connectLoop(t); });
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Closed-loop echo for the given time; packets per second.
    double load(uint32_t body, double seconds)
    {
        setBody(body);
        std::vector<size_t> counts(_threads, 0);
        _deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto start = Clock::now();
        runThreads([&](int t) { counts[t] = loadLoop(t); });
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        size_t total = 0;
        for (size_t n : counts) total += n;
        return total / elapsed;
    }

    int failed() const { return _failed.load(); }

private:
    void setBody(uint32_t body)
    {
        _frame.assign(HEADER + body, 'b');
        _frame[0] = 0x28;
        _frame[1] = 0x36;
        _frame[2] = 7;
        _frame[3] = 0;
        for (int i = 0; i < 4; ++i) _frame[4 + i] = static_cast<char>((body >> (8 * i)) & 0xFF);
    }

    template <class F>
    void runThreads(F body)
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < _threads; ++t) pool.emplace_back(body, t);
        for (auto& th : pool) th.join();
    }

    bool sendFrame(Connection& c)
    {
        c.received = 0;
        ssize_t n = send(c.fd, _frame.data(), _frame.size(), MSG_NOSIGNAL);
        return n == static_cast<ssize_t>(_frame.size());
    }

    void fail(Connection& c)
    {
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        ++_failed;
    }

    // Reads what is there; true once a whole echo has arrived.
    bool readEcho(Connection& c)
    {
        char buffer[65536];
        while (c.received < _frame.size()) {
            ssize_t n = recv(c.fd, buffer, std::min(sizeof buffer, _frame.size() - c.received), 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
                fail(c);
                return false;
            }
            c.received += static_cast<size_t>(n);
        }
        return true;
    }

    void connectLoop(int t)
    {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        constexpr int MAX_PENDING = 64;  // keeps the connects inside the listen backlog
        int next = t, pending = 0, done = 0, mine = 0;
        for (int i = t; i < _sessions; i += _threads) ++mine;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        epoll_event events[256];
        auto giveUp = Clock::now() + std::chrono::seconds(60);
        while (done < mine && Clock::now() < giveUp) {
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
                    if (!sendFrame(c)) fail(c);
                }
                if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))) readEcho(c);
                if (c.fd < 0 || c.received == _frame.size()) {
                    if (c.fd >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                    c.firstEchoDone = true;
                    --pending;
                    ++done;
                }
            }
        }
        close(ep);
    }

    size_t loadLoop(int t)
    {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        int active = 0;
        size_t echoes = 0;
        for (int i = t; i < _sessions; i += _threads) {
            Connection& c = _connections[i];
            if (c.fd < 0) continue;
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = static_cast<uint32_t>(i);
            epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
            if (sendFrame(c))
                ++active;
            else
                fail(c);
        }
        epoll_event events[256];
        auto giveUp = _deadline + std::chrono::seconds(10);
        while (active > 0 && Clock::now() < giveUp) {
            int n = epoll_wait(ep, events, 256, 1000);
            for (int i = 0; i < n; ++i) {
                Connection& c = _connections[events[i].data.u32];
                if (c.fd < 0) continue;
                if (!readEcho(c)) {
                    if (c.fd < 0) --active;
                    continue;
                }
                if (Clock::now() < _deadline) {
                    ++echoes;
                    if (sendFrame(c)) continue;
                    fail(c);
                }
                // The echo in flight at the deadline has arrived: the connection is quiet again.
                if (c.fd >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                --active;
            }
        }
        close(ep);
        return echoes;
    }

    int _port;
    int _sessions;
    int _threads;
    std::string _frame;
    std::vector<Connection> _connections;
    Clock::time_point _deadline;
    std::atomic<int> _failed{0};
};

// ---- one measurement

struct Results {
    double setupsPerSecond = 0;
    double idleBytesPerSession = 0;
    double smallPerSecond = 0, smallPerCpuSecond = 0;
    double largePerSecond = 0, largePerCpuSecond = 0;
    int failed = 0;
};

struct Settings {
    int sessions = 7700;
    double seconds = 5;
    int rounds = 5;
    int workers = 10;
    std::vector<int> serverCpus;
    std::vector<int> driverCpus;
};

Results measure(const ServerProcess& server, const Settings& settings)
{
    Results r;
    Driver driver(server.port, settings.sessions, static_cast<int>(settings.driverCpus.size()));
    r.setupsPerSecond = settings.sessions / driver.connectAll(SMALL_BODY);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    r.idleBytesPerSession = static_cast<double>(residentBytes(server.pid) - server.baseline) / settings.sessions;
    for (uint32_t body : {SMALL_BODY, LARGE_BODY}) {
        double cpuBefore = cpuSeconds(server.pid);
        auto start = Clock::now();
        double perSecond = driver.load(body, settings.seconds);
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = cpuSeconds(server.pid) - cpuBefore;
        double perCpuSecond = cpu > 0 ? perSecond * elapsed / cpu : 0;
        (body == SMALL_BODY ? r.smallPerSecond : r.largePerSecond) = perSecond;
        (body == SMALL_BODY ? r.smallPerCpuSecond : r.largePerCpuSecond) = perCpuSecond;
    }
    r.failed = driver.failed();
    return r;
}

Results runOurs(const Settings& settings)
{
    ServerProcess server = startServer(settings.serverCpus, [&](long baseline, int fd) {
        IOCPDispatcher dispatcher(settings.sessions, 1, SendQueueConfig::deviceServerMain(),
                                  SendQueueConfig::deviceServerPriority(), settings.workers, "bench");
        EchoFacade facade(settings.sessions, &dispatcher, 120000);
        dispatcher.setNagleAll(!noDelay);
        facade.listen(0, 0, htonl(INADDR_LOOPBACK));
        reportListening(fd, dispatcher.listeningPort(), baseline);
        awaitTerm();
        facade.stop();
    });
    Results results = measure(server, settings);
    stopServer(server);
    return results;
}

Results runAsio(const Settings& settings)
{
    ServerProcess server = startServer(settings.serverCpus, [&](long baseline, int fd) {
        AsioServer asio(settings.workers);
        reportListening(fd, asio.port(), baseline);
        std::thread stopper([&] {
            awaitTerm();
            asio.stop();
        });
        asio.run();
        stopper.join();
    });
    Results results = measure(server, settings);
    stopServer(server);
    return results;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printRow(const char* name, const Results& r)
{
    std::printf("  %-5s set-up/s %8.0f  idle B/session %7.0f  64 B: pkt/s %9.0f pkt/cpu-s %9.0f  "
                "4 KiB: pkt/s %9.0f pkt/cpu-s %9.0f  failed %d\n",
                name, r.setupsPerSecond, r.idleBytesPerSession, r.smallPerSecond, r.smallPerCpuSecond,
                r.largePerSecond, r.largePerCpuSecond, r.failed);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (argc > 1) settings.sessions = std::max(1, std::atoi(argv[1]));
    if (argc > 2) settings.seconds = std::max(0.5, std::atof(argv[2]));
    if (argc > 3) settings.rounds = std::max(1, std::atoi(argv[3]));
    if (const char* nagle = std::getenv("VEK_BENCH_NAGLE")) noDelay = std::atoi(nagle) == 0;
    settings.workers = IOCPDispatcher::defaultWorkerCount(get_nprocs());
    if (const char* forced = std::getenv("VEK_BENCH_WORKERS")) settings.workers = std::max(1, std::atoi(forced));

    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    size_t serverShare = std::max<size_t>(1, cpus.size() / 2);
    if (const char* forced = std::getenv("VEK_BENCH_SERVER_CPUS"))
        serverShare = std::clamp<size_t>(std::atoi(forced), 1, std::max<size_t>(1, cpus.size() - 1));
    settings.serverCpus.assign(cpus.begin(), cpus.begin() + std::min(serverShare, cpus.size()));
    settings.driverCpus.assign(cpus.begin() + std::min(serverShare, cpus.size()), cpus.end());
    if (settings.driverCpus.empty()) settings.driverCpus = settings.serverCpus;
    cpu_set_t driverSet = cpuSet(settings.driverCpus);
    sched_setaffinity(0, sizeof driverSet, &driverSet);

    raiseFileLimit();
    signal(SIGPIPE, SIG_IGN);
    // Children wait for SIGTERM with sigwait: block it before any thread exists.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::printf("%d sessions, %.1f s per load, %d rounds, %d I/O threads per server, %zu server CPUs, "
                "%zu driver CPUs, Nagle %s\n",
                settings.sessions, settings.seconds, settings.rounds, settings.workers, settings.serverCpus.size(),
                settings.driverCpus.size(), noDelay ? "off" : "on");
    std::vector<Results> ours, asio;
    int failed = 0;
    const char* only = std::getenv("VEK_BENCH_ONLY");
    for (int round = 0; round < settings.rounds; ++round) {
        std::printf("round %d\n", round + 1);
        // The order alternates, so a drift of the machine weighs on both alike.
        bool oursFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            bool ourTurn = (turn == 0) == oursFirst;
            if (only && std::string(only) != (ourTurn ? "ours" : "asio")) continue;
            Results r = ourTurn ? runOurs(settings) : runAsio(settings);
            (ourTurn ? ours : asio).push_back(r);
            printRow(ourTurn ? "ours" : "asio", r);
            failed += r.failed;
        }
    }

    struct Metric {
        const char* name;
        double Results::*field;
    };
    const Metric metrics[] = {
        {"packets/s, 64 B", &Results::smallPerSecond},
        {"packets per server CPU-s, 64 B", &Results::smallPerCpuSecond},
        {"packets/s, 4 KiB", &Results::largePerSecond},
        {"packets per server CPU-s, 4 KiB", &Results::largePerCpuSecond},
        {"connection set-ups/s", &Results::setupsPerSecond},
        {"idle memory per session (bytes)", &Results::idleBytesPerSession},
    };
    if (only) return failed == 0 ? 0 : 1;
    std::printf("medians over %d interleaved rounds          ours        asio   ratio ours/asio\n", settings.rounds);
    for (const Metric& m : metrics) {
        std::vector<double> a, b, ratios;
        for (int i = 0; i < settings.rounds; ++i) {
            a.push_back(ours[i].*m.field);
            b.push_back(asio[i].*m.field);
            ratios.push_back(b.back() > 0 ? a.back() / b.back() : 0);
        }
        std::printf("  %-38s %10.0f  %10.0f  %6.2f\n", m.name, median(a), median(b), median(ratios));
    }
    return failed == 0 ? 0 : 1;
}
