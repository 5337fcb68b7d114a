// What an administrator meets running the real VekBackEndService and VekAddUser programs against
// the test database: settings, string tables and key files that start-up checks, a database that
// is away at start, the service's log of its life, and users added while printers stay connected.
#include "VekServiceProgramFixture.h"

#include "ProfileFile.h"

using namespace vekprogram;

namespace {

class VekServiceAdministrationTest : public VekServiceProgramTest {
protected:
    void setSetting(const char16_t* section, const char16_t* key, const std::string& value) {
        ASSERT_TRUE(ProfileFile(DruString(_dir + "/ENV.INI")).writeString(section, key, DruString(value)));
    }
    std::string in(const std::string& table) { return "`" + _database + "`." + table; }
    // A printer of the database that logs in with this key.
    void addPrinter(test::TestDatabase& db, const std::string& authKey) {
        ASSERT_TRUE(db.exec("INSERT INTO " + in("TB_PRINTER") +
                            " (RECORD_KEY, NAME, SERIAL_NUMBER, AUTH_KEY, EMULATION, DEVICE_TYPE, CONNECTION_TYPE) "
                            "VALUES (77, 'P', 'QP-77', '" + authKey + "', 48, 51, 50)"));
    }
    // Waits until the log holds the text; the log as it then is.
    std::string logOnceItSays(const std::string& text, const std::string& path = "") {
        std::string file = path.empty() ? _registry + "/JOD.log" : path;
        std::string seen;
        eventually([&] { return (seen = readFile(file)).find(text) != std::string::npos; });
        return seen;
    }
    static constexpr const char* kAuthKey = "00112233445566778899aabbccddeeff";
};

// Start-up refuses what cannot serve and names the setting, the port, the file and the system's
// reason (a setting that is no number was read as 0 before, a port above 65535 modulo 65536).
TEST_F(VekServiceAdministrationTest, WhatCannotServeFailsTheStartNamingSettingPortFileAndReason) {
    const int taken = freePort();
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(taken));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    struct Case {
        const char16_t* section;
        const char16_t* key;
        std::string value;
        std::string said;
    } cases[] = {
        {u"FRONT_END", u"PORT", "abc", "ENV.INI [FRONT_END] PORT=abc is not a port"},
        {u"BACK_END", u"PORT", "70000", "ENV.INI [BACK_END] PORT=70000 is not a port"},
        {u"INTERVAL", u"BATTERY", "often", "ENV.INI [INTERVAL] BATTERY=often is not a number"},
        {u"FRONT_END", u"PORT", std::to_string(taken),
         "the front-end port " + std::to_string(taken) + " cannot be opened: Address already in use"},
        {u"STRING", u"PATH", "./missing.json",
         "string table open error: ./missing.json: No such file or directory (ENV.INI [STRING] PATH=./missing.json)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        writeSettings("./strings.json");
        setSetting(c.section, c.key, c.value);
        Outcome started = run({"start"});
        expectFailedVerb(started);
        EXPECT_NE(started.err.find("did not start: " + c.said), std::string::npos) << started.err;
        EXPECT_TRUE(eventually([&] { return status().state == ServiceState::Stopped && !alive(status().supervisorPid); }));
        EXPECT_NE(log().find(c.said), std::string::npos) << log();
    }
    close(holder);
}

// An older home's placeholder table (one text): start-up says how many texts it lacks, and the
// event log's rows get the shipped English texts, never an empty one.
TEST_F(VekServiceAdministrationTest, TextsTheConfiguredTableLacksAreTheShippedEnglishOnes) {
    VEK_REQUIRE_TEST_DB();
    writeFile(_dir + "/old.json", "{\"en\": {\"0\": \"OK\"}}\n");
    setSetting(u"STRING", u"PATH", "./old.json");
    test::TestDatabase db;
    addPrinter(db, kAuthKey);
    ASSERT_EQ(run({"start"}).exitCode, 0) << log();
    ASSERT_TRUE(waitUntilListening(_backEndPort)) << log();
    std::smatch lacking;
    std::string text = log();
    ASSERT_TRUE(std::regex_search(text, lacking, std::regex(R"(string table \./old\.json lacks (\d+) of the (\d+) texts)")))
        << text;
    EXPECT_EQ(std::stoi(lacking[1]) + 1, std::stoi(lacking[2]));
    {
        test::DevicePrinter printer(_backEndPort);
        ASSERT_TRUE(printer.establish(kAuthKey, "QP-77"));
        EXPECT_TRUE(eventually([&] {
            return db.scalar("SELECT COUNT(*) FROM " + in("TB_LOG") + " WHERE PRINTER_ID = 77") != "0";
        }));
    }
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + in("TB_LOG") + " WHERE IFNULL(LOG_CONTENT, '') = ''"), "0");
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}

