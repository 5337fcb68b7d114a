// Printer reports end to end: the project's test printer logs in to the real device server on
// loopback and answers its requests with sealed reports of every family; the rows are read back
// from a real database, with the log rows each report writes and the inquiry it completes.
#include "DiscoveredPrinter.h"
#include "PrinterStatusCounts.h"
#include "PrinterNetworkRecord.h"
#include "SmtpSettings.h"
#include "../../mail/FakeSmtpServer.h"
#include "../../store/security/VekUnboundSecret.h"
#include "UserRecord.h"
#include "DeviceServerFixture.h"
#include "HeldGroupWriter.h"
#include "VekMaintenanceOperations.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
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

// The serial replaces the tail of a fixed 32-character text, so the key can be worked out again at
// login and need not be kept. "LA-1" leaves the first 28 characters and takes the last 4. A serial
// may have at most 32 characters: a longer one makes the unsigned subtraction wrap, and the key
// then grows past 32.
std::string authKeyOf(const std::string& serial)
{
    std::string key = "00112233445566778899aabbccddeeff";
    return key.substr(0, key.size() - serial.size()) + serial;
}

// Plays both ends of a report. connect() and login() act as the printer, ask() as a console user
// who wants one report, and the readers look at the database and the log. Reports are handled on
// the server's side while the test runs on, so a test first waits for an outcome with settles() or
// eventually() and then reads. The database readers flush the queued writes first.
class VekPrinterReportsTest : public DeviceServerFixture<VekBackEndServer> {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the user manager is there by
    // then. mailThrough() adds its console users to this same object.
    VekPrinterReportsTest() { users = std::make_shared<VekUserManager>(); }
    void setTexts() override
    {
        // Every text shows its number and arguments, so a log row tells which event wrote it.
        for (uint32_t n = 0; n < 6000; ++n) stringTable[n] = DruString(std::string(1, '#').append(std::to_string(n)).append(" %s %s"));
        // Texts 11 and 12 fill the first %s of a report's log text, which gives rows such as "#21
        // stored" or "#19 not stored".
        stringTable[11] = DruString("stored");
        stringTable[12] = DruString("not stored");
        // The second argument here is a number, the battery level, so the general "%s %s" text
        // would not fit it. The row then reads "#200 cover open 40".
        stringTable[200] = DruString("#200 %s %u");
        stringTable[602] = DruString("%@|%@|%@|%@|%@");
    }

    // Puts the printer on the device list and returns its record key, by which the tables and the
    // inquiries know it. Emulation 0x30 is asked with request numbers in the 3000s, 0x40 and 0x50
    // with those in the 5000s. The connection type has a part in which full report is requested
    // and whether a reported address is taken over.
    uint64_t registerPrinter(const std::string& serial, uint8_t emulation, uint8_t connectionType = 0x32)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = emulation;
        entry.printerType = 0x33;
        entry.connectionType = connectionType;
        // The key registered here must be the one that login() shows to the server, so both take
        // it from authKeyOf().
        devices->registerDiscovered(entry, DruString(authKeyOf(serial)), DruString());
        return devices->keyOfSerial(DruString(serial));
    }
    // A printer registered now that logs in and reads the server's first request (for all reports).
    std::unique_ptr<DevicePrinter> connect(const std::string& serial, uint8_t emulation, uint8_t connectionType = 0x32,
                                           DeviceFrame* first = nullptr)
    {
        // Registration has to come first, because the login presents the serial and the key that
        // it puts on the list.
        registerPrinter(serial, emulation, connectionType);
        return login(serial, first);
    }
    // A registered printer that logs in on a connection of its own, and reads the first request.
    std::unique_ptr<DevicePrinter> login(const std::string& serial, DeviceFrame* first = nullptr)
    {
        auto printer = std::make_unique<DevicePrinter>(port);
        // A failed login or a missing request is recorded as a failure but does not stop the
        // helper, so the caller gets a printer object in either case.
        EXPECT_TRUE(printer->establish(authKeyOf(serial), serial));
        // Taking the server's first request off the connection here matters even if the caller
        // does not want it: otherwise the next readFrame() of the test would return it in place of
        // the request just asked for.
        std::optional<DeviceFrame> request = printer->readFrame();
        EXPECT_TRUE(request);
        // The caller's frame is written only if a request arrived. Tests that answer this first
        // request pass a frame, because the inquiry number they must send back is inside it.
        if (request && first) *first = *request;
        return printer;
    }
    uint64_t keyOf(const std::string& serial) { return devices->keyOfSerial(DruString(serial)); }
    // The service's mail goes to the fake server, for these console users ("<login>@printers.test").
    void mailThrough(FakeSmtpServer& smtp, std::initializer_list<const char*> logins)
    {
        // The settings go straight to the running mail sender and are not saved in the database.
        // The port is the one the fake server reports.
        SmtpSettings settings;
        settings.HOST = DruString(u"127.0.0.1");
        settings.PORT = smtp.port();
        settings.FROM_ADDRESS = DruString(u"jod@printers.test");
        server->mailSender().setSmtpSettings(settings);
        // The recipients of a notification are given by login name, so each needs a user record
        // that holds the mail address.
        for (const char* login : logins) {
            UserRecord user;
            user.LOGIN_ID = DruString(login);
            user.EMAIL_ADDRESS = DruString(std::string(login) + "@printers.test");
            user.ACTIVE = true;
            users->addUser(user);
        }
    }
    // Gives -1 once the printer has no session. The handle changes with a new login, so it is
    // looked up at each use and not kept.
    int32_t handleOf(const std::string& serial) { return devices->handleOfKey(keyOf(serial)); }

    // An inquiry of the printer, opened for a console user, that asks for one report.
    uint32_t ask(const std::string& serial, uint16_t request, uint64_t user = 77)
    {
        // The message must be in the queue before sendNextInquiryMessage() runs, since that call
        // sends what is queued. The request then waits on the printer's connection and the test
        // must read it before a later one. User 77 is the default, which is why many expected log
        // rows begin with "77 ".
        uint64_t key = keyOf(serial);
        uint32_t inquiry = inquiries->open(key, user);
        inquiries->pushMessage(inquiry, key, request, 30000);
        EXPECT_TRUE(server->sendNextInquiryMessage(handleOf(serial), inquiry, key));
        return inquiry;
    }
    bool settles(uint32_t inquiry, int32_t state)
    {
        // Polls, because the inquiry is completed by the server when it handles the answer, some
        // time after report() has returned.
        return eventually([&] { return inquiries->state(inquiry) == state; });
    }
    // Reads once the queued writes are in.
    std::string cell(const std::string& sql)
    {
        // Some writes are queued and reach the tables later; without the flush a query could still
        // see the old row.
        manager.flushQueuedWrites();
        return db.scalar(sql);
    }
    // The column text goes into the SELECT unquoted, so a caller may also pass an expression such
    // as COUNT(*) or GROUP_CONCAT(...). The table name is quoted by q().
    std::string column(const std::string& table, const std::string& column, uint64_t key)
    {
        manager.flushQueuedWrites();
        return db.scalar("SELECT " + column + " FROM " + q(table) + " WHERE RECORD_KEY = " + std::to_string(key));
    }
    // "user text" of each log row of the printer, oldest first (user "-" for none).
    std::vector<std::string> logRows(uint64_t key)
    {
        manager.flushQueuedWrites();
        std::vector<std::string> rows;
        for (const SqlRow& row : db.query("SELECT LOG_USER, LOG_CONTENT FROM " + q("TB_LOG") + " WHERE PRINTER_ID = " +
                                          std::to_string(key) + " ORDER BY ID")) {
            // A NULL content shows as "?". The general text has two places for arguments, and a
            // report that fills fewer leaves blanks at the end: "#13  " becomes "#13". Blanks
            // inside the row stay, as in "#126  B-1", where the first argument is empty.
            std::string text = row[1].value_or("?");
            while (!text.empty() && text.back() == ' ') text.pop_back();
            rows.push_back(row[0].value_or("-") + " " + text);
        }
        return rows;
    }
    std::string lastLog(uint64_t key)
    {
        std::vector<std::string> rows = logRows(key);
        // back() on an empty vector is undefined, so a printer without log rows yields a word that
        // matches no expected row.
        return rows.empty() ? "<none>" : rows.back();
    }
    // The alive checker's counts of the connection (misses 99 when it is not watched).
    VekBackEndAliveChecker::Counts counts(int32_t handle)
    {
        VekBackEndAliveChecker::Counts out;
        // The 99 keeps a wait for "misses == 0" from succeeding on a connection that the checker
        // does not know.
        if (!server->aliveChecker().counts(handle, out)) out.misses = 99;
        return out;
    }
};

