// Load driver: a fleet of printers logging in at once against the device server and a local
// MariaDB, each answering the server's request for all its reports with the full-info answer a
// printer in the field sends (every group, about 3 KB of JSON) and one in four then reporting
// two status changes, beside two peers measured in the same run:
//   (a) the same number of single-row commits made one by one on one connection;
//   (b) the RSA work alone: the private- and public-key operations of the same number of logins,
//       as the sessions do them, on as many threads as the server has workers.
// Reports the time until every printer is established, until every answer is sent and until
// every row of the storm is stored, the p50/p99 of the key-exchange step (2000 -> 2001, which
// needs no database) during the storm, the CPU of the service's threads, of the fleet's own and of (b), and the ratios
// storm / (a) and storm / (b). Then start-up with a larger stored fleet: the printer load with
// its "offline" marking, beside the same load done one commit per printer (the way it was done
// before).
//
// Usage: LoginStormBench [printers] [stored printers at start-up] [old start-up printers]
// (defaults 7700, 20000, 2000; 0 skips the old start-up peer). The MariaDB server is the one at
// MYSQL_UNIX_PORT, else a private one started under /tmp with scripts/mariadb.sh.
#include "DruRSAKey.h"
#include "DruRSAKeyManager.h"
#include "DruString.h"
#include "PrinterRecord.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using Clock = std::chrono::steady_clock;
using RealClock = std::chrono::system_clock;  // the clock of the kernel's receive stamps

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds the calling thread has used so far.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string member(const std::string& json, const char* name) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember(name) || !d[name].IsString()) return std::string();
    return d[name].GetString();
}

// ---- database set-up

struct Database {
    std::string socket;
    std::string dataDir;  // a private server's folder, empty when an outside one is used
    std::string scriptPath;

    bool start() {
        const char* given = std::getenv("MYSQL_UNIX_PORT");
        if (given && *given) {
            socket = given;
            return true;
        }
        dataDir = "/tmp/vek-login-storm-db";
        std::string command = "bash " + scriptPath + " start " + dataDir + " >/dev/null";
        if (std::system(command.c_str()) != 0) return false;
        socket = dataDir + "/mysqld.sock";
        return true;
    }
    void stop() {
        if (dataDir.empty()) return;
        std::string command = "bash " + scriptPath + " stop " + dataDir + " >/dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the private server did not stop\n");
    }
};

MYSQL* adminConnection(const std::string& socket) {
    MYSQL* m = mysql_init(nullptr);
    if (!mysql_real_connect(m, "localhost", "root", "", nullptr, 0, socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
        std::fprintf(stderr, "admin connection: %s\n", mysql_error(m));
        mysql_close(m);
        return nullptr;
    }
    return m;
}

std::string scalar(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) return std::string();
    std::string value;
    if (MYSQL_RES* r = mysql_store_result(m)) {
        MYSQL_ROW row = mysql_fetch_row(r);
        if (row && row[0]) value = row[0];
        mysql_free_result(r);
    }
    return value;
}

bool exec(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        std::fprintf(stderr, "%s\n", mysql_error(m));
        return false;
    }
    do {
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
    return true;
}

std::string serialOf(int i) { return "ST-" + std::to_string(i); }
std::string authKeyOf(int i) { return "storm-key-" + std::to_string(i); }

bool storePrinters(MYSQL* m, const std::string& db, int count) {
    for (int first = 0; first < count; first += 1000) {
        std::string sql = "INSERT INTO `" + db + "`.TB_PRINTER (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY, PRINTER_STATUS, "
                          "NETWORK_STATUS, BATTERY_LEVEL, EMULATION, CONNECTION_TYPE) VALUES ";
        for (int i = first; i < std::min(count, first + 1000); ++i) {
            if (i != first) sql += ",";
            sql.append("(").append(std::to_string(100000 + i)).append(",'").append(serialOf(i));
            sql.append("','").append(authKeyOf(i)).append("','normal',1,").append(std::to_string(i % 100));
            sql.append(",48,50)");
        }
        if (!exec(m, sql)) return false;
    }
    return true;
}

std::string credentialKeyPath() { return "/tmp/vek-login-storm-" + std::to_string(getpid()) + ".key"; }

