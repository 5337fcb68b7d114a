// The front end's scheduler operations in the running service: a reload reads the schedule
// tables of the real database, and a schedule's next run comes back as a packed local time.
#include "JodFrontEndBindings.h"

#include <gtest/gtest.h>

#include "../store/VekDbManagerFixture.h"
#include "DruTime.h"
#include "VekScheduler.h"

using namespace Uvra;

namespace {

class JodFrontEndSchedulerBindingsTest : public test::VekDbManagerFixture {};

TEST_F(JodFrontEndSchedulerBindingsTest, ReloadThenNextScheduleAsPackedLocalTime) {
    auto database = std::shared_ptr<VekBackEndDbManager>(&manager, [](VekBackEndDbManager*) {});
    const std::time_t now = DruTime(2031, 1, 1, 0, 0, 0).toTimeT();
    auto scheduler = std::make_shared<VekScheduler>(database, nullptr, [now] { return now; });
    JodFrontEndBindings bindings(database, nullptr, nullptr);
    EXPECT_EQ(bindings.nextOccurrences(9), std::vector<uint32_t>{}) << "no scheduler yet";
    bindings.setScheduler(scheduler);

    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE") +
                        " (SCHEDULE_KEY, SCHEDULE_REPEAT, FREQUENCY, SCHEDULE_START, SCHEDULE_END) VALUES "
                        "(9, 'repeat', 'daily', '2031-02-03 04:05:06', '2031-02-10 04:05:06')"));
    EXPECT_EQ(bindings.nextOccurrences(9), std::vector<uint32_t>{});
    bindings.reloadSchedules();
    EXPECT_EQ(bindings.nextOccurrences(9), std::vector<uint32_t>{DruTime(2031, 2, 3, 4, 5, 6).packed()});
    EXPECT_EQ(bindings.nextOccurrences(10), std::vector<uint32_t>{});
}

}  // namespace
