#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Uvra {

// A fixed number of named threads that run posted jobs, each no earlier than its delay after
// posting, earliest due first (posting order among equal times). At most maxJobs wait at once.
// A job that raises is ended there; the thread goes on. Jobs still waiting when the pool stops
// are dropped unrun. Thread-safe.
class DruWorkPool {
public:
    using Job = std::function<void()>;

    DruWorkPool(std::string name, unsigned threads, size_t maxJobs);
    ~DruWorkPool();
    DruWorkPool(const DruWorkPool&) = delete;
    DruWorkPool& operator=(const DruWorkPool&) = delete;

    // Starts the threads once; false when they cannot be made (the pool then runs nothing).
    bool start();
    // False when the pool is stopped or full; the job is then dropped.
    bool post(Job job, int64_t delayMs = 0);
    // Waits for the jobs running now, drops the waiting ones, ends the threads. A job must not
    // stop its own pool.
    void stop();

    size_t waitingJobs();
    unsigned threadCount() const { return _threadCount; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    void run();

    const std::string _name;
    const unsigned _threadCount;
    const size_t _maxJobs;
    std::mutex _lock;
    std::condition_variable _changed;
    std::multimap<TimePoint, Job> _jobs;  // guarded by _lock
    bool _started = false;                // guarded by _lock
    bool _stopping = false;               // guarded by _lock
    std::vector<std::thread> _threads;    // changed by start (under _lock) and by stop after _stopping is set
};

}  // namespace Uvra