// Checks which full-report request each kind of printer gets at login, and how long the server
// waits for the answer. The answers are left out on purpose, so that the inquiries can run out of
// time.
TEST_F(VekPrinterReportsTest, AfterLoginThePrinterIsAskedForAllItsReports)
{
    struct Case {
        const char* serial;
        uint8_t emulation;
        uint8_t connectionType;
        uint16_t request;
        bool longWait; // 120000 ms for the answer instead of 30000
    };
    // Connection type 0x31 leads to the request with the long wait for emulations 0x30 and 0x50,
    // yet not for 0x40: RC-1 gets 5098 where RC-2 gets 5097.
    const Case cases[] = {{"LA-1", 0x30, 0x32, 3098, false}, {"LA-2", 0x30, 0x31, 3097, true},
                          {"RC-1", 0x40, 0x31, 5098, false}, {"RC-2", 0x50, 0x31, 5097, true},
                          {"RC-3", 0x50, 0x33, 5098, false}};
    // The printers outlive the loop, because the checker's counts for LA-2 are read after it.
    std::vector<std::unique_ptr<DevicePrinter>> printers;
    std::vector<uint32_t> asked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        DeviceFrame request;
        printers.push_back(connect(c.serial, c.emulation, c.connectionType, &request));
        EXPECT_EQ(request.id, c.request);
        int64_t inquiry = DevicePrinter::inquiryOfRequest(request);
        // The number is signed so that a request without one can show as negative. It is checked
        // before the cast, which would turn -1 into a large valid-looking number.
        ASSERT_GE(inquiry, 0);
        asked.push_back(uint32_t(inquiry));
        EXPECT_EQ(inquiries->state(uint32_t(inquiry)), VekInquiryQueue::STATE_ALL_SENT);
        // The row has "-" for its user, as the server itself opened this inquiry. It is awaited
        // because it may be written after the frame has reached the printer.
        EXPECT_TRUE(eventually([&] { return lastLog(keyOf(c.serial)) == "- #" + std::to_string(c.request); }));
    }
    // The long wait goes with two grace rounds of the alive checker.
    VekBackEndAliveChecker::Counts counts;
    ASSERT_TRUE(server->aliveChecker().counts(handleOf("LA-2"), counts));
    // Each unanswered round adds one to the misses, so a start at -2 needs two rounds to come to
    // 0, where other printers begin.
    EXPECT_EQ(counts.misses, -2);
    // Moves the test's clock instead of sleeping. 60001 ms is past the 30000 ms wait and short of
    // the 120000 ms one, so exactly the inquiries with the short wait expire.
    now += 60001;
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(inquiries->state(asked[i]),
                  cases[i].longWait ? VekInquiryQueue::STATE_ALL_SENT : VekInquiryQueue::STATE_EXPIRED)
            << cases[i].serial;
}

// Sends each report by itself, as the answer to an inquiry of a console user, and follows it to
// its table, its log row and the end of the inquiry. One label printer and one receipt printer
// serve all cases on the same two connections.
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
    // Some values are converted on the way. "256/1024" is stored as 75, which is 100 minus the 25
    // percent that 256 is of 1024. A power-off time of 120 is stored as 2, a division by 60. Of
    // "0x0A:0x0B" the second half goes to PID. The flash memory report 3017 logs "#22" without an
    // outcome word.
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
        // Each request has to be read before the next case begins, since the connection is shared
        // and frames arrive in order.
        std::optional<DeviceFrame> request = printer.readFrame();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->id, c.request);
        // The inquiry number travels inside the request, and the printer sends it back with its
        // report. That is how the server finds the inquiry to complete.
        EXPECT_EQ(DevicePrinter::inquiryOfRequest(*request), int64_t(inquiry));
        printer.report(c.reply, inquiry, c.members);
        // Success comes after the storing, so the table can be read right away. The log row is not
        // awaited below either: for a single report it must be written before the inquiry is
        // completed, unlike the closing row of a full report.
        ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
        EXPECT_EQ(column(c.table, c.column, keyOf(c.serial)), c.value);
        EXPECT_EQ(lastLog(keyOf(c.serial)), std::string("77 ") + c.log); // the console user of the inquiry
    }
    // The reported address reached the printer's row and the printer list.
    EXPECT_EQ(column("TB_PRINTER", "IPV4_INTERNAL_ADDRESS", keyOf("LA-3")), "10.1.2.3");
    PrinterRecord listed;
    // The list in memory is a second copy of the printer's row, so the address is checked there as
    // well.
    ASSERT_TRUE(devices->findByKey(keyOf("LA-3"), listed));
    EXPECT_EQ(listed.IPV4_INTERNAL_ADDRESS.toUtf8(), "10.1.2.3");
}

