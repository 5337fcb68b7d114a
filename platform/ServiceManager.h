#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Uvra {

// States of a registered service; the numbers are the ones the status file and callers keep.
enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Control codes sent to a running service.
enum ServiceControl : uint32_t {
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_INTERROGATE = 4,
};

// Bits of the accepted-controls field.
enum ServiceAccept : uint32_t {
    SERVICE_ACCEPT_STOP = 1,
    SERVICE_ACCEPT_PAUSE_CONTINUE = 2,
};

enum class ServiceStartType { Auto, Demand, Disabled };

// One failure action: restart the service after the delay.
struct ServiceFailureAction {
    std::chrono::milliseconds delay{0};
    bool operator==(const ServiceFailureAction&) const = default;
};

// Failure actions applied by the supervisor when the service ends without reporting STOPPED.
// The failure count goes back to zero when `resetPeriod` has passed since the first counted failure.
struct ServiceFailureActions {
    std::chrono::seconds resetPeriod{0};
    std::vector<ServiceFailureAction> actions;
    bool operator==(const ServiceFailureActions&) const = default;
};

struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::string binaryPath;  // the executable's full path, without quotes (quoted in the file)
    ServiceStartType startType = ServiceStartType::Auto;
    std::string account;  // the user the service runs as: the one who registered it
    ServiceFailureActions failureActions;
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    uint32_t acceptedControls = 0;
    uint32_t exitCode = 0;
    int pid = 0;            // the service process, 0 when none
    int supervisorPid = 0;  // the supervisor watching it, 0 when none
};

// Registry of services in one folder, in place of the system's service control manager.
// The folder (created owner-only) holds per service NAME:
//   NAME.service  the registration (name, display name, quoted binary path, start type, account,
//                 failure actions), one "key=value" line each;
//   NAME.status   the last reported status (state, pid, supervisor, accepted controls, exit code);
//   NAME.sock     the owner-only control socket of the running service;
//   NAME.log      standard output and error of the service.
// Every file is replaced atomically (temporary file, rename). Thread-safe: holds no mutable state.
class ServiceManager {
public:
    // The registry folder: $VEK_SERVICE_REGISTRY when set, else "services" beside the executable.
    static std::string defaultRegistryFolder();

    explicit ServiceManager(std::string registryFolder = defaultRegistryFolder());

    const std::string& registryFolder() const { return _folder; }

    // Registers a new service; false when one of that name exists or the folder cannot be written.
    bool createService(const ServiceConfig& config);
    bool serviceExists(const std::string& name) const;
    std::optional<ServiceConfig> queryConfig(const std::string& name) const;
    bool setFailureActions(const std::string& name, const ServiceFailureActions& actions);
    // Removes the registration; a running service keeps running and is not restarted afterwards.
    bool deleteService(const std::string& name);

    // The last reported status; STOPPED when none was reported or every process of it has gone.
    std::optional<ServiceStatus> queryStatus(const std::string& name) const;

    // Launches the registered binary detached, under a supervisor that applies the failure actions.
    // False when the service is not registered, is not stopped, or cannot be launched.
    bool startService(const std::string& name);

    // Sends a control code to the running service and waits for its handler to take it (up to
    // 30 s). False when the service does not run, does not answer, or answers that the control
    // was not carried out.
    bool controlService(const std::string& name, uint32_t control);

    // Polls until the service is in `state` or `timeout` passes; false on time-out or failed read.
    // A service that is gone altogether counts as stopped.
    bool waitForState(const std::string& name, ServiceState state, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds pollInterval) const;

    // Writes a status report (used by the running service and by the supervisor).
    bool writeStatus(const std::string& name, const ServiceStatus& status) const;

    std::string configPath(const std::string& name) const;
    std::string statusPath(const std::string& name) const;
    std::string socketPath(const std::string& name) const;
    std::string logPath(const std::string& name) const;

    static const char* stateName(ServiceState state);
    static std::optional<ServiceState> stateFromName(const std::string& text);

    // Names of the environment variables the supervisor hands to the service it launches.
    static constexpr const char* kRegistryVariable = "VEK_SERVICE_REGISTRY";
    static constexpr const char* kLaunchedByVariable = "VEK_SERVICE_LAUNCHED_BY";

private:
    bool ensureFolder() const;
    static bool validName(const std::string& name);

    std::string _folder;
};

}  // namespace Uvra
