// Printer reports while the database is frozen (SIGSTOP), killed and started again, or slow to
// take what waits for it: the device server on loopback with the project's test printers and a
// MariaDB server of the test's own. No report holds a device worker; what arrives while the
// database is away is held within the writer's bound and stored, in order, once it returns.
#include "VekReportStep.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveredPrinter.h"
#include "DruRSAKeyManager.h"
#include "Eventually.h"
#include "TestDatabase.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"

using namespace Uvra;
using namespace Uvra::test;
using namespace std::chrono_literals;

namespace {

// 32 characters ending in the serial number.
std::string authKeyOf(const std::string& serial)
{
    std::string key(32 - serial.size(), '0');
    key += serial;
    return key;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the heap's bytes in use (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the process's heap holds at the moment.
size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class VekReportStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = stringTable;
        for (uint32_t n = 0; n < 6000; ++n) stringTable[n] = DruString(std::string(1, '#').append(std::to_string(n)).append(" %s %s"));
        stringTable[11] = DruString("stored");
        stringTable[12] = DruString("not stored");
        stringTable[200] = DruString("#200 %s %u");
        char pattern[] = "/tmp/vek-reports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(dbServer.start()) << dbServer.lastError();
        {
            // What is committed before a kill survives it (a test server is started without).
            TestDatabase admin(dbServer.socket());
            ASSERT_TRUE(admin.exec("SET GLOBAL innodb_flush_log_at_trx_commit = 1"));
        }
        database = std::make_shared<VekBackEndDbManager>();
        database->setCredentialKeyFile(dir + "/credential.key");
        database->setCallTimeouts(2, 2);
        ASSERT_TRUE(database->initialize(DruString(dbServer.socket()), DruString(u"root"), DruString(), DruString(name)));
        devices = std::make_shared<VekDeviceManager>(*database);
        inquiries = std::make_shared<VekInquiryQueue>();
        server = std::make_shared<VekBackEndServer>(64, 2, 600000);
        server->setServices({database, devices, inquiries, nullptr});
        server->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
        server->start(0, htonl(INADDR_LOOPBACK));
        port = server->iocpDispatcher().listeningPort();
    }
    void TearDown() override
    {
        // Whatever the test left the server in, the writer must be able to finish.
        dbServer.resume();
        dbServer.start();
        printers.clear();
        if (server) server->stop();
        server.reset();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        stringTable = saved;
    }

    uint64_t keyOf(const std::string& serial) { return devices->keyOfSerial(DruString(serial)); }
    void registerPrinter(const std::string& serial)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = 0x30;
        entry.connectionType = 0x32;
        ASSERT_TRUE(devices->registerDiscovered(entry, DruString(authKeyOf(serial)), DruString()));
    }
    // A registered printer that logs in and takes the server's first request (for all reports).
    DevicePrinter& connect(const std::string& serial)
    {
        registerPrinter(serial);
        printers[serial] = std::make_unique<DevicePrinter>(port);
        DevicePrinter& printer = *printers[serial];
        EXPECT_TRUE(printer.establish(authKeyOf(serial), serial));
        EXPECT_TRUE(nextRequest(printer, 3098));
        return printer;
    }
    // The next request the printer gets is `id` (alive requests of the checker skipped).
    static ::testing::AssertionResult nextRequest(DevicePrinter& printer, uint16_t id, DeviceFrame* out = nullptr)
    {
        for (;;) {
            std::optional<DeviceFrame> frame = printer.readFrame();
            if (!frame) return ::testing::AssertionFailure() << "no request; expected " << id;
            if (frame->id == 2100) continue;
            if (frame->id != id) return ::testing::AssertionFailure() << "got " << frame->id << ", expected " << id;
            if (out) *out = *frame;
            return ::testing::AssertionSuccess();
        }
    }
    // An inquiry that asks the printer for one report; the printer has the request.
    uint32_t ask(const std::string& serial, uint16_t request)
    {
        const uint64_t key = keyOf(serial);
        const uint32_t inquiry = inquiries->open(key, 0);
        inquiries->pushMessage(inquiry, key, request, 600000);
        EXPECT_TRUE(server->sendNextInquiryMessage(devices->handleOfKey(key), inquiry, key));
        EXPECT_TRUE(nextRequest(*printers[serial], request));
        return inquiry;
    }
    bool allIn(const std::vector<uint32_t>& asked, int32_t state)
    {
        for (uint32_t inquiry : asked)
            if (inquiries->state(inquiry) != state) return false;
        return true;
    }
    // The printer's status log rows, oldest first.
    std::vector<std::string> statusRows(TestDatabase& admin, const std::string& serial)
    {
        std::vector<std::string> rows;
        for (const SqlRow& row : admin.query("SELECT LOG_CONTENT FROM " + name + ".TB_LOG WHERE PRINTER_ID = " +
                                             std::to_string(keyOf(serial)) + " AND SUB_ID = 1 ORDER BY ID"))
        {
            std::string text = row[0].value_or("?");
            while (!text.empty() && text.back() == ' ') text.pop_back();
            rows.push_back(text);
        }
        return rows;
    }

    std::map<uint32_t, DruString> saved;
    std::string dir;
    std::string name = "vek_reports";
    PrivateMariaDb dbServer{VEK_SOURCE_DIR "/scripts/mariadb.sh"};
    DruRSAKeyManager serverKeys{1024};
    std::shared_ptr<VekBackEndDbManager> database;
    std::shared_ptr<VekDeviceManager> devices;
    std::shared_ptr<VekInquiryQueue> inquiries;
    std::shared_ptr<VekBackEndServer> server;
    std::map<std::string, std::unique_ptr<DevicePrinter>> printers;
    int port = 0;
};

