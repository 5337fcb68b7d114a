/*
 * Runs SQL over one root connection and drives a separate server process through a shell script
 * and signals. The connection is either open or null from the constructor on, and exec and query
 * test it first, so without a server they give false or no rows. The server half works from one
 * temporary folder: the script gets its path as an argument, and signals go to the process whose
 * id stands in mysqld.pid there.
 */
#include "TestDatabase.h"

#include <signal.h>

#include <fstream>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace Uvra::test {

namespace {

// status gets the raw wait status from pclose, not the exit code: 0 is success, while an exit code
// of 1 reads as 256. The output is read to its end first, since pclose closes the pipe and would
// cut off a command that is still writing.
std::string runCommand(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    status = pclose(pipe);
    return output;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string TestDatabase::defaultSocket() {
    // The first variable that is set and not empty wins. An empty result makes the constructor
    // skip connecting.
    for (const char* name : {"VEK_TEST_DB_SOCKET", "MYSQL_UNIX_PORT"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return std::string();
}

TestDatabase::TestDatabase(const std::string& socket) : _socket(socket) {
    if (_socket.empty()) return;
    _admin = mysql_init(nullptr);
    if (!mysql_real_connect(_admin, "localhost", "root", "", nullptr, 0, _socket.c_str(),
                            CLIENT_MULTI_STATEMENTS)) {
        // The text has to be copied out before mysql_close frees the handle that holds it.
        _lastError = mysql_error(_admin);
        mysql_close(_admin);
        _admin = nullptr;
        return;
    }
    mysql_set_character_set(_admin, "utf8mb4");
}

TestDatabase::~TestDatabase() {
    if (!_admin) return;
    // Needs the connection, so it comes before mysql_close. IF EXISTS covers names that were
    // handed out but never used for a database.
    for (const std::string& name : _names) exec("DROP DATABASE IF EXISTS `" + name + "`");
    mysql_close(_admin);
}

std::string TestDatabase::newDatabaseName(const std::string& tag) {
    // Shared by all objects of the process, so two of them cannot give the same name; the process
    // id separates parallel runs. In process 4711 the tag "db" gives vek_t_db_4711_0, then a tag
    // "x" gives vek_t_x_4711_1.
    static std::atomic<int> counter{0};
    std::string name = "vek_t_" + tag + "_" + std::to_string(getpid()) + "_" +
                       std::to_string(counter++);
    _names.push_back(name);
    return name;
}

bool TestDatabase::exec(const std::string& sql) {
    if (!_admin) return false;
    bool ok = mysql_real_query(_admin, sql.data(), sql.size()) == 0;
    if (!ok) _lastError = mysql_error(_admin);
    // Consume every result of a multi-statement text.
    do {
        // A statement without rows gives null and leaves nothing to free. Results left unread
        // would make the next command on this connection fail as out of sync.
        if (MYSQL_RES* result = mysql_store_result(_admin)) mysql_free_result(result);
    } while (ok && mysql_next_result(_admin) == 0);
    return ok;
}

std::vector<SqlRow> TestDatabase::query(const std::string& sql) {
    std::vector<SqlRow> rows;
    if (!_admin || mysql_real_query(_admin, sql.data(), sql.size()) != 0) {
        if (_admin) _lastError = mysql_error(_admin);
        return rows;
    }
    MYSQL_RES* result = mysql_store_result(_admin);
    if (!result) return rows;
    unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // Cells can hold zero bytes, so their length comes from here and not from a terminator. A
        // null cell pointer is SQL NULL and becomes nullopt, distinct from an empty string.
        unsigned long* lengths = mysql_fetch_lengths(result);
        SqlRow values;
        for (unsigned i = 0; i < columns; ++i) {
            if (row[i]) values.emplace_back(std::string(row[i], lengths[i]));
            else values.emplace_back(std::nullopt);
        }
        rows.push_back(std::move(values));
    }
    mysql_free_result(result);
    while (mysql_next_result(_admin) == 0)
        if (MYSQL_RES* more = mysql_store_result(_admin)) mysql_free_result(more);
    return rows;
}

std::string TestDatabase::scalar(const std::string& sql) {
    std::vector<SqlRow> rows = query(sql);
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return std::string();
    return *rows[0][0];
}

PrivateMariaDb::PrivateMariaDb(const std::string& script) : _script(script) {
    // mkdtemp writes the final name into this array, so it cannot be a literal. When it fails,
    // _dir stays empty and start, stop, freeze, resume and kill all return false.
    char pattern[] = "/tmp/vek-private-db.XXXXXX";
    if (mkdtemp(pattern)) _dir = pattern;
    _socket = _dir + "/mysqld.sock";
}

PrivateMariaDb::~PrivateMariaDb() {
    if (_dir.empty()) return;
    // The server has to let go of its files before the folder is removed. The error_code form
    // keeps a failed removal from throwing out of the destructor.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(_dir, ignored);
}

bool PrivateMariaDb::runScript(const std::string& arguments, std::string& output) {
    if (_dir.empty()) return false;
    int status = 0;
    output = runCommand("bash " + shellQuoted(_script) + " " + arguments + " 2>&1", status);
    _lastError = status == 0 ? std::string() : output;
    return status == 0;
}

bool PrivateMariaDb::start() {
    std::string output;
    if (!runScript("start " + shellQuoted(_dir) + " throwaway", output)) return false;
    // The script names the socket (it may sit elsewhere when the folder's path is too long).
    const std::string key = "MYSQL_UNIX_PORT=";
    // From "MYSQL_UNIX_PORT=/tmp/a.sock" the part after the equals sign up to the line break is
    // taken. Without such a line the path set in the constructor stays.
    if (auto at = output.find(key); at != std::string::npos) {
        size_t end = output.find('\n', at);
        _socket = output.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
    }
    return true;
}

static bool signalServer(const std::string& dir, int signal) {
    std::ifstream file(dir + "/mysqld.pid");
    long pid = 0;
    // The id must be positive: kill with 0 or a negative number would address whole process
    // groups.
    if (!(file >> pid) || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

bool PrivateMariaDb::kill() {
    std::ifstream file(_dir + "/mysqld.pid");
    long pid = 0;
    if (_dir.empty() || !(file >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return false;
    // The server is no child of ours: it is gone once the system has reaped it.
    for (int i = 0; i < 3000; ++i) {
        // Signal 0 delivers nothing and only asks whether the process exists. 3000 rounds of 10 ms
        // wait about 30 s.
        if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
        usleep(10000);
    }
    return false;
}

bool PrivateMariaDb::freeze() { return !_dir.empty() && signalServer(_dir, SIGSTOP); }

bool PrivateMariaDb::resume() { return !_dir.empty() && signalServer(_dir, SIGCONT); }

bool PrivateMariaDb::stop() {
    std::string output;
    return runScript("stop " + shellQuoted(_dir), output);
}

}  // namespace Uvra::test
