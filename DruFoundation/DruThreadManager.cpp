/*
 * Keeps a list of registered DruThreads and finds one by its OS thread id. Threads add and remove
 * themselves in their register and exit steps; the list holds plain pointers and owns none of
 * them. One lock guards the list and stays held while each notification is posted, so
 * notifications are posted in the order of the list changes.
 */
#include "DruThreadManager.h"

#include <algorithm>
#include <unistd.h>

#include "DruLockGuard.h"
#include "DruNotificationCenter.h"
#include "DruThread.h"

namespace Uvra {

const DruString DruThreadRegisteredNotification(u"DruThreadRegisteredNotification");
const DruString DruThreadUnregisteredNotification(u"DruThreadUnregisteredNotification");

DruThreadManager::DruThreadManager(const DruString& name) : _name(name)
{
}

DruThreadManager& DruThreadManager::defaultManager()
{
    // Never deleted, so threads that end during process exit still have a manager to unregister
    // from.
    static DruThreadManager* manager = new DruThreadManager(DruString(u"DefaultManager"));
    return *manager;
}

void DruThreadManager::addThread(DruThread* thread)
{
    DruLockGuard guard(_lock);
    _threads.push_back(thread);
    DruNotificationCenter::defaultCenter().postNotification(DruThreadRegisteredNotification, this,
                                                            reinterpret_cast<uintptr_t>(thread));
}

void DruThreadManager::removeThread(DruThread* thread)
{
    DruLockGuard guard(_lock);
    std::erase(_threads, thread);
    DruNotificationCenter::defaultCenter().postNotification(DruThreadUnregisteredNotification, this,
                                                            reinterpret_cast<uintptr_t>(thread));
}

DruThread* DruThreadManager::findThread(uint32_t threadId) const
{
    DruLockGuard guard(_lock);
    auto it = std::find_if(_threads.begin(), _threads.end(),
                           [threadId](const DruThread* t) { return t->threadId() == threadId; });
    return it == _threads.end() ? nullptr : *it;
}

const DruString& DruThreadManager::currentThreadName(DruThreadManager* manager)
{
    static const DruString* unknown = new DruString(u"UnknownThread");
    DruThreadManager& m = manager ? *manager : defaultManager();
    // The pointer is used after findThread has released the lock. That holds because the thread
    // found is the caller itself, which cannot be in its own exit step at the same time.
    DruThread* thread = m.findThread(static_cast<uint32_t>(gettid()));
    return thread ? thread->name() : *unknown;
}

DruString DruThreadManager::toString() const
{
    // Held for the whole text so the list cannot change during the loop. An empty list leaves two
    // spaces between the braces.
    DruLockGuard guard(_lock);
    DruString text;
    text.format(u"\"%@\"={ ", &_name);
    for (size_t i = 0; i < _threads.size(); ++i) {
        if (i != 0)
            text += u", ";
        text.appendFormat(u"[%@]", _threads[i]);
    }
    text += u" }";
    return text;
}

} // namespace Uvra
