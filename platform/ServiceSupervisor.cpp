/*
 * Detaches a registered service from its caller and restarts it as its failure actions allow.
 * launch() collects paths, environment and user ids in prepare(), then forks twice; the grandchild
 * stays in superviseAndExit(), which loops through spawnService(), waiting for signals and output,
 * logging the end and deciding on a restart. The status file links the processes: the supervisor
 * reads what the service left there before writing its own report. Log text goes out through
 * descriptor 1, and _atLineStart records whether a line is still open. prepare() must come before
 * the first fork, because the code behind the fork works without allocating.
 */
#include "ServiceSupervisor.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace Uvra {

namespace {

// Zero bytes reserved behind the launched-by variable, so that spawnService() can write the
// process number in place. The digits and their terminator must fit.
constexpr size_t kPidRoom = 24;

// Appends without allocating: usable after fork.
struct FixedText {
    // One byte is kept back for the terminator; text beyond 1023 characters is cut off silently.
    char data[1024];
    size_t length = 0;
    void add(const char* text) {
        while (*text != '\0' && length + 1 < sizeof data) data[length++] = *text++;
        data[length] = '\0';
    }
    void addNumber(long long value) {
        char digits[24];
        size_t n = 0;
        bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // value the signed type cannot hold. The digits come out last first, so 405 is stored as
        // 5, 0, 4 and copied backwards.
        unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative) digits[n++] = '-';
        while (n > 0 && length + 1 < sizeof data) data[length++] = digits[--n];
        data[length] = '\0';
    }
};

// Used for delays and failure times, because setting the wall clock does not move this one.
long long monotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Continues after partial writes and interruptions. Any other error drops the rest without a
// report, so a full disk does not stop the supervision.
void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Fills exactly `width` characters from the right with leading zeros and adds no terminator: 7
// with width 2 gives "07".
void putDigits(char* at, long long value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ " for now, from the clock alone (no time-zone files, no locks).
void writeTimeStamp(int fd) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = now.tv_sec, days = seconds / 86400, rest = seconds % 86400;
    // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
    long long z = days + 719468, era = z / 146097, dayOfEra = z - era * 146097;
    // The count starts at 1 March of year 0, so a leap day comes last in its year; 146097 days
    // make 400 years. For 1970-01-01, z is 719468, era 4, dayOfEra 135080 and yearOfEra 369.
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and five of them from March on have 153 days together. In the
    // 1970-01-01 example dayOfYear is 306, which gives monthIndex 10, day 1 and month 1; January
    // and February belong to the next civil year, so 369 + 1600 + 1 is 1970.
    long long monthIndex = (5 * dayOfYear + 2) / 153;
    long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Only the digits are overwritten, so the separators stay as they stand here.
    char text[] = "0000-00-00T00:00:00.000Z ";
    putDigits(text, year, 4);
    putDigits(text + 5, month, 2);
    putDigits(text + 8, day, 2);
    putDigits(text + 11, rest / 3600, 2);
    putDigits(text + 14, rest / 60 % 60, 2);
    putDigits(text + 17, rest % 60, 2);
    putDigits(text + 20, now.tv_nsec / 1000000, 3);
    writeAll(fd, text, sizeof text - 1);
}

bool hasPrefix(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Signals whose end leaves a crash dump of the service (its fatal-signal handlers write one).
bool leavesCrashDump(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSYS || sig == SIGABRT;
}

// The same set serves as the blocked mask and as the signals waited for. SIGINT and SIGQUIT are in
// it without a branch of their own: they are taken and dropped instead of ending the supervisor.
void watchedSignals(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGTERM, SIGPWR, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&set, sig);
}

// Moves the three standard streams to /dev/null and the log, keeps `readyFd` as fd 3, closes the rest.
int detachDescriptors(int readyFd, const char* logPath) {
    int nul = open("/dev/null", O_RDWR);
    int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (log < 0) log = nul;
    // The sources are first copied to 10 or above, because open() may have returned a number from
    // 0 to 3 that a later dup2 would overwrite. The copies are closed with everything else from 4
    // up.
    int highReady = fcntl(readyFd, F_DUPFD, 10);
    int highNul = fcntl(nul, F_DUPFD, 10);
    int highLog = fcntl(log, F_DUPFD, 10);
    dup2(highReady, 3);
    dup2(highNul, 0);
    dup2(highLog, 1);
    dup2(highLog, 2);
    close_range(4, ~0U, 0);
    return 3;
}

}  // namespace

// The configuration is copied, since _arguments later points into its binary path; the manager is
// only referenced and must live until prepare() is done.
ServiceSupervisor::ServiceSupervisor(const ServiceManager& manager, const ServiceConfig& config)
    : _manager(manager), _config(config) {}