// A printer that reports another place's protected value (the SMTP password as the service
// stores it, or in the form of an earlier installation) as its admin password has that text
// stored as its own: whoever reads the printer's settings gets the text, never the secret.
TEST_F(VekPrinterReportsTest, AReportedProtectedValueIsStoredAsTheTextItIs)
{
    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.PASSWORD = DruString(u"smtp-secret");
    // Saved through the manager, which protects the password. The plain SELECT below then returns
    // the protected text and not the password.
    ASSERT_TRUE(manager.saveSmtpSettings(smtp));
    const std::string planted[] = {db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP")),
                                   unboundSecret(dir + "/bin/credential.key", "smtp-secret")};
    auto printer = connect("LA-9", 0x30);
    const uint64_t key = keyOf("LA-9");
    for (const std::string& value : planted) {
        // Makes sure that the planted text really counts as protected. With any other text the
        // checks below would pass without showing anything.
        ASSERT_TRUE(VekSecretProtector::isProtected(DruString(value))) << value;
        uint32_t inquiry = ask("LA-9", 3008);
        ASSERT_EQ(printer->readFrame()->id, 3008);
        printer->report(3009, inquiry, {{"user_password", value}});
        ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
        // If the column held the planted text unchanged, the next reader would undo its protection
        // and get the SMTP password. A different value shows that the text was protected once
        // more.
        EXPECT_NE(column("TB_PRINTER_NETWORK", "SYSTEM_PASSWORD", key), value) << "protected again as text";
        PrinterNetworkRecord network;
        // Reading through the manager takes off one layer of protection, which leaves the planted
        // text itself.
        ASSERT_TRUE(manager.selectPrinterNetwork(key, network));
        EXPECT_EQ(network.SYSTEM_PASSWORD.toUtf8(), value);
    }
}

TEST_F(VekPrinterReportsTest, AFailedStepFailsTheInquiryYetItsNextMessageIsStillSent)
{
    auto printer = connect("LA-4", 0x30);
    uint64_t key = keyOf("LA-4");
    // Opened for user 0, which the log shows as "-". The inquiry holds two messages, and the
    // second is sent when the answer to the first has been handled.
    uint32_t inquiry = inquiries->open(key, 0);
    inquiries->pushMessage(inquiry, key, 3012, 30000);
    inquiries->pushMessage(inquiry, key, 3014, 30000);
    ASSERT_TRUE(server->sendNextInquiryMessage(handleOf("LA-4"), inquiry, key));
    ASSERT_EQ(printer->readFrame()->id, 3012);
    // Stop bits that no column holds: not stored, yet the next request goes out.
    printer->report(3013, inquiry, {{"ser_stopbits", "far too long"}});
    std::optional<DeviceFrame> next = printer->readFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 3014);
    // Waiting until the row of request 3014 is the last one fixes the position of the row before
    // it, which tells the outcome of report 3013.
    ASSERT_TRUE(eventually([&] { return lastLog(key) == "- #3014"; }));
    std::vector<std::string> rows = logRows(key);
    EXPECT_EQ(rows[rows.size() - 2], "- #19 not stored");
    // The refused value is not shortened to fit: no row is written for the serial group at all.
    EXPECT_EQ(column("TB_PRINTER_SERIAL", "COUNT(*)", key), "0");
    printer->report(3015, inquiry, {{"power_save", "y"}});
    // The inquiry ends in success although its first step failed, because the second answer was
    // stored.
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));

    // The last answer decides.
    inquiry = ask("LA-4", 3012);
    // Here the refused report is the inquiry's only one and therefore its last, so the same
    // failure now decides the outcome.
    ASSERT_EQ(printer->readFrame()->id, 3012);
    printer->report(3013, inquiry, {{"ser_stopbits", "far too long"}});
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_FAILED));
    EXPECT_EQ(lastLog(key), "77 #19 not stored");
}

