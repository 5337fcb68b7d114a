/*
 * Keeps services as small text files in one registry folder; the object itself holds only the
 * folder's name. A service exists through its config file, while its status file carries what the
 * running side last reported. Both are written to a temporary name first and then linked or
 * renamed into place, so a reader in another process never meets a partial file. Starting checks
 * config and status and then hands over to a supervisor, controls go through the service's socket,
 * and a reported state is checked against the live processes before it is returned.
 */
#include "ServiceManager.h"

#include "ServiceSupervisor.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace Uvra {

namespace {

// Bounds each read of a config, status or /proc file; a longer file counts as unreadable.
constexpr size_t kMaxFileBytes = 64 * 1024;

std::string currentUserName() {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    // The call can succeed and still leave found null when the user has no account entry, as can
    // happen in containers. The number then stands in for the name.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(geteuid());
}

// On failure, out may be untouched or hold part of the file, so it counts only when the result is
// true.
bool readSmallFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
        // n is still positive after this break, so it is the size test in the return that reports
        // the failure.
        if (out.size() > kMaxFileBytes) break;
    }
    close(fd);
    return n >= 0 && out.size() <= kMaxFileBytes;
}

// "key=value" lines; later keys win; lines without '=' are ignored.
std::map<std::string, std::string> parseLines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // The first "=" splits, so a value may contain more of them. Blanks are kept on both
        // sides.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Accepts digits only, with no sign or blanks. The limit of 18 digits keeps the value below 10^18,
