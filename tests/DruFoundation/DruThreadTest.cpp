/*
 * Checks the life of a thread, mostly on real OS threads: status, notifications, names, priority
 * and affinity. GatedThread stores what its body sees, sets entered and then polls release, so a
 * test can hold it in the running state. The usual order is run, wait for entered, check, set
 * release, join; without the release, join would wait forever. Recorder notes each notification
 * together with the status at that moment.
 */
#include "DruThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DruNotificationCenter.h"
#include "DruThreadManager.h"

namespace Uvra {
namespace {

using namespace std::chrono_literals;

// Tests pred before looking at the clock, so a condition that already holds returns without
// sleeping, and one that comes true during the last sleep still counts. The steady clock keeps the
// limit independent of changes to the system time.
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

// A thread whose body records what it sees and waits for a release.
class GatedThread : public DruThread {
public:
    explicit GatedThread(const char16_t* name) : DruThread(DruString(name)) {}

    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    std::atomic<int> quits{0};
    std::atomic<int> bodyTid{0};
    std::atomic<int> bodyNice{0};
    std::atomic<uint32_t> seenStatus{0};
    std::string osName;     // written by the body before entered
    std::string nameSeen;   // DruThreadManager::currentThreadName inside the body
    cpu_set_t affinity{};

    // Only counts calls and does not end the body; that takes release.
    void quit() override { ++quits; }

protected:
    void execute() override
    {
        bodyTid = static_cast<int>(gettid());
        // On Linux the nice value belongs to a single thread, so the thread id is passed rather
        // than the process id.
        bodyNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        seenStatus = static_cast<uint32_t>(status());
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        osName = buf;
        nameSeen = DruThreadManager::currentThreadName().toUtf8();
        sched_getaffinity(0, sizeof affinity, &affinity);
        // Has to come after the plain fields above: a test that sees entered set may then read
        // them without a lock.
        entered = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    }
};

// Records the lifecycle notifications of one thread, with the status at each.
struct Recorder : DruObject {
    std::mutex lock;
    std::vector<std::string> events; // guarded by lock
    DruThread* thread = nullptr;

    static void record(DruObject* observer, const DruNotification& n)
    {
        // Life-cycle notifications name the thread as sender, registrations carry it as user
        // value. Both are compared because the default manager also serves other threads.
        auto* self = static_cast<Recorder*>(observer);
        if (n.sender() != self->thread && n.userValue() != reinterpret_cast<uintptr_t>(self->thread))
            return;
        // The body's thread and the test's thread can both reach events.
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back(n.name().toUtf8() + ":" + std::to_string(self->thread->status()));
    }
    // Call before run, or the first notifications are missed. Registrations are observed on the
    // manager, the other four on the thread.
    void observe(DruThread& t)
    {
        thread = &t;
        auto& center = DruNotificationCenter::defaultCenter();
        for (const DruString* name : {&DruThreadStartingNotification, &DruThreadStartedNotification,
                                      &DruThreadFinishedNotification, &DruThreadTerminatedNotification})
            center.addObserver(this, &Recorder::record, *name, &t);
        center.addObserver(this, &Recorder::record, DruThreadRegisteredNotification, t.manager());
        center.addObserver(this, &Recorder::record, DruThreadUnregisteredNotification, t.manager());
    }
    // The shared center must not keep a pointer to a recorder that is gone.
    ~Recorder() override { DruNotificationCenter::defaultCenter().removeObserver(this); }
};

TEST(DruThreadTest, RunWithWaitReturnsWhenTheBodyRuns)
{
    GatedThread t(u"Gated");
    // Declared after t, so it is destroyed first and stops observing while t still exists.
    Recorder recorder;
    recorder.observe(t);
    ASSERT_TRUE(t.run(true));
    EXPECT_NE(t.status(), DruThread::STATUS_STARTING);
    // Still needed after run(true), because the status can change before the body has filled its
    // fields.
    ASSERT_TRUE(waitFor([&] { return t.entered.load(); }));
    EXPECT_EQ(t.status(), DruThread::STATUS_RUNNING);
    EXPECT_EQ(t.seenStatus, static_cast<uint32_t>(DruThread::STATUS_RUNNING));
    EXPECT_EQ(t.threadId(), static_cast<uint32_t>(t.bodyTid));
    EXPECT_EQ(t.nameSeen, "Gated");
    EXPECT_EQ(t.osName, "Gated");
    EXPECT_EQ(DruThreadManager::defaultManager().findThread(t.threadId()), &t);
    EXPECT_EQ(t.toString(), DruString::withFormat(u"\"Gated\"(%u)", t.threadId()));

    t.release = true;
    t.join();
    EXPECT_EQ(t.status(), DruThread::STATUS_READY);
    EXPECT_EQ(t.threadId(), 0u);
    // threadId() is 0 by now, so the id saved by the body is used to show that the entry is gone.
    EXPECT_EQ(DruThreadManager::defaultManager().findThread(static_cast<uint32_t>(t.bodyTid)), nullptr);

    std::lock_guard<std::mutex> guard(recorder.lock);
    // The number is the status at the time of posting. Registration comes before the started
    // notification, with the status still 1, and removal comes after the status is back at 0,
    // before the terminated one.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "DruThreadStartingNotification:1",
                                   "DruThreadRegisteredNotification:1",
                                   "DruThreadStartedNotification:1",
                                   "DruThreadFinishedNotification:5",
                                   "DruThreadUnregisteredNotification:0",
                                   "DruThreadTerminatedNotification:0",
                               }));
}