// Call it once per object: it appends to the environment lists without clearing them. False means
// that the service's account is unknown or that the caller may not switch to it.
bool ServiceSupervisor::prepare() {
    _statusPath = _manager.statusPath(_config.name);
    _statusTemporary = _statusPath + ".supervisor";
    _configPath = _manager.configPath(_config.name);
    _socketPath = _manager.socketPath(_config.name);
    _logPath = _manager.logPath(_config.name);
    auto slash = _config.binaryPath.rfind('/');
    // "/srv/app/tool" gives "/srv/app/crash-dumps"; a path without a slash gives "./crash-dumps".
    _crashDumpFolder = (slash == std::string::npos ? std::string(".") : _config.binaryPath.substr(0, slash)) +
                       "/crash-dumps";

    std::string registryPrefix = std::string(ServiceManager::kRegistryVariable) + "=";
    std::string launchedPrefix = std::string(ServiceManager::kLaunchedByVariable) + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Inherited values of the two variables are left out, so the service finds one entry of
        // each: the one added below.
        if (hasPrefix(*entry, registryPrefix.c_str()) || hasPrefix(*entry, launchedPrefix.c_str())) continue;
        _environmentTexts.emplace_back(*entry);
    }
    _environmentTexts.push_back(registryPrefix + _manager.registryFolder());
    _launchedByIndex = _environmentTexts.size();
    _environmentTexts.push_back(launchedPrefix + std::string(kPidRoom, '\0'));
    // Pointers are taken only after the last text is added, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    for (auto& text : _environmentTexts) _environment.push_back(text.data());
    _environment.push_back(nullptr);
    _arguments = {_config.binaryPath.data(), nullptr};

    // The service runs as the account that registered it; only root may start it for another one.
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (_config.account.empty() || getpwnam_r(_config.account.c_str(), &pw, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
        // An empty account means running as the caller. A named account that is not found, or
        // whose record does not fit the buffer, refuses the start.
        return _config.account.empty();
    }
    if (found->pw_uid == geteuid()) return true;
    if (geteuid() != 0) return false;
    _switchUser = true;
    _runAsUid = found->pw_uid;
    _runAsGid = found->pw_gid;
    return true;
}

