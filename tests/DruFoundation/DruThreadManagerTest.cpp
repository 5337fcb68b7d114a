/*
 * Checks the thread registry: its order, the notification for each change and the lookups by OS
 * thread id. Registration is tested with thread objects that are added by hand and never started,
 * while the lookups need a real thread that searches for itself from its own body. Threads the
 * manager does not know get a fallback name.
 */
#include "DruThreadManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DruNotificationCenter.h"
#include "DruThread.h"

namespace Uvra {
namespace {

// Never run in these tests, so its id stays 0, which is the "(0)" in the expected texts.
class IdleThread : public DruThread {
public:
    IdleThread(const char16_t* name, DruThreadManager* manager) : DruThread(DruString(name), manager) {}

protected:
    void execute() override {}
};

struct Log : DruObject {
    std::vector<std::string> entries;
    // Static because the center calls it with the observer as a plain DruObject, which is cast
    // back here. The user value carries the thread's pointer as an integer.
    static void record(DruObject* o, const DruNotification& n)
    {
        static_cast<Log*>(o)->entries.push_back(n.name().toUtf8() + "/" +
                                                 reinterpret_cast<DruThread*>(n.userValue())->name().toUtf8());
    }
};

TEST(DruThreadManagerTest, DefaultManagerIsNamedAndShared)
{
    EXPECT_EQ(DruThreadManager::defaultManager().name(), DruString(u"DefaultManager"));
    EXPECT_EQ(&DruThreadManager::defaultManager(), &DruThreadManager::defaultManager());
}

TEST(DruThreadManagerTest, RegistersInOrderAndPostsForEachChange)
{
    DruThreadManager manager(DruString(u"Pool"));
    IdleThread a(u"a", &manager), b(u"b", &manager);
    Log log;
    auto& center = DruNotificationCenter::defaultCenter();
    center.addObserver(&log, &Log::record, DruThreadRegisteredNotification, &manager);
    center.addObserver(&log, &Log::record, DruThreadUnregisteredNotification, &manager);

    manager.addThread(&a);
    manager.addThread(&b);
    // The same thread may be listed twice, and each addition posts. Removing it takes out both
    // entries but posts once, so the log ends with three registrations and two removals.
    manager.addThread(&a);
    EXPECT_EQ(manager.toString(), DruString(u"\"Pool\"={ [\"a\"(0)], [\"b\"(0)], [\"a\"(0)] }"));
    manager.removeThread(&a); // every occurrence
    EXPECT_EQ(manager.toString(), DruString(u"\"Pool\"={ [\"b\"(0)] }"));
    manager.removeThread(&b);
    EXPECT_EQ(manager.toString(), DruString(u"\"Pool\"={  }"));
    // The default center outlives log, so the observer has to be gone before log is destroyed.
    center.removeObserver(&log);

    EXPECT_EQ(log.entries, (std::vector<std::string>{
                               "DruThreadRegisteredNotification/a", "DruThreadRegisteredNotification/b",
                               "DruThreadRegisteredNotification/a", "DruThreadUnregisteredNotification/a",
                               "DruThreadUnregisteredNotification/b"}));
}

TEST(DruThreadManagerTest, FindsRunningThreadsByOsId)
{
    DruThreadManager manager(DruString(u"Pool"));
    struct Probe : DruThread {
        Probe(DruThreadManager* m) : DruThread(DruString(u"Probe"), m) {}
        DruThread* found = nullptr;
        std::string name;
        void execute() override
        {
            // The search has to happen inside the body, while the thread is running and its id is
            // set.
            found = manager()->findThread(threadId());
            name = DruThreadManager::currentThreadName(manager()).toUtf8();
        }
    } probe(&manager);
    ASSERT_TRUE(probe.run(false));
    // found and name are plain fields written by the other thread; join makes them complete and
    // readable here.
    probe.join();
    EXPECT_EQ(probe.found, &probe);
    EXPECT_EQ(probe.name, "Probe");
    EXPECT_EQ(manager.findThread(1), nullptr);
}

TEST(DruThreadManagerTest, UnregisteredThreadsAreUnknown)
{
    // Applies to the thread running the tests as well as to a raw std::thread.
    EXPECT_EQ(DruThreadManager::currentThreadName(), DruString(u"UnknownThread"));
    std::string seen;
    std::thread raw([&] { seen = DruThreadManager::currentThreadName().toUtf8(); });
    raw.join();
    EXPECT_EQ(seen, "UnknownThread");
}

} // namespace
} // namespace Uvra
