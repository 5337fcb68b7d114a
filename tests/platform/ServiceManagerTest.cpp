/*
 * Tests service registration, supervision and dispatch with real processes and files. A service is
 * stored in a registry folder; starting it brings up a supervisor process, which launches the
 * binary, here a shell script, and restarts it after failures. A status file records the state,
 * and a control socket carries requests to a dispatched service. The tests therefore judge by the
 * status, the supervisor's process state and a file that counts launches. Where the supervisor
 * takes part, a test waits for it to end before reading the final state or count.
 */
#include "ServiceDispatcher.h"
#include "ServiceManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Uvra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vek-svc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _root = pattern;
        _registry = _root + "/registry";
    }
    void TearDown() override {
        // Cancel any supervisor still waiting to restart, then remove everything.
        ServiceManager(_registry).deleteService("svc");
        // The folder should go after the supervisor, whose script could otherwise still write in
        // it. The wait is at most about five seconds, 500 rounds of 10 ms.
        if (_supervisor > 0 && !gone(_supervisor)) {
            kill(_supervisor, SIGTERM);
            for (int i = 0; i < 500 && !gone(_supervisor); ++i) std::this_thread::sleep_for(10ms);
        }
        std::error_code ignored;
        fs::remove_all(_root, ignored);
    }

    // A service binary made of a shell script; `body` runs after it counts its launch.
    std::string writeScript(const std::string& body) {
        // Appends one line per launch before the body runs, so a body that reads the count already
        // finds its own launch in it.
        std::string path = _root + "/service.sh";
        std::ofstream(path) << "#!/bin/sh\necho x >> '" << _root << "/launches'\n" << body << "\n";
        chmod(path.c_str(), 0700);
        return path;
    }
    int launches() {
        std::ifstream in(_root + "/launches");
        int count = 0;
        std::string line;
        while (std::getline(in, line)) ++count;
        return count;
    }
    ServiceConfig config(const std::string& binary) {
        ServiceConfig c;
        c.name = "svc";
        c.displayName = "Test Service";
        c.binaryPath = binary;
        return c;
    }
    // Starts the service and remembers its supervisor.
    bool start(ServiceManager& manager) {
        if (!manager.startService("svc")) return false;
        // startService has written the status by the time it returns, so the supervisor's id can
        // be read at once.
        _supervisor = manager.queryStatus("svc")->supervisorPid;
        return _supervisor > 0;
    }
    // Reads the state letter from /proc. The program name stands in brackets and may itself hold a
    // bracket, so the last one is sought; in "42 (sh) Z 1" the letter is two places after it. An
    // empty text is taken as no such process, and Z is a process that has ended but has not been
    // collected by its parent yet.
    static bool gone(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
    }
    // Waits until the supervisor has ended: the state is final.
    // Generous: several suites share the machine.
    void waitForSupervisorToEnd(ServiceManager&) {
        for (auto end = std::chrono::steady_clock::now() + 300s; std::chrono::steady_clock::now() < end;) {
            if (gone(_supervisor)) return;
            std::this_thread::sleep_for(10ms);
        }
        // FAIL leaves this helper only; the calling test goes on with its own checks.
        FAIL() << "supervisor did not end";
    }
    // Stays 0 until start() has stored an id, which tells TearDown that there is no process to
    // end.
    int _supervisor = 0;

    std::string _root;
    std::string _registry;
};

}  // namespace

TEST_F(ServiceManagerTest, RegistrationIsStoredOwnerOnlyAndReadBack) {
    ServiceManager manager(_registry);
    // The registry folder has not been made yet, and asking about a service has to cope with that.
    EXPECT_FALSE(manager.serviceExists("svc"));
    EXPECT_FALSE(manager.queryStatus("svc").has_value());

    ServiceConfig c = config("/opt/some dir/VekBackEndService");
    ASSERT_TRUE(manager.createService(c));
    EXPECT_TRUE(manager.serviceExists("svc"));
    EXPECT_EQ(fs::status(_registry).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(manager.configPath("svc")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream file(manager.configPath("svc"));
    std::stringstream text;
    text << file.rdbuf();
    // The path is stored in quotes, which keeps its space part of the value.
    EXPECT_NE(text.str().find("binary_path=\"/opt/some dir/VekBackEndService\"\n"), std::string::npos);

    auto read = manager.queryConfig("svc");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->displayName, "Test Service");
    EXPECT_EQ(read->binaryPath, c.binaryPath);
    EXPECT_FALSE(read->account.empty());  // the registering user
    EXPECT_TRUE(read->failureActions.actions.empty());

    // Three restarts, each two seconds after a failure, with the failure count reset after 600
    // seconds.
    ServiceFailureActions actions{600s, {{2000ms}, {2000ms}, {2000ms}}};
    ASSERT_TRUE(manager.setFailureActions("svc", actions));
    EXPECT_EQ(manager.queryConfig("svc")->failureActions, actions);

    auto status = manager.queryStatus("svc");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ServiceState::Stopped);

    ServiceConfig other = config("/elsewhere");
    EXPECT_FALSE(manager.createService(other));  // exists: nothing changes
    EXPECT_EQ(manager.queryConfig("svc")->binaryPath, c.binaryPath);

    EXPECT_TRUE(manager.deleteService("svc"));
    EXPECT_FALSE(manager.serviceExists("svc"));
    EXPECT_FALSE(manager.deleteService("svc"));
}