// Follows status reports through the row, the list, the log, the alive checker and the mails.
// Whether a mail goes out depends on three things: the status word has changed, its flag is not
// "N", and a recipient shares a tag with the printer.
TEST_F(VekPrinterReportsTest, AStatusChangeIsStoredAndMailedOncePerTagAndRecipient)
{
    FakeSmtpServer smtp({responder("250 mail.test\r\n")});
    mailThrough(smtp, {"ann", "bob"});
    auto printer = connect("LA-5", 0x30);
    uint64_t key = keyOf("LA-5");
    ASSERT_TRUE(db.exec("UPDATE " + q("TB_PRINTER") + " SET NAME = 'Dock', LOCATION = 'Hall 3', BATTERY_TYPE = 'smart' "
                        "WHERE RECORD_KEY = " + std::to_string(key)));
    // The UPDATE above goes past the list in memory, so the same values are set there by hand.
    // Otherwise the table and the list would disagree.
    ASSERT_TRUE(devices->changeByKey(key, [](PrinterRecord& listed) {
        listed.NAME = DruString(u"Dock");
        listed.LOCATION = DruString(u"Hall 3");
        listed.BATTERY_TYPE = DruString(u"smart");
    }));
    PrinterRecord listed;
    // Through the tag operation, which the mail's decision reads from memory.
    ASSERT_TRUE(manager.replacePrinterTags(
        std::string(R"({"printer_id":")" + std::to_string(key) + R"(","tag_id":["7","3"]})"), 0));
    // The printer has tags 3 and 7. Tag 3 gives ann, tag 7 gives ann and bob, and tag 9 is not on
    // the printer, so one change makes three mails, two of them to ann.
    server->setNotifyRecipients({{7, DruString(u"ann")}, {3, DruString(u"ann")}, {7, DruString(u"bob")}, {9, DruString(u"bob")}});
    server->setNotifySetting(0, DruString(u"Y"));  // notify on/off
    server->setNotifySetting(3, DruString(u"Y"));  // paper empty
    // "cover open" keeps its "N"; "printing" has no flag at all.

    struct Case {
        const char* status;
        const char* level;
        const char* storedLevel;
        const char* networkStatus;
        int mails;
    };
    // The level is stored as 0 in the first case, and the status word decides the network status:
    // "paper empty" and "cover open" give 2, "printing" gives 1.
    const Case cases[] = {
        {"paper empty", "101", "0", "2", 3}, // a level above 100 is stored as 0
        {"paper empty", "100", "100", "2", 0}, // no change, no mail; the row is written all the same
        {"cover open", "40", "40", "2", 0}, // flag "N"
        {"printing", "30", "30", "1", 3}, // a word without a flag is mailed
    };
    int mails = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server->aliveChecker().checkSessions(); // a round without an answer
        // The round sends a 2100 frame, which must be taken off the connection before the answer
        // to ask() can be read. It also raises the misses, so that their return to 0 below proves
        // something.
        ASSERT_EQ(printer->readFrame()->id, 2100);
        uint32_t inquiry = ask("LA-5", 3002);
        ASSERT_EQ(printer->readFrame()->id, 3002);
        printer->report(3003, inquiry, {{"printer_status", c.status}, {"cashdrawer", "closed"}, {"battery_level", c.level}});
        ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
        EXPECT_EQ(column("TB_PRINTER", "PRINTER_STATUS", key), c.status);
        EXPECT_EQ(column("TB_PRINTER", "BATTERY_LEVEL", key), c.storedLevel);
        EXPECT_EQ(column("TB_PRINTER", "NETWORK_STATUS", key), c.networkStatus);
        EXPECT_EQ(column("TB_PRINTER", "CASHDRAWER", key), "closed");
        // The log text depends on the stored level, not the reported one. Level 0 gives "- #201
        // paper empty", and 40 gives "- #200 cover open 40". The user is "-" here even though user
        // 77 opened the inquiry.
        EXPECT_EQ(lastLog(key), std::string("- #") + (std::string(c.storedLevel) == "0" ? "201 " : "200 ") + c.status +
                                    (std::string(c.storedLevel) == "0" ? "" : std::string(" ") + c.storedLevel));
        EXPECT_TRUE(eventually([&] { return counts(handleOf("LA-5")).misses == 0; })); // the printer answered
        // The expected total runs 3, 3, 3, 6. In a case without mails the wait is over at once, so
        // a surplus mail might show only in a later case or in the final count of six.
        mails += c.mails;
        EXPECT_TRUE(eventually([&] { return int(smtp.sessions().size()) == mails; }));
        EXPECT_TRUE(eventually([&] { return server->mailSender().queuedCount() == 0; }));
    }
    // One mail per tag of the printer, in tag order, and per recipient of that tag, in list order.
    std::vector<std::string> sessions = smtp.sessions();
    ASSERT_EQ(sessions.size(), 6u);
    // Tag 3 comes before tag 7 although the tags were given as 7, 3. The first ann belongs to tag
    // 3, the second ann and bob to tag 7.
    const char* order[] = {"ann", "ann", "bob"};
    for (size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_NE(sessions[i].find(std::string("RCPT TO:<") + order[i % 3] + "@printers.test>"), std::string::npos) << i;
        EXPECT_NE(sessions[i].find(std::string("Hall 3|Dock|LA-5|0.0.0.0|") + (i < 3 ? "paper empty" : "printing")),
                  std::string::npos)
            << sessions[i];
    }
    // The list keeps the stored status.
    ASSERT_TRUE(devices->findByKey(key, listed));
    EXPECT_EQ(listed.PRINTER_STATUS.toUtf8(), "printing");
    EXPECT_EQ(listed.BATTERY_LEVEL, 30u);

    // An empty status word writes nothing and fails the inquiry.
    uint32_t inquiry = ask("LA-5", 3002);
    ASSERT_EQ(printer->readFrame()->id, 3002);
    printer->report(3003, inquiry, {{"printer_status", ""}});
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_FAILED));
    // The last good status stays in the row.
    EXPECT_EQ(column("TB_PRINTER", "PRINTER_STATUS", key), "printing");
}

// Checks what counts as a change when the connection is lost in between: the word is compared with
// "offline", not with the last word the printer itself reported.
TEST_F(VekPrinterReportsTest, AStatusAfterAnOfflineMailIsMailedAsAChange)
{
    FakeSmtpServer smtp({responder("250 mail.test\r\n")});
    mailThrough(smtp, {"ann"});
    auto printer = connect("LA-21", 0x30);
    const uint64_t key = keyOf("LA-21");
    ASSERT_TRUE(manager.replacePrinterTags(
        std::string(R"({"printer_id":")" + std::to_string(key) + R"(","tag_id":["4"]})"), 0));
    server->setNotifyRecipients({{4, DruString(u"ann")}});
    for (int32_t flag : {0, 2, 3, 14}) server->setNotifySetting(flag, DruString(u"Y"));  // on, normal, paper empty, offline

    // Takes the printer as an argument because the test replaces its printer object after the
    // second login.
    auto report = [&](DevicePrinter& from, const char* status) {
        const uint32_t inquiry = ask("LA-21", 3002);
        EXPECT_EQ(from.readFrame()->id, 3002);
        from.report(3003, inquiry, {{"printer_status", status}});
        EXPECT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
        manager.flushQueuedWrites();
    };
    // Needs the exact number of sessions and an empty queue, so a mail still waiting to go out
    // keeps the condition false.
    auto mails = [&](size_t count) {
        return eventually([&] { return smtp.sessions().size() == count && server->mailSender().queuedCount() == 0; });
    };
    report(*printer, "normal");
    ASSERT_TRUE(mails(1));
    report(*printer, "normal");  // no change
    // The printer drops and logs in again within seconds: "offline", then "normal" once more.
    printer->closeSocket();
    // The offline mail is awaited before the new login, so the server has dealt with the lost
    // connection before the next status arrives.
    ASSERT_TRUE(mails(2));
    printer = login("LA-21");
    report(*printer, "normal");
    // The third mail repeats the word of the first. It is sent because "offline" lay between the
    // two; the "normal" reported directly after it brings none.
    ASSERT_TRUE(mails(3));
    report(*printer, "normal");
    report(*printer, "paper empty");
    ASSERT_TRUE(mails(4));
    // Collects the status words in the order of the sessions. The leading bar ties the match to
    // the last field of the mail text, and word + 1 leaves the bar out. A mail for an unchanged
    // status would show here as an extra word.
    std::vector<std::string> words;
    for (const std::string& session : smtp.sessions())
        for (const char* word : {"|normal", "|offline", "|paper empty"})
            if (session.find(word) != std::string::npos) words.push_back(word + 1);
    EXPECT_EQ(words, (std::vector<std::string>{"normal", "offline", "normal", "paper empty"}));
}

