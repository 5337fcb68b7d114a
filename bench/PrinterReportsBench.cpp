// Load driver: many printers on loopback report to the device server at once; every report is
// deciphered, stored in MariaDB (its row and its log row) and counted once its log row is there.
// Two rounds: statistics reports alone, then statistics and status reports mixed (each printer
// alternates them, every status report a change of its status word). Beside them, in the same
// run and against the same MariaDB server, the raw rate of single-row commits on one connection
// (autocommit INSERTs of the MariaDB client library), before and after.
//
// Reports: reports stored per second in each round, raw commits per second, and their ratios.
//
// Usage: PrinterReportsBench [printers] [reportsPerPrinter] (defaults 64, 200). The MariaDB server
// is the one the tests use: VEK_TEST_DB_SOCKET (or MYSQL_UNIX_PORT) names its socket, e.g.
//   eval "$(bash scripts/mariadb.sh start /tmp/bench-db)"; export VEK_TEST_DB_SOCKET=$MYSQL_UNIX_PORT
// Each run works in databases of its own, dropped at the end.
#include "BenchFleet.h"
#include "DiscoveredPrinter.h"
#include "TestDatabase.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace Uvra::bench;
using namespace Uvra::test;

namespace {

// Single-row commits on one connection of the client library: the rate the server gives one
// client that commits each row on its own.
double rawCommitsPerSecond(TestDatabase& admin, const std::string& database, size_t rows)
{
    MYSQL* connection = mysql_init(nullptr);
    if (!mysql_real_connect(connection, "localhost", "root", "", database.c_str(), 0, admin.socket().c_str(), 0)) {
        std::fprintf(stderr, "raw connection: %s\n", mysql_error(connection));
        mysql_close(connection);
        return 0;
    }
    mysql_autocommit(connection, 1);
    const std::string table = "RAW_COMMITS";
    mysql_query(connection, ("DROP TABLE IF EXISTS " + table).c_str());
    mysql_query(connection, ("CREATE TABLE " + table +
                             " (ID BIGINT UNSIGNED NOT NULL PRIMARY KEY, TEXT VARCHAR(255)) ENGINE=InnoDB")
                                .c_str());
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < rows; ++i) {
        std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'row of the raw commit rate')";
        if (mysql_query(connection, sql.c_str()) != 0) {
            std::fprintf(stderr, "raw insert: %s\n", mysql_error(connection));
            break;
        }
    }
    double rate = double(rows) / seconds(start);
    mysql_close(connection);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t printers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const size_t perPrinter = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    if (TestDatabase::defaultSocket().empty()) {
        std::fprintf(stderr, "PrinterReportsBench: set VEK_TEST_DB_SOCKET to a running MariaDB's socket\n");
        return 2;
    }
    TestDatabase admin;
    if (!admin.connected()) {
        std::fprintf(stderr, "PrinterReportsBench: %s\n", admin.lastError().c_str());
        return 2;
    }
    const std::string service = admin.newDatabaseName("bench");
    const std::string raw = admin.newDatabaseName("raw");
    admin.exec("CREATE DATABASE `" + raw + "`");
    const std::string keyFolder = std::filesystem::temp_directory_path() / ("vek-bench-" + std::to_string(getpid()));

    auto database = std::make_shared<VekBackEndDbManager>();
    database->setCredentialKeyFile(keyFolder + "/credential.key");
    if (!database->initialize(DruString(admin.socket()), DruString(u"root"), DruString(), DruString(service))) {
        std::fprintf(stderr, "PrinterReportsBench: the service's database did not start\n");
        return 2;
    }
    auto devices = std::make_shared<VekDeviceManager>(*database);
    auto inquiries = std::make_shared<VekInquiryQueue>();
    DruRSAKeyManager serverKeys(1024);
    VekBackEndServer server(int32_t(printers) + 8, 0, 600000);
    server.setServices({database, devices, inquiries, nullptr});
    server.setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
    server.start(0, htonl(INADDR_LOOPBACK));
    const int port = server.iocpDispatcher().listeningPort();

    std::vector<std::unique_ptr<DevicePrinter>> fleet;
    for (size_t i = 0; i < printers; ++i) {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString("BENCH-" + std::to_string(i));
        entry.emulation = 0x30;
        entry.connectionType = 0x32;
        devices->registerDiscovered(entry, DruString(authKeyOf(i)), DruString());
        fleet.push_back(std::make_unique<DevicePrinter>(port));
        if (!fleet.back()->establish(authKeyOf(i), "BENCH-" + std::to_string(i)) || !fleet.back()->readFrame()) {
            std::fprintf(stderr, "PrinterReportsBench: printer %zu did not log in\n", i);
            return 1;
        }
    }
    bool complete = true;
    auto logRows = [&] { return std::strtoull(admin.scalar("SELECT COUNT(*) FROM `" + service + "`.TB_LOG").c_str(), nullptr, 10); };
    // The logins' own rows first.
    uint64_t before = logRows();
    for (int settle = 0; settle < 50; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t now = logRows();
        if (now == before) break;
        before = now;
    }

    const size_t reports = printers * perPrinter;
    const double rawBefore = rawCommitsPerSecond(admin, raw, reports / 2);

    // Every printer sends its reports back to back; a report is stored once its log row is in
    // the table. The rate of one round, in reports stored per second.
    using Report = std::pair<uint16_t, DevicePrinter::Members>;
    auto round = [&](const char* name, const std::function<Report(size_t printer, size_t n)>& report) {
        Clock::time_point start = Clock::now();
        std::vector<std::thread> senders;
        const size_t threads = std::min<size_t>(8, printers);
        for (size_t t = 0; t < threads; ++t) {
            senders.emplace_back([&, t] {
                for (size_t n = 0; n < perPrinter; ++n)
                    for (size_t i = t; i < printers; i += threads) {
                        Report r = report(i, n);
                        fleet[i]->report(r.first, -1, r.second);
                    }
            });
        }
        for (std::thread& sender : senders) sender.join();
        const uint64_t target = before + reports;
        while (logRows() < target && seconds(start) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double elapsed = seconds(start);
        const uint64_t stored = logRows() - before;
        before += stored;
        std::printf("%s: printers %zu, reports %zu (stored %llu) in %.2f s, %.0f reports stored per second\n", name,
                    printers, reports, static_cast<unsigned long long>(stored), elapsed, double(stored) / elapsed);
        complete = complete && stored == reports;
        return double(stored) / elapsed;
    };
    const double statisticsRate = round("statistics", [](size_t, size_t n) {
        return Report{3005, {{"memory_used", std::to_string(n % 100)}, {"tph_usage", std::to_string(n)}}};
    });
    // Statistics and status alternate; each status report changes the printer's status word.
    const double mixedRate = round("statistics and status", [](size_t, size_t n) {
        if (n % 2 == 0) return Report{3005, {{"memory_used", std::to_string(n % 100)}, {"tph_usage", std::to_string(n)}}};
        return Report{3003, {{"printer_status", n % 4 == 1 ? "paper empty" : "normal"}, {"cashdrawer", "closed"},
                             {"battery_level", "0"}}};
    });

    const double rawAfter = rawCommitsPerSecond(admin, raw, reports / 2);
    const double rawRate = (rawBefore + rawAfter) / 2;
    std::printf("raw single-row commits per second: %10.0f (before %.0f, after %.0f)\n", rawRate, rawBefore, rawAfter);
    std::printf("ratio statistics / raw commits:            %6.2f\n", rawRate > 0 ? statisticsRate / rawRate : 0.0);
    std::printf("ratio statistics and status / raw commits: %6.2f\n", rawRate > 0 ? mixedRate / rawRate : 0.0);

    fleet.clear();
    server.stop();
    database->shutdown();
    std::filesystem::remove_all(keyFolder);
    return complete ? 0 : 1;
}
