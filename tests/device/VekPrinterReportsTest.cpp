// Printer reports end to end: the project's test printer logs in to the real device server on
// loopback and answers its requests with sealed reports of every family; the rows are read back
// from a real database, with the log rows each report writes and the inquiry it completes.
#include "DiscoveredPrinter.h"
#include "../mail/FakeSmtpServer.h"
#include "UserRecord.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "VekUserManager.h"
#include "../store/VekDbManagerFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
using namespace Uvra::test;
using namespace std::chrono_literals;

namespace {

using Members = DevicePrinter::Members;

// Builds a 32-character key text that ends in the serial number, so each printer gets a key of its
// own: "LA-1" keeps the first 28 digits and yields "00112233445566778899aabbccddLA-1". The serial
// must not be longer than 32 characters, or the subtraction wraps around. Registration and login
// both call this, which is why their keys agree.
std::string authKeyOf(const std::string& serial)
{
    std::string key = "00112233445566778899aabbccddeeff";
    return key.substr(0, key.size() - serial.size()) + serial;
}

// Runs a real server over the base fixture's database and lets a test act as both printer and
// console. Reports are handled on the server's side while the test goes on, so results are awaited
// with settles() or eventually() before rows are compared.
class VekPrinterReportsTest : public VekDbManagerFixture {
protected:
    void SetUp() override
    {
        VekDbManagerFixture::SetUp();
        // Leaves server null and saved empty; TearDown checks both before it uses them.
        if (IsSkipped() || HasFatalFailure()) return;
        saved = stringTable;
        // Every text shows its number and arguments, so a log row tells which event wrote it.
        for (uint32_t n = 0; n < 6000; ++n) stringTable[n] = DruString("#" + std::to_string(n) + " %s %s");
        // Texts 11 and 12 are the words that end the expected log rows, as in "#19 not stored".
        stringTable[11] = DruString("stored");
        stringTable[12] = DruString("not stored");
        stringTable[200] = DruString("#200 %s %u");
        stringTable[602] = DruString("%@|%@|%@|%@|%@");
        // The deleter does nothing because the fixture owns the manager; the server only borrows
        // it through this pointer.
        auto database = std::shared_ptr<VekBackEndDbManager>(&manager, [](VekBackEndDbManager*) {});
        users = std::make_shared<VekUserManager>();
        devices = std::make_shared<VekDeviceManager>(manager);
        // The queue reads its time from now, so waits run out only when a test moves that value,
        // however slowly the test runs.
        inquiries = std::make_shared<VekInquiryQueue>([this] { return now.load(); });
        server = std::make_unique<VekBackEndServer>(8, 2, 120000);
        server->setServices({database, devices, inquiries, users});
        server->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
        server->iocpDispatcher().setPollInterval(200);
        // Port 0 lets the system choose a free port, which is why the port can be read only after
        // the start.
        server->start(0, htonl(INADDR_LOOPBACK));
        port = server->iocpDispatcher().listeningPort();
    }
    void TearDown() override
    {
        // The server goes first: it still uses the string table and the database manager that the
        // next steps restore and tear down.
        if (server) server->stop();
        server.reset();
        // An empty copy means SetUp left early, and assigning it would wipe the table.
        if (!saved.empty()) stringTable = saved;
        VekDbManagerFixture::TearDown();
    }

    uint64_t registerPrinter(const std::string& serial, uint8_t emulation, uint8_t connectionType = 0x32)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = emulation;
        entry.printerType = 0x33;
        entry.connectionType = connectionType;
        devices->registerDiscovered(entry, DruString(authKeyOf(serial)), DruString());
        return devices->keyOfSerial(DruString(serial));
    }
    // A registered printer that logs in and reads the server's first request (for all reports).
    std::unique_ptr<DevicePrinter> connect(const std::string& serial, uint8_t emulation, uint8_t connectionType = 0x32,
                                           DeviceFrame* first = nullptr)
    {
        registerPrinter(serial, emulation, connectionType);
        auto printer = std::make_unique<DevicePrinter>(port);
        EXPECT_TRUE(printer->establish(authKeyOf(serial), serial));
        // Takes the request that follows every login off the connection, so the next readFrame()
        // in a test returns the request which that test caused.
        std::optional<DeviceFrame> request = printer->readFrame();
        EXPECT_TRUE(request);
        if (request && first) *first = *request;
        return printer;
    }
    uint64_t keyOf(const std::string& serial) { return devices->keyOfSerial(DruString(serial)); }
    int32_t handleOf(const std::string& serial) { return devices->handleOfKey(keyOf(serial)); }

