/*
 * Runs jobs on a pool with a single worker thread, so their order can be predicted. One test
 * checks due times and a throwing job; the other blocks the worker to fill the queue, then stops
 * the pool.
 */
#include "DruWorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Uvra {
namespace {

using namespace std::chrono_literals;

TEST(DruWorkPoolTest, JobsRunByDueTimeAndARaisingJobLeavesTheThreadRunning)
{
    DruWorkPool pool("test pool", 1, 8);
    ASSERT_TRUE(pool.start());
    std::mutex lock;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(what);
    };
    std::promise<void> lateDone;
    // Posted first but due a second later, so it must run after the job posted last.
    ASSERT_TRUE(pool.post([&] { note("late"); lateDone.set_value(); }, 1000));
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("job failed"); }));
    ASSERT_TRUE(pool.post([&] { note("now"); }));
    ASSERT_EQ(lateDone.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "late"}));
}

TEST(DruWorkPoolTest, AFullPoolRefusesAndStopDropsTheWaitingJobs)
{
    DruWorkPool pool("test pool", 1, 2);
    EXPECT_FALSE(pool.post([] {}));  // not started
    ASSERT_TRUE(pool.start());
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> blocking{false};
    ASSERT_TRUE(pool.post([&] {
        blocking = true;
        gate.wait();
    }));
    // The worker must have taken this job before the queue is filled, or it would occupy one of
    // the two waiting places.
    for (int i = 0; i < 5000 && !blocking; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(blocking.load());

    auto held = std::make_shared<int>(7);
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.post([held, &ran] { ++ran; }));
    ASSERT_TRUE(pool.post([held, &ran] { ++ran; }));
    EXPECT_FALSE(pool.post([held, &ran] { ++ran; }));
    EXPECT_EQ(pool.waitingJobs(), 2u);
    // One reference here and one in each queued job; the refused job has released its copy.
    EXPECT_EQ(held.use_count(), 3);

    std::thread stopper([&] { pool.stop(); });
    // The queue has to be empty before the running job is let go, otherwise the worker could pick
    // up a waiting job.
    for (int i = 0; i < 5000 && pool.waitingJobs() != 0; ++i) std::this_thread::sleep_for(1ms);
    release.set_value();  // the running job ends; the waiting ones never run
    stopper.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(pool.post([] {}));
}

}  // namespace
}  // namespace Uvra
