#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DruInvocation.h"
#include "DruLock.h"
#include "DruMemoryStream.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

class DruThreadManager;

extern const DruString DruThreadStartingNotification;
extern const DruString DruThreadStartedNotification;
extern const DruString DruThreadFinishedNotification;
extern const DruString DruThreadTerminatedNotification;

// A named thread whose body is execute(). Its steps run under safeCall and post a notification
// each (sender: the thread):
//   starting (caller of run/prepareRun): status 1, onStarting, "Starting";
//   register (new thread): thread id, registration with the manager, affinity, priority, name;
//   started: onStarted, "Started", status 2, execute, status 5, onFinished, "Finished";
//   exit: status 0, unregistration, thread id 0, onTerminated, "Terminated".
// After the exit step the object is ready (status 0) and may be run again. Destroying the object
// does not stop its OS thread: owners call quit or stop, then join, first.
class DruThread : public DruObject {
public:
    enum Status : int32_t {
        STATUS_READY = 0,
        STATUS_STARTING = 1,
        STATUS_RUNNING = 2,
        STATUS_SUSPENDING = 3,
        STATUS_SUSPENDED = 4,
        STATUS_FINISHED = 5,
    };

    // manager null = the default manager.
    explicit DruThread(const DruString& name, DruThreadManager* manager = nullptr);
    ~DruThread() override;
    DruThread(const DruThread&) = delete;
    DruThread& operator=(const DruThread&) = delete;

    // Starts an OS thread running threadProc. With wait, returns only after the new thread has
    // left the starting status. False when the starting step fails, when the thread is not ready
    // (already started), or when no OS thread can be made.
    bool run(bool wait);
    // Runs the starting step on the calling thread without making an OS thread; on true the
    // caller runs threadProc itself. Affinity, priority and OS name are then left as they are.
    bool prepareRun();
    // The thread entry: register, started and exit steps.
    void threadProc();
    // Waits until the OS thread made by the last run has ended; returns at once when there is
    // none (never run, already joined, prepareRun) or when called on the thread itself.
    void join();
    // Calls quit when the thread is starting or registered.
    void stop();
    // Stores the mask (bit n = CPU n); applies it when the OS thread exists and is starting or
    // registered, returning whether that succeeded; otherwise false.
    bool setAffinityMask(uint32_t mask);
    uint32_t affinityMask() const { return _affinityMask.load(); }

    int32_t status() const { return _status.load(); }
    void setStatus(int32_t value);
    uint32_t threadId() const { return _threadId.load(); }
    const DruString& name() const { return _name; }
    DruThreadManager* manager() const { return _manager; }

    // Used at the next start.
    void setPriority(uint32_t priority) { _priority.store(priority); }
    uint32_t priority() const { return _priority.load(); }
    void setHighPriorityClass(uint32_t flag) { _highPriorityClass.store(flag); }
    uint32_t highPriorityClass() const { return _highPriorityClass.load(); }
    void setStackSize(uint32_t bytes) { _stackSize.store(bytes); }
    uint32_t stackSize() const { return _stackSize.load(); }

    // Priority level for a priority and mapping: 15 time critical, 2 highest, 1 above normal,
    // 0 normal, -1 below normal, -2 lowest.
    static int priorityLevel(uint32_t priority, uint32_t highPriorityClass);
    // Nice offset (relative to the process) that stands for a priority level on Linux.
    static int niceOffset(int level);

    // Affinity given to threads whose own mask is 0 (0 = none).
    static void setDefaultAffinityMask(uint32_t mask);
    static uint32_t defaultAffinityMask();

    static void sleep(uint32_t milliseconds);

    // Queues a copy of the invocation under id (replacing one queued under the same id) with
    // its listener; loopers run queued invocations between rounds on their own thread.
    void invoke(uint32_t id, DruInvocation& invocation, DruInvocationListener* listener) override;

    // Stop request; does nothing here.
    virtual void quit() {}

    // "name"(threadId)
    DruString toString() const override;

protected:
    virtual void onStarting() {}
    virtual void onStarted() {}
    virtual void execute() = 0;
    virtual void onFinished() {}
    virtual void onTerminated() {}

    // A queued invocation with its own result stream.
    struct PendingInvocation {
        uint32_t id = 0;
        DruInvocation invocation;
        DruMemoryStream result;
        DruInvocationListener* listener = nullptr;
    };
    // Takes up to max queued invocations (-1 = all) out of the queue.
    std::vector<std::unique_ptr<PendingInvocation>> takePendingInvocations(int32_t max);
    bool hasPendingInvocations();

private:
    static void* entry(void* thread);
    bool beginStart();
    void startingStep();
    void registerStep();
    void startedStep();
    void exitStep();
    void applyOsSettings();
    void post(const DruString& name);

    std::atomic<uint32_t> _threadId{0};
    const DruString _name;
    std::atomic<uint32_t> _priority{50};
    std::atomic<uint32_t> _highPriorityClass{0};
    std::atomic<uint32_t> _affinityMask{0};
    std::atomic<uint32_t> _stackSize{0};
    DruThreadManager* const _manager;
    std::atomic<int32_t> _status{STATUS_READY}; // written under _statusLock, read without it
    DruLock _statusLock;
    DruLock _invocationLock;
    std::unordered_map<uint32_t, std::unique_ptr<PendingInvocation>> _pendingInvocations; // guarded by _invocationLock

    // The OS thread of the last run, until joined.
    std::mutex _joinLock;       // serialises join
    std::mutex _handleLock;
    pthread_t _handle{};         // guarded by _handleLock
    bool _hasHandle = false;     // guarded by _handleLock
    bool _joining = false;       // guarded by _handleLock
    bool _ownThread = false;     // set by the starter before the entry runs
};

} // namespace Uvra
