/*
 * Tests a handler that receives process signals as console events on a thread of its own. The
 * first test sends this process five signals in turn and has the handler swallow them; the second
 * forks a child whose handler declines one event, and reads from its exit status which signal
 * ended it.
 */
#include "SignalThread.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace Uvra;

namespace {

struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ConsoleEvent> events;  // guarded by lock

    // Checks the count before sleeping, so an event that came in before the call is not waited
    // for; gives false after ten seconds.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return events.size() >= count; });
    }
};

}  // namespace

TEST(SignalThreadTest, DeliversEachConsoleSignalAsItsEventOnTheSignalThread) {
    Recorder recorder;
    ASSERT_TRUE(SignalThread::install([&](ConsoleEvent event) {
        std::lock_guard<std::mutex> guard(recorder.lock);
        recorder.events.push_back(event);
        recorder.changed.notify_all();
        return true;  // swallowed: the process goes on
    }));
    // A second handler is refused while the first is in place.
    EXPECT_FALSE(SignalThread::install([](ConsoleEvent) { return true; }));

    const std::vector<std::pair<int, ConsoleEvent>> cases = {
        {SIGINT, ConsoleEvent::CtrlC},     {SIGQUIT, ConsoleEvent::CtrlBreak}, {SIGHUP, ConsoleEvent::Close},
        {SIGTERM, ConsoleEvent::Shutdown}, {SIGPWR, ConsoleEvent::Shutdown},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(kill(getpid(), cases[i].first), 0);
        // Waiting here before the next signal keeps the events in the order sent, so events[i]
        // belongs to cases[i].
        ASSERT_TRUE(recorder.waitFor(i + 1)) << "signal " << cases[i].first;
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_EQ(recorder.events[i], cases[i].second) << "signal " << cases[i].first;
    }
    SignalThread::uninstall();
    SignalThread::uninstall();  // harmless twice
}

TEST(SignalThreadTest, AnEventTheHandlerDeclinesTakesTheSignalsDefaultAction) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SignalThread::install([](ConsoleEvent event) { return event != ConsoleEvent::Close; });
        kill(getpid(), SIGINT);  // swallowed
        kill(getpid(), SIGHUP);  // passed on: ends the process
        // Gives the signal about five seconds to end the child; reaching _exit(0) makes the
        // WIFSIGNALED check fail.
        for (int i = 0; i < 500; ++i) usleep(10000);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // SIGINT here would mean that the first signal was not swallowed.
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}
