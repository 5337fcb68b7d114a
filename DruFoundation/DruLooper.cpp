#include "DruLooper.h"

#include <sched.h>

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
        if (status() == STATUS_SUSPENDING) {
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

void DruLooper::onTerminated()
{
    _stopFlag.store(false);
}

} // namespace Uvra
