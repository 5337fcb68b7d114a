// Black-box tests of the VekBackEndService program with a temporary registry folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServiceManager.h"
#include "../device/VekDevicePrinter.h"

extern char** environ;

using namespace Uvra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Running and not a zombie.
bool alive(int pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class VekServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vek-prog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        _program = _dir + "/VekBackEndService";
        std::string built = std::string(VEK_BINARY_DIR) + "/VekBackEndService";
        // The program works in its own folder: run a copy of it in the temporary one.
        if (link(built.c_str(), _program.c_str()) != 0) fs::copy_file(built, _program);
        _registry = _dir + "/registry";
        setenv(ServiceManager::kRegistryVariable, _registry.c_str(), 1);
        unsetenv(ServiceManager::kLaunchedByVariable);
        unsetenv("INVOCATION_ID");
        writeSettings("./strings.json");
        std::ofstream(_dir + "/strings.json") << R"({"en": {"0": "OK", "600": "Printer offline"}})";
    }

    void TearDown() override {
        ServiceManager manager(_registry);
        manager.deleteService("JOD");  // no restarts from here on
        if (auto status = manager.queryStatus("JOD")) {
            if (status->supervisorPid > 0) kill(status->supervisorPid, SIGTERM);
            if (status->pid > 0) kill(status->pid, SIGKILL);
            for (int i = 0; i < 500 && alive(status->supervisorPid); ++i) std::this_thread::sleep_for(10ms);
        }
        std::error_code ignored;
        fs::remove_all(_dir, ignored);
    }

    // Tests run in parallel processes: each service gets a database of its own.
    static std::string databaseName() {
        static int counter = 0;
        return "vek_program_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }

    void writeSettings(const std::string& stringTable) {
        const char* socket = getenv("VEK_TEST_DB_SOCKET");
        std::ofstream(_dir + "/ENV.INI") << "[DB]\nIP=localhost\nID=root\nPWD=\nDBNAME=" << databaseName() << "\n"
                                         << "[BACK_END]\nPORT=" << (_backEndPort = freePort()) << "\n"
                                         << "[FRONT_END]\nPORT=" << freePort() << "\n"
                                         << "[STRING]\nPATH=" << stringTable << "\nLANGUAGE=en\n";
        if (socket != nullptr) setenv("MYSQL_UNIX_PORT", socket, 1);
        chmod((_dir + "/ENV.INI").c_str(), 0600);
    }

    Outcome run(std::vector<std::string> arguments) {
        std::vector<char*> argv{_program.data()};
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string outPath = _dir + "/out.txt", errPath = _dir + "/err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Outcome outcome;
        int spawned = posix_spawn(&pid, _program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return outcome;
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = readFile(outPath);
        outcome.err = readFile(errPath);
        return outcome;
    }

    ServiceStatus status() {
        auto s = ServiceManager(_registry).queryStatus("JOD");
        return s ? *s : ServiceStatus{};
    }
    bool waitFor(ServiceState state, std::chrono::milliseconds timeout = 30s) {
        return ServiceManager(_registry).waitForState("JOD", state, timeout, 10ms);
    }
    bool registered() { return ServiceManager(_registry).serviceExists("JOD"); }
    std::string log() { return readFile(_registry + "/JOD.log"); }
    void expectFailedVerb(const Outcome& o) {
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    static fs::perms permissions(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

    std::string _dir;
    int _backEndPort = 0;
    std::string _program;
    std::string _registry;
};

}  // namespace

TEST_F(VekServiceProgramTest, VerbsRegisterStartStopAndRemoveTheService) {
    Outcome install = run({"install"});
    EXPECT_EQ(install.exitCode, 0);
    EXPECT_EQ(install.out + install.err, "");
    auto config = ServiceManager(_registry).queryConfig("JOD");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->displayName, "Quorvel Orvane");
    EXPECT_EQ(config->binaryPath, _program);
    EXPECT_EQ(config->startType, ServiceStartType::Auto);
    EXPECT_EQ(config->failureActions, (ServiceFailureActions{600s, {{2000ms}, {2000ms}, {2000ms}}}));
    EXPECT_NE(readFile(_registry + "/JOD.service").find("binary_path=\"" + _program + "\""), std::string::npos);

    std::string registration = readFile(_registry + "/JOD.service");
    expectFailedVerb(run({"install"}));
    EXPECT_EQ(readFile(_registry + "/JOD.service"), registration);

    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    EXPECT_EQ(readFile(_registry + "/JOD.status").rfind("state=RUNNING\n", 0), 0u);
    int pid = status().pid;
    EXPECT_GT(pid, 0);

    // First start: a new certificate and key, owner-only.
    for (int i = 0; i < 3000 && !fs::exists(_dir + "/bin/key.key"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(_dir + "/bin/cert.crt"));
    ASSERT_TRUE(fs::exists(_dir + "/bin/key.key"));
    EXPECT_EQ(permissions(_dir + "/bin"), fs::perms::owner_all);
    EXPECT_EQ(permissions(_dir + "/bin/key.key"), fs::perms::owner_read | fs::perms::owner_write);

    expectFailedVerb(run({"start"}));  // running: nothing changes
    EXPECT_EQ(status().pid, pid);
    EXPECT_EQ(status().state, ServiceState::Running);

    Outcome stop = run({"stop"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(status().state, ServiceState::Stopped);  // stop returns once stopped
    EXPECT_EQ(status().exitCode, 0u);
    EXPECT_FALSE(alive(pid));
    expectFailedVerb(run({"stop"}));  // nothing to stop

    // Second start: the saved pair is loaded, not replaced.
    std::string certificate = readFile(_dir + "/bin/cert.crt");
    std::string key = readFile(_dir + "/bin/key.key");
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running));
    ASSERT_EQ(run({"stop"}).exitCode, 0);
    EXPECT_EQ(readFile(_dir + "/bin/cert.crt"), certificate);
    EXPECT_EQ(readFile(_dir + "/bin/key.key"), key);

    EXPECT_EQ(run({"uninstall"}).exitCode, 0);
    EXPECT_FALSE(registered());
    expectFailedVerb(run({"uninstall"}));
}

TEST_F(VekServiceProgramTest, OtherArgumentsRunNoVerbAndTheProgramRunsOnlyUnderTheManager) {
    const std::vector<std::vector<std::string>> noVerb = {
        {"restart"}, {"Install"}, {"START"}, {"install "}, {"install", "x"}, {}};
    for (const auto& arguments : noVerb) {
        Outcome o = run(arguments);
        EXPECT_EQ(o.exitCode, 0) << testing::PrintToString(arguments);
        EXPECT_EQ(o.out + o.err, "") << testing::PrintToString(arguments);
        EXPECT_FALSE(registered()) << testing::PrintToString(arguments);
    }
    ASSERT_EQ(run({"install"}).exitCode, 0);
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"start", "x"}}) {
        Outcome o = run(arguments);  // registered, but not launched by the manager: refused at once
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_EQ(status().state, ServiceState::Stopped);
        EXPECT_FALSE(fs::exists(_dir + "/bin"));
    }
}

