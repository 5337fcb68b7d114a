#include "DruLock.h"
#include "DruLockGuard.h"
#include "DruMutex.h"
#include "DruRecursiveLock.h"
#include "DruRecursiveMutex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "DruCrashDump.h"

namespace Uvra {
namespace {

using namespace std::chrono_literals;

// Runs lock() on another thread and reports when it got the lock; holds it until released.
template <typename Lockable>
class Contender {
public:
    explicit Contender(Lockable& lock)
        : _thread([this, &lock] {
              _tid = static_cast<int>(gettid());
              lock.lock();
              _acquired = true;
              while (!_release)
                  std::this_thread::sleep_for(1ms);
              lock.unlock();
          })
    {
    }
    ~Contender()
    {
        _release = true;
        _thread.join();
    }
    bool acquired() const { return _acquired; }
    bool waitAcquired(std::chrono::milliseconds limit = 5000ms) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!_acquired && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return _acquired;
    }
    int tid() const { return _tid; }

private:
    std::atomic<bool> _acquired{false};
    std::atomic<bool> _release{false};
    std::atomic<int> _tid{0};
    std::thread _thread;
};

TEST(DruLockTest, RelockingOnTheHoldingThreadIsReported)
{
    DruLock lock;
    lock.lock();
    try {
        lock.lock();
        FAIL() << "second lock on the same thread must throw";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EDEADLK);
    }
    lock.unlock();
    // Unlocking a lock that this thread does not hold is reported too.
    EXPECT_THROW(lock.unlock(), std::system_error);
}

// Takes `lock` `holds` times on this thread: another thread gets it only with the last release.
template <typename L>
void expectHeldUntilTheLastRelease(L& lock, int holds)
{
    for (int i = 0; i < holds; ++i) lock.lock();
    Contender<L> other(lock);
    for (int i = 1; i < holds; ++i) lock.unlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(other.acquired()) << "one hold is still left";
    lock.unlock();
    EXPECT_TRUE(other.waitAcquired());
}

// Every lock excludes other threads; the recursive lock and both mutex classes, of both kinds,
// may be taken again by their holder and need as many releases.
TEST(DruLockTest, EveryLockExcludesOtherThreadsUntilItsHolderReleasesItsLastHold)
{
    {
        SCOPED_TRACE("DruLock");
        DruLock lock;
        expectHeldUntilTheLastRelease(lock, 1);
    }
    {
        SCOPED_TRACE("DruRecursiveLock");
        DruRecursiveLock lock;
        expectHeldUntilTheLastRelease(lock, 2);
    }
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "kernel kind" : "user kind");
        DruMutex mutex(kernel);
        EXPECT_EQ(mutex.isKernel(), kernel);
        expectHeldUntilTheLastRelease(mutex, 2);
        DruRecursiveMutex recursive(kernel);
        EXPECT_EQ(recursive.isKernel(), kernel);
        expectHeldUntilTheLastRelease(recursive, 2);
    }
}

TEST(DruLockTest, GuardReleasesWhenTheScopeIsLeftByAnException)
{
    DruLock lock;
    DruMutex mutex(false);
    try {
        DruLockGuard a(lock);
        DruLockGuard b(mutex);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    Contender<DruLock> lockUser(lock);
    Contender<DruMutex> mutexUser(mutex);
    EXPECT_TRUE(lockUser.waitAcquired());
    EXPECT_TRUE(mutexUser.waitAcquired());
}

// A kernel-kind wait that outlasts its limit leaves a dump named after the waiting thread each
// time, and still ends holding the mutex.
TEST(DruLockTest, KernelMutexDumpsAfterEachLongWait)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("drumutex-dumps-" + std::to_string(getpid()));
    fs::create_directories(dir);
    DruCrashDump& dumps = DruCrashDump::instance();
    dumps.setBasePath((dir / "app").string());
    int32_t before = dumps.dumpCount();

    DruMutex mutex(true);
    mutex.setWaitLimit(30);
    mutex.lock();
    {
        Contender<DruMutex> waiter(mutex);
        auto end = std::chrono::steady_clock::now() + 10s;
        while (dumps.dumpCount() < before + 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(dumps.dumpCount(), before + 2);
        EXPECT_FALSE(waiter.acquired());
        mutex.unlock();
        EXPECT_TRUE(waiter.waitAcquired());

        std::string expected = "DruMutex(" + std::to_string(waiter.tid()) + ")";
        int named = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().find(expected) != std::string::npos)
                ++named;
        }
        EXPECT_GE(named, 2);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace Uvra