// Holds a status report inside the database step until the same printer has a newer session. When
// the report goes on, it must complete its inquiry and store its status without putting the old
// session back on the list.
TEST_F(VekPrinterReportsTest, AReportHeldByTheDatabaseLeavesTheSessionOfALaterLoginInPlace)
{
    auto first = connect("LA-22", 0x30);
    const uint64_t key = keyOf("LA-22");
    uint64_t neighbour = 0;
    // Registers further printers until the key of one falls to the same group writer as LA-22's
    // key. Holding the writer by way of that neighbour then delays the report of LA-22 too. 500
    // tries bound the search.
    for (int n = 0; n < 500 && !HeldGroupWriter::sameWriter(neighbour, key); ++n)
        neighbour = registerPrinter("LA-N" + std::to_string(n), 0x30);
    const int32_t firstHandle = handleOf("LA-22");
    const uint32_t inquiry = ask("LA-22", 3002);
    ASSERT_EQ(first->readFrame()->id, 3002);

    // The status report waits for the database while the printer logs in again, which ends its
    // first session.
    HeldGroupWriter held(manager, db, name, neighbour);
    // The writer must be held before the report is sent, or the report could be stored before the
    // second login. The fixture's eventually() is passed in so that hold() can wait with it.
    ASSERT_TRUE(held.hold([&](auto condition) { return eventually(condition); }));
    first->report(3003, inquiry, {{"printer_status", "normal"}});
    auto second = login("LA-22");
    // The old handle was noted before the login, so a different one shows that the list now points
    // to the second session. Only then is the writer released.
    ASSERT_TRUE(eventually([&] { return handleOf("LA-22") != firstHandle; }));
    const int32_t secondHandle = handleOf("LA-22");
    held.release();
    EXPECT_TRUE(first->closedByServer());

    // The inquiry was sent on the first session and still completes, though that session has
    // ended.
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
    manager.flushQueuedWrites();
    // The delayed report came from the first session; its save must leave the newer handle alone.
    EXPECT_EQ(handleOf("LA-22"), secondHandle);
    PrinterRecord listed;
    ASSERT_TRUE(devices->findByKey(key, listed));
    EXPECT_EQ(listed.PRINTER_STATUS.toUtf8(), "normal");
    // The console reaches the printer on its live session.
    ASSERT_GE(VekMaintenanceOperations(*server).printConfiguration(
                  JsonBody(std::string("{\"record_key\":\"" + std::to_string(key) + "\"}")), 101),
              0);
    std::optional<DeviceFrame> frame;
    // Passes over other frames that the new session has received, such as those queued ahead of
    // 3100. The loop also ends when no frame comes, and the check after it tells the two cases
    // apart.
    do frame = second->readFrame();
    while (frame && frame->id != 3100);
    EXPECT_TRUE(frame);
}

// Battery rounds begin only with an information report that names a smart battery. From then on
// each checker round counts, and a battery report sets the count back to 0.
TEST_F(VekPrinterReportsTest, InformationAndBatteryReportsDriveTheBatteryRounds)
{
    auto printer = connect("RC-5", 0x50);
    uint64_t key = keyOf("RC-5");
    int32_t handle = handleOf("RC-5");
    VekBackEndAliveChecker::Counts counts;
    // A printer whose information never came is not counted for battery rounds.
    ASSERT_TRUE(server->aliveChecker().counts(handle, counts));
    EXPECT_EQ(counts.rounds, -1);
    // Without a smart battery, battery reports are ignored.
    printer->report(5027, -1, {{"battery_sn", "B-0"}});

    // The inquiry number -1 stands for a report that nobody asked for. Its battery type is what
    // turns the later battery reports from ignored into stored.
    printer->report(5001, -1, {{"serial_number", "RC-5"}, {"fw_version", "2.1"}, {"hox_fw_version", "h9"},
                               {"battery_type", "smart"}, {"lcd", "1"}});
    ASSERT_TRUE(eventually([&] { return column("TB_PRINTER", "FIRMWARE", key) == "2.1"; }));
    EXPECT_EQ(column("TB_PRINTER", "HOX_FIRMWARE", key), "h9");
    EXPECT_EQ(column("TB_PRINTER", "BATTERY_TYPE", key), "smart");
    EXPECT_EQ(column("TB_PRINTER", "LCD_OPTION", key), "1");
    // Reports of one connection are handled in order, so by the time the firmware is stored the
    // earlier report of B-0 has been dealt with, and it left no battery row.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_BATTERY")), "0");
    // Written with this-> because the local variable of the same name hides the method.
    EXPECT_TRUE(eventually([&] { return this->counts(handle).rounds == 0; }));
    size_t rows = logRows(key).size();

    server->aliveChecker().checkSessions();
    server->aliveChecker().checkSessions();
    ASSERT_TRUE(server->aliveChecker().counts(handle, counts));
    // Two rounds without an answer raise both counters by two. The printer is then sent a 2100
    // frame for each round, and both are read before the battery request.
    EXPECT_EQ(counts.rounds, 2);
    EXPECT_EQ(counts.misses, 2);
    ASSERT_EQ(printer->readFrame()->id, 2100);
    ASSERT_EQ(printer->readFrame()->id, 2100);

    // A new battery: its row, a history row, the printer's battery fields and both log rows.
    uint32_t inquiry = ask("RC-5", 5026);
    ASSERT_EQ(printer->readFrame()->id, 5026);
    printer->report(5027, inquiry, {{"battery_sn", "B-1"}, {"battery_level", "64"}, {"battery_name", "pack"}});
    ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_SUCCESS));
    // One battery report resets both counters: the rounds because the battery data came, the
    // misses because the printer answered.
    EXPECT_TRUE(eventually([&] { return this->counts(handle).rounds == 0 && this->counts(handle).misses == 0; }));
    std::string battery = db.scalar("SELECT RECORD_KEY FROM " + q("TB_BATTERY") + " WHERE BAT_SERIAL_NUMBER = 'B-1'");
    EXPECT_EQ(db.scalar("SELECT PRINTER_KEY FROM " + q("TB_BATTERY")), std::to_string(key));
    EXPECT_EQ(column("TB_PRINTER", "BATTERY_SN", key), "B-1");
    EXPECT_EQ(column("TB_PRINTER", "BATTERY_LEVEL", key), "64");
    std::vector<std::string> all = logRows(key);
    // Compares just the rows added since the count was taken. Row #126 names the old and the new
    // battery; the printer had none before, so the first place is empty and two blanks remain.
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(rows), all.end()),
              (std::vector<std::string>{"77 #5026", "77 #125 stored", "77 #126  B-1"}));
    // Of the three new rows a single one is tied to the battery itself.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG") + " WHERE BATTERY_ID = " + battery), "1");

    // The same battery again: the same row, a second history row, no change logged.
    rows = logRows(key).size();
    printer->report(5027, -1, {{"battery_sn", "B-1"}, {"battery_level", "63"}});
    ASSERT_TRUE(eventually([&] { return column("TB_PRINTER", "BATTERY_LEVEL", key) == "63"; }));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_BATTERY")), "1");
    // The second report has no battery_name, and the stored name is kept: a missing member does
    // not clear its column.
    EXPECT_EQ(db.scalar("SELECT BATTERY_NAME FROM " + q("TB_BATTERY")), "pack");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_BATTERY_HISTORY") + " WHERE RECORD_KEY = " + battery), "2");
    all = logRows(key);
    // The serial number is the same as before, so no #126 row follows, and without an inquiry
    // there is neither a request row nor a user.
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(rows), all.end()), (std::vector<std::string>{"- #125 stored"}));
}

