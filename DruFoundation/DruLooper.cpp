#include "DruLooper.h"

#include <sched.h>

#include "DruException.h"
#include "DruNotificationCenter.h"

namespace Uvra {

const DruString DruLooperSuspendingNotification(u"DruLooperSuspendingNotification");
const DruString DruLooperSuspendedNotification(u"DruLooperSuspendedNotification");
const DruString DruLooperResumedNotification(u"DruLooperResumedNotification");

DruLooper::DruLooper(const DruString& name, DruThreadManager* manager) : DruThread(name, manager)
{
}

void DruLooper::quit()
{
    _stopFlag.store(true);
    _condition.signal();
}

// Signals whatever the status: a wake during a round is kept for the next sleep.
void DruLooper::wake()
{
    _condition.signal();
}

void DruLooper::suspend()
{
    while (status() == STATUS_STARTING)
        sched_yield();
    if (status() != STATUS_RUNNING)
        return;
    setStatus(STATUS_SUSPENDING);
    onSuspending();
    DruNotificationCenter::defaultCenter().postNotification(DruLooperSuspendingNotification, this, 0);
}

void DruLooper::execute()
{
    while (!_stopFlag.load()) {
        if (hasPendingInvocations()) {
            // Taken out of the queue first, so an invocation may queue another without the lock.
            for (auto& entry : takePendingInvocations(_maxInvocationsPerPass.load()))
                runInvocation(*entry);
        } else if (status() == STATUS_SUSPENDING) {
            sleepUntilWoken();
            if (_stopFlag.load())
                break;
            setStatus(STATUS_RUNNING);
            onResumed();
            DruNotificationCenter::defaultCenter().postNotification(DruLooperResumedNotification, this, 0);
        } else {
            step();
        }
    }
}

void DruLooper::sleepUntilWoken()
{
    setStatus(STATUS_SUSPENDED);
    onSuspended();
    DruNotificationCenter::defaultCenter().postNotification(DruLooperSuspendedNotification, this, 0);
    _condition.wait(_period.load());
}

// Runs one queued invocation on this looper and reports its states to the listener (1 started,
// 2 succeeded, 4 failed, 5 ended by an exception, whose stream form the result then holds).
void DruLooper::runInvocation(PendingInvocation& entry)
{
    auto report = [&entry](int state) {
        if (!entry.listener)
            return;
        entry.result.setPosition(0);
        entry.listener->invocationStateChanged(entry.invocation.target(), entry.id, state, entry.result);
    };
    report(1);
    try {
        report(performInvocation(entry.invocation, entry.result) ? 2 : 4);
    } catch (DruException& e) {
        entry.result.init(32, true, 0, false);
        e.writeToStream(entry.result);
        report(5);
    }
}

void DruLooper::onTerminated()
{
    _stopFlag.store(false);
}

} // namespace Uvra
