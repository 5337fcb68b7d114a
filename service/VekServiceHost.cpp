#include "VekServiceHost.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>

#include "DruAtomicFile.h"
#include "DruCrashDump.h"
#include "DruSystem.h"
#include "DruRecursiveLock.h"
#include "DruThread.h"
#include "JodFrontEndServer.h"
#include "ServiceDispatcher.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekBackEndService.h"
#include "VekBuildInfo.h"
#include "VekServiceThread.h"
#include "VekUserManager.h"

namespace Uvra {

namespace {

// Process-wide state of the host.
std::string executablePathText;                          // set by main before anything reads it
std::atomic<VekServiceThread*> serviceThreadPointer{nullptr};
std::atomic<uint32_t> lastState{0};                      // 0 until the first report
DruRecursiveLock consoleLock;                            // serialises console shut-down events
std::string verbError;                                   // the reason of the last failed verb (main thread)

bool failVerb(const std::string& reason) {
    verbError = reason;
    return false;
}

std::string serviceText() { return std::string("the service ") + VekServiceHost::kServiceName; }

ServiceConfig registration() {
    ServiceConfig config;
    config.name = VekServiceHost::kServiceName;
    config.displayName = VekServiceHost::kDisplayName;
    config.binaryPath = executablePathText;
    config.startType = ServiceStartType::Auto;
    return config;  // the account: the invoking user, filled in by the manager
}

std::string readExecutablePath() {
    char path[PATH_MAX + 1] = {};
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Where a start-up that failed leaves its reason for the "start" verb: beside the service's
// registration, readable by its owner only.
std::string startUpFailureFile() {
    return ServiceManager().registryFolder() + "/" + VekServiceHost::kServiceName + ".startup-failure";
}

// What a start-up that served left for the "start" verb to say (a database it could not reach).
std::string startUpNoticeFile() {
    return ServiceManager().registryFolder() + "/" + VekServiceHost::kServiceName + ".startup-notice";
}

void writeOwnerOnly(const std::string& path, const std::string& text) {
    DruAtomicFile::write(path, text.data(), text.size(), 0600, false);
}

std::string workingFolder() {
    char folder[PATH_MAX];
    return getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string(".");
}

// Crash dumps go to an owner-only folder of the service's home, not beside the program.
void prepareCrashDumps() {
    const std::string folder = workingFolder() + "/" + VekServiceHost::kCrashDumpFolder;
    struct stat st {};
    if (mkdir(folder.c_str(), 0700) != 0 &&
        (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())) {
        std::fprintf(stderr, "crash dumps: %s is no folder of this user; dumps are written beside the program\n",
                     folder.c_str());
        return;
    }
    DruCrashDump::instance().setBasePath(folder + "/VekBackEndService");
}

// "JOD started: version 1.0.0 (commit ...), home /..., device port 10090, web port 10080"
std::string startedLine(const VekBackEndService& service) {
    auto portText = [](int32_t port) { return port > 0 ? std::to_string(port) : std::string("none"); };
    std::shared_ptr<VekBackEndServer> devices = service.backEndServer();
    std::shared_ptr<JodFrontEndServer> console = service.frontEndServer();
    return std::string(VekServiceHost::kServiceName) + " started: version " + VekBuildInfo::version() + " (commit " +
           VekBuildInfo::commit() + "), home " + workingFolder() + ", device port " +
           portText(devices ? devices->port() : 0) + ", web port " + portText(console ? console->port() : 0);
}

// Loads the console users again (the reload control); false when the service does not serve or
// the database did not answer.
bool reloadUsers() {
    VekBackEndService* service = VekBackEndService::instance();
    std::shared_ptr<VekBackEndDbManager> database = service->dbManager();
    std::shared_ptr<VekUserManager> users = service->userManager();
    if (!service->startUpFinished() || service->startUpFailed() || service->stopRequested() || !database || !users)
        return false;
    bool loaded = false;
    try {
        loaded = database->reloadUsers(*users);
    } catch (const std::exception&) {
        loaded = false;
    }
    std::fprintf(stderr, loaded ? "the console users were loaded again on request\n"
                                : "the console users could not be loaded again on request: the database did not "
                                  "answer\n");
    return loaded;
}

void stopTheService() {
    std::lock_guard<DruRecursiveLock> guard(consoleLock);
    VekBackEndService* service = VekBackEndService::instance();
    service->serviceThread().stop();
    service->requestStop();  // also when the service thread has not begun yet
}

int runVerb(const std::string& verb) {
    bool (*action)() = verb == "install"     ? &VekServiceHost::installService
                       : verb == "uninstall" ? &VekServiceHost::uninstallService
                       : verb == "start"     ? &VekServiceHost::startService
                       : verb == "stop"      ? &VekServiceHost::stopService
                                             : nullptr;
    if (action == nullptr || action()) return 0;
    std::fprintf(stderr, "%s: %s\n", verb.c_str(), verbError.c_str());
    return 1;
}

}  // namespace

void VekServiceHost::setExecutablePath(const std::string& path) { executablePathText = path; }
const std::string& VekServiceHost::executablePath() { return executablePathText; }
void VekServiceHost::setServiceThread(VekServiceThread* thread) { serviceThreadPointer.store(thread); }
ServiceState VekServiceHost::lastReportedState() { return static_cast<ServiceState>(lastState.load()); }

int VekServiceHost::main(int argc, char** argv) {
    // The service holds the credential key and the database and SMTP passwords.
    DruCrashDump::forbidSystemCoreDumps();
    DruCrashDump::installFatalSignalHandlers();
    DruSystem::returnLargeBlocksToTheSystem();
    if (!SignalThread::install(&VekServiceHost::consoleControlHandler)) {
        std::fputs("cannot set control Handler....\n\n", stdout);
    }
    int result = run(argc, argv);
    SignalThread::uninstall();
    return result;
}

int VekServiceHost::run(int argc, char** argv) {
    // Every relative path of the system resolves against the executable's folder.
    setExecutablePath(readExecutablePath());
    auto slash = executablePathText.rfind('/');
    if (slash != std::string::npos) {
        std::string folder = slash == 0 ? std::string("/") : executablePathText.substr(0, slash);
        (void)!chdir(folder.c_str());
    }
    if (argc == 2) return runVerb(argv[1]);
    if (!serviceExists()) return 0;
    static VekServiceThread serviceThread;
    setServiceThread(&serviceThread);
    // Refused at once unless the service manager (or systemd) launched the program.
    ServiceDispatcher::run(kServiceName, &VekServiceHost::serviceMain);
    return VekBackEndService::instance()->startUpFailed() ? 1 : 0;
}

bool VekServiceHost::installService() {
    ServiceManager manager;
    if (manager.serviceExists(kServiceName)) return failVerb(serviceText() + " is already registered");
    if (!manager.createService(registration())) {
        return failVerb("cannot register " + serviceText() + " in " + manager.registryFolder());
    }
    using namespace std::chrono_literals;
    manager.setFailureActions(kServiceName, {600s, {{2000ms}, {2000ms}, {2000ms}}});
    return true;
}

bool VekServiceHost::uninstallService() {
    ServiceManager manager;
    if (!manager.deleteService(kServiceName)) return failVerb(serviceText() + " is not registered");
    return true;
}

bool VekServiceHost::startService() {
    ServiceManager manager;
    if (!manager.serviceExists(kServiceName) && !manager.createService(registration())) {
        return failVerb("cannot register " + serviceText() + " in " + manager.registryFolder());
    }
    auto status = manager.queryStatus(kServiceName);
    if (!status) return failVerb("cannot read the status of " + serviceText());
    if (status->state != ServiceState::Stopped) return failVerb(serviceText() + " is not stopped");
    std::error_code ignored;
    std::filesystem::remove(startUpFailureFile(), ignored);
    std::filesystem::remove(startUpNoticeFile(), ignored);
    if (!manager.startService(kServiceName)) return failVerb("cannot launch " + serviceText());
    // Start-up may wait for a database server that does not answer (its connect time-out);
    // the verb waits until the service runs or has stopped, however long that takes.
    for (;;) {
        DruThread::sleep(100);
        status = manager.queryStatus(kServiceName);
        if (!status) return failVerb(serviceText() + " was removed while it started");
        if (status->state == ServiceState::Running) {
            // It serves, but the administrator should hear what it could not do (its database).
            std::ifstream notices(startUpNoticeFile());
            for (std::string line; std::getline(notices, line);)
                std::fprintf(stderr, "start: %s runs, but %s\n", serviceText().c_str(), line.c_str());
            return true;
        }
        if (status->state == ServiceState::Stopped) break;
    }
    std::ifstream file(startUpFailureFile());
    std::string reason;
    std::getline(file, reason);
    if (reason.empty()) reason = "it ended with exit code " + std::to_string(status->exitCode);
    return failVerb(serviceText() + " did not start: " + reason);
}

bool VekServiceHost::stopService() {
    ServiceManager manager;
    auto status = manager.queryStatus(kServiceName);
    if (!status) return failVerb(serviceText() + " is not registered");
    if (status->state == ServiceState::Stopped) return failVerb(serviceText() + " is not running");
    if (!manager.controlService(kServiceName, SERVICE_CONTROL_STOP)) {
        return failVerb(serviceText() + " does not accept the stop control");
    }
    // A stop during start-up waits for start-up to end, however long that takes; the wait ends
    // once the service reports STOPPED or every process of it has gone.
    for (;;) {
        status = manager.queryStatus(kServiceName);
        if (!status) return true;  // deleted while it ran: nothing is left of it
        if (status->state == ServiceState::Stopped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    return true;
}

bool VekServiceHost::serviceExists() { return ServiceManager().serviceExists(kServiceName); }

void VekServiceHost::reportServiceStatus(ServiceState state, uint32_t acceptedControls, uint32_t exitCode) {
    lastState.store(static_cast<uint32_t>(state));
    ServiceDispatcher::setStatus(state, acceptedControls, exitCode);
}

void VekServiceHost::serviceMain() {
    if (!ServiceDispatcher::registerControlHandlerEx(kServiceName, &VekServiceHost::serviceControlHandler)) return;
    prepareCrashDumps();
    reportServiceStatus(ServiceState::StartPending, kAcceptedControls);
    VekBackEndService* service = VekBackEndService::instance();
    std::error_code ignored;
    std::filesystem::remove(startUpFailureFile(), ignored);
    std::filesystem::remove(startUpNoticeFile(), ignored);
    if (VekServiceThread* thread = serviceThreadPointer.load()) {
        // RUNNING is reported once start-up has served, so that "start" can tell a service that
        // runs from one that failed to start.
        if (thread->run(true)) {
            while (!service->startUpFinished() && thread->status() == DruThread::STATUS_RUNNING)
                DruThread::sleep(10);
        }
        if (!service->startUpFailed() && !service->stopRequested()) {
            std::string notices = service->startUpNotices();
            if (!notices.empty()) writeOwnerOnly(startUpNoticeFile(), notices);
            std::fprintf(stderr, "%s\n", startedLine(*service).c_str());
            reportServiceStatus(ServiceState::Running, kAcceptedControls);
        }
        thread->join();
    }
    // A start-up that could not serve ends the service with a non-zero exit code, its reason
    // kept for the "start" verb.
    uint32_t exitCode = service->startUpFailed() ? 1 : 0;
    if (exitCode != 0) {
        std::string reason = service->startUpFailure();
        writeOwnerOnly(startUpFailureFile(), (reason.empty() ? std::string("start-up failed") : reason) + "\n");
    }
    std::fprintf(stderr, "%s stopped%s\n", kServiceName, exitCode != 0 ? " (start-up failed)" : "");
    reportServiceStatus(ServiceState::Stopped, kAcceptedControls, exitCode);
}

uint32_t VekServiceHost::serviceControlHandler(uint32_t control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        std::fprintf(stderr, "%s stopping: the stop control was received\n", kServiceName);
        reportServiceStatus(ServiceState::StopPending, 0);
        if (VekServiceThread* thread = serviceThreadPointer.load()) thread->stop();
        // Kept also when the service thread has not begun yet; honoured once it does.
        VekBackEndService::instance()->requestStop();
        break;
    case SERVICE_CONTROL_PAUSE:
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (lastReportedState() != ServiceState::StopPending) {
            reportServiceStatus(ServiceState::Running, kAcceptedControls);
        }
        break;
    case SERVICE_CONTROL_INTERROGATE:
        if (lastReportedState() != ServiceState::Running) reportServiceStatus(lastReportedState(), kAcceptedControls);
        break;
    case kControlReloadUsers:
        return reloadUsers() ? 0 : 1;
    default:
        reportServiceStatus(lastReportedState(), kAcceptedControls);
        break;
    }
    return 0;
}

bool VekServiceHost::consoleControlHandler(ConsoleEvent event) {
    switch (event) {
    case ConsoleEvent::CtrlC:
    case ConsoleEvent::CtrlBreak:
        return true;
    case ConsoleEvent::Shutdown:
        // Only the running service has a shut-down to run; a verb ends as the signal says.
        if (serviceThreadPointer.load() == nullptr) return false;
        std::fprintf(stderr, "%s stopping: the system asked it to shut down (SIGTERM or SIGPWR)\n", kServiceName);
        stopTheService();
        return true;
    default:
        return false;
    }
}

}  // namespace Uvra
