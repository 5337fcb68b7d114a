// Load driver for the device server's send path: sender threads (the alive checker, the scheduler
// and the web console's threads in the service) each send sealed JSON messages to printers of
// their own over loopback through sendNextInquiryMessage (the inquiry's next message taken from
// the inquiry ring, encrypted with the session's ChaCha12, framed and queued), beside the same
// calls made one at a time under one lock that every sender shares: the send path as it was when
// each message was built and encrypted in the facade's one response packet under its send mutex.
// Both run in the same process against the same server, in rounds that alternate which goes
// first; the printers read and drop what arrives.
//
// Reports messages sent per second for each and the ratio (median of the per-round ratios).
//
// Usage: DeviceSendBench [sender threads] [printers per thread] [seconds] [JSON bytes] [rounds]
// (defaults 8, 4, 2, 1024, 5).
#include "CommonSession.h"
#include "DruRSAKeyManager.h"
#include "DruString.h"
#include "SessionContext.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace Uvra::test;
using Clock = std::chrono::steady_clock;

namespace {

// Entries a printer's send queue may hold before its sender waits for it (both ways alike), so
// the senders cannot run ahead of what loopback carries.
constexpr uint32_t QUEUE_AHEAD = 64;

std::string authKeyOf(int index) { return "bench-key-" + std::to_string(index); }
std::string serialOf(int index) { return "BENCH-" + std::to_string(index); }

// The device server with its printer list replaced by a fixed rule: printer i logs in with the
// key and serial number above. Nothing else is stored.
class BenchServer : public VekBackEndServer {
public:
    explicit BenchServer(int32_t sessions) : VekBackEndServer(sessions, 0, 600000) {}
    ~BenchServer() override { stop(); }

    DruString serialNumberOfAuthKey(const DruString& authKey) override
    {
        std::string key = authKey.toUtf8();
        return key.rfind("bench-key-", 0) == 0 ? DruString(("BENCH-" + key.substr(10)).c_str()) : DruString();
    }
    DruString authKeyOfSerialNumber(const DruString& serialNumber) override
    {
        std::string serial = serialNumber.toUtf8();
        return serial.rfind("BENCH-", 0) == 0 ? DruString(("bench-key-" + serial.substr(6)).c_str()) : DruString();
    }
    void connected(int32_t handle) override
    {
        VekBackEndServer::connected(handle);
        std::lock_guard<std::mutex> guard(_lock);
        _handles.push_back(handle);
    }
    std::vector<int32_t> handles()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _handles;
    }

private:
    std::mutex _lock;
    std::vector<int32_t> _handles;
};

// Reads and drops everything the printers receive.
class Drain {
public:
    explicit Drain(const std::vector<std::unique_ptr<DevicePrinter>>& printers) : _epoll(epoll_create1(EPOLL_CLOEXEC))
    {
        for (const auto& printer : printers) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = printer->fd();
            epoll_ctl(_epoll, EPOLL_CTL_ADD, printer->fd(), &event);
        }
        _thread = std::thread([this] { run(); });
    }
    ~Drain()
    {
        _stop.store(true);
        _thread.join();
        close(_epoll);
    }

