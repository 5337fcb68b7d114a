// Status reports against the real device server, database and test printer: the printer list
// changes field by field, so a report held by the database never puts back an older copy of the
// printer (its session handle included), and the status mail compares with what was last
// notified for the printer. A held group writer keeps a report's window open.
#include "VekStatusReports.h"

#include "../../mail/FakeSmtpServer.h"
#include "DeviceServerFixture.h"
#include "DiscoveredPrinter.h"
#include "HeldGroupWriter.h"
#include "SmtpSettings.h"
#include "UserRecord.h"
#include "VekDevicePrinter.h"
#include "VekMaintenanceOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Uvra;
using namespace Uvra::test;

namespace {

class VekStatusReportsTest : public DeviceServerFixture<VekBackEndServer> {
protected:
    VekStatusReportsTest() { users = std::make_shared<VekUserManager>(); }
    void setTexts() override
    {
        for (uint32_t n = 0; n < 6000; ++n) stringTable[n] = DruString("#" + std::to_string(n));
        stringTable[602] = DruString("%@|%@|%@|%@|%@");  // the status mail's text
    }
    static std::string authKeyOf(const std::string& serial)
    {
        std::string key = "00112233445566778899aabbccddeeff";
        return key.substr(0, key.size() - serial.size()) + serial;
    }
    uint64_t registerPrinter(const std::string& serial)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = 0x30;
        entry.printerType = 0x33;
        entry.connectionType = 0x32;
        devices->registerDiscovered(entry, DruString(authKeyOf(serial)), DruString());
        return devices->keyOfSerial(DruString(serial));
    }
    // The printer logs in on a connection of its own and reads the request for all reports.
    std::unique_ptr<DevicePrinter> login(const std::string& serial)
    {
        auto printer = std::make_unique<DevicePrinter>(port);
        EXPECT_TRUE(printer->establish(authKeyOf(serial), serial));
        EXPECT_TRUE(printer->readFrame());
        return printer;
    }
    // An inquiry for a status report, sent to the printer; the printer reads the request.
    uint32_t askStatus(DevicePrinter& printer, uint64_t key)
    {
        const uint32_t inquiry = inquiries->open(key, 0);
        inquiries->pushMessage(inquiry, key, 3002, 30000);
        EXPECT_TRUE(server->sendNextInquiryMessage(devices->handleOfKey(key), inquiry, key));
        EXPECT_TRUE(printer.readFrame());
        return inquiry;
    }
    bool settles(uint32_t inquiry) { return eventually([&] { return inquiries->state(inquiry) == VekInquiryQueue::STATE_SUCCESS; }); }
};

TEST_F(VekStatusReportsTest, AReportHeldByTheDatabaseLeavesTheSessionOfALaterLoginInPlace)
{
    const uint64_t key = registerPrinter("QR-A");
    uint64_t neighbour = 0;
    for (int n = 0; n < 500 && !HeldGroupWriter::sameWriter(neighbour, key); ++n)
        neighbour = registerPrinter("QR-B" + std::to_string(n));
    auto first = login("QR-A");
    const int32_t firstHandle = devices->handleOfKey(key);
    const uint32_t inquiry = askStatus(*first, key);

    // The status report waits for the database while the printer logs in again, which ends its
    // first session.
    HeldGroupWriter held(manager, db, name, neighbour);
    ASSERT_TRUE(held.hold([&](auto condition) { return eventually(condition); }));
    first->report(3003, inquiry, {{"printer_status", "normal"}});
    auto second = login("QR-A");
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(key) != firstHandle; }));
    const int32_t secondHandle = devices->handleOfKey(key);
    held.release();
    EXPECT_TRUE(first->closedByServer());

    ASSERT_TRUE(settles(inquiry));
    manager.flushQueuedWrites();
    EXPECT_EQ(devices->handleOfKey(key), secondHandle);
    PrinterRecord listed;
    ASSERT_TRUE(devices->findByKey(key, listed));
    EXPECT_EQ(listed.PRINTER_STATUS.toUtf8(), "normal");
    // The console reaches the printer on its live session.
    const int32_t printed = VekMaintenanceOperations(*server).printConfiguration(
        JsonBody(std::string("{\"record_key\":\"" + std::to_string(key) + "\"}")), 101);
    ASSERT_GE(printed, 0);
    std::optional<DeviceFrame> frame;
    do frame = second->readFrame();
    while (frame && frame->id != 3100);
    EXPECT_TRUE(frame);
}

TEST_F(VekStatusReportsTest, AStatusAfterAnOfflineMailIsMailedAsAChange)
{
    FakeSmtpServer smtp({responder("250 mail.test\r\n")});
    SmtpSettings settings;
    settings.HOST = DruString(u"127.0.0.1");
    settings.PORT = smtp.port();
    settings.FROM_ADDRESS = DruString(u"jod@printers.test");
    server->mailSender().setSmtpSettings(settings);
    UserRecord ann;
    ann.LOGIN_ID = DruString(u"ann");
    ann.EMAIL_ADDRESS = DruString(u"ann@printers.test");
    ann.ACTIVE = true;
    users->addUser(ann);
    const uint64_t key = registerPrinter("QM-1");
    ASSERT_TRUE(manager.replacePrinterTags(
        std::string(R"({"printer_id":")" + std::to_string(key) + R"(","tag_id":["4"]})"), 0));
    server->setNotifyRecipients({{4, DruString(u"ann")}});
    for (int32_t flag : {0, 2, 3, 14}) server->setNotifySetting(flag, DruString(u"Y"));  // on/off, normal, paper empty, offline

    // The status word of each mail sent so far, in order.
    auto mailed = [&] {
        std::vector<std::string> words;
        for (const std::string& session : smtp.sessions())
            for (const char* word : {"|normal", "|offline", "|paper empty"})
                if (session.find(word) != std::string::npos) words.push_back(word + 1);
        return words;
    };
    auto mails = [&](size_t count) {
        return eventually([&] { return smtp.sessions().size() == count && server->mailSender().queuedCount() == 0; });
    };
    auto report = [&](DevicePrinter& printer, const char* status) {
        const uint32_t inquiry = askStatus(printer, key);
        printer.report(3003, inquiry, {{"printer_status", status}});
        EXPECT_TRUE(settles(inquiry));
        manager.flushQueuedWrites();
    };

    auto printer = login("QM-1");
    report(*printer, "normal");
    ASSERT_TRUE(mails(1));
    report(*printer, "normal");  // no change
    // The printer drops and logs in again within seconds: "offline", then "normal" once more.
    printer->closeSocket();
    ASSERT_TRUE(mails(2));
    printer = login("QM-1");
    report(*printer, "normal");
    ASSERT_TRUE(mails(3));
    report(*printer, "normal");
    report(*printer, "paper empty");
    ASSERT_TRUE(mails(4));
    EXPECT_EQ(mailed(), (std::vector<std::string>{"normal", "offline", "normal", "paper empty"}));
}

}  // namespace
