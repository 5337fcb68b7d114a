#pragma once

#include <mysql.h>

#include <optional>
#include <string>
#include <vector>

namespace Uvra::test {

using SqlRow = std::vector<std::optional<std::string>>;

// The test MariaDB server (VEK_TEST_DB_SOCKET, else MYSQL_UNIX_PORT) reached through an
// admin connection of its own, independent of the code under test. Every database name it
// hands out is unique to this process and dropped when the object goes.
class TestDatabase {
public:
    static std::string defaultSocket();

    explicit TestDatabase(const std::string& socket = defaultSocket());
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool connected() const { return _admin != nullptr; }
    const std::string& socket() const { return _socket; }
    const std::string& lastError() const { return _lastError; }

    // A fresh name ("vek_t_<tag>_<pid>_<n>"); the database itself is not created.
    std::string newDatabaseName(const std::string& tag = "db");

    bool exec(const std::string& sql);
    std::vector<SqlRow> query(const std::string& sql);
    // The first cell of the first row, or "" when there is none or it is NULL.
    std::string scalar(const std::string& sql);

private:
    std::string _socket;
    MYSQL* _admin = nullptr;
    std::vector<std::string> _names;
    std::string _lastError;
};

// A throw-away MariaDB server of the test's own (own data folder, socket and port), for tests
// that stop and restart a server without disturbing the shared one. Stopped and removed when
// destroyed. A failed start or stop keeps the script's output (the server's own error).
class PrivateMariaDb {
public:
    explicit PrivateMariaDb(const std::string& script);
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    bool start();
    bool stop();
    // Freezes the server process (SIGSTOP: connections stay open, nothing answers) and lets
    // it run on (SIGCONT).
    bool freeze();
    bool resume();
    // Kills the server process (SIGKILL, as a crash would) and returns once it is gone; `start`
    // brings it back on the same data.
    bool kill();
    const std::string& socket() const { return _socket; }
    const std::string& lastError() const { return _lastError; }

private:
    bool runScript(const std::string& arguments, std::string& output);

    std::string _script;
    std::string _lastError;
    std::string _dir;
    std::string _socket;
};

}  // namespace Uvra::test

// Skips the test when no test server was started (scripts/test.sh always starts one).
#define VEK_REQUIRE_TEST_DB()                                                         \
    do {                                                                              \
        if (::Uvra::test::TestDatabase::defaultSocket().empty())                      \
            GTEST_SKIP() << "no test MariaDB: run scripts/test.sh or set VEK_TEST_DB_SOCKET"; \
    } while (0)