private:
    void run()
    {
        std::vector<char> buffer(1 << 16);
        epoll_event events[64];
        while (!_stop.load()) {
            int n = epoll_wait(_epoll, events, 64, 100);
            for (int i = 0; i < n; ++i)
                while (recv(events[i].data.fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                }
        }
    }

    int _epoll;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

struct Settings {
    int threads = 8;
    int printersPerThread = 4;
    double seconds = 2;
    size_t jsonBytes = 1024;
    int rounds = 5;
};

// Messages per second with every sender on its own printers; `shared` set: each call holds it.
double sendRate(BenchServer& server, VekInquiryQueue& inquiries, const std::vector<int32_t>& handles,
                const Settings& settings, std::mutex* shared)
{
    DruString json(("{\"configuration\":\"" + std::string(settings.jsonBytes, 'c') + "\"}").c_str());
    std::atomic<bool> stop{false};
    std::vector<uint64_t> sent(settings.threads, 0);
    std::vector<std::thread> senders;
    for (int t = 0; t < settings.threads; ++t) {
        senders.emplace_back([&, t] {
            const uint64_t printerKey = 1 + static_cast<uint64_t>(t);
            std::vector<int32_t> mine;
            for (size_t i = t; i < handles.size(); i += settings.threads) mine.push_back(handles[i]);
            while (!stop.load(std::memory_order_relaxed)) {
                for (int32_t handle : mine) {
                    SessionContext* context = server.sessionByHandle(handle)->context();
                    if (context && context->queueCounter() >= QUEUE_AHEAD) {
                        std::this_thread::yield();
                        continue;
                    }
                    uint32_t inquiry = inquiries.open(printerKey, 0);
                    inquiries.pushText(inquiry, printerKey, JOD_SEND_CONFIGURATION, json);
                    if (shared) {
                        std::lock_guard<std::mutex> guard(*shared);
                        server.sendNextInquiryMessage(handle, inquiry, printerKey);
                    } else {
                        server.sendNextInquiryMessage(handle, inquiry, printerKey);
                    }
                    ++sent[t];
                }
            }
        });
    }
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
    stop.store(true);
    for (auto& sender : senders) sender.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t total = 0;
    for (uint64_t n : sent) total += n;
    return total / elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (argc > 1) settings.threads = std::max(1, std::atoi(argv[1]));
    if (argc > 2) settings.printersPerThread = std::max(1, std::atoi(argv[2]));
    if (argc > 3) settings.seconds = std::max(0.5, std::atof(argv[3]));
    if (argc > 4) settings.jsonBytes = static_cast<size_t>(std::max(1, std::atoi(argv[4])));
    if (argc > 5) settings.rounds = std::max(1, std::atoi(argv[5]));
    const int printers = settings.threads * settings.printersPerThread;

    DruRSAKeyManager serverKeys(1024);
    auto inquiries = std::make_shared<VekInquiryQueue>();
    BenchServer server(printers);
    server.setServices({nullptr, nullptr, inquiries, nullptr});
    server.setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
    server.start(0, htonl(INADDR_LOOPBACK));
    const int port = server.iocpDispatcher().listeningPort();

    std::vector<std::unique_ptr<DevicePrinter>> fleet;
    for (int i = 0; i < printers; ++i) {
        fleet.push_back(std::make_unique<DevicePrinter>(port));
        if (!fleet.back()->establish(authKeyOf(i), serialOf(i))) {
            std::fprintf(stderr, "printer %d could not log in\n", i);
            return 1;
        }
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (server.handles().size() < static_cast<size_t>(printers) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int32_t> handles = server.handles();
    if (handles.size() != static_cast<size_t>(printers)) {
        std::fprintf(stderr, "only %zu of %d printers connected\n", handles.size(), printers);
        return 1;
    }
    Drain drain(fleet);

    std::printf("%d sender threads, %d printers, %zu-byte JSON bodies, %.1f s per run, %d rounds, %d I/O threads\n",
                settings.threads, printers, settings.jsonBytes, settings.seconds, settings.rounds,
                server.iocpDispatcher().workerCount());
    std::mutex shared;
    std::vector<double> ours, oneLock, ratios;
    for (int round = 0; round < settings.rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = sendRate(server, *inquiries, handles, settings, nullptr);
            b = sendRate(server, *inquiries, handles, settings, &shared);
        } else {
            b = sendRate(server, *inquiries, handles, settings, &shared);
            a = sendRate(server, *inquiries, handles, settings, nullptr);
        }
        ours.push_back(a);
        oneLock.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
        std::printf("round %d  messages/s: per-thread packets %10.0f   one shared lock %10.0f\n", round + 1, a, b);
        std::fflush(stdout);
    }
    std::printf("medians over %d interleaved rounds: per-thread packets %.0f, one shared lock %.0f, ratio %.2f\n",
                settings.rounds, median(ours), median(oneLock), median(ratios));
    return 0;
}