// Answers the login's own request with one body that holds all the parts, for a label and for a
// receipt printer, and checks that each part lands in its table as a single report would.
TEST_F(VekPrinterReportsTest, AFullInfoReportFillsThePrinterPartByPart)
{
    struct Case {
        const char* serial;
        uint8_t emulation;
        uint16_t reply;
    };
    // Both printers stay connected until the end, because the last check counts them as online.
    std::vector<std::unique_ptr<DevicePrinter>> printers;
    for (const Case& c : {Case{"LA-6", 0x30, 3099}, Case{"RC-6", 0x40, 5099}}) {
        SCOPED_TRACE(c.serial);
        DeviceFrame request;
        printers.push_back(connect(c.serial, c.emulation, 0x32, &request));
        DevicePrinter* printer = printers.back().get();
        uint64_t key = keyOf(c.serial);
        int64_t inquiry = DevicePrinter::inquiryOfRequest(request);
        const bool receipt = c.reply == 5099;
        printer->send(c.reply, printer->partsBody(DevicePrinter::fullInfoParts(c.serial, inquiry, receipt)));
        // One inquiry covers the whole body, so success is reported once, after all the parts are
        // stored.
        ASSERT_TRUE(settles(uint32_t(inquiry), VekInquiryQueue::STATE_SUCCESS));

        EXPECT_EQ(column("TB_PRINTER", "FIRMWARE", key), "3.0");
        EXPECT_EQ(column("TB_PRINTER", "HOX_FIRMWARE", key), "h2");
        EXPECT_EQ(column("TB_PRINTER", "IPV4_INTERNAL_ADDRESS", key), "10.9.8.7");
        EXPECT_EQ(column("TB_PRINTER", "PRINTER_STATUS", key), "normal");
        EXPECT_EQ(column("TB_PRINTER", "NETWORK_STATUS", key), "1");
        EXPECT_EQ(column("TB_PRINTER", "BATTERY_SN", key), std::string("B-") + c.serial);
        EXPECT_EQ(column("TB_PRINTER_STATISTIC", "MEMORY_USED", key), "70");
        EXPECT_EQ(column("TB_PRINTER_BASE", "DARKNESS", key), "5");
        EXPECT_EQ(column("TB_PRINTER_NETWORK", "IP_ADDRESS", key), "10.9.8.7");
        EXPECT_EQ(column("TB_PRINTER_BLUETOOTH", "NAME", key), std::string("bt-") + c.serial);
        EXPECT_EQ(column("TB_PRINTER_SERIAL", "BAUDRATE", key), "19200");
        EXPECT_EQ(column("TB_PRINTER_POWER", "SAVE_TIME", key), "15");
        EXPECT_EQ(column("TB_PRINTER_SNMP", "ENABLE", key), "y");
        EXPECT_EQ(db.scalar("SELECT PRINTER_KEY FROM " + q("TB_BATTERY") + " WHERE BAT_SERIAL_NUMBER = 'B-" + c.serial +
                            "'"),
                  std::to_string(key));
        if (!receipt) {
            // Template numbers outside 0-255 are skipped; the NV list of a receipt printer is not stored.
            EXPECT_EQ(column("TB_PRINTER_FLASHMEMORY", "GROUP_CONCAT(ITEM_NUMBER, '=', ITEM_NAME)", key), "1=A");
        } else {
            EXPECT_EQ(column("TB_PRINTER_FLASHMEMORY", "COUNT(*)", key), "0");
            EXPECT_EQ(column("TB_HOX_PERIPHERAL", "DEVICE_TYPE", key), "Customer Display");
            EXPECT_EQ(column("TB_HOX_SERIALPORT", "DEVICE_ID", key), "p1");
            EXPECT_EQ(column("TB_HOX_CUSTOM", "VID", key), "0x0A");
            EXPECT_EQ(column("TB_PRINTER_DIPSWITCH", "`1_1`", key), "on");
        }
        ASSERT_TRUE(eventually([&] { return lastLog(key) == "- #13"; })); // written after the completion
        // The closing row #13 has to be there first; the row just before it is then #128 with the
        // outcome of the storing.
        std::vector<std::string> rows = logRows(key);
        EXPECT_EQ(rows[rows.size() - 2], "- #128 stored");
        // The printer list carries what was reported; battery rounds are counted.
        PrinterRecord listed;
        ASSERT_TRUE(devices->findByKey(key, listed));
        EXPECT_EQ(listed.FIRMWARE.toUtf8(), "3.0");
        EXPECT_EQ(listed.IPV4_INTERNAL_ADDRESS.toUtf8(), "10.9.8.7");
        EXPECT_EQ(listed.PRINTER_STATUS.toUtf8(), "normal");
        EXPECT_EQ(listed.BATTERY_LEVEL, 55u);
        VekBackEndAliveChecker::Counts counts;
        ASSERT_TRUE(server->aliveChecker().counts(handleOf(c.serial), counts));
        // The information in the body names a smart battery, so the checker counts battery rounds
        // for this connection, starting at 0.
        EXPECT_EQ(counts.rounds, 0);
    }
    // The dashboard counts both as online.
    PrinterStatusCounts counts;
    ASSERT_TRUE(manager.countPrintersByStatus(counts));
    // Both reported "normal", which is stored as network status 1.
    EXPECT_EQ(counts.online, 2);
}

