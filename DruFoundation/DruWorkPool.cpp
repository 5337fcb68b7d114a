/*
 * Runs posted jobs on threads that share one map sorted by due time. post inserts a job and wakes
 * a thread; run, the loop of each worker, sleeps until the earliest job is due, removes it under
 * the lock and calls it with the lock released. post refuses jobs until start has been called, and
 * a stopped pool cannot be started again.
 */
#include "DruWorkPool.h"

#include <pthread.h>

namespace Uvra {

DruWorkPool::DruWorkPool(std::string name, unsigned threads, size_t maxJobs)
    : _name(std::move(name)), _threadCount(threads == 0 ? 1 : threads), _maxJobs(maxJobs)
{
}

DruWorkPool::~DruWorkPool() { stop(); }

bool DruWorkPool::start()
{
    std::lock_guard<std::mutex> guard(_lock);
    // A repeated call makes no threads; it reports false after stop or a failed start.
    if (_started) return !_stopping;
    _started = true;
    try {
        for (unsigned i = 0; i < _threadCount; ++i) _threads.emplace_back([this] { run(); });
    } catch (...) {
        // Threads made before the failure see this flag and return; stop still has to join them.
        _stopping = true;
        _changed.notify_all();
        return false;
    }
    return true;
}

bool DruWorkPool::post(Job job, int64_t delayMs)
{
    const TimePoint due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_started || _stopping || _jobs.size() >= _maxJobs) return false;
        _jobs.emplace(due, std::move(job));
    }
    _changed.notify_one();
    return true;
}

void DruWorkPool::stop()
{
    // Takes the waiting jobs so that their captured objects are destroyed outside the lock.
    std::multimap<TimePoint, Job> dropped;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _stopping = true;
        _started = true;
        dropped.swap(_jobs);
    }
    _changed.notify_all();
    for (std::thread& thread : _threads) {
        if (thread.joinable()) thread.join();
    }
    _threads.clear();
}

size_t DruWorkPool::waitingJobs()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _jobs.size();
}

void DruWorkPool::run()
{
    // Linux allows 15 bytes plus the terminator and rejects a longer name.
    pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> guard(_lock);
    for (;;) {
        if (_stopping) return;
        if (_jobs.empty()) {
            _changed.wait(guard);
            continue;
        }
        auto first = _jobs.begin();
        const TimePoint due = first->first;  // the node may go while the lock is released
        if (due > std::chrono::steady_clock::now()) {
            // An earlier job may arrive or another thread may take this one during the wait, so
            // the loop looks at the map afresh.
            _changed.wait_until(guard, due);
            continue;
        }
        Job job = std::move(first->second);
        _jobs.erase(first);
        // Another thread may take the next due job meanwhile.
        if (!_jobs.empty()) _changed.notify_one();
        guard.unlock();
        try {
            job();
        } catch (...) {
        }
        // Destroys the captures before locking again; a destructor that calls post would otherwise
        // deadlock.
        job = nullptr;
        guard.lock();
    }
}

}  // namespace Uvra
