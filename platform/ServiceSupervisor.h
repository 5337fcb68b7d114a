#pragma once

#include "ServiceManager.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace Uvra {

// Launches one registered service detached from the caller and watches it: a small process of its
// own (a double fork, new session) that starts the binary, waits for it to end and, when it ended
// without reporting STOPPED, applies the failure actions (restart after the action's delay, the
// count reset after the reset period). SIGTERM or SIGPWR to the supervisor is passed to the service
// and cancels further restarts. A service whose registration was deleted is not restarted.
//
// The service's standard output and error reach the log through the supervisor, which starts
// every line with the time (UTC, to the millisecond); the supervisor outlives the service, so
// nothing the service wrote before it ended is lost. The supervisor adds lines of its own
// ("supervisor: ..."): how each service process ended (exit status, or signal and where its
// crash dump is), each restart and a failure count that ends the restarts. SIGHUP makes it open
// the log again by its name (after a rotation renamed it).
//
// Everything the supervisor needs is prepared before the fork; after it, only calls that are safe
// in the child of a threaded process are made (no allocation, no locks).
class ServiceSupervisor {
public:
    ServiceSupervisor(const ServiceManager& manager, const ServiceConfig& config);
    ServiceSupervisor(const ServiceSupervisor&) = delete;
    ServiceSupervisor& operator=(const ServiceSupervisor&) = delete;

    // Starts the supervisor and returns once it has reported START_PENDING; false when it could not.
    bool launch();

private:
    bool prepare();
    [[noreturn]] void superviseAndExit(int readyFd);
    pid_t spawnService();
    bool childReportedStopped() const;
    void reportStatus(ServiceState state, int exitCode) const;
    bool waitForDelay(long long milliseconds) const;
    // Copies what the service has written so far into the log, each line after its time stamp.
    void copyServiceOutput();
    // Ends a line that the service left unfinished.
    void endServiceLine();
    // One time-stamped line of the supervisor's own.
    void logLine(const char* text);
    // How the service process ended.
    void logEnd(pid_t child, int status);
    // Opens the log by its name again and writes on there.
    void reopenLog();

    int _outputRead = -1;   // the service's output pipe; -1 when it writes to the log directly
    int _outputWrite = -1;
    bool _atLineStart = true;

    const ServiceManager& _manager;
    ServiceConfig _config;
    std::string _statusPath;
    std::string _statusTemporary;
    std::string _configPath;
    std::string _socketPath;
    std::string _logPath;
    std::string _crashDumpFolder;  // where the service writes its crash dumps
    std::vector<std::string> _environmentTexts;
    std::vector<char*> _environment;  // points into _environmentTexts; null-terminated
    std::vector<char*> _arguments;
    size_t _launchedByIndex = 0;
    uid_t _runAsUid = 0;
    gid_t _runAsGid = 0;
    bool _switchUser = false;
};

}  // namespace Uvra
