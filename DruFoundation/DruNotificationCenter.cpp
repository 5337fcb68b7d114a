/*
 * Keeps callbacks registered under a name and sender, and runs the matching ones on the posting
 * thread. A post collects its calls under the lock, counts each observer as busy, and drops the
 * lock around each callback. Removal erases the registrations first, then waits on those counts. A
 * per-thread stack of running callbacks lets the waiting thread discount its own.
 */
#include "DruNotificationCenter.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <sched.h>

#include "DruLockGuard.h"

namespace Uvra {

namespace {

// Observers whose callbacks are running on this thread (innermost last).
thread_local std::vector<DruObject*> tlsCallbacksInProgress;

} // namespace

bool DruNotificationCenter::Key::operator<(const Key& other) const
{
    if (name < other.name)
        return true;
    if (other.name < name)
        return false;
    // std::less gives a total order even for unrelated pointers, which the built-in < does not
    // promise and the map needs.
    return std::less<DruObject*>()(sender, other.sender);
}

DruNotificationCenter& DruNotificationCenter::defaultCenter()
{
    static DruNotificationCenter* center = new DruNotificationCenter();
    return *center;
}

void DruNotificationCenter::addObserver(DruObject* observer, Callback callback, const DruString& name,
                                        DruObject* sender)
{
    DruLockGuard guard(_lock);
    std::vector<Registration>& list = _observers[Key{name, sender}];
    Registration registration{observer, callback};
    if (std::find(list.begin(), list.end(), registration) == list.end())
        list.push_back(registration);
}

void DruNotificationCenter::removeObserver(DruObject* observer)
{
    {
        DruLockGuard guard(_lock);
        for (auto it = _observers.begin(); it != _observers.end();) {
            std::erase_if(it->second, [observer](const Registration& r) { return r.observer == observer; });
            // A key whose list became empty is dropped; erase() returns the next valid iterator,
            // so the walk goes on.
            it = it->second.empty() ? _observers.erase(it) : std::next(it);
        }
    }
    // Waits without holding the lock, because a posting thread needs it to lower the count after
    // its callback.
    while (isBusy(observer))
        sched_yield();
}

// Busy beyond the callbacks of observer that run on this very thread (those cannot finish
// while we wait).
bool DruNotificationCenter::isBusy(DruObject* observer) const
{
    // With a count of 1 and one running callback on this thread the result is false; the same
    // count caused by another thread gives true.
    int own = static_cast<int>(std::count(tlsCallbacksInProgress.begin(), tlsCallbacksInProgress.end(), observer));
    DruLockGuard guard(_lock);
    auto it = _busyCounts.find(observer);
    return it != _busyCounts.end() && it->second > own;
}

std::vector<DruNotificationCenter::Registration>
DruNotificationCenter::collect(const DruNotification& notification) const
{
    std::vector<Registration> calls;
    for (const auto& [key, list] : _observers) {
        if (!(key.name == notification.name()))
            continue;
        if (key.sender != nullptr && key.sender != notification.sender())
            continue;
        // An observer registered with the same callback both for this sender and for any sender is
        // called once per post.
        for (const Registration& registration : list) {
            if (std::find(calls.begin(), calls.end(), registration) == calls.end())
                calls.push_back(registration);
        }
    }
    return calls;
}

void DruNotificationCenter::postNotification(const DruNotification& notification)
{
    DruLockGuard guard(_lock);
    std::vector<Registration> calls = collect(notification);
    // Counted before the lock is first dropped, so a removal on another thread also waits for
    // calls that have not started yet.
    for (const Registration& call : calls)
        ++_busyCounts[call.observer];
    for (size_t i = 0; i < calls.size(); ++i) {
        _lock.unlock();
        tlsCallbacksInProgress.push_back(calls[i].observer);
        // The exception is held back until the lock is retaken and the counts are lowered;
        // otherwise removeObserver() would wait for ever.
        std::exception_ptr error;
        try {
            calls[i].callback(calls[i].observer, notification);
        } catch (...) {
            error = std::current_exception();
        }
        tlsCallbacksInProgress.pop_back();
        _lock.lock();
        // A callback that throws ends the delivery; the calls not made are no longer busy.
        for (size_t j = i; j < (error ? calls.size() : i + 1); ++j) {
            auto it = _busyCounts.find(calls[j].observer);
            if (--it->second == 0)
                _busyCounts.erase(it);
        }
        if (error)
            std::rethrow_exception(error);
    }
}

void DruNotificationCenter::postNotification(const DruString& name, DruObject* sender, uintptr_t userValue)
{
    postNotification(DruNotification(name, sender, userValue));
}

DruString DruNotificationCenter::toString() const
{
    DruLockGuard guard(_lock);
    DruString text;
    bool firstEntry = true;
    for (const auto& [key, list] : _observers) {
        if (!firstEntry)
            text += u", ";
        firstEntry = false;
        text.appendFormat(u"[\"%@\":%@] = { ", &key.name, key.sender);
        for (size_t i = 0; i < list.size(); ++i) {
            if (i != 0)
                text += u", ";
            text.appendFormat(u"[%@]", list[i].observer);
        }
        text += u" }";
    }
    return text;
}

} // namespace Uvra