std::unique_ptr<VekBackEndDbManager> manager(const std::string& socket, const std::string& db) {
    auto m = std::make_unique<VekBackEndDbManager>();
    m->setCredentialKeyFile(credentialKeyPath());
    if (!m->initialize(DruString(socket), DruString(u"root"), DruString(), DruString(db))) return nullptr;
    return m;
}

// ---- (a) single-row commits on one connection

double singleRowCommits(const std::string& socket, const std::string& db, int count) {
    MYSQL* m = adminConnection(socket);
    if (!m) return 0;
    mysql_autocommit(m, 0);
    exec(m, "USE `" + db + "`");
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::string sql = "UPDATE TB_PRINTER SET PRINTER_STATUS = 'authenticating', NETWORK_STATUS = 0 WHERE RECORD_KEY = " +
                          std::to_string(100000 + i);
        mysql_real_query(m, sql.data(), sql.size());
        mysql_commit(m);
    }
    double elapsed = secondsSince(start);
    mysql_close(m);
    return elapsed;
}

// ---- (b) the RSA work of the logins alone, done as the sessions do it: the server's private key
// loaded once and shared by the threads for the two values each login sends under it (the login
// text and the cipher choice); the printer's public key loaded once per login for the four values
// sent back under it (the nonce, the cipher list, the cipher name and its key text).
struct RsaWork {
    double seconds = 0;
    double cpu = 0;  // CPU seconds of its threads
};

RsaWork rsaWork(const DruString& serverPublic, const DruString& serverPrivate, const DruString& printerPublic,
                int logins, int threads) {
    DruRSAKey encryptKey;
    DruRSAKeyManager::loadPublicKey(serverPublic, encryptKey);
    DruString loginValue, cipherValue;
    DruRSAKeyManager::encrypt(encryptKey, DruString("storm-key-1:ST-1:0123456789abcdef0123456789ab"), loginValue);
    DruRSAKeyManager::encrypt(encryptKey, DruString("ChaCha12"), cipherValue);
    const std::shared_ptr<const DruRSAKey> serverKey = DruRSAKeyManager::loadSharedPrivateKey(serverPrivate);
    const DruString replies[] = {DruString("0123456789abcdef0123456789ab"), DruString("ChaCha12"), DruString("ChaCha12"),
                                 DruString(std::string(64, 'a') + ":" + std::string(16, 'b'))};
    std::atomic<int> next{0};
    std::mutex cpuLock;
    RsaWork result;
    Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            const double cpuStart = threadCpuSeconds();
            while (next.fetch_add(1) < logins) {
                DruRSAKey printerKey;
                DruRSAKeyManager::loadPublicKey(printerPublic, printerKey);
                for (const DruString& reply : replies) {
                    DruString hex;
                    DruRSAKeyManager::encrypt(printerKey, reply, hex);
                }
                for (const DruString* value : {&loginValue, &cipherValue}) {
                    DruString plain;
                    DruRSAKeyManager::decrypt(*serverKey, *value, plain);
                }
            }
            const double used = threadCpuSeconds() - cpuStart;
            std::lock_guard<std::mutex> guard(cpuLock);
            result.cpu += used;
        });
    for (std::thread& t : workers) t.join();
    result.seconds = secondsSince(start);
    return result;
}

// ---- the fleet

// What a printer does once established: answer the request for all its reports, and (one in
// `STATUS_SHARE`) report two status changes after it.
constexpr int STATUS_SHARE = 4;
constexpr int STATUS_CHANGES = 2;

struct Printer {
    int fd = -1;
    int index = 0;
    // 0 connecting, 1 waiting 2001, 2 waiting 2011, 3 waiting 2013, 4 established, waiting for the
    // request for all reports, 5 answered, 6 failed
    int step = 0;
    std::string in;
    std::string out;
    std::string sessionKey;
    bool counted = false;  // its outcome is in the result (answered with every byte sent, or failed)
    Clock::time_point connectCalled;  // connect() called
    RealClock::time_point sentRequest;  // the request of the current step sent
    RealClock::time_point arrived;      // the kernel's receive time of the latest bytes read
};

struct FleetResult {
    int established = 0;
    int answered = 0;
    int statusReports = 0;
    int failed = 0;
    double seconds = 0;          // until the last printer had sent its answers
    double establishedAt = 0;    // when the last printer was established, from the start
    double cpu = 0;  // CPU seconds of the fleet's own threads
    std::vector<double> connectMs;      // connect() -> writable
    std::vector<double> keyExchangeMs;  // 2000 -> 2001
    std::vector<double> loginMs;        // 2010 -> 2011
    std::vector<double> cipherMs;       // 2012 -> 2013

