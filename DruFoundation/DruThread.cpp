/*
 * Takes a DruThread through its life on a POSIX thread, from ready through starting, running and
 * finished back to ready. run does the starting step on the caller's thread and then creates the
 * OS thread, whose entry leads to threadProc; prepareRun does the same step but leaves threadProc
 * to the caller. The status decides who may start the object, while the handle and its flags,
 * under a lock of their own, decide who may join, detach or pin the OS thread. Invocations wait in
 * a map until a subclass takes them.
 */
#include "DruThread.h"
#include "DruCrashDump.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "DruLockGuard.h"
#include "DruNotificationCenter.h"
#include "DruThreadManager.h"

namespace Uvra {

const DruString DruThreadStartingNotification(u"DruThreadStartingNotification");
const DruString DruThreadStartedNotification(u"DruThreadStartedNotification");
const DruString DruThreadFinishedNotification(u"DruThreadFinishedNotification");
const DruString DruThreadTerminatedNotification(u"DruThreadTerminatedNotification");

namespace {

std::atomic<uint32_t> gDefaultAffinityMask{0};

bool setAffinity(pthread_t thread, uint32_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Bit n stands for CPU n, so a mask of 5 selects CPUs 0 and 2; higher CPUs cannot be named in
    // 32 bits.
    for (int cpu = 0; cpu < 32; ++cpu) {
        if (mask & (1u << cpu))
            CPU_SET(cpu, &set);
    }
    return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

} // namespace

DruThread::DruThread(const DruString& name, DruThreadManager* manager)
    : _name(name), _manager(manager ? manager : &DruThreadManager::defaultManager()),
      _pendingInvocations(17)
{
    _pendingInvocations.max_load_factor(1.0f);
}

// An OS thread still joinable here was never joined; let it release its resources when it ends.
DruThread::~DruThread()
{
    std::lock_guard<std::mutex> guard(_handleLock);
    // A handle that pthread_join is waiting on must not be detached as well, so it is left to the
    // joiner.
    if (_hasHandle && !_joining)
        pthread_detach(_handle);
}

// Priorities fall into four bands: 0, 1 to 49, 50 to 98, and 99 up. The default of 50 gives level
// 0, or 2 with the high class, which niceOffset turns into 0 and -10.
int DruThread::priorityLevel(uint32_t priority, uint32_t highPriorityClass)
{
    bool raised = highPriorityClass == 1;
    if (priority >= 99)
        return raised ? 15 : 1;
    if (priority >= 50)
        return raised ? 2 : 0;
    if (priority >= 1)
        return raised ? 1 : -1;
    return raised ? 0 : -2;
}

int DruThread::niceOffset(int level)
{
    switch (level) {
    case 15: return -15;
    case 2: return -10;
    case 1: return -5;
    case 0: return 0;
    case -1: return 5;
    default: return 10;
    }
}

void DruThread::setDefaultAffinityMask(uint32_t mask)
{
    gDefaultAffinityMask.store(mask);
}

uint32_t DruThread::defaultAffinityMask()
{
    return gDefaultAffinityMask.load();
}

void DruThread::sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void DruThread::setStatus(int32_t value)
{
    // _status is atomic, but the lock keeps this store from falling between beginStart's check and
    // its own store.
    DruLockGuard guard(_statusLock);
    _status.store(value);
}

void DruThread::post(const DruString& name)
{
    DruNotificationCenter::defaultCenter().postNotification(name, this, 0);
}

// Takes the thread from ready to starting; false when it is not ready, so one object never
// runs on two OS threads at once.
bool DruThread::beginStart()
{
    DruLockGuard guard(_statusLock);
    if (_status.load() != STATUS_READY)
        return false;
    _status.store(STATUS_STARTING);
    return true;
}

void DruThread::startingStep()
{
    onStarting();
    post(DruThreadStartingNotification);
}

bool DruThread::run(bool wait)
{
    // The handle of an ended run stays set until joined, and the create below would overwrite it.
    // The status test keeps a call on a running thread from blocking here until that thread ends.
    if (status() == STATUS_READY)
        join(); // reap the OS thread of an earlier run
    // Two callers can both pass the test above; beginStart lets just one of them go on.
    if (!beginStart())
        return false;
    if (!safeCall([this] { startingStep(); })) {
        setStatus(STATUS_READY);
        return false;
    }
    _ownThread = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Sizes under PTHREAD_STACK_MIN are refused by pthreads, so they are raised to it; 0 keeps the
    // default size.
    if (uint32_t stack = _stackSize.load(); stack != 0)
        pthread_attr_setstacksize(&attr, std::max<size_t>(stack, PTHREAD_STACK_MIN));
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, &DruThread::entry, this);
    pthread_attr_destroy(&attr);
    // The starting hook and notification have already happened by now. Putting the status back to
    // ready lets a later run try again.
    if (rc != 0) {
        std::printf("DruThread::run Failed %s(%d)\n", _name.toUtf8().c_str(), rc);
        std::fflush(stdout);
        setStatus(STATUS_READY);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(_handleLock);
        _handle = handle;
        _hasHandle = true;
    }
    if (wait) {
        // Waits for any status other than starting, not for running: a short body may already have
        // finished, or a failed step may have led straight to the exit step.
        while (status() == STATUS_STARTING)
            sched_yield();
    }
    return true;
}

bool DruThread::prepareRun()
{
    if (!beginStart())
        return false;
    if (!safeCall([this] { startingStep(); })) {
        setStatus(STATUS_READY);
        return false;
    }
    _ownThread = false;
    return true;
}

void* DruThread::entry(void* thread)
{
    static_cast<DruThread*>(thread)->threadProc();
    return nullptr;
}

void DruThread::threadProc()
{
    DruCrashDump::prepareThread();
    // Each step has its own safeCall, so exitStep still runs after a failed registration or body
    // and the object becomes ready again. A body that fails skips the finished status, hook and
    // notification.
    if (safeCall([this] { registerStep(); }))
        safeCall([this] { startedStep(); });
    safeCall([this] { exitStep(); });
}

void DruThread::registerStep()
{
    // Stored before addThread, because findThread matches on this id as soon as the thread is in
    // the list.
    _threadId.store(static_cast<uint32_t>(gettid()));
    _manager->addThread(this);
    // A nonzero default is copied into the thread's own mask, so later changes of the default do
    // not reach this object, even on its next run.
    if (_affinityMask.load() == 0)
        _affinityMask.store(defaultAffinityMask());
    if (_ownThread)
        applyOsSettings();
}

// Applies name, affinity and priority to the calling (new) OS thread. Failures leave the
// setting as it was: raising the priority needs privileges the service may not have.
void DruThread::applyOsSettings()
{
    // Linux takes at most 15 bytes plus the terminator and rejects a longer name outright. The cut
    // counts UTF-8 bytes, not characters.
    std::string osName = _name.toUtf8().substr(0, 15);
    pthread_setname_np(pthread_self(), osName.c_str());
    if (uint32_t mask = _affinityMask.load(); mask != 0)
        setAffinity(pthread_self(), mask);
    // getpriority may return -1 as a real value, so only errno, cleared first, tells an error from
    // a result.
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0)
        base = 0;
    // With the process at 0, priority 99 in the normal class is level 1 and gives -5. With the
    // process at 15, priority 0 would give 25 and is clamped to 19.
    int nice = std::clamp(base + niceOffset(priorityLevel(_priority.load(), _highPriorityClass.load())), -20, 19);
    // On Linux a thread id here changes that thread alone, not the whole process.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

void DruThread::startedStep()
{
    onStarted();
    post(DruThreadStartedNotification);
    // Set after onStarted and its notification, so when both succeed, a run with wait returns only
    // once they are done.
    setStatus(STATUS_RUNNING);
    execute();
    setStatus(STATUS_FINISHED);
    onFinished();
    post(DruThreadFinishedNotification);
}

void DruThread::exitStep()
{
    setStatus(STATUS_READY);
    _manager->removeThread(this);
    // Cleared after removeThread, so the id is still set while the unregistered notification is
    // posted. With status ready and id 0, stop no longer calls quit.
    _threadId.store(0);
    onTerminated();
    post(DruThreadTerminatedNotification);
}

void DruThread::join()
{
    // Held for the whole wait, so a second joiner finds the handle gone and returns. _handleLock
    // is released during pthread_join, which lets setAffinityMask see _joining and return instead
    // of blocking.
    std::lock_guard<std::mutex> joinGuard(_joinLock);
    pthread_t handle;
    {
        std::lock_guard<std::mutex> guard(_handleLock);
        if (!_hasHandle || pthread_equal(_handle, pthread_self()))
            return;
        handle = _handle;
        _joining = true;
    }
    pthread_join(handle, nullptr);
    std::lock_guard<std::mutex> guard(_handleLock);
    _hasHandle = false;
    _joining = false;
}

void DruThread::stop()
{
    if (status() == STATUS_STARTING || threadId() != 0)
        quit();
}

bool DruThread::setAffinityMask(uint32_t mask)
{
    // Kept even when false is returned below: registerStep applies a nonzero mask the next time
    // run makes a thread.
    _affinityMask.store(mask);
    std::lock_guard<std::mutex> guard(_handleLock);
    if (!_hasHandle || _joining)
        return false;
    if (status() != STATUS_STARTING && threadId() == 0)
        return false;
    return setAffinity(_handle, mask);
}

void DruThread::invoke(uint32_t id, DruInvocation& invocation, DruInvocationListener* listener)
{
    DruLockGuard guard(_invocationLock);
    // An id queued again before it is taken reuses its entry and result stream; the invocation and
    // listener are overwritten, so just the latest is delivered.
    std::unique_ptr<PendingInvocation>& entry = _pendingInvocations[id];
    if (!entry) {
        entry = std::make_unique<PendingInvocation>();
        entry->result.init(32, true, 0, false); // a result the invocation can write into
    }
    entry->id = id;
    entry->invocation = invocation;
    entry->listener = listener;
}

bool DruThread::hasPendingInvocations()
{
    DruLockGuard guard(_invocationLock);
    return !_pendingInvocations.empty();
}

// Moves entries out under the lock so the caller can run them without holding it while invoke
// queues more. They come in the map's order, not the order of queuing. A negative max takes all, 0
// none.
std::vector<std::unique_ptr<DruThread::PendingInvocation>> DruThread::takePendingInvocations(int32_t max)
{
    std::vector<std::unique_ptr<PendingInvocation>> batch;
    DruLockGuard guard(_invocationLock);
    for (auto it = _pendingInvocations.begin(); it != _pendingInvocations.end();) {
        if (max >= 0 && batch.size() >= static_cast<size_t>(max))
            break;
        batch.push_back(std::move(it->second));
        it = _pendingInvocations.erase(it);
    }
    return batch;
}

DruString DruThread::toString() const
{
    DruString text;
    text.format(u"\"%@\"(%u)", &_name, threadId());
    return text;
}

} // namespace Uvra
