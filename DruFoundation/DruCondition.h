#pragma once

#include <pthread.h>

#include <cstdint>

#include "DruObject.h"

namespace Uvra {

// Auto-reset wake-up condition. A signal that arrives while nobody waits is kept, so the next
// wait returns true at once; each wait consumes the signal, so one signal wakes one wait.
// A signal that arrives at any moment before a wait ends is reported by that wait, never lost.
class DruCondition : public DruObject {
public:
    DruCondition();
    ~DruCondition() override;
    DruCondition(const DruCondition&) = delete;
    DruCondition& operator=(const DruCondition&) = delete;

    // Sets the condition and wakes one waiter.
    void signal();
    // Clears a pending signal.
    void reset();
    // Waits until signalled (true) or until ms milliseconds have passed (false); 0 = no limit.
    // Clears the condition before returning.
    bool wait(uint32_t ms);

private:
    pthread_mutex_t _mutex;  // guards _signalled
    pthread_cond_t _cond;    // on CLOCK_MONOTONIC, so a clock change does not bend a time-out
    bool _signalled = false; // guarded by _mutex
};

} // namespace Uvra