// With the server frozen and status reports of other printers waiting for it, a new printer
// logs in, is asked for all its reports and answers them; everything is stored once the server
// runs again.
TEST_F(VekReportStepTest, AFrozenDatabaseHoldsNoLoginWhileReportsWaitForIt)
{
    const std::vector<std::string> reporting = {"FZ-1", "FZ-2", "FZ-3", "FZ-4"};
    for (const std::string& serial : reporting) connect(serial);
    registerPrinter("FZ-NEW");
    database->flushQueuedWrites();
    const size_t before = database->writesHeld();

    ASSERT_TRUE(dbServer.freeze());
    std::vector<uint32_t> asked;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& serial : reporting) {
            const uint32_t inquiry = ask(serial, 3002);
            printers[serial]->report(3003, inquiry, {{"printer_status", "st-" + std::to_string(round)}});
            asked.push_back(inquiry);
        }
    }
    // Every report has been handled: its unit waits for the server (with the requests' log rows).
    ASSERT_TRUE(eventually([&] { return database->writesHeld() >= before + 2 * asked.size(); }));
    DevicePrinter newcomer(port);
    ASSERT_TRUE(newcomer.establish(authKeyOf("FZ-NEW"), "FZ-NEW"));
    DeviceFrame request;
    ASSERT_TRUE(nextRequest(newcomer, 3098, &request));
    const int64_t newInquiry = DevicePrinter::inquiryOfRequest(request);
    newcomer.send(3099, newcomer.partsBody(DevicePrinter::fieldFullInfoParts("FZ-NEW", newInquiry)));
    EXPECT_TRUE(allIn(asked, VekInquiryQueue::STATE_ALL_SENT)) << "held, not failed";

    ASSERT_TRUE(dbServer.resume());
    ASSERT_TRUE(eventually([&] { return allIn(asked, VekInquiryQueue::STATE_SUCCESS); }));
    ASSERT_TRUE(eventually([&] { return inquiries->state(uint32_t(newInquiry)) == VekInquiryQueue::STATE_SUCCESS; }));
    database->flushQueuedWrites();
    TestDatabase admin(dbServer.socket());
    for (const std::string& serial : reporting) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(statusRows(admin, serial), (std::vector<std::string>{"#201 st-0", "#201 st-1", "#201 st-2"}));
    }
    EXPECT_EQ(admin.scalar("SELECT FIRMWARE FROM " + name + ".TB_PRINTER WHERE SERIAL_NUMBER = 'FZ-NEW'"), "V1.42.7");
}

