// Deleting a printer against the real device server, database and test printer: from the moment
// the delete begins nothing brings the printer back, neither a report stored in the window nor
// a reload of the printer list. A second connection holding a row lock keeps the group writer
// busy, so that the window stays open as long as the test needs.
#include "VekMaintenanceOperations.h"

#include "DeviceServerFixture.h"
#include "DiscoveredPrinter.h"
#include "TestDatabase.h"
#include "VekDevicePrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Uvra;
using namespace Uvra::test;

namespace {

class VekMaintenanceOperationsTest : public DeviceServerFixture<VekBackEndServer> {
protected:
    void setTexts() override
    {
        for (uint32_t n = 0; n < 6000; ++n) stringTable[n] = DruString("#" + std::to_string(n));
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
    std::string rows(const std::string& table, uint64_t key)
    {
        manager.flushQueuedWrites();
        return db.scalar("SELECT COUNT(*) FROM " + q(table) + " WHERE RECORD_KEY = " + std::to_string(key));
    }
    // True while a statement of this test's database on the printer's row runs (the writer's,
    // held by the row lock).
    bool writing(uint64_t key)
    {
        return db.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + name +
                         "' AND COMMAND = 'Query' AND INFO LIKE '%RECORD_KEY = " + std::to_string(key) + "%'") != "0";
    }
    static std::string keyBody(uint64_t key) { return "{\"record_key\":\"" + std::to_string(key) + "\"}"; }
};

TEST_F(VekMaintenanceOperationsTest, AReportStoredWhileThePrinterIsDeletedDoesNotBringItBack)
{
    const uint64_t key = registerPrinter("QD-A");
    // A neighbour whose writes go to the same group writer as the printer's.
    const size_t writers = VekBackEndDbManager::GROUP_WRITERS;
    uint64_t neighbour = 0;
    for (int n = 0; n < 500 && (neighbour == 0 || neighbour % writers != key % writers); ++n)
        neighbour = registerPrinter("QD-B" + std::to_string(n));
    ASSERT_EQ(neighbour % writers, key % writers);
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(authKeyOf("QD-A"), "QD-A"));
    ASSERT_TRUE(printer.readFrame());  // the request for all reports
    manager.flushQueuedWrites();

    // The writer is held on the neighbour's row; the printer's report queues behind it.
    TestDatabase locker;
    ASSERT_TRUE(locker.exec("START TRANSACTION"));
    locker.query("SELECT * FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + std::to_string(neighbour) +
                 " FOR UPDATE");
    manager.queuePrinterStatus(DruString(u"normal"), 0, DruString(), neighbour, false);
    ASSERT_TRUE(eventually([&] { return writing(neighbour); }));
    printer.report(3001, -1, {{"serial_number", "QD-A"}, {"fw_version", "9.9"}});
    ASSERT_TRUE(eventually([&] { return manager.writesHeld() >= 2; }));

    int32_t deleted = NO_INQUIRY;
    std::thread console([&] {
        deleted = VekMaintenanceOperations(*server).deleteDevice(JsonBody(keyBody(key)), 101);
    });
    PrinterRecord listed;
    EXPECT_TRUE(eventually([&] { return !devices->findByKey(key, listed); }));
    // A reload while the delete waits for its turn does not list the printer again.
    ASSERT_TRUE(devices->load());
    EXPECT_FALSE(devices->findByKey(key, listed));
    ASSERT_TRUE(locker.exec("ROLLBACK"));
    console.join();

    ASSERT_GE(deleted, 0);
    EXPECT_EQ(inquiries->state(uint32_t(deleted)), VekInquiryQueue::STATE_SUCCESS);
    EXPECT_EQ(rows("TB_PRINTER", key), "0") << "the report wrote the row back";
    EXPECT_TRUE(printer.closedByServer());
    ASSERT_TRUE(devices->load());
    EXPECT_FALSE(devices->findByKey(key, listed));
    EXPECT_TRUE(devices->findByKey(neighbour, listed));
}

}  // namespace
