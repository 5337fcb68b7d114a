#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "DruLock.h"
#include "DruNotification.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// Delivers named notifications from a sender to the observers registered for that name and
// that sender (or for any sender). Callbacks run on the posting thread, outside the center's
// lock, so a callback may post or register in turn. Lock order: a thread manager's lock may be
// held while posting; the center never calls out while holding its own lock.
class DruNotificationCenter : public DruObject {
public:
    using Callback = void (*)(DruObject* observer, const DruNotification& notification);

    DruNotificationCenter() = default;
    ~DruNotificationCenter() override = default;

    // The process-wide center, made on first use and never destroyed.
    static DruNotificationCenter& defaultCenter();

    // Registers observer's callback for the name, posted by sender (null = any sender). An
    // observer must stay alive until it is removed.
    void addObserver(DruObject* observer, Callback callback, const DruString& name,
                     DruObject* sender = nullptr);
    // Removes every registration of observer; when called outside that observer's callbacks, it
    // also waits until callbacks of observer running on other threads have returned.
    void removeObserver(DruObject* observer);

    void postNotification(const DruNotification& notification);
    void postNotification(const DruString& name, DruObject* sender, uintptr_t userValue = 0);

    DruString toString() const override;

private:
    struct Key {
        DruString name;
        DruObject* sender;
        bool operator<(const Key& other) const;
    };
    struct Registration {
        DruObject* observer;
        Callback callback;
        bool operator==(const Registration& other) const
        {
            return observer == other.observer && callback == other.callback;
        }
    };

    std::vector<Registration> collect(const DruNotification& notification) const;
    bool isBusy(DruObject* observer) const;

    mutable DruLock _lock;
    std::map<Key, std::vector<Registration>> _observers; // guarded by _lock
    std::map<DruObject*, int> _busyCounts;               // guarded by _lock
};

} // namespace Uvra
