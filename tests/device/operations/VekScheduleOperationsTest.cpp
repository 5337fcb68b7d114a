// A printer's schedule messages against the real device server, database and test printer: the
// answers a whole fleet sends at once to a schedule run wait for the schedule thread, and none is
// lost however many arrive while it is busy.
#include "VekScheduleOperations.h"

#include "DeviceServerFixture.h"
#include "VekDevicePrinter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

using namespace Uvra;
using namespace Uvra::test;

namespace {

// Counts the restarts (3202) whose handler has run, so the test knows when all were received.
class RestartCountingServer : public VekBackEndServer {
public:
    using VekBackEndServer::VekBackEndServer;
    ~RestartCountingServer() override { stop(); }
    void onReceive_JOD_RESPONSE_PRINTER_RESTART(int32_t handle, Packet& packet) override
    {
        VekBackEndServer::onReceive_JOD_RESPONSE_PRINTER_RESTART(handle, packet);
        ++restartsHandled;
    }
    std::atomic<int> restartsHandled{0};
};

// Keeps the schedule thread busy until released (at the latest when it goes out of scope).
class HeldThread {
public:
    bool hold(VekBackEndServer& server)
    {
        return server.runScheduleJob([this] {
            std::unique_lock<std::mutex> guard(_lock);
            _changed.wait_for(guard, std::chrono::seconds(60), [this] { return _released; });
        });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _released = true;
        _changed.notify_all();
    }
    ~HeldThread() { release(); }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    bool _released = false;
};

std::string u64(uint64_t value) { return DevicePrinter::u32(uint32_t(value)) + DevicePrinter::u32(uint32_t(value >> 32)); }

class VekScheduleOperationsTest : public DeviceServerFixture<RestartCountingServer> {
protected:
    void setTexts() override
    {
        for (uint32_t n = 0; n < 6000; ++n) stringTable[n] = DruString("#" + std::to_string(n));
    }
};

// More schedule messages than the registrations' database jobs may hold arrive while the schedule
// thread is busy: every one is still done, each restart sending the schedule's start and writing
// its log row.
TEST_F(VekScheduleOperationsTest, AFleetsAnswersWhileTheScheduleThreadIsBusyAreAllDone)
{
    const uint64_t key = registerTestPrinter("SQ-1");
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE") +
                        " (SCHEDULE_KEY, SCHEDULE_SRC, SCHEDULE_DEST, SCHEDULE_REPEAT) VALUES (750, 'resources', 'or', "
                        "'poweron')"));
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(testAuthKey("SQ-1"), "SQ-1"));
    ASSERT_TRUE(printer.readFrame());  // the request for all reports

    const int count = 2 * int(VekBackEndServerFacade::MAX_WAITING_DATABASE_JOBS);
    HeldThread held;
    ASSERT_TRUE(held.hold(*server));
    for (int n = 0; n < count; ++n) printer.send(3202, u64(key) + u64(750));
    // One connection's packets are handled in order: all are taken (or dropped) once counted.
    ASSERT_TRUE(eventually([&] { return server->restartsHandled.load() == count; }));
    held.release();

    int starts = 0;
    for (std::optional<DeviceFrame> frame; starts < count && (frame = printer.readFrame());)
        if (frame->id == 3203) ++starts;
    EXPECT_EQ(starts, count);
    manager.flushQueuedWrites();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG") + " WHERE SCHEDULE_ID = 750"), std::to_string(count));
}

}  // namespace
