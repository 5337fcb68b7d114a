#pragma once

#include <atomic>
#include <cstdint>

#include "DruCondition.h"
#include "DruThread.h"

namespace Uvra {

extern const DruString DruLooperSuspendingNotification;
extern const DruString DruLooperSuspendedNotification;
extern const DruString DruLooperResumedNotification;

// A thread whose body runs in rounds: step() does one round of work and ends it by calling
// suspend(); the looper then sleeps for period milliseconds (0 = until woken) or until wake()
// or quit(), and starts the next round. A wake or quit that arrives at any time, also during a
// round, is never lost: the next sleep returns at once. quit() during a round lets the round
// finish and ends the loop without sleeping.
class DruLooper : public DruThread {
public:
    explicit DruLooper(const DruString& name, DruThreadManager* manager = nullptr);
    ~DruLooper() override = default;

    // Stop request: ends the loop after the current round; callable from any thread.
    void quit() override;
    // Shortens the current or next sleep; callable from any thread.
    void wake();
    // Ends the current round: the loop sleeps next. Called by step() on the looper's thread.
    void suspend();

    uint32_t period() const { return _period.load(); }
    void setPeriod(uint32_t milliseconds) { _period.store(milliseconds); }
    bool isStopping() const { return _stopFlag.load(); }
    // Queued invocations run per pass (-1 = all).
    void setMaxInvocationsPerPass(int32_t count) { _maxInvocationsPerPass.store(count); }

protected:
    void execute() override;
    void onTerminated() override;

    // One round of the subclass's work; runs on the looper's thread.
    virtual void step() = 0;
    virtual void onSuspending() {}
    virtual void onSuspended() {}
    virtual void onResumed() {}

private:
    void sleepUntilWoken();
    void runInvocation(PendingInvocation& entry);

    std::atomic<uint32_t> _period{0};
    std::atomic<bool> _stopFlag{false};
    DruCondition _condition;
    std::atomic<int32_t> _maxInvocationsPerPass{-1};
};

} // namespace Uvra