TEST(DruThreadTest, AThreadCanBeRunAgainButNotTwiceAtOnce)
{
    GatedThread t(u"Again");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(t.run(false));
        ASSERT_TRUE(waitFor([&] { return t.entered.load(); }));
        // Refused while the first run is still held at the gate, also when asked to wait.
        EXPECT_FALSE(t.run(true)) << "one object never runs on two OS threads";
        t.release = true;
        t.join();
        EXPECT_EQ(t.status(), DruThread::STATUS_READY);
        // Both gates are closed again after join. A leftover entered would end the next wait too
        // early, and a leftover release would let the body finish before the second run is tried.
        t.entered = false;
        t.release = false;
    }
}

TEST(DruThreadTest, JoinWithoutARunReturnsAtOnce)
{
    GatedThread t(u"Idle");
    t.join();
    EXPECT_EQ(t.status(), DruThread::STATUS_READY);
    t.stop();
    EXPECT_EQ(t.quits, 0) << "stop passes nothing on to a thread that is not running";
}

TEST(DruThreadTest, StopReachesQuitWhileRunning)
{
    GatedThread t(u"Stoppable");
    ASSERT_TRUE(t.run(true));
    ASSERT_TRUE(waitFor([&] { return t.entered.load(); }));
    t.stop();
    // The count is read without waiting, so stop has to call quit before it returns.
    EXPECT_EQ(t.quits, 1);
    t.release = true;
    t.join();
}

// prepareRun plus threadProc runs every step on the calling thread, with no OS thread of its
// own: the caller's priority and affinity stay as they are and join returns at once.
TEST(DruThreadTest, PreparedRunUsesTheCallingThread)
{
    GatedThread t(u"Prepared");
    t.setPriority(0);
    // The body will run on this very thread, so nobody could open the gate later and the test
    // would hang.
    t.release = true;
    int niceBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_TRUE(t.prepareRun());
    EXPECT_EQ(t.status(), DruThread::STATUS_STARTING);
    t.threadProc();
    EXPECT_EQ(t.bodyTid, static_cast<int>(gettid()));
    EXPECT_EQ(t.nameSeen, "Prepared");
    // Priority 0 would raise the nice value if it were applied, so an unchanged one shows that the
    // caller's priority was left alone.
    EXPECT_EQ(t.bodyNice, niceBefore);
    EXPECT_EQ(t.status(), DruThread::STATUS_READY);
    EXPECT_EQ(t.threadId(), 0u);
    EXPECT_EQ(DruThreadManager::currentThreadName(), DruString(u"UnknownThread"));
    t.join();
}

