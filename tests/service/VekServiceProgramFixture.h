// The fixture of the black-box tests of the VekBackEndService and VekAddUser programs: copies of
// the built programs in a temporary folder with a registry of their own and a database of their
// own on the test server.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "ServiceManager.h"
#include "SslApiWrapper.h"
#include "TestDatabase.h"
#include "TestHttpsClient.h"
#include "TestSchema.h"
#include "../device/VekDevicePrinter.h"

extern char** environ;

namespace vekprogram {

using namespace Uvra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


// Bound on waits for the service's own events (start-up with the schema, listeners, a restart):
// generous, for a machine that runs many suites at once.
inline constexpr auto kEventBound = 300s;

// Polls until the condition holds or the bound has passed; the condition's last value.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = kEventBound) {
    for (auto end = std::chrono::steady_clock::now() + bound;; std::this_thread::sleep_for(10ms)) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// How many times the text occurs in the haystack.
inline size_t count(const std::string& haystack, const std::string& text) {
    size_t found = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) ++found;
    return found;
}

// The soft and hard core-size limits of the process, as "soft hard".
inline std::string coreLimit(int pid) {
    std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
    const std::string name = "Max core file size";
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(name, 0) != 0) continue;
        std::istringstream values(line.substr(name.size()));
        std::string soft, hard;
        values >> soft >> hard;
        return soft + " " + hard;
    }
    return "<none>";
}

// Running and not a zombie.
inline bool alive(int pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// A port the service can listen on, taken below the ephemeral range (32768 and up) so that the
// outgoing connections of other tests and programs cannot take it before the service binds it.
inline int freePort() {
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = range(pick);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (bound) return port;
    }
    return 0;
}

class VekServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vek-prog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        _program = _dir + "/VekBackEndService";
        // The programs work in their own folder: run copies of them in the temporary one.
        for (const char* name : {"VekBackEndService", "VekAddUser"}) {
            std::string built = std::string(VEK_BINARY_DIR) + "/" + name, copy = _dir + "/" + name;
            if (link(built.c_str(), copy.c_str()) != 0) fs::copy_file(built, copy);
        }
        _registry = _dir + "/registry";
        setenv(ServiceManager::kRegistryVariable, _registry.c_str(), 1);
        unsetenv(ServiceManager::kLaunchedByVariable);
        unsetenv("INVOCATION_ID");
        if (!test::TestDatabase::defaultSocket().empty()) {
            _db = std::make_unique<test::TestDatabase>();  // the schema ready, as a copy of the template
            std::string error;
            _database = test::TestSchema::takeCopy(*_db, error);
            ASSERT_FALSE(_database.empty()) << error;
        }
        writeSettings("./strings.json");
        fs::copy_file(std::string(VEK_SOURCE_DIR) + "/service/strings.en.json", _dir + "/strings.json");
    }

    void TearDown() override {
        ServiceManager manager(_registry);
        manager.deleteService("JOD");  // no restarts from here on
        if (auto status = manager.queryStatus("JOD")) {
            if (status->supervisorPid > 0) kill(status->supervisorPid, SIGTERM);
            if (status->pid > 0) kill(status->pid, SIGKILL);
            eventually([&] { return !alive(status->supervisorPid); });
        }
        std::error_code ignored;
        fs::remove_all(_dir, ignored);
    }

    // Without a test server the settings name a database that is nowhere.
    static std::string databaseName() {
        static int counter = 0;
        return "vek_program_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }

    // The database is named in ENV.INI alone, socket included: every start reaches it, whatever
    // the environment of the command that starts the service.
    void writeSettings(const std::string& stringTable) {
        if (_database.empty()) _database = databaseName();
        std::ofstream(_dir + "/ENV.INI") << "[DB]\nIP=localhost\nID=root\nPWD=\nDBNAME=" << _database << "\n"
                                         << "SOCKET=" << test::TestDatabase::defaultSocket() << "\n"
                                         << "[BACK_END]\nPORT=" << (_backEndPort = freePort()) << "\n"
                                         << "[FRONT_END]\nPORT=" << (_frontEndPort = freePort()) << "\n"
                                         << "[STRING]\nPATH=" << stringTable << "\nLANGUAGE=en\n";
        unsetenv("MYSQL_UNIX_PORT");
        unsetenv("MYSQL_TCP_PORT");
        chmod((_dir + "/ENV.INI").c_str(), 0600);
    }

    Outcome run(std::vector<std::string> arguments, const std::string& input = "") {
        return runProgram(_program, std::move(arguments), input);
    }
    // The add-user program; `input` is its standard input (the password line).
    Outcome addUser(const std::string& login, const std::string& email, const std::string& input) {
        return runProgram(_dir + "/VekAddUser", {login, email}, input);
    }

    Outcome runProgram(std::string program, std::vector<std::string> arguments, const std::string& input) {
        std::vector<char*> argv{program.data()};
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string outPath = _dir + "/out.txt", errPath = _dir + "/err.txt";
        std::string inPath = _dir + "/in.txt";
        {
            int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            (void)!write(fd, input.data(), input.size());
            close(fd);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Outcome outcome;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return outcome;
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = readFile(outPath);
        outcome.err = readFile(errPath);
        fs::remove(inPath);
        return outcome;
    }

    ServiceStatus status() {
        auto s = ServiceManager(_registry).queryStatus("JOD");
        return s ? *s : ServiceStatus{};
    }
    bool waitFor(ServiceState state, std::chrono::milliseconds timeout = kEventBound) {
        return ServiceManager(_registry).waitForState("JOD", state, timeout, 10ms);
    }
    bool registered() { return ServiceManager(_registry).serviceExists("JOD"); }
    std::string log() { return readFile(_registry + "/JOD.log"); }
    void expectFailedVerb(const Outcome& o) {
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    static fs::perms permissions(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

    // Waits, bounded, until the service accepts connections on the port.
    bool waitUntilListening(int port);

    std::string _dir;
    std::unique_ptr<test::TestDatabase> _db;  // holds the copy named _database until the test ends
    std::string _database;
    int _backEndPort = 0;
    int _frontEndPort = 0;
    std::string _program;
    std::string _registry;
};

inline bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

inline bool VekServiceProgramTest::waitUntilListening(int port) {
    bool stopped = false;
    return eventually([&] { return accepts(port) || (stopped = status().state == ServiceState::Stopped); }) && !stopped;
}

// The console's answer to GET /info/interval with the credential, over HTTPS.
inline int consoleStatus(int port, const std::string& credential) {
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    test::HttpsReply reply = test::httpsExchange(
        client, port,
        "GET /info/interval HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + test::basicAuthorization(credential) +
            "\r\nConnection: close\r\n\r\n");
    SSL_CTX_free(client);
    return reply.status;
}

}  // namespace vekprogram