    // An inquiry of the printer, opened for a console user, that asks for one report.
    uint32_t ask(const std::string& serial, uint16_t request, uint64_t user = 77)
    {
        uint64_t key = keyOf(serial);
        uint32_t inquiry = inquiries->open(key, user);
        // The message must be in the queue before the send below, which takes the inquiry's next
        // message from there.
        inquiries->pushMessage(inquiry, key, request, 30000);
        EXPECT_TRUE(server->sendNextInquiryMessage(handleOf(serial), inquiry, key));
        return inquiry;
    }
    bool settles(uint32_t inquiry, int32_t state)
    {
        return eventually([&] { return inquiries->state(inquiry) == state; });
    }
    std::string cell(const std::string& sql) { return db.scalar(sql); }
    std::string column(const std::string& table, const std::string& column, uint64_t key)
    {
        // The column text goes into the statement unquoted, so a caller may pass an expression
        // such as COUNT(*) or a name with its own backticks.
        return db.scalar("SELECT " + column + " FROM " + q(table) + " WHERE RECORD_KEY = " + std::to_string(key));
    }
    // "user text" of each log row of the printer, oldest first (user "-" for none).
    std::vector<std::string> logRows(uint64_t key)
    {
        std::vector<std::string> rows;
        for (const SqlRow& row : db.query("SELECT LOG_USER, LOG_CONTENT FROM " + q("TB_LOG") + " WHERE PRINTER_ID = " +
                                          std::to_string(key) + " ORDER BY ID")) {
            // Empty arguments leave spaces at the end of the "#n %s %s" texts; the loop below
            // strips them so that rows compare as "#3098".
            std::string text = row[1].value_or("?");
            while (!text.empty() && text.back() == ' ') text.pop_back();
            rows.push_back(row[0].value_or("-") + " " + text);
        }
        return rows;
    }
    std::string lastLog(uint64_t key)
    {
        std::vector<std::string> rows = logRows(key);
        return rows.empty() ? "<none>" : rows.back();
    }
    template <class Condition>
    static bool eventually(const Condition& condition)
    {
        // Gives up after 1500 rounds of 10 ms, about 15 seconds, and returns as soon as the
        // condition holds.
        for (int i = 0; i < 1500; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Atomic because the server's threads can ask the queue for the time while a test changes it.
    std::atomic<uint32_t> now{1000}; // the inquiry queue's clock, moved by the tests
    std::map<uint32_t, DruString> saved;
    DruRSAKeyManager serverKeys{1024};
    std::shared_ptr<VekUserManager> users;
    std::shared_ptr<VekDeviceManager> devices;
    std::shared_ptr<VekInquiryQueue> inquiries;
    std::unique_ptr<VekBackEndServer> server;
    int port = 0;
};

TEST_F(VekPrinterReportsTest, AfterLoginThePrinterIsAskedForAllItsReports)
{
    struct Case {
        const char* serial;
        uint8_t emulation;
        uint8_t connectionType;
        uint16_t request;
        bool longWait; // 120000 ms for the answer instead of 30000
    };
    // Emulation 0x30 is asked with 3xxx numbers, 0x40 and 0x50 with 5xxx numbers. The long wait
    // comes with connection type 0x31, but not for emulation 0x40: RC-1 and RC-2 differ only in
    // emulation and get 5098 and 5097.
    const Case cases[] = {{"LA-1", 0x30, 0x32, 3098, false}, {"LA-2", 0x30, 0x31, 3097, true},
                          {"RC-1", 0x40, 0x31, 5098, false}, {"RC-2", 0x50, 0x31, 5097, true},
                          {"RC-3", 0x50, 0x33, 5098, false}};
    // Holds the printers until the test ends, so that none is destroyed while its inquiry is still
    // being checked.
    std::vector<std::unique_ptr<DevicePrinter>> printers;
    std::vector<uint32_t> asked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        DeviceFrame request;
        printers.push_back(connect(c.serial, c.emulation, c.connectionType, &request));
        EXPECT_EQ(request.id, c.request);
        int64_t inquiry = DevicePrinter::inquiryOfRequest(request);
        // A negative number means that the request names no inquiry; the cast below relies on this
        // check.
        ASSERT_GE(inquiry, 0);
        asked.push_back(uint32_t(inquiry));
        EXPECT_EQ(inquiries->state(uint32_t(inquiry)), VekInquiryQueue::STATE_ALL_SENT);
        // The log row may appear after the frame has already arrived, hence the polling. The "-"
        // shows that no console user asked.
        EXPECT_TRUE(eventually([&] { return lastLog(keyOf(c.serial)) == "- #" + std::to_string(c.request); }));
    }
    // The long wait goes with two grace rounds of the alive checker.
    VekBackEndAliveChecker::Counts counts;
    ASSERT_TRUE(server->aliveChecker().counts(handleOf("LA-2"), counts));
    EXPECT_EQ(counts.misses, -2);
    // The clock goes from 1000 to 61001: past the 30000 ms waits, still within the 120000 ms ones.
    // No printer has answered, so only the short waits expire.
    now += 60001;
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(inquiries->state(asked[i]),
                  cases[i].longWait ? VekInquiryQueue::STATE_ALL_SENT : VekInquiryQueue::STATE_EXPIRED)
            << cases[i].serial;
}

TEST_F(VekPrinterReportsTest, EachSingleReportIsStoredLoggedAndCompletesItsInquiry)
{
    auto label = connect("LA-3", 0x30);
    auto receipt = connect("RC-4", 0x40);
    struct Case {
        const char* serial;
        uint16_t request, reply;
        Members members;
        const char* table;
        const char* column;
        const char* value;
        const char* log;
    };
    // Each reply number is its request number plus one. Some values are converted on the way:
    // "256/1024" is 25 percent used and is stored as the remaining 75, and a power_off_time of 120
    // is stored as 2. The flash memory report 3017 logs "#22" without a result word.
    const Case cases[] = {
        {"LA-3", 3004, 3005, {{"memory_used", "256/1024"}}, "TB_PRINTER_STATISTIC", "MEMORY_USED", "75", "#21 stored"},
        {"LA-3", 3006, 3007, {{"darkness", "12"}}, "TB_PRINTER_BASE", "DARKNESS", "12", "#14 stored"},
        {"RC-4", 5006, 5007, {{"speed", "7"}}, "TB_PRINTER_BASE", "SPEED", "7", "#14 stored"},
        {"LA-3", 3008, 3009, {{"ip", "10.1.2.3"}}, "TB_PRINTER_NETWORK", "IP_ADDRESS", "10.1.2.3", "#17 stored"},
        {"RC-4", 5010, 5011, {{"bt_name", "till"}}, "TB_PRINTER_BLUETOOTH", "NAME", "till", "#18 stored"},
        {"LA-3", 3012, 3013, {{"ser_baudrate", "9600"}}, "TB_PRINTER_SERIAL", "BAUDRATE", "9600", "#19 stored"},
        {"RC-4", 5014, 5015, {{"power_off_time", "120"}}, "TB_PRINTER_POWER", "OFF_TIME", "2", "#20 stored"},
        {"LA-3", 3018, 3019, {{"snmp", "y"}}, "TB_PRINTER_SNMP", "ENABLE", "y", "#120 stored"},
        {"RC-4", 5024, 5025, {{"snmp", "n"}}, "TB_PRINTER_SNMP", "ENABLE", "n", "#120 stored"},
        {"LA-3", 3016, 3017, {{"template3", "shelf"}}, "TB_PRINTER_FLASHMEMORY", "ITEM_NAME", "shelf", "#22"},
        {"RC-4", 5016, 5017, {{"nv_list", "01:0A"}}, "TB_PRINTER_FLASHMEMORY", "ITEM_NAME", "01:0A", "#121 stored"},
        {"RC-4", 5018, 5019, {{"display", "d1:0x10:0x20"}}, "TB_HOX_PERIPHERAL", "DEVICE_TYPE", "Customer Display",
         "#122 stored"},
        {"RC-4", 5020, 5021, {{"usb_serial", "p1:9600:8:1:none:none"}}, "TB_HOX_SERIALPORT", "BAUDRATE", "9600",
         "#123 stored"},
        {"RC-4", 5022, 5023, {{"msr", "0x0A:0x0B"}}, "TB_HOX_CUSTOM", "PID", "0x0B", "#124 stored"},
        {"RC-4", 5028, 5029, {{"1-1", "on"}}, "TB_PRINTER_DIPSWITCH", "`1_1`", "on", "#128 stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        DevicePrinter& printer = std::string(c.serial) == "LA-3" ? *label : *receipt;
        uint32_t inquiry = ask(c.serial, c.request);
        std::optional<DeviceFrame> request = printer.readFrame();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->id, c.request);
        EXPECT_EQ(DevicePrinter::inquiryOfRequest(*request), int64_t(inquiry));
        printer.report(c.reply, inquiry, c.members);
        // Success must come only after the report's row and log row are written, since both are
        // read below without further waiting.
        ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
        EXPECT_EQ(column(c.table, c.column, keyOf(c.serial)), c.value);
        EXPECT_EQ(lastLog(keyOf(c.serial)), std::string("77 ") + c.log); // the console user of the inquiry
    }
    // The reported address reached the printer's row and the printer list.
    EXPECT_EQ(column("TB_PRINTER", "IPV4_INTERNAL_ADDRESS", keyOf("LA-3")), "10.1.2.3");
    PrinterRecord listed;
    // The list is checked apart from the database row, because a report has to update both.
    ASSERT_TRUE(devices->findByKey(keyOf("LA-3"), listed));
    EXPECT_EQ(listed.IPV4_INTERNAL_ADDRESS.toUtf8(), "10.1.2.3");
}

TEST_F(VekPrinterReportsTest, AFailedStepFailsTheInquiryYetItsNextMessageIsStillSent)
{
    auto printer = connect("LA-4", 0x30);
    uint64_t key = keyOf("LA-4");
    // User 0 stands for no console user, so this inquiry's log rows begin with "-".
    uint32_t inquiry = inquiries->open(key, 0);
    inquiries->pushMessage(inquiry, key, 3012, 30000);
    inquiries->pushMessage(inquiry, key, 3014, 30000);
    // Sends only the first of the two messages; the second goes out when the server has dealt with
    // the answer to the first.
    ASSERT_TRUE(server->sendNextInquiryMessage(handleOf("LA-4"), inquiry, key));
    ASSERT_EQ(printer->readFrame()->id, 3012);
    // Stop bits that no column holds: not stored, yet the next request goes out.
    printer->report(3013, inquiry, {{"ser_stopbits", "far too long"}});
    std::optional<DeviceFrame> next = printer->readFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 3014);
    // Once the row of request 3014 is the newest, the row of the failed report must be the one
    // just before it, which the index size() - 2 below relies on.
    ASSERT_TRUE(eventually([&] { return lastLog(key) == "- #3014"; }));
    std::vector<std::string> rows = logRows(key);
    EXPECT_EQ(rows[rows.size() - 2], "- #19 not stored");
    EXPECT_EQ(column("TB_PRINTER_SERIAL", "COUNT(*)", key), "0");
    printer->report(3015, inquiry, {{"power_save", "y"}});
    // The inquiry ends in success although its first answer could not be stored.
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));

    // The last answer decides.
    inquiry = ask("LA-4", 3012);
    ASSERT_EQ(printer->readFrame()->id, 3012);
    printer->report(3013, inquiry, {{"ser_stopbits", "far too long"}});
    // The same unusable report is now the only answer, so the inquiry ends as failed.
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_FAILED));
    EXPECT_EQ(lastLog(key), "77 #19 not stored");
}

} // namespace