    void append(const FleetResult& part) {
        established += part.established;
        answered += part.answered;
        statusReports += part.statusReports;
        establishedAt = std::max(establishedAt, part.establishedAt);
        failed += part.failed;
        cpu += part.cpu;
        for (auto [to, from] : {std::pair{&connectMs, &part.connectMs}, std::pair{&keyExchangeMs, &part.keyExchangeMs},
                                std::pair{&loginMs, &part.loginMs}, std::pair{&cipherMs, &part.cipherMs}})
            to->insert(to->end(), from->begin(), from->end());
    }
};

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double stepMs(const Printer& p) { return std::chrono::duration<double, std::milli>(p.arrived - p.sentRequest).count(); }

// recv() that also takes the kernel's receive time of the bytes read.
ssize_t receive(Printer& p, char* buffer, size_t size) {
    iovec io{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t r = ::recvmsg(p.fd, &message, 0);
    if (r <= 0) return r;
    p.arrived = RealClock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        p.arrived = RealClock::time_point(std::chrono::duration_cast<RealClock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
    return r;
}

class Fleet {
public:
    Fleet(int port, int printers, int threads, const DruString& printerPublic, const DruString& printerPrivate)
        : _port(port), _count(printers), _threads(threads), _printerPublic(printerPublic.toUtf8()),
          _printerPrivateText(printerPrivate) {}

    FleetResult run() {
        FleetResult result;
        std::vector<std::thread> drivers;
        std::vector<FleetResult> parts(static_cast<size_t>(_threads));
        Clock::time_point start = Clock::now();
        _start = start;
        for (int t = 0; t < _threads; ++t) drivers.emplace_back([this, t, &parts] { drive(t, parts[size_t(t)]); });
        for (std::thread& d : drivers) d.join();
        result.seconds = secondsSince(start);
        for (const FleetResult& p : parts) result.append(p);
        return result;
    }

private:
    void drive(int t, FleetResult& result) {
        const double cpuStart = threadCpuSeconds();
        DruRSAKey mine;
        DruRSAKeyManager::loadPrivateKey(_printerPrivateText, mine);
        DruRSAKey server;
        bool serverKeyLoaded = false;
        int ep = epoll_create1(EPOLL_CLOEXEC);
        std::vector<Printer> printers;
        for (int i = t; i < _count; i += _threads) printers.emplace_back().index = i;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (size_t n = 0; n < printers.size(); ++n) {
            Printer& p = printers[n];
            p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Reply times come from the kernel's receive stamps, so that a driver busy with other
            // printers does not add its own delay to a step.
            setsockopt(p.fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
            p.connectCalled = Clock::now();
            connect(p.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            epoll_event e{};
            e.events = EPOLLIN | EPOLLOUT | EPOLLET;
            e.data.u64 = n;
            epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &e);
        }
        size_t open = printers.size();
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
        std::vector<epoll_event> events(256);
        while (open > 0 && Clock::now() < deadline) {
            int n = epoll_wait(ep, events.data(), int(events.size()), 1000);
            for (int k = 0; k < n; ++k) {
                Printer& p = printers[events[size_t(k)].data.u64];
                if (p.counted) continue;
                if (p.step == 0 && (events[size_t(k)].events & EPOLLOUT)) {
                    p.step = 1;
                    p.sentRequest = RealClock::now();
                    result.connectMs.push_back(msSince(p.connectCalled));
                    p.out = test::frameBytes(2000, test::jsonMember("public_key", _printerPublic));
                }
                if (!p.out.empty()) {
                    ssize_t w = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
                    if (w > 0) p.out.erase(0, size_t(w));
                }
                if (events[size_t(k)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    char buffer[8192];
                    for (;;) {
                        ssize_t r = receive(p, buffer, sizeof buffer);
                        if (r > 0) {
                            p.in.append(buffer, size_t(r));
                            continue;
                        }
                        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) p.step = 5;
                        break;
                    }
                    while (p.step < 5 && p.in.size() >= 8) {
                        uint32_t length = uint8_t(p.in[4]) | uint8_t(p.in[5]) << 8 | uint8_t(p.in[6]) << 16 |
                                          uint32_t(uint8_t(p.in[7])) << 24;
                        if (p.in.size() < 8 + length) break;
                        uint16_t id = uint16_t(uint8_t(p.in[2]) | uint8_t(p.in[3]) << 8);
                        std::string body = p.in.substr(8, length);
                        p.in.erase(0, 8 + length);
                        advance(p, id, body, mine, server, serverKeyLoaded, result);
                    }
                    if (!p.out.empty()) {
                        ssize_t w = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
                        if (w > 0) p.out.erase(0, size_t(w));
                    }
                }
                if (p.step == 6 || (p.step == 5 && p.out.empty())) {
                    --open;
                    p.counted = true;
                    if (p.step == 5) ++result.answered;
                    else ++result.failed;
                }
            }
        }
        result.failed += int(open);
        result.cpu = threadCpuSeconds() - cpuStart;
        // The sessions stay open until the run is measured; they close with the driver.
        std::lock_guard<std::mutex> guard(_closersLock);
        _closers.push_back([printers]() mutable {
            for (Printer& p : printers) ::close(p.fd);
        });
        ::close(ep);
    }

    void advance(Printer& p, uint16_t id, const std::string& body, DruRSAKey& mine, DruRSAKey& server,
                 bool& serverKeyLoaded, FleetResult& result) {
        if (p.step == 1 && id == 2001) {
            result.keyExchangeMs.push_back(stepMs(p));
            if (!serverKeyLoaded) serverKeyLoaded = DruRSAKeyManager::loadPublicKey(DruString(member(body, "public_key")), server);
            DruString nonce, value;
            DruRSAKeyManager::decrypt(mine, DruString(member(body, "nonce")), nonce);
            DruRSAKeyManager::encrypt(server, DruString(authKeyOf(p.index) + ":" + serialOf(p.index) + ":") + nonce, value);
            p.out += test::frameBytes(2010, test::jsonMember("connect_key", value.toUtf8()));
            p.sentRequest = RealClock::now();
            p.step = 2;
        } else if (p.step == 2 && id == 2011) {
            result.loginMs.push_back(stepMs(p));
            DruString value;
            DruRSAKeyManager::encrypt(server, DruString("ChaCha12"), value);
            p.out += test::frameBytes(2012, test::jsonMember("algorithm_list", value.toUtf8()));
            p.sentRequest = RealClock::now();
            p.step = 3;
        } else if (p.step == 3 && id == 2013) {
            result.cipherMs.push_back(stepMs(p));
            DruString key;
            DruRSAKeyManager::decrypt(mine, DruString(member(body, "key")), key);
            p.sessionKey = key.toUtf8();
            p.step = 4;
            ++result.established;
            result.establishedAt = secondsSince(_start);
        } else if (p.step == 4 && (id == 3097 || id == 3098) && body.size() == 4) {
            // The request for all reports: the answer a printer in the field gives.
            const int64_t inquiry = int64_t(uint8_t(body[0])) | int64_t(uint8_t(body[1])) << 8 |
                                    int64_t(uint8_t(body[2])) << 16 | int64_t(uint8_t(body[3])) << 24;
            p.out += test::frameBytes(
                3099, test::DevicePrinter::partsBody(p.sessionKey,
                                                     test::DevicePrinter::fieldFullInfoParts(serialOf(p.index), inquiry)));
            if (p.index % STATUS_SHARE == 0) {
                for (const char* status : {"paper empty", "normal"}) {
                    const std::string plain = test::DevicePrinter::object(
                        {{"printer_status", status}, {"cashdrawer", "closed"}, {"battery_level", "0"}});
                    std::vector<uint8_t> sealed =
                        test::printerChaCha12(p.sessionKey, std::vector<uint8_t>(plain.begin(), plain.end()));
                    p.out += test::frameBytes(3003, std::string(sealed.begin(), sealed.end()));
                    ++result.statusReports;
                }
            }
            p.step = 5;
        } else if (p.step == 4) {
            // Anything else once established (an alive request) needs no answer here.
        } else {
            p.step = 6;
        }
    }

public:
    void closeAll() {
        for (auto& c : _closers) c();
        _closers.clear();
    }

private:
    int _port;
    int _count;
    int _threads;
    Clock::time_point _start;
    std::string _printerPublic;
    DruString _printerPrivateText;
    std::mutex _closersLock;
    std::vector<std::function<void()>> _closers;
};


// Seconds that the service's own threads (named: workers, writer, accept and close threads)
// have run on a CPU so far, and have waited for one while ready to run.
struct ServiceCpu {
    double running = 0;
    double waiting = 0;
    double writer = 0;  // of which the group writer's thread ran
};

ServiceCpu serviceCpu() {
    ServiceCpu cpu;
    const std::string self = program_invocation_short_name;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return cpu;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name.empty() || self.compare(0, name.size(), name) == 0) continue;  // unnamed: not the service's
        unsigned long long running = 0, waiting = 0;
        std::ifstream(task + "/schedstat") >> running >> waiting;
        cpu.running += double(running) / 1e9;
        cpu.waiting += double(waiting) / 1e9;
        if (name == "GroupWriter") cpu.writer += double(running) / 1e9;
    }
    closedir(tasks);
    return cpu;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void raiseFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    // The credential key the run's database managers make is removed however the run ends.
    struct KeyFileRemover {
        ~KeyFileRemover() { ::unlink(credentialKeyPath().c_str()); }
    } keyFileRemover;
    const int printers = argc > 1 ? std::atoi(argv[1]) : 7700;
    const int stored = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int oldStored = argc > 3 ? std::atoi(argv[3]) : 2000;
    raiseFileLimit();
    Database database;
    database.scriptPath = VEK_SOURCE_DIR "/scripts/mariadb.sh";
    if (!database.start()) return 1;
    MYSQL* admin = adminConnection(database.socket);
    if (!admin) return 1;
    const std::string tag = std::to_string(getpid());

    // ---- the storm
    const std::string stormDb = "vek_storm_" + tag;
    auto db = manager(database.socket, stormDb);
    if (!db || !storePrinters(admin, stormDb, printers)) return 1;
    auto devices = std::make_shared<VekDeviceManager>(*db);
    devices->load();
    db->flushQueuedWrites();
    const double commitsBefore = singleRowCommits(database.socket, stormDb, printers);
    const std::string logRowsBefore = scalar(admin, "SELECT COUNT(*) FROM `" + stormDb + "`.TB_LOG");

    DruRSAKeyManager serverKeys(1024);
    DruRSAKeyManager printerKeys(1024);
    auto server = std::make_unique<VekBackEndServer>(printers, 0, 120000);
    server->setServices({std::shared_ptr<VekBackEndDbManager>(db.get(), [](VekBackEndDbManager*) {}), devices,
                         std::make_shared<VekInquiryQueue>(), nullptr});
    server->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
    server->start(0, htonl(INADDR_LOOPBACK));
    const int port = server->iocpDispatcher().listeningPort();
    const int workers = server->iocpDispatcher().workerCount();

    GroupWriter::Counters before = db->writeCounters();
    Fleet fleet(port, printers, std::getenv("FLEET_THREADS") ? std::atoi(std::getenv("FLEET_THREADS")) : 4, printerKeys.publicKey(), printerKeys.privateKey());
    const ServiceCpu cpuBefore = serviceCpu();
    Clock::time_point stormStart = Clock::now();
    FleetResult storm = fleet.run();
    // Every login writes five units (its status, login, connect and request rows, its full-info
    // answer), and each status report one more; the storm is stored when all are done.
    const uint64_t units = uint64_t(storm.answered) * 5 + uint64_t(storm.statusReports);
    auto finished = [&] {
        GroupWriter::Counters now = db->writeCounters();
        return now.unitsStored + now.unitsFailed - before.unitsStored - before.unitsFailed;
    };
    while (finished() < units && secondsSince(stormStart) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double stored_s = secondsSince(stormStart);
    const ServiceCpu cpuAfter = serviceCpu();
    GroupWriter::Counters after = db->writeCounters();
    const uint64_t logRows = std::strtoull(scalar(admin, "SELECT COUNT(*) FROM `" + stormDb + "`.TB_LOG").c_str(),
                                           nullptr, 10) -
                             std::strtoull(logRowsBefore.c_str(), nullptr, 10);
    fleet.closeAll();
    server->stop();

    const double commitsAfter = singleRowCommits(database.socket, stormDb, printers);
    const double commits = (commitsBefore + commitsAfter) / 2;
    const RsaWork rsa = rsaWork(serverKeys.publicKey(), serverKeys.privateKey(), printerKeys.publicKey(), printers, workers);

    std::printf("login storm: %d printers, %d server workers\n", printers, workers);
    std::printf("  established %d, failed %d; all established in %.3f s, all full-info answers (and %d status "
                "reports) sent in %.3f s, all rows stored in %.3f s\n",
                storm.established, storm.failed, storm.establishedAt, storm.statusReports, storm.seconds, stored_s);
    std::printf("  log rows stored %llu (expected %llu: six per printer and one per status report)\n",
                (unsigned long long)logRows, (unsigned long long)(uint64_t(storm.answered) * 6 + storm.statusReports));
    for (auto [name, values] : {std::pair{"connect (until writable)", &storm.connectMs},
                                std::pair{"key exchange (2000 -> 2001)", &storm.keyExchangeMs},
                                std::pair{"login (2010 -> 2011)", &storm.loginMs},
                                std::pair{"cipher choice (2012 -> 2013)", &storm.cipherMs}})
        std::printf("  %s p50 %.1f ms, p99 %.1f ms\n", name, percentile(*values, 0.5), percentile(*values, 0.99));
    const double running = cpuAfter.running - cpuBefore.running;
    std::printf("  service threads during the storm: %.2f s on a CPU (%.3f ms per login), %.2f s ready but waiting for one\n",
                running, printers > 0 ? 1000 * running / printers : 0, cpuAfter.waiting - cpuBefore.waiting);
    std::printf("  of which the group writers' threads: %.2f s\n", cpuAfter.writer - cpuBefore.writer);
    std::printf("  the fleet's own threads: %.2f s on a CPU\n", storm.cpu);
    std::printf("  group writer: %llu groups, %llu units stored, %llu failed\n",
                (unsigned long long)(after.groups - before.groups),
                (unsigned long long)(after.unitsStored - before.unitsStored),
                (unsigned long long)(after.unitsFailed - before.unitsFailed));
    std::printf("  (a) %d single-row commits on one connection: %.3f s (before %.3f s, after %.3f s)\n", printers,
                commits, commitsBefore, commitsAfter);
    std::printf("  (b) RSA work of %d logins on %d threads: %.3f s, %.2f s on a CPU (%.3f ms per login)\n", printers,
                workers, rsa.seconds, rsa.cpu, printers > 0 ? 1000 * rsa.cpu / printers : 0);
    std::printf("  ratio storm stored / (a): %.2f   storm stored / (b): %.2f   storm established / (b): %.2f   "
                "service CPU / (b) CPU: %.2f\n",
                commits > 0 ? stored_s / commits : 0, rsa.seconds > 0 ? stored_s / rsa.seconds : 0,
                rsa.seconds > 0 ? storm.establishedAt / rsa.seconds : 0, rsa.cpu > 0 ? running / rsa.cpu : 0);

    // ---- start-up with a larger stored fleet
    if (stored > 0) {
        const std::string startDb = "vek_start_" + tag;
        auto first = manager(database.socket, startDb);
        if (!first || !storePrinters(admin, startDb, stored)) return 1;
        first.reset();
        Clock::time_point start = Clock::now();
        auto again = manager(database.socket, startDb);
        const double schema = secondsSince(start);
        Clock::time_point loadStart = Clock::now();
        VekDeviceManager list(*again);
        list.load();
        const double startUp = secondsSince(loadStart);
        std::printf("start-up: connection and schema check %.3f s; %d stored printers loaded and marked offline "
                    "in %.3f s\n", schema, stored, startUp);
        if (oldStored > 0) {
            const std::string oldDb = "vek_old_" + tag;
            auto oldManager = manager(database.socket, oldDb);
            if (!oldManager || !storePrinters(admin, oldDb, oldStored)) return 1;
            VekDeviceManager oldList(*oldManager);
            Clock::time_point oldStart = Clock::now();
            oldManager->loadPrinters([&](const PrinterRecord& r) { oldList.addDevice(r); });
            const double old = secondsSince(oldStart);
            std::printf("  peer: %d printers one commit each (the former load): %.3f s, %.0f printers/s; "
                        "ours %.0f printers/s, ratio %.1f\n",
                        oldStored, old, oldStored / old, stored / startUp, (stored / startUp) / (oldStored / old));
            exec(admin, "DROP DATABASE `" + oldDb + "`");
        }
        exec(admin, "DROP DATABASE `" + startDb + "`");
    }
    exec(admin, "DROP DATABASE `" + stormDb + "`");
    mysql_close(admin);
    database.stop();
    return 0;
}
