// Load driver: one firmware file pushed to many printers at once. The device server reads the file
// from its resource folder for each printer, frames it and sends it; the printers, in a child
// process on loopback, take each whole block, check it byte for byte and acknowledge it.
// Beside it, in the same run: the raw loopback copy of the same bytes, the same number of TCP
// streams at once written by plain blocking sends, before and after.
//
// Reports: the push's time (the console's call, and until every printer holds its file), its
// throughput beside the raw copy's and their ratio, and the server process's peak memory growth
// during the push beside the bytes it pushed.
//
// Usage: FirmwarePushBench [printers] [fileBytes] (defaults 100, 4 MiB). The MariaDB server is the
// one the tests use: VEK_TEST_DB_SOCKET (or MYSQL_UNIX_PORT) names its socket, e.g.
//   eval "$(bash scripts/mariadb.sh start /tmp/bench-db)"; export VEK_TEST_DB_SOCKET=$MYSQL_UNIX_PORT
// Each run works in a database and a resource folder of its own, removed at the end.
#include "BenchFleet.h"
#include "DiscoveredPrinter.h"
#include "TestDatabase.h"
#include "VekApplyOperations.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace Uvra::bench;
using namespace Uvra::test;

namespace {

std::string serialOf(size_t index) { return "FW-" + std::to_string(index); }

std::string firmwareBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(uint8_t(i * 131 + (i >> 13)));
    return bytes;
}

// Resident and peak resident memory of this process, in KiB.
uint64_t statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// Resets the peak so that it is measured from now on (Linux: write 5 to clear_refs).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- the pipe between the two processes: single bytes and 32-bit numbers

bool put(int fd, const void* bytes, size_t n) { return ::write(fd, bytes, n) == ssize_t(n); }
bool get(int fd, void* bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, static_cast<char*>(bytes) + done, n - done);
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}
bool putByte(int fd, char c) { return put(fd, &c, 1); }
char getByte(int fd)
{
    char c = 0;
    return get(fd, &c, 1) ? c : '\0';
}
bool putNumber(int fd, uint32_t n) { return put(fd, &n, sizeof n); }
uint32_t getNumber(int fd)
{
    uint32_t n = 0;
    return get(fd, &n, sizeof n) ? n : 0;
}

int connectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- the printers' process

// Commands: 'P' a push round (each printer takes one file block and acknowledges it; answer 'D'
// and the number of blocks that were not right), 'C' a raw copy round (connect to the port that
// follows and read the bytes; answer 'd'), 'Q' the end.
int runPrinters(int in, int out, size_t printers, size_t size)
{
    const int port = int(getNumber(in));
    const std::string expected = firmwareBytes(size);
    std::vector<std::unique_ptr<DevicePrinter>> fleet;
    for (size_t i = 0; i < printers; ++i) {
        fleet.push_back(std::make_unique<DevicePrinter>(port));
        if (!fleet.back()->establish(authKeyOf(i), serialOf(i)) || !fleet.back()->readFrame()) return 1;
    }
    putByte(out, 'R');
    for (char command = getByte(in); command == 'P' || command == 'C'; command = getByte(in)) {
        std::atomic<uint32_t> wrong{0};
        std::vector<std::thread> readers;
        if (command == 'P') {
            for (auto& printer : fleet)
                readers.emplace_back([&, p = printer.get()] {
                    std::optional<DevicePrinter::FilePush> push = p->nextFilePush(600000);
                    if (!push || push->id != 4006 || !push->checksumOk || push->block != expected) ++wrong;
                    if (push) p->acknowledge(4007, push->inquiry, "firmware", "completed");
                });
            for (std::thread& reader : readers) reader.join();
            putByte(out, 'D');
            putNumber(out, wrong.load());
            continue;
        }
        const int rawPort = int(getNumber(in));
        std::vector<int> sockets;
        for (size_t i = 0; i < printers; ++i) sockets.push_back(connectLoopback(rawPort));
        putByte(out, 'c');
        for (int fd : sockets)
            readers.emplace_back([&, fd] {
                std::vector<char> buffer(65536);
                size_t done = 0;
                while (done < size) {
                    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (got <= 0) break;
                    done += size_t(got);
                }
                if (done != size) ++wrong;
                ::close(fd);
            });
        for (std::thread& reader : readers) reader.join();
        putByte(out, 'd');
        putNumber(out, wrong.load());
    }
    return 0;
}

// ---- the server's process

