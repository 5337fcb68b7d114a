/*
 * Tests the life of the back-end service: start-up steps in order, an idle wait until a stop is
 * requested, then the shut-down steps. The service gets recording components, so a run shows up as
 * a list of step names with the threads they ran on. Stops come in by the service thread, by
 * requestStop or by the control handler of the service host, and the last tests cover that handler
 * and the console events. The service is a singleton, so a test sets its components before running
 * it.
 */
#include "VekBackEndService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DruAssert.h"
#include "ServiceDispatcher.h"
#include "VekServiceComponents.h"
#include "VekServiceHost.h"

using namespace Uvra;

namespace {

// Records each step with the thread it ran on; fails the start-up step named `failAt`.
class RecordingComponents : public VekServiceComponents {
public:
    // Owned by the test and not by the components, which setComponents takes over, so the steps
    // can still be read after the run.
    struct Shared {
        std::mutex lock;
        std::vector<std::string> steps;          // guarded by lock
        std::vector<std::thread::id> threads;    // guarded by lock
    };
    RecordingComponents(Shared& shared, std::string failAt = "") : _shared(shared), _failAt(std::move(failAt)) {}

    // The create steps and setUpTls pass on the result of record, so one of them can be made to
    // fail; the stop steps below drop it.
    bool createEnvironment(VekBackEndService&) override { return record("createEnvironment"); }
    bool createDbManager(VekBackEndService&) override { return record("createDbManager"); }
    bool createUserManager(VekBackEndService&) override { return record("createUserManager"); }
    bool createInquiryQueue(VekBackEndService&) override { return record("createInquiryQueue"); }
    bool createDeviceManager(VekBackEndService&) override { return record("createDeviceManager"); }
    bool setUpTls(VekBackEndService&) override { return record("setUpTls"); }
    bool createBackEndServer(VekBackEndService&) override { return record("createBackEndServer"); }
    bool createScheduler(VekBackEndService&) override { return record("createScheduler"); }
    bool createFrontEndServer(VekBackEndService&) override { return record("createFrontEndServer"); }
    bool createLocalScanner(VekBackEndService&) override { return record("createLocalScanner"); }
    void stopScheduler(VekBackEndService&) override { record("stopScheduler"); }
    void stopLocalScanner(VekBackEndService&) override { record("stopLocalScanner"); }
    void stopFrontEndServer(VekBackEndService&) override { record("stopFrontEndServer"); }
    void stopBackEndServer(VekBackEndService&) override { record("stopBackEndServer"); }
    void releaseTls(VekBackEndService&) override { record("releaseTls"); }

private:
    // Notes the step before deciding whether it fails, so the failing step is itself in the list.
    bool record(const std::string& step) {
        std::lock_guard<std::mutex> guard(_shared.lock);
        _shared.steps.push_back(step);
        _shared.threads.push_back(std::this_thread::get_id());
        return step != _failAt;
    }
    Shared& _shared;
    std::string _failAt;
};

const std::vector<std::string> kStartUp = {
    "createEnvironment",   "createDbManager", "createUserManager", "createInquiryQueue",   "createDeviceManager",
    "setUpTls",            "createBackEndServer", "createScheduler", "createFrontEndServer", "createLocalScanner"};
const std::vector<std::string> kShutDown = {"stopScheduler", "stopLocalScanner", "stopFrontEndServer",
                                            "stopBackEndServer", "releaseTls"};

// The first list is taken by value, so the constants passed in stay as they are.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives a copy made under the lock, since the life thread may still be adding steps.
std::vector<std::string> recorded(RecordingComponents::Shared& shared) {
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.steps;
}

// The assertion handler is passed as a plain function pointer and cannot capture, so its messages
// go to a static list that lasts as long as the process.
struct AssertRecord {
    static inline std::vector<std::string> messages;
    static void handler(const DruString&, const DruString& message, const DruString&, const DruString&, int32_t) {
        messages.push_back(message.toUtf8());
    }
};

}  // namespace

// Each test runs in a process of its own, so each gets a fresh singleton.