// The server is killed and started again after a long outage (longer than the calls' time-outs
// and the 15 s an earlier outage lasted) while printers report: every report received meanwhile
// is stored afterwards, in the order each printer sent it, and the inquiries they answer end
// SUCCESS.
TEST_F(VekReportStepTest, ReportsOfALongOutageAreStoredInOrderOnceTheDatabaseReturns)
{
    const std::vector<std::string> reporting = {"KO-1", "KO-2", "KO-3", "KO-4", "KO-5", "KO-6"};
    for (const std::string& serial : reporting) connect(serial);
    database->flushQueuedWrites();
    ASSERT_TRUE(dbServer.kill());

    std::map<std::string, std::vector<std::string>> sent;
    std::vector<uint32_t> asked;
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        for (const std::string& serial : reporting) {
            const std::string word = "r-" + std::to_string(round);
            // Every third report answers an inquiry; the others come on the printer's own.
            const int64_t inquiry = round % 3 == 0 ? int64_t(ask(serial, 3002)) : -1;
            printers[serial]->report(3003, inquiry, {{"printer_status", word}});
            if (inquiry >= 0) asked.push_back(uint32_t(inquiry));
            sent[serial].push_back("#201 " + word);
        }
        std::this_thread::sleep_for(1s);  // the printers' pace
    }
    EXPECT_TRUE(allIn(asked, VekInquiryQueue::STATE_ALL_SENT)) << "held, not failed";

    ASSERT_TRUE(dbServer.start()) << dbServer.lastError();
    ASSERT_TRUE(eventually([&] { return allIn(asked, VekInquiryQueue::STATE_SUCCESS); }));
    database->flushQueuedWrites();
    TestDatabase admin(dbServer.socket());
    for (const std::string& serial : reporting) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(statusRows(admin, serial), sent[serial]);
        EXPECT_EQ(admin.scalar("SELECT PRINTER_STATUS FROM " + name + ".TB_PRINTER WHERE SERIAL_NUMBER = '" + serial +
                               "'"),
                  sent[serial].back().substr(5));
    }
    EXPECT_EQ(database->writeCounters().unitsRefused, 0u);
}

// While the server is frozen, what the writer holds stays within its bound whatever the reports'
// sizes: a report's unit keeps its statements, not its body, and the units past the bound are
// refused, their inquiries failed; the others are stored once the server runs again.
TEST_F(VekReportStepTest, WhatWaitsForTheDatabaseStaysWithinTheBoundWhateverTheReportsSizes)
{
    constexpr size_t kBound = size_t(1) << 20;
    const std::vector<std::string> reporting = {"BD-1", "BD-2", "BD-3", "BD-4"};
    for (const std::string& serial : reporting) connect(serial);
    database->flushQueuedWrites();
    database->setWriteBounds(100000, kBound);

    ASSERT_TRUE(dbServer.freeze());
    const size_t heapBefore = heapInUse();
    const uint64_t refusedBefore = database->writeCounters().unitsRefused;
    // Statistics reports of 2 MiB each, nearly all of it a member no column keeps: small units.
    std::vector<uint32_t> statistics;
    for (int n = 0; n < 16; ++n) {
        const std::string& serial = reporting[size_t(n) % reporting.size()];
        const uint32_t inquiry = ask(serial, 3004);
        printers[serial]->report(3005, inquiry, {{"memory_used", "1/2"}, {"notes", std::string(2 << 20, 'n')}});
        statistics.push_back(inquiry);
    }
    // Template reports of 256 long names: units of about 150 KB each, until the bound is reached.
    std::vector<uint32_t> templates;
    for (int n = 0; n < 16; ++n) {
        const std::string& serial = reporting[size_t(n) % reporting.size()];
        DevicePrinter::Members names;
        for (int slot = 0; slot < 256; ++slot) names.push_back({"template" + std::to_string(slot), std::string(250, 'a' + n)});
        const uint32_t inquiry = ask(serial, 3016);
        printers[serial]->report(3017, inquiry, names);
        templates.push_back(inquiry);
    }
    // Every request and report handled: each request's log row and each report's unit are held
    // or refused.
    const size_t units = 2 * (statistics.size() + templates.size());
    auto refused = [&] { return database->writeCounters().unitsRefused - refusedBefore; };
    ASSERT_TRUE(eventually([&] { return database->writesHeld() + refused() == units; }));
    EXPECT_LE(database->writeBytesHeld(), kBound);
    EXPECT_TRUE(allIn(statistics, VekInquiryQueue::STATE_ALL_SENT)) << "the small units are held";
    size_t failed = 0;
    for (uint32_t inquiry : templates) failed += inquiries->state(inquiry) == VekInquiryQueue::STATE_FAILED;
    EXPECT_GE(failed, 4u) << "the template reports pass the bound: refused, their inquiries failed";
    // 32 MiB of statistics bodies came in; what stays is what waits, within the bound.
    const size_t heapAfter = heapInUse();
    const size_t grown = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
    EXPECT_LT(grown, kBound + (size_t(8) << 20)) << grown;

    ASSERT_TRUE(dbServer.resume());
    ASSERT_TRUE(eventually([&] { return allIn(statistics, VekInquiryQueue::STATE_SUCCESS); }));
    size_t stored = 0;
    ASSERT_TRUE(eventually([&] {
        stored = 0;
        for (uint32_t inquiry : templates) stored += inquiries->state(inquiry) == VekInquiryQueue::STATE_SUCCESS;
        return stored == templates.size() - failed;
    }));
    database->flushQueuedWrites();
    TestDatabase admin(dbServer.socket());
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM " + name + ".TB_PRINTER_STATISTIC"), "4");
}

}  // namespace
