/*
 * Drives looper threads through rounds, sleeps, wakes, quits, notifications and queued
 * invocations. CountingLooper does a minimal round that counts itself and then suspends, and it
 * logs the lifecycle hooks; InvocationLooper adds a handler for invocations, and StateLog records
 * the states reported for them. The looper works on its own thread, so the tests poll atomics and
 * the status until an expected state is reached. They finish with quit() and then join(), after
 * which the plain vectors filled on that thread can be read without a lock.
 */
#include "DruLooper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DruInvocation.h"
#include "DruNotificationCenter.h"
#include "DruRangeException.h"

namespace Uvra {
namespace {

using namespace std::chrono_literals;

// Polls every millisecond and returns false once the limit has passed, so a looper that hangs
// shows up as a failed check here. The condition is tested before the clock, so one that already
// holds returns true at once.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts rounds; a round can be held open with a gate to act while it runs.
class CountingLooper : public DruLooper {
public:
    // The period is set here, before the thread runs, so it already applies to the first sleep.
    explicit CountingLooper(uint32_t period) : DruLooper(DruString(u"Counting")) { setPeriod(period); }

    std::atomic<int> rounds{0};
    std::atomic<bool> holdRound{false};  // the next rounds wait for the gate
    std::atomic<bool> inRound{false};
    std::mutex lock;
    std::vector<std::string> hooks;      // guarded by lock

protected:
    void step() override
    {
        // Set before the gate, so a test that sees it knows the round has begun and can wake or
        // quit in the middle of it.
        inRound = true;
        while (holdRound)
            std::this_thread::sleep_for(1ms);
        // Counted after the gate but before suspend(). A new count therefore does not mean that
        // the looper sleeps yet, which is why tests also wait for asleep().
        ++rounds;
        inRound = false;
        suspend();
    }
    void onSuspending() override { note("suspending"); }
    void onSuspended() override { note("suspended"); }
    void onResumed() override { note("resumed"); }

private:
    void note(const char* what)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Stores the hook with the status at the time of the call, such as "suspending:3", so one
        // comparison covers both the order of the hooks and the status seen in each.
        hooks.push_back(what + std::string(":") + std::to_string(status()));
    }
};

bool asleep(const DruLooper& l)
{
    return l.status() == DruThread::STATUS_SUSPENDED;
}

TEST(DruLooperTest, PeriodZeroSleepsUntilWoken)
{
    CountingLooper looper(0);
    ASSERT_TRUE(looper.run(true));
    ASSERT_TRUE(waitFor([&] { return looper.rounds == 1 && asleep(looper); }));
    // With period 0 nothing but a wake may start a round, so the count must still be 1 after this
    // pause.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(looper.rounds, 1) << "no round without a wake";
    looper.wake();
    ASSERT_TRUE(waitFor([&] { return looper.rounds == 2 && asleep(looper); }));
    looper.quit();
    looper.join();
    EXPECT_EQ(looper.status(), DruThread::STATUS_READY);
    std::lock_guard<std::mutex> guard(looper.lock);
    // The wake ends the first sleep with a resumed hook. The quit ends the second one without it,
    // so the list stops at "suspended:4".
    EXPECT_EQ(looper.hooks, (std::vector<std::string>{"suspending:3", "suspended:4", "resumed:2", "suspending:3",
                                                       "suspended:4"}));
}

TEST(DruLooperTest, APeriodStartsRoundsWithoutWakes)
{
    CountingLooper looper(5);
    ASSERT_TRUE(looper.run(false));
    // At least three, since further rounds may pass between two polls.
    EXPECT_TRUE(waitFor([&] { return looper.rounds >= 3; }));
    looper.quit();
    looper.join();
}

// A wake that arrives while a round runs is kept: the sleep after the round returns at once,
// even with period 0, where a lost wake would leave the looper asleep for ever.
TEST(DruLooperTest, WakeDuringARoundIsNotLost)
{
    CountingLooper looper(0);
    // Closed before the thread starts, so even the first round is held.
    looper.holdRound = true;
    ASSERT_TRUE(looper.run(true));
    // Without this wait the wake could arrive before the round and would not test the case.
    ASSERT_TRUE(waitFor([&] { return looper.inRound.load(); }));
    looper.wake();
    looper.holdRound = false;
    EXPECT_TRUE(waitFor([&] { return looper.rounds >= 2; })) << "the wake was lost";
    looper.quit();
    looper.join();
}

TEST(DruLooperTest, QuitDuringASleepEndsTheLoop)
{
    // A period far longer than the 5 seconds allowed below, so the loop can end in time only if
    // quit() cuts the sleep short.
    CountingLooper looper(60000);
    ASSERT_TRUE(looper.run(true));
    ASSERT_TRUE(waitFor([&] { return asleep(looper); }));
    auto start = std::chrono::steady_clock::now();
    looper.quit();
    looper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(looper.rounds, 1);
    EXPECT_FALSE(looper.isStopping()) << "cleared at termination, so the looper can run again";

    // Running again does not reset the count, so the first round of the second run makes it 2.
    ASSERT_TRUE(looper.run(true));
    EXPECT_TRUE(waitFor([&] { return looper.rounds == 2; }));
    looper.quit();
    looper.join();
}

// quit during a round lets the round finish, then ends the loop without sleeping.
TEST(DruLooperTest, QuitDuringARoundFinishesIt)
{
    CountingLooper looper(60000);
    looper.holdRound = true;
    ASSERT_TRUE(looper.run(true));
    ASSERT_TRUE(waitFor([&] { return looper.inRound.load(); }));
    // The gate opens only after the quit, so the quit is certain to fall inside the round.
    looper.quit();
    looper.holdRound = false;
    looper.join();
    EXPECT_EQ(looper.rounds, 1);
    std::lock_guard<std::mutex> guard(looper.lock);
    // The round still calls suspend(), which reaches onSuspending, but the suspended hook must not
    // follow.
    EXPECT_EQ(looper.hooks, (std::vector<std::string>{"suspending:3"})) << "no sleep after the quit";
}

// The suspend notifications carry the looper as sender, in lifecycle order.
TEST(DruLooperTest, PostsSuspendAndResumeNotifications)
{
    // The observer that collects notification names. The callback is static and gets the observer
    // as a DruObject, so it casts back to reach the list, which the lock guards.
    struct Names : DruObject {
        std::mutex lock;
        std::vector<std::string> seen;
        static void record(DruObject* o, const DruNotification& n)
        {
            auto* self = static_cast<Names*>(o);
            std::lock_guard<std::mutex> guard(self->lock);
            self->seen.push_back(n.name().toUtf8());
        }
    } names;
    CountingLooper looper(0);
    auto& center = DruNotificationCenter::defaultCenter();
    // Registered before run(), so the first suspension is not missed, and for this looper as the
    // sender.
    for (const DruString* n : {&DruLooperSuspendingNotification, &DruLooperSuspendedNotification,
                               &DruLooperResumedNotification})
        center.addObserver(&names, &Names::record, *n, &looper);
    ASSERT_TRUE(looper.run(true));
    ASSERT_TRUE(waitFor([&] { return asleep(looper); }));
    looper.wake();
    ASSERT_TRUE(waitFor([&] { return looper.rounds == 2 && asleep(looper); }));
    looper.quit();
    looper.join();
    // The center was given the address of a local object, so the observer is removed before that
    // object goes out of scope.
    center.removeObserver(&names);
    EXPECT_EQ(names.seen, (std::vector<std::string>{"DruLooperSuspendingNotification", "DruLooperSuspendedNotification",
                                                     "DruLooperResumedNotification", "DruLooperSuspendingNotification",
                                                     "DruLooperSuspendedNotification"}));
}

// Many wakes from several threads against short rounds: the looper keeps running and quits
// cleanly (a stress for the sanitizer builds).
TEST(DruLooperTest, WakesFromManyThreads)
{
    CountingLooper looper(0);
    ASSERT_TRUE(looper.run(true));
    std::vector<std::thread> wakers;
    for (int i = 0; i < 4; ++i) {
        wakers.emplace_back([&] {
            for (int k = 0; k < 500; ++k)
                looper.wake();
        });
    }
    for (auto& w : wakers)
        w.join();
    // Sent after the other threads have finished. How many rounds the 2000 earlier wakes cause
    // depends on timing, so the check asks for two rounds and a final sleep rather than an exact
    // count.
    looper.wake();
    EXPECT_TRUE(waitFor([&] { return looper.rounds >= 2 && asleep(looper); }));
    looper.quit();
    looper.join();
    EXPECT_EQ(looper.status(), DruThread::STATUS_READY);
}

// Performs invocations by selector: "ok" writes a byte, "no" fails, "throw" raises a range error.
class InvocationLooper : public CountingLooper {
public:
    InvocationLooper() : CountingLooper(0) {}
    std::vector<std::string> performed; // on the looper's thread; read after join