TEST(VekBackEndServiceTest, LifeRunsStartUpInOrderIdlesUntilStopThenShutDownInOrderOnOneThread) {
    RecordingComponents::Shared shared;
    VekBackEndService* service = VekBackEndService::instance();
    EXPECT_EQ(service, VekBackEndService::instance());
    service->setComponents(std::make_unique<RecordingComponents>(shared));

    // runService does not return before a stop, so it needs a thread of its own here.
    std::thread life([service] { service->serviceThread().runService(service); });
    for (int i = 0; i < 1000 && recorded(shared).size() < kStartUp.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Leaves time for a shut-down that came too early to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorded(shared), kStartUp);  // idles: no shut-down before the stop

    service->serviceThread().stop();  // the control path: reaches requestStop
    life.join();
    EXPECT_TRUE(service->stopRequested());
    EXPECT_FALSE(service->startUpFailed());
    EXPECT_EQ(recorded(shared), join(kStartUp, kShutDown));
    for (auto id : shared.threads) EXPECT_EQ(id, shared.threads.front());
    EXPECT_NE(shared.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(service->serviceThread().status(), DruThread::STATUS_READY);
}

TEST(VekBackEndServiceTest, AStepThatCannotServeEndsStartUpThereAndStopsWhatStarted) {
    for (const char* failAt : {"createEnvironment", "createDbManager", "createBackEndServer", "createFrontEndServer"}) {
        SCOPED_TRACE(failAt);
        RecordingComponents::Shared shared;
        // The rounds share one instance, so the failure and the stop of one round must not hold
        // back the next startUp.
        VekBackEndService* service = VekBackEndService::instance();
        service->setComponents(std::make_unique<RecordingComponents>(shared, failAt));
        service->startUp();
        EXPECT_TRUE(service->startUpFailed());
        EXPECT_TRUE(service->stopRequested());
        service->waitForStop();  // returns at once
        service->shutDown();
        auto until = std::find(kStartUp.begin(), kStartUp.end(), failAt);
        // Up to and including the failing step. For createDbManager that is two start-up steps,
        // followed by all five stop steps, whether or not their part was started.
        std::vector<std::string> expected(kStartUp.begin(), until + 1);
        EXPECT_EQ(recorded(shared), join(expected, kShutDown));
    }
}

TEST(VekBackEndServiceTest, AStopBeforeStartUpIsHonouredWithoutStartingAnything) {
    RecordingComponents::Shared shared;
    VekBackEndService* service = VekBackEndService::instance();
    service->setComponents(std::make_unique<RecordingComponents>(shared));
    service->serviceThread().stop();  // nothing runs yet: DruThread passes nothing on
    EXPECT_FALSE(service->stopRequested());
    service->requestStop();           // what the control handlers add
    // Returns by itself on this thread, as the stop is already requested; the shut-down steps
    // still run.
    service->serviceThread().runService(service);
    EXPECT_EQ(recorded(shared), kShutDown);
    EXPECT_FALSE(service->startUpFailed());
}

TEST(VekBackEndServiceTest, RunningTheServiceTwiceAtOnceIsAFatalAssertion) {
    RecordingComponents::Shared shared;
    VekBackEndService* service = VekBackEndService::instance();
    service->setComponents(std::make_unique<RecordingComponents>(shared));
    std::thread life([service] { service->serviceThread().runService(service); });
    for (int i = 0; i < 1000 && recorded(shared).size() < kStartUp.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The recording handler takes over for the duration of the second run, so the test goes on
    // after the assertion and can compare the message.
    auto previous = DruAssert::setHandler(&AssertRecord::handler);
    // Returns on this thread after the assertion, while the first run keeps idling on its own.
    service->serviceThread().runService(service);
    DruAssert::setHandler(previous);
    service->requestStop();
    life.join();
    EXPECT_EQ(AssertRecord::messages, std::vector<std::string>{"VekBackEndService is already running."});
    EXPECT_EQ(recorded(shared), join(kStartUp, kShutDown));  // the second run started nothing
}

namespace {
// Its public constructor lets the test make a second object directly, which the base class has to
// notice.
class Probe : public DruSingleton<Probe> {
public:
    Probe() = default;
};
}  // namespace

TEST(VekBackEndServiceTest, SingletonIsMadeOnceAndOnlyByItsAccessor) {
    auto previous = DruAssert::setHandler(&AssertRecord::handler);
    // Sized before the threads start, so each writes its own element and the vector does not move
    // under them.
    std::vector<Probe*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads race for the first access; one object must come out, and no assertion.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = Probe::instance(); });
    for (auto& t : threads) t.join();
    for (Probe* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_TRUE(AssertRecord::messages.empty());
    // The recording handler must still be in place here, because the assertion comes from this
    // construction.
    Probe stray;  // made outside the accessor
    DruAssert::setHandler(previous);
    EXPECT_EQ(AssertRecord::messages, std::vector<std::string>{"Cannot make an instance of Singleton"});
}

TEST(VekBackEndServiceTest, ControlHandlerFollowsTheServiceStates) {
    char pattern[] = "/tmp/vek-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ServiceManager manager(std::string(pattern) + "/registry");
    ASSERT_TRUE(manager.createService({VekServiceHost::kServiceName, "Test", "/bin/true", ServiceStartType::Auto, "", {}}));
    std::vector<std::pair<ServiceState, uint32_t>> seen;
    auto look = [&] {
        auto status = manager.queryStatus(VekServiceHost::kServiceName);
        seen.emplace_back(status->state, status->acceptedControls);
    };
    // The body runs in this process, and the last argument is false because no manager launched
    // it.
    bool ran = ServiceDispatcher::run(manager, VekServiceHost::kServiceName, [&] {
        ASSERT_TRUE(ServiceDispatcher::registerControlHandler(VekServiceHost::kServiceName,
                                                             &VekServiceHost::serviceControlHandler));
        VekServiceHost::reportServiceStatus(ServiceState::Running, VekServiceHost::kAcceptedControls);
        manager.controlService(VekServiceHost::kServiceName, SERVICE_CONTROL_PAUSE);
        look();  // running, unchanged
        manager.controlService(VekServiceHost::kServiceName, SERVICE_CONTROL_INTERROGATE);
        look();  // nothing reported while running
        EXPECT_FALSE(VekBackEndService::instance()->stopRequested());
        manager.controlService(VekServiceHost::kServiceName, SERVICE_CONTROL_STOP);
        look();  // stop pending, no controls accepted; the stop is kept before the service thread runs
        // The stop is held by the service object although runService was not called, so a later
        // run would go straight to shut-down.
        EXPECT_TRUE(VekBackEndService::instance()->stopRequested());
        manager.controlService(VekServiceHost::kServiceName, SERVICE_CONTROL_INTERROGATE);
        look();  // stop pending reported again with controls 3
        manager.controlService(VekServiceHost::kServiceName, SERVICE_CONTROL_CONTINUE);
        look();  // ignored while a stop is pending
        VekServiceHost::reportServiceStatus(ServiceState::Stopped, VekServiceHost::kAcceptedControls);
    }, false);
    EXPECT_TRUE(ran);
    using S = ServiceState;
    // The pause and the continue change nothing. The stop drops the accepted controls to 0, and
    // the interrogation during the stop reports them as 3 again.
    EXPECT_EQ(seen, (std::vector<std::pair<S, uint32_t>>{
                        {S::Running, 3}, {S::Running, 3}, {S::StopPending, 0}, {S::StopPending, 3}, {S::StopPending, 3}}));
    std::filesystem::remove_all(pattern);
}

TEST(VekBackEndServiceTest, ConsoleEventsSwallowBreaksPassOnCloseAndStopTheRunningService) {
    // true means the event is used up and the process goes on; false hands it back for the
    // signal's default action.
    EXPECT_TRUE(VekServiceHost::consoleControlHandler(ConsoleEvent::CtrlC));
    EXPECT_TRUE(VekServiceHost::consoleControlHandler(ConsoleEvent::CtrlBreak));
    EXPECT_FALSE(VekServiceHost::consoleControlHandler(ConsoleEvent::Close));
    // With no service run in this process, a shutdown event does not request a stop.
    EXPECT_FALSE(VekServiceHost::consoleControlHandler(ConsoleEvent::Shutdown));  // not the service: passed on
    EXPECT_FALSE(VekBackEndService::instance()->stopRequested());
}