// The caller reaps the first child at once, and the orphaned grandchild is reaped by the system.
// Success is known from the supervisor's process number arriving in the pipe.
bool ServiceSupervisor::launch() {
    if (!prepare()) return false;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    pid_t first = fork();
    if (first < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (first == 0) {
        // The new session cuts the tie to the caller's terminal. The second fork then yields a
        // process that is not session leader and so cannot acquire a terminal again.
        setsid();
        pid_t second = fork();
        if (second == 0) superviseAndExit(ready[1]);
        _exit(second < 0 ? 1 : 0);
    }
    // The caller's write end must be closed before the read below. If the supervisor ends before
    // reporting, the read then returns 0 and launch() false, instead of waiting forever.
    close(ready[1]);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    int supervisorPid = 0;
    ssize_t n;
    while ((n = read(ready[0], &supervisorPid, sizeof supervisorPid)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return n == sizeof supervisorPid && supervisorPid > 0;
}

// Builds the report in a fixed buffer and renames it into place, so a reader finds either the old
// report or the whole new one. If writing fails, the old report stays.
void ServiceSupervisor::reportStatus(ServiceState state, int exitCode) const {
    FixedText text;
    text.add("state=");
    text.add(ServiceManager::stateName(state));
    text.add("\npid=0\nsupervisor=");
    text.addNumber(getpid());
    text.add("\ncontrols=0\nexit_code=");
    text.addNumber(exitCode);
    text.add("\n");
    int fd = open(_statusTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool written = write(fd, text.data, text.length) == static_cast<ssize_t>(text.length);
    close(fd);
    if (written) rename(_statusTemporary.c_str(), _statusPath.c_str());
}

// Works only while "state=" is the first line of the file. The newline in the prefix makes the
// whole state word count, and an unreadable file counts as not reported.
bool ServiceSupervisor::childReportedStopped() const {
    char buffer[64] = {};
    int fd = open(_statusPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    return n > 0 && hasPrefix(buffer, "state=STOPPED\n");
}

pid_t ServiceSupervisor::spawnService() {
    FixedText pid;
    pid.addNumber(getpid());
    // Written before the fork, so the child's copy of the environment already holds the
    // supervisor's number.
    std::memcpy(_environment[_launchedByIndex] + std::strlen(ServiceManager::kLaunchedByVariable) + 1, pid.data,
                pid.length + 1);
    pid_t child = fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        // A blocked mask and ignored signals survive execve, so without these resets the service
        // would start with SIGTERM blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction byDefault{};
        byDefault.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPWR}) sigaction(sig, &byDefault, nullptr);
        close(3);
        if (_outputWrite >= 0) {
            dup2(_outputWrite, 1);
            dup2(_outputWrite, 2);
        }
        // execve returns only on failure. Status 127 then reaches the supervisor like any other
        // exit and leads to the failure actions.
        execve(_arguments[0], _arguments.data(), _environment.data());
        _exit(127);
    }
    return child;
}

// The time stamp is written when a line's first byte arrives, not at the newline before it. For
// "a\nb" it writes a stamp, "a\n", a stamp and "b"; a later "c\n" continues that line without a
// new stamp, since _atLineStart stays false between calls.
void ServiceSupervisor::copyServiceOutput() {
    if (_outputRead < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(_outputRead, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // drained (the pipe does not block) or closed
        size_t start = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            if (_atLineStart) {
                writeAll(1, buffer + start, i - start);
                start = i;
                writeTimeStamp(1);
                _atLineStart = false;
            }
            if (buffer[i] == '\n') _atLineStart = true;
        }
        writeAll(1, buffer + start, static_cast<size_t>(n) - start);
    }
}

void ServiceSupervisor::logLine(const char* text) {
    endServiceLine();
    writeTimeStamp(1);
    writeAll(1, "supervisor: ", 12);
    writeAll(1, text, std::strlen(text));
    writeAll(1, "\n", 1);
}

// waitpid is called without asking for stopped children, so a status that is not a signal is a
// normal exit. sigabbrev_np returns null for a number it does not know.
void ServiceSupervisor::logEnd(pid_t child, int status) {
    FixedText line;
    line.add("the service process ");
    line.addNumber(child);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        line.add(" was ended by signal ");
        line.addNumber(sig);
        line.add(" (SIG");
        line.add(name != nullptr ? name : "?");
        line.add(")");
        if (leavesCrashDump(sig)) {
            line.add("; its crash dump is in ");
            line.add(_crashDumpFolder.c_str());
        }
    } else {
        line.add(" ended with exit status ");
        line.addNumber(WEXITSTATUS(status));
    }
    logLine(line.data);
}

void ServiceSupervisor::reopenLog() {
    int log = open(_logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The new file is opened before the old one is given up, so a failure loses no output.
    if (log < 0) {
        logLine("the log cannot be opened again after SIGHUP; writing on to the old one");
        return;
    }
    // Must come before dup2, so that the newline ends the open line in the old file.
    endServiceLine();
    dup2(log, 1);
    dup2(log, 2);
    close(log);
    logLine("log opened again (SIGHUP)");
}

void ServiceSupervisor::endServiceLine() {
    if (_atLineStart) return;
    writeAll(1, "\n", 1);
    _atLineStart = true;
}

// Returns false when a stop signal arrives during the delay. The fixed deadline keeps
// interruptions from lengthening the wait, and a SIGHUP stays pending until the main loop reads
// signals again.
bool ServiceSupervisor::waitForDelay(long long milliseconds) const {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGPWR);
    long long deadline = monotonicMilliseconds() + milliseconds;
    for (;;) {
        long long left = deadline - monotonicMilliseconds();
        if (left <= 0) return true;
        // 1500 ms left become 1 s and 500000000 ns.
        timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        int sig = sigtimedwait(&stopSignals, nullptr, &timeout);
        if (sig == SIGTERM || sig == SIGPWR) return false;
    }
}

void ServiceSupervisor::superviseAndExit(int readyFd) {
    sigset_t watched;
    watchedSignals(watched);
    // Blocking comes first: signalfd and sigwaitinfo need blocked signals, and one that arrives
    // early stays pending instead of ending the process.
    sigprocmask(SIG_SETMASK, &watched, nullptr);
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    // An inherited "ignore" would make the system reap the service by itself, and waitpid could
    // not deliver its status.
    sigaction(SIGCHLD, &byDefault, nullptr);
    readyFd = detachDescriptors(readyFd, _logPath.c_str());
    // The service writes into a pipe that this process copies into the log, line by line with
    // the time; without a pipe or a signal descriptor it writes to the log itself.
    int signals = signalfd(-1, &watched, SFD_CLOEXEC);
    int output[2];
    if (signals >= 0 && pipe2(output, O_CLOEXEC) == 0) {
        _outputRead = output[0];
        _outputWrite = output[1];
        // copyServiceOutput() reads until nothing is left, so its end must not block. The
        // supervisor keeps the write end open for later restarts, so the pipe does not report its
        // end between two runs.
        fcntl(_outputRead, F_SETFL, O_NONBLOCK);
    }
    // Groups go first and the user last, because after setuid the process no longer has the right
    // to change its groups. On failure no number is sent, so launch() returns false.
    if (_switchUser &&
        (setgroups(1, &_runAsGid) != 0 || setgid(_runAsGid) != 0 || setuid(_runAsUid) != 0)) {
        reportStatus(ServiceState::Stopped, 1);
        _exit(1);
    }

    // The status is written before the number is sent, so launch() does not return before the
    // report was attempted.
    reportStatus(ServiceState::StartPending, 0);
    int self = getpid();
    (void)!write(readyFd, &self, sizeof self);
    close(readyFd);

    const auto& actions = _config.failureActions.actions;
    const long long resetMilliseconds = static_cast<long long>(_config.failureActions.resetPeriod.count()) * 1000;
    size_t failures = 0;
    long long lastFailure = 0;
    bool stopping = false;
    for (;;) {
        pid_t child = spawnService();
        if (child < 0) {
            reportStatus(ServiceState::Stopped, 1);
            break;
        }
        int status = 0;
        for (;;) {
            int sig = 0;
            if (_outputRead >= 0) {
                pollfd events[2] = {{signals, POLLIN, 0}, {_outputRead, POLLIN, 0}};
                if (poll(events, 2, -1) < 0) continue;
                if (events[1].revents != 0) copyServiceOutput();
                if ((events[0].revents & POLLIN) == 0) continue;
                signalfd_siginfo info;
                if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
                sig = static_cast<int>(info.ssi_signo);
            } else {
                siginfo_t info;
                sig = sigwaitinfo(&watched, &info);
            }
            // SIGCHLD can also mean that the child was stopped or continued, so only a waitpid
            // that returns the child ends the loop.
            if (sig == SIGCHLD && waitpid(child, &status, WNOHANG) == child) break;
            if (sig == SIGHUP) reopenLog();
            if (sig == SIGTERM || sig == SIGPWR) {
                stopping = true;
                // The child is not reaped yet, so its number cannot belong to another process. The
                // loop goes on waiting for it, and `stopping` rules out a restart.
                kill(child, SIGTERM);
            }
        }
        copyServiceOutput();  // everything the service wrote before it ended
        endServiceLine();
        logEnd(child, status);
        // Must be checked before the report below, which overwrites what the service wrote.
        if (childReportedStopped()) break;
        // Signal 9 gives 137; an ordinary exit status 3 stays 3.
        int exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        reportStatus(ServiceState::Stopped, exitCode);
        if (stopping || access(_configPath.c_str(), F_OK) != 0) break;

        long long now = monotonicMilliseconds();
        if (failures > 0 && now - lastFailure >= resetMilliseconds) failures = 0;
        lastFailure = now;
        // `failures` is also the index of the next action. With delays of 1000 and 5000 ms, the
        // first failure waits 1000, the second 5000, and the third ends the supervision. Without
        // actions it ends at the first failure, with no line of its own.
        if (failures >= actions.size()) {
            if (!actions.empty()) {
                FixedText line;
                line.add("the service is not restarted again: it failed ");
                line.addNumber(static_cast<long long>(failures) + 1);
                line.add(" times within ");
                line.addNumber(resetMilliseconds / 1000);
                line.add(" s");
                logLine(line.data);
            }
            break;
        }
        long long delay = actions[failures].delay.count();
        ++failures;
        {
            FixedText line;
            line.add("restarting the service in ");
            line.addNumber(delay);
            line.add(" ms (restart ");
            line.addNumber(static_cast<long long>(failures));
            line.add(" of ");
            line.addNumber(static_cast<long long>(actions.size()));
            line.add(")");
            logLine(line.data);
        }
        if (!waitForDelay(delay)) break;
        // Asked again because the registration may have been deleted during the delay.
        if (access(_configPath.c_str(), F_OK) != 0) break;
        // Replaces the stopped state of the last run. Otherwise a new process that died before its
        // first report would seem to have stopped in good order.
        reportStatus(ServiceState::StartPending, 0);
    }
    // Reached by every break from the outer loop. The status file stays for later queries as long
    // as the registration exists.
    unlink(_socketPath.c_str());
    if (access(_configPath.c_str(), F_OK) != 0) unlink(_statusPath.c_str());  // deleted while it ran
    // Leaves without running exit handlers or destructors, which the forked copy inherited from
    // the caller.
    _exit(0);
}

}  // namespace Uvra