TEST_F(VekServiceProgramTest, StartRegistersAMissingServiceWithoutFailureActions) {
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    EXPECT_TRUE(ServiceManager(_registry).queryConfig("JOD")->failureActions.actions.empty());
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}

TEST_F(VekServiceProgramTest, AKilledServiceIsRestartedAsTheFailureActionsSay) {
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    int first = status().pid;
    auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitFor(ServiceState::Stopped, 5s));
    ASSERT_TRUE(waitFor(ServiceState::Running, 30s)) << log();
    EXPECT_GE(std::chrono::steady_clock::now() - killedAt, 2000ms);  // the action's delay
    EXPECT_NE(status().pid, first);
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}

TEST_F(VekServiceProgramTest, InterruptIsSwallowedAndTerminateRunsTheStopShutDown) {
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    int pid = status().pid;
    kill(pid, SIGINT);
    kill(pid, SIGQUIT);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(status().state, ServiceState::Running);
    EXPECT_EQ(status().pid, pid);

    kill(pid, SIGTERM);
    ASSERT_TRUE(waitFor(ServiceState::Stopped, 60s));
    ServiceStatus stopped = status();
    EXPECT_EQ(stopped.exitCode, 0u);  // reported its own STOPPED: an orderly end, not a failure
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(status().state, ServiceState::Stopped);  // and therefore not restarted
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

TEST_F(VekServiceProgramTest, TheRunningServiceAnswersPrintersOnTheBackEndPort) {
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    bool listening = false;
    for (int i = 0; i < 3000 && !(listening = accepts(_backEndPort)); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(listening) << log();
    {
        // The key exchange answers with the service's device key and a nonce for this printer.
        test::DevicePrinter printer(_backEndPort);
        std::string nonce = printer.exchangeKeys(2000);
        EXPECT_EQ(nonce.size(), 28u) << nonce;
    }
    {
        test::DevicePrinter printer(_backEndPort);
        EXPECT_EQ(printer.login("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "QP-UNKNOWN"), "2020");
    }
    ASSERT_EQ(run({"stop"}).exitCode, 0);
    EXPECT_FALSE(accepts(_backEndPort));
}

TEST_F(VekServiceProgramTest, AServiceThatCannotStartUpEndsWithAFailureAndIsNotRestarted) {
    writeSettings("./missing.json");
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    for (int i = 0; i < 3000; ++i) {
        auto s = status();
        if (s.state == ServiceState::Stopped && !alive(s.supervisorPid)) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status().state, ServiceState::Stopped);
    EXPECT_NE(status().exitCode, 0u);
    std::string text = log();
    size_t first = text.find("string table open error");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("string table open error", first + 1), std::string::npos) << "restarted:\n" << text;
}

TEST_F(VekServiceProgramTest, UninstallWhileRunningLeavesTheServiceRunningUntilItStops) {
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    int pid = status().pid;
    EXPECT_EQ(run({"uninstall"}).exitCode, 0);
    EXPECT_FALSE(registered());
    EXPECT_EQ(status().state, ServiceState::Running);
    EXPECT_TRUE(alive(pid));
    Outcome stop = run({"stop"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    // The process may still be leaving after it reported itself stopped (exit-time work).
    for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(pid));
    for (int i = 0; i < 500 && fs::exists(_registry + "/JOD.status"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(_registry + "/JOD.status"));  // nothing is left of it
    EXPECT_EQ(run({"start"}).exitCode, 0);                 // and start registers it anew
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}
