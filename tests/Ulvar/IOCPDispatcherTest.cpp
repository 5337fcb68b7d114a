/*
 * Checks the dispatcher's default worker count and its thread lifecycle on Linux. The lifecycle
 * test counts threads by the names under /proc/self/task, once after start() and then repeatedly
 * after stop(), until they are gone or a deadline passes.
 */
#include "IOCPDispatcher.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

using namespace Uvra;

namespace {

// Threads of this process by name (the system keeps the first 15 characters).
std::map<std::string, int> threadNames()
{
    std::map<std::string, int> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    closedir(dir);
    return names;
}

} // namespace

TEST(IOCPDispatcherTest, DefaultWorkerCountFollowsTheProcessors)
{
    // The expected values fit 2 * processors + 2 capped at 10: 3 gives 8, 4 gives 10, and 16 stays
    // at 10.
    const std::pair<int, int> cases[] = {{1, 4}, {2, 6}, {3, 8}, {4, 10}, {8, 10}, {16, 10}};
    for (auto [processors, workers] : cases)
        EXPECT_EQ(IOCPDispatcher::defaultWorkerCount(processors), workers) << processors;
}

TEST(IOCPDispatcherTest, StartRunsNamedThreadsAndStopEndsThemAll)
{
    IOCPDispatcher dispatcher(4, 1, SendQueueConfig::deviceServerMain(), SendQueueConfig::deviceServerPriority(), 3,
                              "test");
    EXPECT_EQ(dispatcher.workerCount(), 3);
    dispatcher.start();
    auto names = threadNames();
    // Indexing the map yields 0 for a missing name, so an absent thread fails the comparison
    // instead of throwing.
    EXPECT_EQ(names["IOCP_Worker"], 3);
    EXPECT_EQ(names["IOCP_Gate"], 1);
    EXPECT_EQ(names["IOCP_Disconnect"], 1); // "IOCP_Disconnect_And_SSL", cut by the system
    dispatcher.stop();
    // A joined thread can stay listed for a moment while the kernel finishes its exit.
    auto left = [] {
        auto now = threadNames();
        // Counts distinct names still present, 0 to 3, not threads: three live workers add 1.
        return now.count("IOCP_Worker") + now.count("IOCP_Gate") + now.count("IOCP_Disconnect");
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (left() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reads the list afresh, so if the ten seconds run out with threads still listed, the test
    // fails here.
    EXPECT_EQ(left(), 0u);
    EXPECT_EQ(dispatcher.activeConnections(), 0);
}