// The answer of a printer in the field, every member of every group (the load drivers send it).
TEST_F(VekPrinterReportsTest, AFieldPrintersFullInfoIsStoredWhole)
{
    DeviceFrame request;
    auto printer = connect("LA-20", 0x30, 0x32, &request);
    const uint64_t key = keyOf("LA-20");
    const int64_t inquiry = DevicePrinter::inquiryOfRequest(request);
    printer->send(3099, printer->partsBody(DevicePrinter::fieldFullInfoParts("LA-20", inquiry, true)));
    ASSERT_TRUE(settles(uint32_t(inquiry), VekInquiryQueue::STATE_SUCCESS));
    ASSERT_TRUE(eventually([&] { return lastLog(key) == "- #13"; }));
    std::vector<std::string> rows = logRows(key);
    EXPECT_EQ(rows[rows.size() - 2], "- #128 stored");
    EXPECT_EQ(column("TB_PRINTER_FLASHMEMORY", "COUNT(*)", key), "12");
    EXPECT_EQ(column("TB_PRINTER_NETWORK", "SSID", key), "warehouse-floor-2");
    // LOCATE gives 0 when the text does not occur. A WLAN key stored as plain text would contain
    // the word and give its position.
    EXPECT_EQ(column("TB_PRINTER_NETWORK", "LOCATE('pallet', WLAN_KEY)", key), "0") << "kept protected";
    EXPECT_EQ(column("TB_PRINTER", "BATTERY_SN", key), "BT-LA-20");
    EXPECT_EQ(db.scalar("SELECT LEVEL FROM " + q("TB_BATTERY") + " WHERE BAT_SERIAL_NUMBER = 'BT-LA-20'"), "87");
}