// The same bytes copied raw over as many loopback streams at once; bytes per second.
double rawCopyRate(int toPrinters, int fromPrinters, size_t streams, const std::string& bytes)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    putByte(toPrinters, 'C');
    putNumber(toPrinters, ntohs(address.sin_port));
    std::vector<int> sockets;
    for (size_t i = 0; i < streams; ++i) sockets.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ::close(listener);
    if (getByte(fromPrinters) != 'c') return 0;
    Clock::time_point start = Clock::now();
    std::vector<std::thread> writers;
    for (int fd : sockets)
        writers.emplace_back([fd, &bytes] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (sent <= 0) break;
                done += size_t(sent);
            }
        });
    for (std::thread& writer : writers) writer.join();
    const bool whole = getByte(fromPrinters) == 'd' && getNumber(fromPrinters) == 0;
    const double elapsed = seconds(start);
    for (int fd : sockets) ::close(fd);
    return whole ? double(streams) * double(bytes.size()) / elapsed : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t printers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : size_t(4) << 20;
    if (TestDatabase::defaultSocket().empty()) {
        std::fprintf(stderr, "FirmwarePushBench: set VEK_TEST_DB_SOCKET to a running MariaDB's socket\n");
        return 2;
    }
    // The printers run in a process of their own, made before this one starts any thread.
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return 2;
    const pid_t child = fork();
    if (child == 0) {
        ::close(down[1]);
        ::close(up[0]);
        _exit(runPrinters(down[0], up[1], printers, size));
    }
    ::close(down[0]);
    ::close(up[1]);
    const int toPrinters = down[1];
    const int fromPrinters = up[0];

    TestDatabase admin;
    if (!admin.connected()) {
        std::fprintf(stderr, "FirmwarePushBench: %s\n", admin.lastError().c_str());
        return 2;
    }
    const std::string service = admin.newDatabaseName("bench");
    const std::string folder = std::filesystem::temp_directory_path() / ("vek-bench-" + std::to_string(getpid()));
    auto database = std::make_shared<VekBackEndDbManager>();
    database->setCredentialKeyFile(folder + "/credential.key");
    if (!database->initialize(DruString(admin.socket()), DruString(u"root"), DruString(), DruString(service)) ||
        !database->setResourceFolder(folder + "/resources")) {
        std::fprintf(stderr, "FirmwarePushBench: the service's database or resource folder did not start\n");
        return 2;
    }
    const std::string bytes = firmwareBytes(size);
    std::ofstream(folder + "/resources/firmware.bin", std::ios::binary) << bytes;
    const std::string resource = "{\"resource\":{\"type\":\"3\",\"upload_name\":\"firmware.bin\",\"original_name\":"
                                 "\"firmware.bin\",\"friendly_name\":\"firmware\",\"path\":\"\",\"size\":\"" +
                                 std::to_string(size) + "\"}}";
    database->insertResource(resource, 0);
    const std::string resourceId = admin.scalar("SELECT MAX(ID) FROM `" + service + "`.TB_RESOURCE");

    auto devices = std::make_shared<VekDeviceManager>(*database);
    auto inquiries = std::make_shared<VekInquiryQueue>();
    DruRSAKeyManager serverKeys(1024);
    auto server = std::make_shared<VekBackEndServer>(int32_t(printers) + 8, 0, 600000);
    server->setServices({database, devices, inquiries, nullptr});
    server->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
    server->start(0, htonl(INADDR_LOOPBACK));
    std::string list;
    for (size_t i = 0; i < printers; ++i) {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serialOf(i));
        entry.emulation = 0x30;
        entry.connectionType = 0x32;
        devices->registerDiscovered(entry, DruString(authKeyOf(i)), DruString());
        list += (i == 0 ? "\"" : ",\"") + std::to_string(devices->keyOfSerial(entry.serialNumber)) + "\"";
    }
    putNumber(toPrinters, uint32_t(server->iocpDispatcher().listeningPort()));
    if (getByte(fromPrinters) != 'R') {
        std::fprintf(stderr, "FirmwarePushBench: the printers did not log in\n");
        return 1;
    }

    const double rawBefore = rawCopyRate(toPrinters, fromPrinters, printers, bytes);

    const uint64_t residentBefore = statusKiB("VmRSS:");
    resetPeak();
    Clock::time_point start = Clock::now();
    putByte(toPrinters, 'P');
    const int32_t inquiry = VekApplyOperations(*server).pushResourceToPrinters(
        "{\"resource_id\":\"" + resourceId + "\",\"printer_id\":[" + list + "]}", 0);
    const double called = seconds(start);
    const bool received = getByte(fromPrinters) == 'D';
    const uint32_t wrong = getNumber(fromPrinters);
    const double elapsed = seconds(start);
    const uint64_t peak = statusKiB("VmHWM:");
    // The acknowledgements complete the inquiries.
    for (int i = 0; i < 6000 && inquiry >= 0 && inquiries->state(uint32_t(inquiry)) != VekInquiryQueue::STATE_SUCCESS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool acknowledged = inquiry >= 0 && inquiries->state(uint32_t(inquiry)) == VekInquiryQueue::STATE_SUCCESS;

    const double rawAfter = rawCopyRate(toPrinters, fromPrinters, printers, bytes);
    putByte(toPrinters, 'Q');
    int status = 0;
    waitpid(child, &status, 0);

    const double pushed = double(printers) * double(size);
    const double pushRate = pushed / elapsed;
    const double rawRate = (rawBefore + rawAfter) / 2;
    const double growth = peak > residentBefore ? double(peak - residentBefore) * 1024 : 0;
    std::printf("printers %zu, file %zu bytes, %u blocks wrong, acknowledged %s\n", printers, size, wrong,
                acknowledged ? "yes" : "no");
    std::printf("console call returned after:        %10.3f s\n", called);
    std::printf("every printer holds its file after: %10.3f s\n", elapsed);
    std::printf("push MiB per second:                %10.1f\n", pushRate / (1 << 20));
    std::printf("raw loopback copy MiB per second:   %10.1f (before %.1f, after %.1f)\n", rawRate / (1 << 20),
                rawBefore / (1 << 20), rawAfter / (1 << 20));
    std::printf("ratio push / raw copy:              %10.2f\n", rawRate > 0 ? pushRate / rawRate : 0.0);
    std::printf("peak memory growth during the push: %10.1f MiB (%.2f x the bytes pushed)\n", growth / (1 << 20),
                growth / pushed);

    server->stop();
    database->shutdown();
    admin.exec("DROP DATABASE IF EXISTS `" + service + "`");
    std::filesystem::remove_all(folder);
    return received && wrong == 0 && acknowledged && rawBefore > 0 && rawAfter > 0 ? 0 : 1;
}