TEST_F(ServiceManagerTest, RejectsNamesAndPathsThatWouldEscapeOrBreakTheFiles) {
    ServiceManager manager(_registry);
    // A name becomes part of file names in the registry, so an empty name and one with a slash, a
    // space or a line break are refused.
    for (const char* name : {"", "../x", "a/b", "a b", "a\nb"}) {
        ServiceConfig c = config("/bin/true");
        c.name = name;
        EXPECT_FALSE(manager.createService(c)) << name;
    }
    // A quote would end the stored value early, and a line break would add a start_type line of
    // its own to the file.
    for (const char* path : {"", "/a\"b", "/a\nstart_type=demand"}) {
        EXPECT_FALSE(manager.createService(config(path))) << path;
    }
    EXPECT_FALSE(manager.serviceExists("../registry/svc"));
}

TEST_F(ServiceManagerTest, StatusOfGoneProcessesReadsAsStopped) {
    ServiceManager manager(_registry);
    ASSERT_TRUE(manager.createService(config("/bin/true")));
    ServiceStatus running{ServiceState::Running, 3, 0, getpid(), 0};
    ASSERT_TRUE(manager.writeStatus("svc", running));
    EXPECT_EQ(manager.queryStatus("svc")->state, ServiceState::Running);
    EXPECT_EQ(manager.queryStatus("svc")->acceptedControls, 3u);

    pid_t gone = fork();
    // _exit ends the child without running the exit handlers or test teardown copied from the
    // parent. waitpid then collects it, so the id no longer names even a zombie.
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    ServiceStatus stale{ServiceState::Running, 3, 0, gone, 0};
    ASSERT_TRUE(manager.writeStatus("svc", stale));
    // Running was stored, but the state is corrected on reading because the process is gone.
    EXPECT_EQ(manager.queryStatus("svc")->state, ServiceState::Stopped);
}