// which fits a long long. On false, value may hold the leading digits: "12a" leaves 12.
bool parseNumber(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The pid keeps processes apart and the atomic counter keeps calls within one process apart.
std::string temporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

// Writes `text` to a temporary file beside `path`, owner-only. Returns the temporary name or "".
std::string writeTemporary(const std::string& path, const std::string& text) {
    std::string tmp = temporaryName(path);
    // O_EXCL refuses a name that already exists, even as a link, so no other file is ever
    // overwritten here.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text; the loop goes on from what is done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close can report a write error that was delayed, so its result counts too. An incomplete
    // file is removed.
    if (close(fd) != 0 || done != text.size()) {
        unlink(tmp.c_str());
        return "";
    }
    return tmp;
}

bool replaceFile(const std::string& path, const std::string& text) {
    std::string tmp = writeTemporary(path, text);
    if (tmp.empty()) return false;
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // swaps the contents in one step.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Creates `path` with `text` only when it does not exist yet (never half-written).
bool createFileExclusive(const std::string& path, const std::string& text) {
    std::string tmp = writeTemporary(path, text);
    if (tmp.empty()) return false;
    // link fails when the name exists, where rename would overwrite it. Of two processes creating
    // the same service, only one succeeds.
    bool linked = link(tmp.c_str(), path.c_str()) == 0;
    unlink(tmp.c_str());
    return linked;
}

// A zombie counts as gone: its parent (often init, which may reap late in a container) has not
// collected it yet.
bool processAlive(int pid) {
    // kill treats 0 and negative numbers as process groups, so they must not reach it.
    if (pid <= 0) return false;
    // Signal 0 only tests for existence. EPERM means that the process exists but belongs to
    // another user.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    std::string stat;
    if (!readSmallFile("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
    // The line looks like "123 (my app) S 1 ...". The program name may itself contain blanks and
    // brackets, so the last ")" is sought, and the state letter stands two characters after it.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

const char* startTypeName(ServiceStartType type) {
    switch (type) {
    case ServiceStartType::Auto: return "auto";
    case ServiceStartType::Demand: return "demand";
    case ServiceStartType::Disabled: return "disabled";
    }
    // Reached only by a value outside the enumeration.
    return "auto";
}

// parseConfig reads this text back, so a key added or renamed here must change there as well.
std::string formatConfig(const ServiceConfig& config) {
    std::ostringstream out;
    out << "name=" << config.name << "\n"
        << "display_name=" << config.displayName << "\n"
        << "binary_path=\"" << config.binaryPath << "\"\n"
        << "start_type=" << startTypeName(config.startType) << "\n"
        << "account=" << config.account << "\n"
        << "failure_reset_seconds=" << config.failureActions.resetPeriod.count() << "\n"
        << "failure_actions=";
    // Delays of 1000 and 5000 ms give "restart/1000,restart/5000"; no actions leave the value
    // empty.
    for (size_t i = 0; i < config.failureActions.actions.size(); ++i) {
        out << (i ? "," : "") << "restart/" << config.failureActions.actions[i].delay.count();
    }
    out << "\n";
    return out.str();
}

bool parseFailureActions(const std::string& text, std::vector<ServiceFailureAction>& actions) {
    actions.clear();
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Skips empty items, so an empty value gives an empty list and not an error.
        if (item.empty()) continue;
        long long delay;
        if (item.rfind("restart/", 0) != 0 || !parseNumber(item.substr(8), delay)) return false;
        // A seventeenth action makes the whole list invalid, and with it the config.
        if (actions.size() >= 16) return false;
        actions.push_back({std::chrono::milliseconds(delay)});
    }
    return true;
}

std::optional<ServiceConfig> parseConfig(const std::string& text) {
    // The lookups below use operator[], which yields an empty text for a missing key, so absent
    // and empty keys are treated alike.
    auto values = parseLines(text);
    ServiceConfig config;
    config.name = values["name"];
    config.displayName = values["display_name"];
    std::string path = values["binary_path"];
    // The size test rejects a lone quote, which would pass as both first and last character.
    if (path.size() < 2 || path.front() != '"' || path.back() != '"') return std::nullopt;
    config.binaryPath = path.substr(1, path.size() - 2);
    const std::string& type = values["start_type"];
    // A missing or unknown start type reads as Auto.
    config.startType = type == "demand"     ? ServiceStartType::Demand
                       : type == "disabled" ? ServiceStartType::Disabled
                                            : ServiceStartType::Auto;
    config.account = values["account"];
    long long reset = 0;
    // A missing period means 0, but a malformed one rejects the config.
    if (!values["failure_reset_seconds"].empty() && !parseNumber(values["failure_reset_seconds"], reset)) {
        return std::nullopt;
    }
    config.failureActions.resetPeriod = std::chrono::seconds(reset);
    if (!parseFailureActions(values["failure_actions"], config.failureActions.actions)) return std::nullopt;
    if (config.name.empty()) return std::nullopt;
    return config;
}

}  // namespace

// The environment variable wins. Otherwise the folder lies beside the executable:
// "/opt/app/bin/prog" gives "/opt/app/bin/services".
std::string ServiceManager::defaultRegistryFolder() {
    if (const char* set = getenv(kRegistryVariable); set != nullptr && *set != '\0') return set;
    char path[PATH_MAX + 1] = {};
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    // readlink adds no terminating zero, so the length comes from its result.
    std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    auto slash = exe.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return folder + "/services";
}

ServiceManager::ServiceManager(std::string registryFolder) : _folder(std::move(registryFolder)) {
    // The folder name goes into the launched service's environment: keep it absolute.
    if (!_folder.empty() && _folder.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) _folder = std::string(cwd) + "/" + _folder;
    }
}

// Names become file names in the registry folder. With neither "/" nor "." allowed, a valid name
// cannot point outside it.
bool ServiceManager::validName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

// Creates only the last folder of the path, so a missing parent gives false. An existing folder
// keeps its mode.
bool ServiceManager::ensureFolder() const {
    if (mkdir(_folder.c_str(), 0700) == 0) return true;
    struct stat st;
    // EEXIST is also reported for a plain file of that name, hence the directory test.
    return errno == EEXIST && stat(_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ServiceManager::configPath(const std::string& name) const { return _folder + "/" + name + ".service"; }
std::string ServiceManager::statusPath(const std::string& name) const { return _folder + "/" + name + ".status"; }
std::string ServiceManager::socketPath(const std::string& name) const { return _folder + "/" + name + ".sock"; }
std::string ServiceManager::logPath(const std::string& name) const { return _folder + "/" + name + ".log"; }

bool ServiceManager::createService(const ServiceConfig& config) {
    // A quote or line break in the path, or a line break in the display name, would upset the
    // one-line fields that parseConfig expects.
    if (!validName(config.name) || config.binaryPath.empty() || config.binaryPath.find('"') != std::string::npos ||
        config.binaryPath.find('\n') != std::string::npos || config.displayName.find('\n') != std::string::npos) {
        return false;
    }
    if (!ensureFolder()) return false;
    ServiceConfig stored = config;
    if (stored.account.empty()) stored.account = currentUserName();
    // Fails when the service already exists, so its config is not overwritten.
    return createFileExclusive(configPath(config.name), formatConfig(stored));
}

bool ServiceManager::serviceExists(const std::string& name) const {
    return validName(name) && access(configPath(name).c_str(), F_OK) == 0;
}

// A config that is present but malformed also gives no value, so serviceExists may be true where
// this returns nothing.
std::optional<ServiceConfig> ServiceManager::queryConfig(const std::string& name) const {
    std::string text;
    if (!validName(name) || !readSmallFile(configPath(name), text)) return std::nullopt;
    return parseConfig(text);
}

bool ServiceManager::setFailureActions(const std::string& name, const ServiceFailureActions& actions) {
    auto config = queryConfig(name);
    if (!config) return false;
    config->failureActions = actions;
    // The other settings survive by being parsed and formatted again; a key that parseConfig does
    // not know is dropped.
    return replaceFile(configPath(name), formatConfig(*config));
}

// Removes only the config file. A running service is not stopped, and queryStatus can still report
// it from its status file.
bool ServiceManager::deleteService(const std::string& name) {
    return validName(name) && unlink(configPath(name).c_str()) == 0;
}

const char* ServiceManager::stateName(ServiceState state) {
    switch (state) {
    case ServiceState::Stopped: return "STOPPED";
    case ServiceState::StartPending: return "START_PENDING";
    case ServiceState::StopPending: return "STOP_PENDING";
    case ServiceState::Running: return "RUNNING";
    case ServiceState::ContinuePending: return "CONTINUE_PENDING";
    case ServiceState::PausePending: return "PAUSE_PENDING";
    case ServiceState::Paused: return "PAUSED";
    }
    return "STOPPED";
}

std::optional<ServiceState> ServiceManager::stateFromName(const std::string& text) {
    // Reuses stateName so that both directions share one table. A state numbered outside 1 to 7
    // would not be recognised here.
    for (uint32_t v = 1; v <= 7; ++v) {
        auto state = static_cast<ServiceState>(v);
        if (text == stateName(state)) return state;
    }
    return std::nullopt;
}

// The keys written here are the ones queryStatus looks up.
bool ServiceManager::writeStatus(const std::string& name, const ServiceStatus& status) const {
    if (!validName(name) || !ensureFolder()) return false;
    std::ostringstream out;
    out << "state=" << stateName(status.state) << "\n"
        << "pid=" << status.pid << "\n"
        << "supervisor=" << status.supervisorPid << "\n"
        << "controls=" << status.acceptedControls << "\n"
        << "exit_code=" << status.exitCode << "\n";
    return replaceFile(statusPath(name), out.str());
}

std::optional<ServiceStatus> ServiceManager::queryStatus(const std::string& name) const {
    // Nothing is returned only when both files are missing, so a service deleted while running can
    // still be queried.
    if (!serviceExists(name) && access(statusPath(name).c_str(), F_OK) != 0) return std::nullopt;
    ServiceStatus status;
    std::string text;
    if (!readSmallFile(statusPath(name), text)) return status;  // never reported: stopped
    auto values = parseLines(text);
    auto state = stateFromName(values["state"]);
    long long pid = 0, supervisor = 0, controls = 0, exitCode = 0;
    // The results are ignored on purpose: a missing number stays 0, and processAlive takes pid 0
    // as gone.
    parseNumber(values["pid"], pid);
    parseNumber(values["supervisor"], supervisor);
    parseNumber(values["controls"], controls);
    parseNumber(values["exit_code"], exitCode);
    status.state = state.value_or(ServiceState::Stopped);
    status.pid = static_cast<int>(pid);
    status.supervisorPid = static_cast<int>(supervisor);
    status.acceptedControls = static_cast<uint32_t>(controls);
    status.exitCode = static_cast<uint32_t>(exitCode);
    // Both must be gone. With the service dead but its supervisor alive, perhaps waiting to
    // restart it, the reported state stands.
    if (status.state != ServiceState::Stopped && !processAlive(status.pid) && !processAlive(status.supervisorPid)) {
        // Every process of the service has gone without a last report.
        status.state = ServiceState::Stopped;
        // Corrects only the returned copy; the status file keeps its last report.
        status.acceptedControls = 0;
        status.pid = 0;
        status.supervisorPid = 0;
    }
    return status;
}

bool ServiceManager::startService(const std::string& name) {
    auto config = queryConfig(name);
    if (!config) return false;
    // A supervisor that is still about (ending after a stop, or waiting to restart) is let finish first.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<ServiceStatus> status;
    // Waits only while the state is Stopped and the supervisor still lives. Any other state ends
    // the loop at once, and the start is then refused below.
    while ((status = queryStatus(name)) && status->state == ServiceState::Stopped &&
           processAlive(status->supervisorPid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The empty case is tested first because the other two tests read through status.
    if (!status || status->state != ServiceState::Stopped || processAlive(status->supervisorPid)) return false;
    ServiceSupervisor supervisor(*this, *config);
    return supervisor.launch();
}

bool ServiceManager::controlService(const std::string& name, uint32_t control) {
    std::string path = socketPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!validName(name) || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The reply comes only after the service's handler has returned, so this wait must allow for
    // the handler's work and not just the transfer.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    uint32_t reply = 1;
    // The steps run in order and the first failure ends them. Without a listening service, connect
    // fails. A false after a timeout does not prove that the control had no effect, since the
    // handler may still be at work.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control &&
              recv(fd, &reply, sizeof reply, MSG_WAITALL) == sizeof reply && reply == 0;
    close(fd);
    return ok;
}

bool ServiceManager::waitForState(const std::string& name, ServiceState state, std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds pollInterval) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto status = queryStatus(name);
        // A service deleted while it ran leaves nothing behind once it has stopped.
        if (!status) return state == ServiceState::Stopped;
        if (status->state == state) return true;
        // Tested after the state, so a timeout of 0 still checks once. The last sleep can overrun
        // the deadline by about one poll interval.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace Uvra