    bool performInvocation(DruInvocation& invocation, DruStream& result) override
    {
        std::string selector = invocation.selector().toUtf8();
        // Recorded before the selector is acted on, so the invocation that throws is listed too.
        performed.push_back(invocation.target().toUtf8() + "." + selector);
        if (selector == "throw")
            throw DruRangeException(DruString(u"Looper::perform()"), 0, 3, 9);
        // Written for success and failure alike; the throwing selector leaves before it.
        result.writeUint8(7);
        return selector == "ok";
    }
};

// Collects each report as target#id:state. In the test below every invocation first reports 1,
// then 2 if the handler returned true, 4 if it returned false, or 5 if it threw.
struct StateLog : DruInvocationListener {
    std::vector<std::string> states; // on the looper's thread; read after join
    std::vector<std::string> exceptions;
    void invocationStateChanged(const DruString& target, uint32_t id, int state, DruStream& result) override
    {
        // The result must arrive rewound, so that a listener can read it from the start without
        // seeking.
        EXPECT_EQ(result.position(), 0u);
        states.push_back(target.toUtf8() + "#" + std::to_string(id) + ":" + std::to_string(state));
        if (state == 5) {
            // State 5 carries the exception in the result stream; this empty one is filled from it
            // to get the message.
            DruException e(DruString(u""));
            e.readFromStream(result);
            exceptions.push_back(e.message().toUtf8());
        }
    }
};

// Queued invocations run on the looper between rounds; a second invoke under the same id
// replaces the first; each reports its states to its listener.
TEST(DruLooperTest, RunsQueuedInvocationsBetweenRounds)
{
    InvocationLooper looper;
    StateLog log;
    DruInvocation replaced(DruString(u"T"), DruString(u"replaced"));
    DruInvocation ok(DruString(u"T"), DruString(u"ok"));
    DruInvocation no(DruString(u"T"), DruString(u"no"));
    DruInvocation raise(DruString(u"T"), DruString(u"throw"));
    // All four are queued before the thread runs, so the second invoke under id 1 is sure to
    // replace the first before it could be performed.
    looper.invoke(1, replaced, &log);
    looper.invoke(1, ok, &log);
    looper.invoke(2, no, &log);
    looper.invoke(3, raise, &log);
    ASSERT_TRUE(looper.run(true));
    ASSERT_TRUE(waitFor([&] { return looper.rounds >= 1 && asleep(looper); }));
    looper.quit();
    looper.join();

    // Sorted because the test does not fix the order in which different ids run. "T.replaced" must
    // be absent, and id 1 must report just one start.
    std::sort(looper.performed.begin(), looper.performed.end());
    EXPECT_EQ(looper.performed, (std::vector<std::string>{"T.no", "T.ok", "T.throw"}));
    std::sort(log.states.begin(), log.states.end());
    EXPECT_EQ(log.states, (std::vector<std::string>{"T#1:1", "T#1:2", "T#2:1", "T#2:4", "T#3:1", "T#3:5"}));
    EXPECT_EQ(log.exceptions, (std::vector<std::string>{"Looper::perform()"}));
}

TEST(DruLooperTest, InvocationsPerPassAreBounded)
{
    InvocationLooper looper;
    // With one invocation per pass the three queued ones cannot share a pass, yet all must be
    // performed without any call to wake().
    looper.setMaxInvocationsPerPass(1);
    DruInvocation ok(DruString(u"T"), DruString(u"ok"));
    // The null listener means that nobody is told about the states; the invocations must run all
    // the same.
    for (uint32_t id = 1; id <= 3; ++id)
        looper.invoke(id, ok, nullptr);
    ASSERT_TRUE(looper.run(true));
    ASSERT_TRUE(waitFor([&] { return asleep(looper); }));
    looper.quit();
    looper.join();
    EXPECT_EQ(looper.performed.size(), 3u);
}

} // namespace
} // namespace Uvra
