#pragma once

#include <cstdint>
#include <string>

#include "ServiceManager.h"
#include "SignalThread.h"

namespace Uvra {

class VekServiceThread;

// The program entry of VekBackEndService and its registration as the service "JOD" with the
// service manager: the four verbs, the service main, the control handler and the console (signal)
// handler. Process-wide state; the names and the executable path are set by `main` first.
class VekServiceHost {
public:
    static constexpr const char* kServiceName = "JOD";
    static constexpr const char* kDisplayName = "Quorvel Orvane";

    // The process entry. With exactly one argument runs that verb ("install", "uninstall", "start",
    // "stop"; anything else does nothing) and returns 0, or 1 after one line on standard error when
    // the verb fails. Otherwise runs as the service when it is registered and the manager launched
    // the program; returns 1 when start-up failed, else 0.
    static int main(int argc, char** argv);

    // `main` after the signal thread is installed.
    static int run(int argc, char** argv);

    static bool installService();
    static bool uninstallService();
    static bool startService();
    static bool stopService();
    static bool serviceExists();

    static void serviceMain();
    // Answers 0 when the control was carried out (the reload of the users failing answers 1).
    static uint32_t serviceControlHandler(uint32_t control);
    static bool consoleControlHandler(ConsoleEvent event);
    static void reportServiceStatus(ServiceState state, uint32_t acceptedControls, uint32_t exitCode = 0);
    static ServiceState lastReportedState();

    // Set by main; exposed for tests.
    static void setExecutablePath(const std::string& path);
    static const std::string& executablePath();
    static void setServiceThread(VekServiceThread* thread);

    static constexpr uint32_t kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
    // The service's own control: load the console users again from the database, so that a user
    // added from the command line can log in without a restart (printers stay connected).
    static constexpr uint32_t kControlReloadUsers = 128;
    // Where the running service keeps its crash dumps: this folder of its home (owner-only).
    static constexpr const char* kCrashDumpFolder = "crash-dumps";
};

}  // namespace Uvra
