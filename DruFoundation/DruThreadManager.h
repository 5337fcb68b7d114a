#pragma once

#include <cstdint>
#include <vector>

#include "DruLock.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

class DruThread;

extern const DruString DruThreadRegisteredNotification;
extern const DruString DruThreadUnregisteredNotification;

// Registry of the running DruThreads, so that any code can find the DruThread of the calling OS
// thread. Threads register themselves on their own OS thread when they start and unregister
// when they end. Lock order: this manager's lock before the notification center's lock.
class DruThreadManager : public DruObject {
public:
    explicit DruThreadManager(const DruString& name);
    ~DruThreadManager() override = default;

    // The process-wide manager "DefaultManager", made on first use and never destroyed.
    static DruThreadManager& defaultManager();

    // Appends thread and posts DruThreadRegisteredNotification (sender: this, value: thread).
    void addThread(DruThread* thread);
    // Removes every occurrence of thread and posts DruThreadUnregisteredNotification.
    void removeThread(DruThread* thread);
    // The first registered thread with that OS thread id, or null.
    DruThread* findThread(uint32_t threadId) const;
    // Name of the calling OS thread's registered DruThread, or "UnknownThread". The reference
    // stays valid while that thread object lives.
    static const DruString& currentThreadName(DruThreadManager* manager = nullptr);

    const DruString& name() const { return _name; }
    DruString toString() const override;

private:
    const DruString _name;
    mutable DruLock _lock;
    std::vector<DruThread*> _threads; // guarded by _lock
};

} // namespace Uvra
