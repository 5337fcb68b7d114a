// VekAddUser LOGIN EMAIL: adds a console user to the database that the ENV.INI beside the program
// names. The password is read twice, from the terminal without echo or as two lines from
// standard input when that is not a terminal, and two that differ are refused; it is never shown
// or written anywhere but as its hash in TB_USER. A service "JOD" that runs from this folder is
// then told to load its users again, so the new user logs in at once and printers stay connected.
#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <optional>
#include <string>

#include "DruCrashDump.h"
#include "ServiceManager.h"
#include "VekBackEndDbManager.h"
#include "VekEnvironment.h"
#include "VekServiceHost.h"
#include "VekUserAdder.h"

using Uvra::VekUserAdder;

namespace {

termios savedTerminal;
volatile sig_atomic_t echoOff = 0;

// Puts the terminal's echo back before the signal ends the program.
void restoreAndRaise(int sig) {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

// One line from standard input, without echo on a terminal. False on end of input or a line
// longer than a password may be.
bool readPassword(const char* prompt, std::string& password) {
    bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, restoreAndRaise);
        termios quiet = savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    if (terminal) std::fputs(prompt, stderr);
    password.clear();
    bool ended = false, tooLong = false;
    for (char c; !ended;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            ended = true;
        } else if (password.size() <= VekUserAdder::kMaxPasswordBytes) {
            password.push_back(c);
        } else {
            tooLong = true;
        }
    }
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        std::fputc('\n', stderr);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return (ended || !password.empty()) && !tooLong;
}

void forget(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Relative paths (ENV.INI, ./bin) resolve against the program's folder, as for the service.
void enterProgramFolder() {
    char path[PATH_MAX + 1] = {};
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    auto slash = exe.rfind('/');
    if (slash != std::string::npos) (void)!chdir(slash == 0 ? "/" : exe.substr(0, slash).c_str());
}

// The service registered beside this program loads its users again, so that the new one logs in
// without a restart. Nothing to do when it does not run; when it does not answer, it takes the
// user at its next start.
void tellTheRunningService() {
    Uvra::ServiceManager manager;  // the registry beside the program, as the service's own
    std::optional<Uvra::ServiceStatus> status = manager.queryStatus(Uvra::VekServiceHost::kServiceName);
    if (!status || status->state == Uvra::ServiceState::Stopped) return;
    if (manager.controlService(Uvra::VekServiceHost::kServiceName, Uvra::VekServiceHost::kControlReloadUsers)) {
        std::printf("the running service has loaded its users again: the new user can log in now\n");
    } else {
        std::fprintf(stderr, "add-user: the running service did not load its users again (see its log, %s); "
                     "it takes the new user at its next start\n", manager.logPath(Uvra::VekServiceHost::kServiceName).c_str());
    }
}

int fail(const std::string& line) {
    std::fprintf(stderr, "add-user: %s\n", line.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The program holds the database password and the new user's password.
    Uvra::DruCrashDump::forbidSystemCoreDumps();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LOGIN EMAIL (the password is asked for)\n", argv[0]);
        return 2;
    }
    const std::string login = argv[1], email = argv[2];
    if (!VekUserAdder::validLogin(login)) return fail(VekUserAdder::describe(VekUserAdder::Result::InvalidLogin, login, email));
    if (!VekUserAdder::validEmail(email)) return fail(VekUserAdder::describe(VekUserAdder::Result::InvalidEmail, login, email));

    enterProgramFolder();
    if (access("ENV.INI", R_OK) != 0) return fail("no readable ENV.INI beside the program: run scripts/run.sh first");
    Uvra::VekEnvironment environment;
    if (!environment.load()) return fail("the settings in ENV.INI cannot be used");

    std::string password, repeated;
    if (!readPassword(("Password for " + login + ": ").c_str(), password)) {
        forget(password);
        return fail("no password was given (one line of at most 1024 bytes)");
    }
    const bool repeatedGiven = readPassword("The same password again: ", repeated);
    const bool same = repeatedGiven && repeated == password;
    forget(repeated);
    if (!same) {
        forget(password);
        return fail(repeatedGiven ? "the two passwords differ; nothing was added"
                                  : "the password was not given a second time; nothing was added");
    }

    Uvra::VekBackEndDbManager database;
    if (!database.initialize(environment.dbServer(), environment.dbUser(), environment.dbPassword(),
                             environment.dbName())) {
        forget(password);
        return fail("the database " + environment.dbServer().toUtf8() + " cannot be used; nothing was added");
    }
    VekUserAdder::Result result = VekUserAdder::add(database, login, email, password);
    forget(password);
    database.shutdown();
    if (result != VekUserAdder::Result::Added) return fail(VekUserAdder::describe(result, login, email));
    std::printf("%s\n", VekUserAdder::describe(result, login, email).c_str());
    tellTheRunningService();
    return 0;
}