// The supervisor restarts a failing service as often as its failure actions say, counting
// failures afresh after the reset period, and never restarts one that reported itself stopped.
TEST_F(ServiceManagerTest, SupervisorRestartsAFailingServiceAsTheFailureActionsSay) {
    ServiceManager manager(_registry);
    const struct Case {
        const char* what;
        std::string body;
        ServiceFailureActions actions;
        // Counts the first run too: three restart actions allow four launches.
        int launches;
        int exitCode;  // -1: not looked at
    } cases[] = {
        {"three restarts, then it gives up", "exit 3", {600s, {{20ms}, {20ms}, {20ms}}}, 4, 3},
        // Fails at once on the first two launches, later only after more than the reset period:
        // 1, 2 fail quickly (count 1, 2); 3 fails late (count reset: 1); 4 late (1); 5 quick (2); 6: count 3 > 2.
        {"the count starts again after the reset period",
         "n=$(wc -l < '" + _root + "/launches'); [ \"$n\" -ge 3 ] && [ \"$n\" -lt 5 ] && sleep 1.5; exit 1",
         {1s, {{10ms}, {10ms}}}, 6, 1},
        {"a service that reported stopped",
         "printf 'state=STOPPED\\npid=0\\nsupervisor=%s\\n' $PPID > '" + manager.statusPath("svc") + "'; exit 1",
         {600s, {{10ms}, {10ms}, {10ms}}}, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the count must begin again at zero.
        fs::remove(_root + "/launches");
        ASSERT_TRUE(manager.createService(config(writeScript(c.body))));
        ASSERT_TRUE(manager.setFailureActions("svc", c.actions));
        ASSERT_TRUE(start(manager));
        waitForSupervisorToEnd(manager);
        EXPECT_EQ(launches(), c.launches);
        auto status = manager.queryStatus("svc");
        EXPECT_EQ(status->state, ServiceState::Stopped);
        // The exit code is that of the last run; the case that reports its own state leaves it
        // out.
        if (c.exitCode >= 0) {
            EXPECT_EQ(status->exitCode, uint32_t(c.exitCode));
        }
        // createService refuses a name that exists, so the next case needs this one gone.
        ASSERT_TRUE(manager.deleteService("svc"));
    }
}

TEST_F(ServiceManagerTest, StartRefusesWhileRunningAndStopToTheSupervisorCancelsRestarts) {
    ServiceManager manager(_registry);
    EXPECT_FALSE(manager.startService("svc"));  // not registered
    // exec lets sleep take over the shell's process, so ending that process leaves no sleep
    // behind.
    ASSERT_TRUE(manager.createService(config(writeScript("exec sleep 30"))));
    ASSERT_TRUE(manager.setFailureActions("svc", {600s, {{10ms}}}));
    ASSERT_TRUE(start(manager));
    auto status = manager.queryStatus("svc");
    // The script reports nothing, so the state stays at StartPending, and that is enough to refuse
    // a second start.
    EXPECT_EQ(status->state, ServiceState::StartPending);
    EXPECT_EQ(status->supervisorPid, _supervisor);
    EXPECT_FALSE(manager.startService("svc"));
    EXPECT_FALSE(manager.controlService("svc", SERVICE_CONTROL_STOP));  // no control socket
    // The signal must come after the first launch, or the count checked below could still be 0.
    for (auto end = std::chrono::steady_clock::now() + 300s; launches() == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    kill(status->supervisorPid, SIGTERM);
    waitForSupervisorToEnd(manager);
    // The failure action would allow a restart after 10 ms; the SIGTERM cancels it.
    EXPECT_EQ(launches(), 1);
    EXPECT_EQ(manager.queryStatus("svc")->state, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, ServiceLaunchedByTheSupervisorIsToldSoAndTheDispatcherOtherwiseRefuses) {
    ServiceManager manager(_registry);
    std::string out = _root + "/env";
    // The script notes the two variables beside its real parent id, then reports itself stopped
    // under that supervisor.
    ASSERT_TRUE(manager.createService(config(writeScript(
        "echo \"$VEK_SERVICE_LAUNCHED_BY $PPID $VEK_SERVICE_REGISTRY\" > '" + out + "'; "
        "printf 'state=STOPPED\\nsupervisor=%s\\n' $PPID > '" + manager.statusPath("svc") + "'"))));
    ASSERT_TRUE(start(manager));
    waitForSupervisorToEnd(manager);
    std::string launchedBy, parent, registry;
    std::ifstream(out) >> launchedBy >> parent >> registry;
    // The variable holds the supervisor's process id; the match with $PPID shows that the
    // supervisor itself launched the script.
    EXPECT_EQ(launchedBy, parent);
    EXPECT_EQ(registry, _registry);

    // systemd sets INVOCATION_ID for the services it starts. Both variables are cleared first, so
    // the environment the test runs in cannot pass for a service launch.
    unsetenv("INVOCATION_ID");
    unsetenv(ServiceManager::kLaunchedByVariable);
    bool ran = false;
    EXPECT_FALSE(ServiceDispatcher::launchedByManager());
    EXPECT_FALSE(ServiceDispatcher::run(manager, "svc", [&] { ran = true; }, true));
    EXPECT_FALSE(ran);
    setenv("INVOCATION_ID", "0123", 1);
    EXPECT_TRUE(ServiceDispatcher::launchedByManager());
    unsetenv("INVOCATION_ID");
}

TEST_F(ServiceManagerTest, DispatcherDeliversAcceptedControlsToTheHandlerAndReportsStatus) {
    ServiceManager manager(_registry);
    ASSERT_TRUE(manager.createService(config("/bin/true")));
    std::vector<uint32_t> received;  // written on the dispatching thread only
    std::vector<bool> answers;
    bool ran = ServiceDispatcher::run(manager, "svc", [&] {
        // The handler belongs to the one service being dispatched; another name is turned down.
        ASSERT_TRUE(ServiceDispatcher::registerControlHandler("svc", [&](uint32_t c) { received.push_back(c); }));
        EXPECT_FALSE(ServiceDispatcher::registerControlHandler("other", [](uint32_t) {}));
        ASSERT_TRUE(ServiceDispatcher::setStatus(ServiceState::Running, SERVICE_ACCEPT_STOP));
        EXPECT_EQ(fs::status(manager.socketPath("svc")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        auto status = manager.queryStatus("svc");
        EXPECT_EQ(status->state, ServiceState::Running);
        EXPECT_EQ(status->pid, getpid());
        // Interrogate is delivered although only stop was announced as accepted.
        answers.push_back(manager.controlService("svc", SERVICE_CONTROL_INTERROGATE));
        answers.push_back(manager.controlService("svc", SERVICE_CONTROL_PAUSE));  // not accepted
        answers.push_back(manager.controlService("svc", SERVICE_CONTROL_STOP));
        ServiceDispatcher::setStatus(ServiceState::StopPending, 0);
        answers.push_back(manager.controlService("svc", SERVICE_CONTROL_STOP));  // no longer accepted
        ServiceDispatcher::setStatus(ServiceState::Stopped, 0);
    }, false);
    EXPECT_TRUE(ran);
    // Four requests, two delivered: the pause and the second stop did not reach the handler.
    EXPECT_EQ(received, (std::vector<uint32_t>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(fs::exists(manager.socketPath("svc")));
    EXPECT_EQ(manager.queryStatus("svc")->state, ServiceState::Stopped);
    EXPECT_FALSE(ServiceDispatcher::setStatus(ServiceState::Running, 0));  // no service dispatched
}