TEST(DruThreadTest, PriorityMappingTable)
{
    // The bands are 99 to 100, 50 to 98, 1 to 49, and 0. The raised column selects the set of
    // levels: 98 gives 2 with it and 0 without.
    struct Case {
        uint32_t priority, raised;
        int level;
    } cases[] = {
        {100, 1, 15}, {99, 1, 15}, {98, 1, 2}, {50, 1, 2}, {49, 1, 1}, {1, 1, 1}, {0, 1, 0},
        {100, 0, 1},  {99, 0, 1},  {98, 0, 0}, {50, 0, 0}, {49, 0, -1}, {1, 0, -1}, {0, 0, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DruThread::priorityLevel(c.priority, c.raised), c.level) << c.priority << "/" << c.raised;
    EXPECT_EQ(DruThread::niceOffset(0), 0);
    // Nice runs opposite to the level: the lower the level, the larger the offset. Only the order
    // is checked, not the values.
    EXPECT_GT(DruThread::niceOffset(-2), DruThread::niceOffset(-1));
    EXPECT_GT(DruThread::niceOffset(-1), 0);
    EXPECT_LT(DruThread::niceOffset(2), DruThread::niceOffset(1));
    EXPECT_LT(DruThread::niceOffset(15), DruThread::niceOffset(2));
}

// Lowering needs no privilege, so the lowest level is observable on any machine.
TEST(DruThreadTest, LowestPriorityAppliesToTheNewThread)
{
    GatedThread t(u"Low");
    t.setPriority(0);
    t.release = true;
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_TRUE(t.run(true));
    t.join();
    // Linux caps nice at 19, so a test started with a high base value cannot get the full offset.
    EXPECT_EQ(t.bodyNice, std::min(19, base + DruThread::niceOffset(-2)));
}

TEST(DruThreadTest, AffinityIsAppliedAtStartAndWhileRunning)
{
    GatedThread never(u"Never");
    EXPECT_FALSE(never.setAffinityMask(1)) << "no OS thread to apply it to";
    // The mask is stored even though false is returned, and takes effect at the next start.
    EXPECT_EQ(never.affinityMask(), 1u);

    // Pin to the first CPU this process may use.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    // The mask has 32 bits, so the search stops there. CPU 0 may be outside the allowed set: with
    // 2 and 3 allowed, cpu is 2 and the mask is 4.
    while (cpu < 32 && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    ASSERT_LT(cpu, 32);
    GatedThread t(u"Pinned");
    t.setAffinityMask(1u << cpu);
    ASSERT_TRUE(t.run(true));
    ASSERT_TRUE(waitFor([&] { return t.entered.load(); }));
    EXPECT_EQ(CPU_COUNT(&t.affinity), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &t.affinity));
    // Now there is an OS thread to apply the mask to, so the same call returns true.
    EXPECT_TRUE(t.setAffinityMask(1u << cpu));
    t.release = true;
    t.join();
    EXPECT_FALSE(t.setAffinityMask(1)) << "joined: nothing to apply it to";
}

TEST(DruThreadTest, LongNamesAreCutForTheOsButKeptWhole)
{
    GatedThread t(u"IOCP_Disconnect_And_SSL");
    t.release = true;
    ASSERT_TRUE(t.run(true));
    t.join();
    // Linux allows 15 characters plus the NUL, which is exactly the length of "IOCP_Disconnect".
    // The manager still gives the full name.
    EXPECT_EQ(t.osName, "IOCP_Disconnect");
    EXPECT_EQ(t.nameSeen, "IOCP_Disconnect_And_SSL");
}

} // namespace
} // namespace Uvra