// A key file that stored credentials need and that is missing, open to others or damaged stops the
// start-up with what to do, and is never replaced; a missing key is made anew only when nothing
// stored needs it.
TEST_F(VekServiceAdministrationTest, ACredentialKeyThatStoredValuesNeedIsNeverReplaced) {
    VEK_REQUIRE_TEST_DB();
    test::TestDatabase db;
    const std::string key = _dir + "/bin/credential.key";
    ASSERT_TRUE(db.exec("INSERT INTO " + in("TB_SMTP") + " (ID, PASSWORD) VALUES (1, '$aes256gcm$v1$AAAA')"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string said;
    } cases[] = {
        {"missing", [&] { fs::remove(key); },
         "./bin/credential.key does not exist, but 1 stored credentials are protected with it: restore the file"},
        {"readable by others",
         [&] {
             fs::create_directories(_dir + "/bin");
             writeFile(key, "vek-credential-key-aes256gcm-v1 AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n");
             chmod(key.c_str(), 0644);
         },
         "./bin/credential.key may be read by other users (mode 0644): make it a file of this user that only it may "
         "read (chmod 600 ./bin/credential.key); 1 stored credentials are protected with it"},
        {"damaged", [&] { writeFile(key, "not a key\n"); chmod(key.c_str(), 0600); },
         "./bin/credential.key does not hold a credential key"},
    };
    ASSERT_EQ(run({"install"}).exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const std::string before = fs::exists(key) ? readFile(key) : "<none>";
        Outcome started = run({"start"});
        expectFailedVerb(started);
        EXPECT_NE(started.err.find(c.said), std::string::npos) << started.err;
        EXPECT_TRUE(eventually([&] { return status().state == ServiceState::Stopped && !alive(status().supervisorPid); }));
        EXPECT_EQ(fs::exists(key) ? readFile(key) : "<none>", before);
    }
    // Nothing protected is stored: a new key, owner-only, and the log says so.
    ASSERT_TRUE(db.exec("DELETE FROM " + in("TB_SMTP")));
    fs::remove(key);
    ASSERT_EQ(run({"start"}).exitCode, 0) << log();
    EXPECT_EQ(permissions(key), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(log().find("a new credential key was made in ./bin/credential.key"), std::string::npos) << log();
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}

// A database that is away at start: "start" says so with the cause (and exits 0: the service
// runs); the log says when it is reached again, and only then is a missing key file settled.
TEST_F(VekServiceAdministrationTest, StartSaysTheDatabaseIsAwayAndTheLogWhenItIsReachedAgain) {
    test::PrivateMariaDb server(std::string(VEK_SOURCE_DIR) + "/scripts/mariadb.sh");
    setSetting(u"DB", u"SOCKET", server.socket());
    Outcome started = run({"start"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_NE(started.err.find("start: the service JOD runs, but the database server at " + server.socket() +
                               " cannot be reached (error 2002"),
              std::string::npos)
        << started.err;
    EXPECT_EQ(std::count(started.err.begin(), started.err.end(), '\n'), 1) << started.err;
    EXPECT_FALSE(fs::exists(_dir + "/bin/credential.key"));  // not known yet whether values need one
    EXPECT_NE(log().find("asked once the database answers"), std::string::npos) << log();

    ASSERT_TRUE(server.start()) << server.lastError();
    std::string text = logOnceItSays("the database is reached again");
    EXPECT_NE(text.find("the database is reached again"), std::string::npos) << text;
    EXPECT_NE(logOnceItSays("a new credential key was made").find("a new credential key was made"),
              std::string::npos);
    EXPECT_EQ(permissions(_dir + "/bin/credential.key"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}

// The log tells the life of the service: started (version, commit, home, ports), stopping,
// stopped; how each process ended, each restart, where a crash dump went; and after a rotation
// renamed it, SIGHUP makes the supervisor write to a new file of the old name.
TEST_F(VekServiceAdministrationTest, TheLogTellsTheServicesLifeAndIsOpenedAgainOnHangUp) {
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0) << log();
    const std::string started = "JOD started: version 1.0.0 (commit ";
    const std::string where = "home " + _dir + ", device port " + std::to_string(_backEndPort) + ", web port " +
                              std::to_string(_frontEndPort) + "\n";
    std::string text = logOnceItSays(where);
    EXPECT_NE(text.find(started), std::string::npos) << text;
    EXPECT_NE(text.find(where), std::string::npos) << text;

    const int first = status().pid;
    ASSERT_EQ(kill(first, SIGKILL), 0);
    text = logOnceItSays("supervisor: restarting the service in 2000 ms (restart 1 of 3)");
    EXPECT_NE(text.find("supervisor: the service process " + std::to_string(first) +
                        " was ended by signal 9 (SIGKILL)\n"),
              std::string::npos)
        << text;
    ASSERT_TRUE(eventually([&] { return status().state == ServiceState::Running && status().pid != first; }));

    // A rotation renames the log; the supervisor writes to a new file once told.
    const std::string rotated = _registry + "/JOD.log.1";
    fs::rename(_registry + "/JOD.log", rotated);
    ASSERT_EQ(kill(status().supervisorPid, SIGHUP), 0);
    logOnceItSays("supervisor: log opened again (SIGHUP)");
    EXPECT_EQ(permissions(_registry + "/JOD.log"), fs::perms::owner_read | fs::perms::owner_write);

    const int second = status().pid;
    ASSERT_EQ(kill(second, SIGSEGV), 0);
    text = logOnceItSays("supervisor: restarting the service in 2000 ms (restart 2 of 3)");
    EXPECT_NE(text.find("supervisor: the service process " + std::to_string(second) + " was ended by signal 11 "
                        "(SIGSEGV); its crash dump is in " + _dir + "/crash-dumps\n"),
              std::string::npos)
        << text;
    bool dumped = false;
    for (const auto& entry : fs::directory_iterator(_dir + "/crash-dumps"))
        dumped = dumped || entry.path().extension() == ".dmp";
    EXPECT_TRUE(dumped);
    for (const auto& entry : fs::directory_iterator(_dir))
        EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();  // nothing beside the program
    EXPECT_EQ(permissions(_dir + "/crash-dumps"), fs::perms::owner_all);

    ASSERT_TRUE(eventually([&] { return status().state == ServiceState::Running && status().pid != second; }));
    const int third = status().pid;
    ASSERT_EQ(run({"stop"}).exitCode, 0);
    text = logOnceItSays("supervisor: the service process " + std::to_string(third) + " ended with exit status 0");
    size_t stopping = text.find("JOD stopping: the stop control was received");
    size_t stopped = text.find("JOD stopped\n");
    EXPECT_NE(stopping, std::string::npos) << text;
    EXPECT_NE(stopped, std::string::npos) << text;
    EXPECT_LT(stopping, stopped);
    EXPECT_EQ(readFile(rotated).find("SIGSEGV"), std::string::npos);  // the renamed file took nothing more
}

// A user added from the command line logs in at once: the running service loads its users again
// through its control channel, keeping its process and its printers' sessions. The password is
// read twice, from a pipe too, and two that differ are refused.
TEST_F(VekServiceAdministrationTest, ANewUserLogsInAtOnceAndPrintersStayConnected) {
    VEK_REQUIRE_TEST_DB();
    test::TestDatabase db;
    addPrinter(db, kAuthKey);
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0) << log();
    ASSERT_TRUE(waitUntilListening(_frontEndPort)) << log();
    ASSERT_TRUE(waitUntilListening(_backEndPort)) << log();
    const int pid = status().pid;
    test::DevicePrinter printer(_backEndPort);
    ASSERT_TRUE(printer.establish(kAuthKey, "QP-77"));
    EXPECT_EQ(consoleStatus(_frontEndPort, "newcomer:pw-newcomer"), 401);

    const std::pair<const char*, const char*> refused[] = {
        {"pw-newcomer\npw-other\n", "the two passwords differ"},
        {"pw-newcomer\n", "the password was not given a second time"},
    };
    for (const auto& [input, said] : refused) {
        Outcome o = addUser("newcomer", "newcomer@example.org", input);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    }
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + in("TB_USER")), "0");

    Outcome added = addUser("newcomer", "newcomer@example.org", "pw-newcomer\npw-newcomer\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.out.find("the running service has loaded its users again"), std::string::npos) << added.out;
    EXPECT_EQ(consoleStatus(_frontEndPort, "newcomer:pw-newcomer"), 200) << log();
    EXPECT_EQ(status().pid, pid);
    EXPECT_FALSE(printer.closedByServer(1000));
    EXPECT_NE(log().find("the console users were loaded again on request"), std::string::npos) << log();
    ASSERT_EQ(run({"stop"}).exitCode, 0);

    // With the service stopped the user is still added; nothing is told.
    Outcome later = addUser("second", "second@example.org", "pw-second\npw-second\n");
    EXPECT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(later.out.find("loaded its users again"), std::string::npos);
}

}  // namespace
