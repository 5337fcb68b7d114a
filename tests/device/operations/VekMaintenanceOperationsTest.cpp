// Deleting a printer against the real device server, database and test printer: from the moment
// the delete begins nothing brings the printer back, neither a report stored in the window nor
// a reload of the printer list. A held group writer keeps the window open as long as the test
// needs.
#include "VekMaintenanceOperations.h"

#include "DeviceServerFixture.h"
#include "HeldGroupWriter.h"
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
    std::string rows(const std::string& table, uint64_t key)
    {
        manager.flushQueuedWrites();
        return db.scalar("SELECT COUNT(*) FROM " + q(table) + " WHERE RECORD_KEY = " + std::to_string(key));
    }
    static std::string keyBody(uint64_t key) { return "{\"record_key\":\"" + std::to_string(key) + "\"}"; }
};

TEST_F(VekMaintenanceOperationsTest, AReportStoredWhileThePrinterIsDeletedDoesNotBringItBack)
{
    const uint64_t key = registerTestPrinter("QD-A");
    uint64_t neighbour = 0;
    for (int n = 0; n < 500 && !HeldGroupWriter::sameWriter(neighbour, key); ++n)
        neighbour = registerTestPrinter("QD-B" + std::to_string(n));
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(testAuthKey("QD-A"), "QD-A"));
    ASSERT_TRUE(printer.readFrame());  // the request for all reports

    // The printer's report waits in its group writer while the console deletes it.
    HeldGroupWriter held(manager, db, name, neighbour);
    ASSERT_TRUE(held.hold([&](auto condition) { return eventually(condition); }));
    printer.send(3099, printer.partsBody(DevicePrinter::fullInfoParts("QD-A", -1, false)));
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
    held.release();
    console.join();

    ASSERT_GE(deleted, 0);
    EXPECT_EQ(inquiries->state(uint32_t(deleted)), VekInquiryQueue::STATE_SUCCESS);
    for (const char* table : {"TB_PRINTER", "TB_PRINTER_BASE", "TB_PRINTER_NETWORK"})
        EXPECT_EQ(rows(table, key), "0") << "the report wrote rows back: " << table;
    EXPECT_TRUE(printer.closedByServer());
    ASSERT_TRUE(devices->load());
    EXPECT_FALSE(devices->findByKey(key, listed));
    EXPECT_TRUE(devices->findByKey(neighbour, listed));
}

}  // namespace