// Sends reports that must leave no trace. Two printers take part: LA-7 sends the bad reports on a
// session that goes on, while LA-8 is the one others try to write to. Reports in another printer's
// name come from printers of their own, since they end the session.
TEST_F(VekPrinterReportsTest, ForeignUnreadableAndTruncatedReportsStoreNothing)
{
    DeviceFrame first, other;
    auto printer = connect("LA-7", 0x30, 0x32, &first);
    auto neighbour = connect("LA-8", 0x30, 0x32, &other);
    uint64_t key = keyOf("LA-7"), neighbourKey = keyOf("LA-8");
    // This inquiry is left unanswered until the end, so that any forged report completing it would
    // be noticed.
    const int64_t neighbourInquiry = DevicePrinter::inquiryOfRequest(other);
    // Reports of one connection are handled in order: a stored report after the bad ones shows
    // that those are done.
    int barrier = 0;
    // The counter gives each call a new value. With a repeated value the wait would find the one
    // from last time and return before the bad reports were handled.
    auto settled = [&] {
        printer->report(3015, -1, {{"power_save_time", std::to_string(++barrier)}});
        return eventually([&] { return column("TB_PRINTER_POWER", "SAVE_TIME", key) == std::to_string(barrier); });
    };

    // Info and full-info reports that name another printer, one never registered, or none that
    // can be read: nothing is stored and the session ends.
    using Send = std::function<void(DevicePrinter&)>;
    const std::pair<const char*, Send> foreign[] = {
        {"another's info", [](DevicePrinter& p) { p.report(3001, -1, {{"serial_number", "LA-8"}, {"fw_version", "forged"}}); }},
        {"another's full info",
         [&](DevicePrinter& p) { p.send(3099, p.partsBody(DevicePrinter::fullInfoParts("LA-8", neighbourInquiry, false))); }},
        {"unregistered info", [](DevicePrinter& p) { p.report(3001, -1, {{"serial_number", "LA-404"}}); }},
        {"unregistered full info", [](DevicePrinter& p) { p.send(5099, p.partsBody(DevicePrinter::fullInfoParts("LA-404", -1, true))); }},
        {"unreadable info", [](DevicePrinter& p) { p.sendSealed(3001, "[\"not\",\"an object\"]"); }},
        {"unreadable full info", [](DevicePrinter& p) { p.send(3099, "\x01\x02\x03"); }},
    };
    int n = 0;
    // Each case gets a freshly connected printer, LA-F0, LA-F1 and so on, because the server
    // closes the connection after the report.
    for (const auto& [name, send] : foreign) {
        SCOPED_TRACE(name);
        const std::string own = "LA-F" + std::to_string(n++);
        auto forger = connect(own, 0x30);
        send(*forger);
        EXPECT_TRUE(forger->closedByServer());
        EXPECT_TRUE(eventually([&] { return handleOf(own) == -1; }));
        // Nothing goes to the sender's own row either: the report is dropped, not booked to the
        // printer that sent it.
        EXPECT_EQ(column("TB_PRINTER", "FIRMWARE", keyOf(own)), "");
    }
    EXPECT_EQ(column("TB_PRINTER", "FIRMWARE", neighbourKey), "");
    EXPECT_EQ(column("TB_PRINTER_BASE", "COUNT(*)", neighbourKey), "0");
    // The forged full report carried this very inquiry number, yet the inquiry still waits for its
    // real answer.
    EXPECT_EQ(inquiries->state(uint32_t(neighbourInquiry)), VekInquiryQueue::STATE_ALL_SENT);

    // Inquiry numbers that are none: the data are stored, no inquiry is touched.
    uint32_t open = ask("LA-7", 3006);
    ASSERT_EQ(printer->readFrame()->id, 3006);
    // Near misses for a number parser. "4294967296" is 2 to the power of 32, which would become 0
    // if it were cut to 32 bits, and the open number followed by ".0" would match if reading
    // stopped at the dot.
    for (std::string bad : {std::to_string(open) + "0000", std::string("20000"), std::string("-1"), std::string("x1"),
                            std::to_string(open) + ".0", std::string("4294967296")}) {
        SCOPED_TRACE(bad);
        printer->report(3007, -1, {{"bes_inquiry_id", bad}, {"darkness", "8"}});
        // No inquiry completes here, so the barrier report is the sign that the bad one has been
        // handled.
        ASSERT_TRUE(settled());
        EXPECT_EQ(column("TB_PRINTER_BASE", "DARKNESS", key), "8");
        EXPECT_EQ(inquiries->state(open), VekInquiryQueue::STATE_ALL_SENT);
    }

    // Bodies that are not JSON objects, for every report id: nothing stored, nothing thrown.
    printer->report(3017, -1, {{"template4", "kept"}});
    ASSERT_TRUE(settled());
    // Each report id gets two bodies: one that is sealed properly but holds a JSON array, and one
    // of three bytes that is not a sealed body at all. They fail at different steps.
    for (uint16_t id : {3003, 3005, 3007, 3009, 3011, 3013, 3015, 3017, 3019, 3021, 5017, 5019, 5021, 5023, 5029}) {
        printer->sendSealed(id, "[\"not\",\"an object\"]");
        printer->send(id, "\x01\x02\x03");
    }
    ASSERT_TRUE(settled());
    // Template reports can replace what is stored, so the earlier entry shows that an unreadable
    // one does not clear it.
    EXPECT_EQ(column("TB_PRINTER_FLASHMEMORY", "ITEM_NAME", key), "kept");
    EXPECT_EQ(column("TB_PRINTER_BASE", "DARKNESS", key), "8");
    EXPECT_EQ(column("TB_PRINTER_STATISTIC", "COUNT(*)", key), "0");

    // A full-info body cut short, one with a part that is not JSON, and one whose serial group no
    // column holds: nothing stored (the printer's row and groups commit together), FAILED.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        uint32_t inquiry = ask("LA-7", 3098);
        ASSERT_EQ(printer->readFrame()->id, 3098);
        // The parts are built with the new inquiry's number, so the server can still fail the
        // right inquiry when a later part is bad.
        std::vector<std::string> parts = DevicePrinter::fullInfoParts("LA-7", inquiry, false);
        std::string body;
        if (kind == 0) {
            body = printer->partsBody(parts);
            // Half a body keeps its beginning, so reading starts well and fails further on.
            body.resize(body.size() / 2);
        } else {
            // Part 6 is the serial group. Kind 1 breaks its JSON; kind 2 is readable but is
            // refused when it is stored, after the printer's own fields have been read.
            parts[6] = kind == 1 ? "{\"ser_baudrate\":" : DevicePrinter::object({{"ser_stopbits", "far too long"}});
            body = printer->partsBody(parts);
        }
        printer->send(3099, body);
        ASSERT_TRUE(settles(inquiry, VekInquiryQueue::STATE_FAILED));
        // The good parts of the body are rolled back or left unwritten too: the firmware from the
        // information part does not appear.
        EXPECT_EQ(column("TB_PRINTER", "FIRMWARE", key), "");
        EXPECT_EQ(column("TB_PRINTER_STATISTIC", "COUNT(*)", key), "0");
        EXPECT_EQ(column("TB_PRINTER_FLASHMEMORY", "ITEM_NAME", key), "kept");
        ASSERT_TRUE(eventually([&] { return lastLog(key) == "77 #13"; }));
        std::vector<std::string> rows = logRows(key);
        // A failed full report still writes both of its closing rows; the outcome shows in #128.
        EXPECT_EQ(rows[rows.size() - 2], "77 #128 not stored");
    }

    // The neighbour is served throughout.
    neighbour->send(3099, neighbour->partsBody(DevicePrinter::fullInfoParts("LA-8", neighbourInquiry, false)));
    // The inquiry from the neighbour's login can still be completed, since the test's clock has
    // not been moved.
    ASSERT_TRUE(settles(uint32_t(neighbourInquiry), VekInquiryQueue::STATE_SUCCESS));
    EXPECT_EQ(column("TB_PRINTER", "FIRMWARE", neighbourKey), "3.0");
    // Unlike a report in another printer's name, an unreadable body from the printer itself does
    // not end its session.
    EXPECT_NE(handleOf("LA-7"), -1);
}

TEST_F(VekPrinterReportsTest, OnlyANetworkPrinterTakesAReportedAddress)
{
    struct Case {
        const char* serial;
        uint8_t connectionType;
        const char* reported;
        const char* stored;
    };
    for (const Case& c : {Case{"LA-9", 0x30, "10.0.0.9", "10.0.0.9"}, Case{"LA-10", 0x32, "192.168.192.123", "0.0.0.0"},
                          Case{"LA-11", 0x33, "10.0.0.11", "0.0.0.0"}, Case{"LA-12", 0x31, "", "0.0.0.0"}}) {
        SCOPED_TRACE(c.serial);
        auto printer = connect(c.serial, 0x30, c.connectionType);
        uint64_t key = keyOf(c.serial);
        printer->report(3009, -1, {{"ip", c.reported}, {"subnet", "255.0.0.0"}});
        // The subnet is the sign that the report was stored. The address cannot serve for that, as
        // in three cases it is meant to stay as it was.
        ASSERT_TRUE(eventually([&] { return column("TB_PRINTER_NETWORK", "SUBNET", key) == "255.0.0.0"; }));
        EXPECT_EQ(column("TB_PRINTER", "IPV4_INTERNAL_ADDRESS", key), c.stored);
        // A later save of the listed record keeps the address.
        printer->report(3001, -1, {{"serial_number", c.serial}, {"fw_version", "4.0"}});
        ASSERT_TRUE(eventually([&] { return column("TB_PRINTER", "FIRMWARE", key) == "4.0"; }));
        // The information report saves the whole listed record. If the list held another address
        // than the table, this save would overwrite it.
        EXPECT_EQ(column("TB_PRINTER", "IPV4_INTERNAL_ADDRESS", key), c.stored);
    }
}

} // namespace
