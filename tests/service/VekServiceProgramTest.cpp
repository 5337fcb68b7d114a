// Black-box tests of the VekBackEndService program with a temporary registry folder.
#include "VekServiceProgramFixture.h"

using namespace vekprogram;

namespace {

// What start-up says about its settings and its database: a cause that leaves nothing to serve
// fails "start" with that cause; a database that refuses the login or cannot be reached is named
// as such while the service runs on and keeps trying.
TEST_F(VekServiceProgramTest, StartUpNamesTheCauseOfItsFailures) {
    struct Case {
        const char* name;
        std::string settings;  // ENV.INI's text; "<none>" removes the file
        bool starts;
        const char* said;
    };
    const std::string ports = "[BACK_END]\nPORT=" + std::to_string(freePort()) + "\n[FRONT_END]\nPORT=" +
                              std::to_string(freePort()) + "\n[STRING]\nPATH=./strings.json\nLANGUAGE=en\n";
    const std::vector<Case> cases = {
        {"no ENV.INI", "<none>", false, "ENV.INI not found"},
        {"no [DB]", ports, false, "ENV.INI names no database"},
        {"wrong password", "[DB]\nIP=localhost\nID=root\nPWD=wrong\nDBNAME=vek_never\nSOCKET=" +
                               test::TestDatabase::defaultSocket() + "\n" + ports,
         true, "refused the login of user root"},
        {"no server", "[DB]\nIP=localhost\nID=root\nPWD=\nDBNAME=vek_never\nSOCKET=" + _dir + "/no.sock\n" + ports,
         true, "cannot be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(_dir + "/ENV.INI");
        if (c.settings != "<none>") {
            std::ofstream(_dir + "/ENV.INI") << c.settings;
            chmod((_dir + "/ENV.INI").c_str(), 0600);
        }
        Outcome started = run({"start"});
        if (c.starts) {
            EXPECT_EQ(started.exitCode, 0) << started.err;
            EXPECT_NE(log().find(c.said), std::string::npos) << log();
            EXPECT_EQ(run({"stop"}).exitCode, 0);
        } else {
            expectFailedVerb(started);
            EXPECT_NE(started.err.find(c.said), std::string::npos) << started.err;
        }
        for (int i = 0; i < 3000; ++i) {
            ServiceStatus s = status();
            if (s.state == ServiceState::Stopped && !alive(s.supervisorPid)) break;
            std::this_thread::sleep_for(10ms);
        }
        ServiceManager(_registry).deleteService("JOD");
    }
}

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
    // It holds keys and passwords: no core dump of it (its own crash dump still works, and the
    // stop below still passes the control socket's peer check).
    EXPECT_EQ(coreLimit(pid), "0 0");

    // First start: a new certificate and key, owner-only.
    eventually([&] { return fs::exists(_dir + "/bin/key.key"); });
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
    const std::string made = "web certificate: ./bin/cert.crt and ./bin/key.key do not exist; a new self-signed "
                             "certificate and key take their place\n";
    EXPECT_EQ(count(log(), "web certificate: "), 1u) << log();  // the first start's, not the second's
    EXPECT_NE(log().find(made), std::string::npos) << log();

    // A damaged certificate is replaced, and the log says so and why.
    writeFile(_dir + "/bin/cert.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running));
    ASSERT_EQ(run({"stop"}).exitCode, 0);
    EXPECT_NE(readFile(_dir + "/bin/cert.crt"), certificate);
    EXPECT_NE(readFile(_dir + "/bin/key.key"), key);
    EXPECT_NE(log().find("web certificate: ./bin/cert.crt cannot be read as a PEM certificate; a new self-signed "
                         "certificate and key take their place\n"),
              std::string::npos)
        << log();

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
    ASSERT_TRUE(waitFor(ServiceState::Stopped));
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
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
    ASSERT_TRUE(waitFor(ServiceState::Stopped));
    ServiceStatus stopped = status();
    EXPECT_EQ(stopped.exitCode, 0u);  // reported its own STOPPED: an orderly end, not a failure
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(status().state, ServiceState::Stopped);  // and therefore not restarted
}

TEST_F(VekServiceProgramTest, TheRunningServiceAnswersPrintersOnTheBackEndPort) {
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    ASSERT_TRUE(waitUntilListening(_backEndPort)) << log();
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
    // The resource folder is made beside the program, for its owner alone.
    struct stat resources {};
    ASSERT_EQ(stat((_dir + "/resources").c_str(), &resources), 0);
    EXPECT_TRUE(S_ISDIR(resources.st_mode));
    EXPECT_EQ(resources.st_mode & 0777, 0700u);
    ASSERT_EQ(run({"stop"}).exitCode, 0);
    EXPECT_FALSE(accepts(_backEndPort));
}

TEST_F(VekServiceProgramTest, AServiceThatCannotStartUpEndsWithAFailureAndIsNotRestarted) {
    writeSettings("./missing.json");
    ASSERT_EQ(run({"install"}).exitCode, 0);
    Outcome started = run({"start"});
    expectFailedVerb(started);
    EXPECT_NE(started.err.find("did not start: string table open error"), std::string::npos) << started.err;
    eventually([&] {
        auto s = status();
        return s.state == ServiceState::Stopped && !alive(s.supervisorPid);
    });
    EXPECT_EQ(status().state, ServiceState::Stopped);
    EXPECT_NE(status().exitCode, 0u);
    std::string text = log();
    size_t first = text.find("string table open error");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("string table open error", first + 1), std::string::npos) << "restarted:\n" << text;
    // Every line of the service's log begins with the time it was written.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )"))) << line;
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
    eventually([&] { return !alive(pid); });
    EXPECT_FALSE(alive(pid));
    eventually([&] { return !fs::exists(_registry + "/JOD.status"); });
    EXPECT_FALSE(fs::exists(_registry + "/JOD.status"));  // nothing is left of it
    EXPECT_EQ(run({"start"}).exitCode, 0);                 // and start registers it anew
    ASSERT_TRUE(waitFor(ServiceState::Running)) << log();
    EXPECT_EQ(run({"stop"}).exitCode, 0);
}

TEST_F(VekServiceProgramTest, AUserAddedFromTheCommandLineLogsInAndKeepsLoggingInAfterAHandRestart) {
    VEK_REQUIRE_TEST_DB();
    const std::string password = "Sesame \xC3\xB6" "ffne dich:42";
    Outcome added = addUser("operator", "operator@example.org", password + "\n" + password + "\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.out.find("operator"), std::string::npos) << added.out;

    // Taken login ids and addresses, in any letter case, are refused and change nothing.
    struct Refusal {
        const char* login;
        const char* email;
        const char* says;
    } refusals[] = {{"operator", "other@example.org", "login id"},
                    {"other", "Operator@Example.org", "e-mail address"},
                    {"bad:login", "x@example.org", "login id"},
                    {"someone", "no-address", "e-mail address"}};
    for (const Refusal& r : refusals) {
        Outcome refused = addUser(r.login, r.email, "another\nanother\n");
        EXPECT_EQ(refused.exitCode, 1) << r.login;
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }
    EXPECT_EQ(addUser("nopassword", "n@example.org", "").exitCode, 1);

    test::TestDatabase db;
    ASSERT_TRUE(db.connected()) << db.lastError();
    std::string users = "`" + _database + "`.TB_USER";
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + users), "1");
    std::string stored = db.scalar("SELECT USER_PWD FROM " + users + " WHERE LOGIN_ID = 'operator'");
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;

    // Started from an environment that names no database: ENV.INI alone leads to it.
    ASSERT_EQ(run({"install"}).exitCode, 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(run({"start"}).exitCode, 0) << "round " << round;
        ASSERT_TRUE(waitUntilListening(_frontEndPort)) << log();
        EXPECT_EQ(consoleStatus(_frontEndPort, "operator:" + password), 200) << "round " << round << "\n" << log();
        EXPECT_EQ(consoleStatus(_frontEndPort, "operator:another"), 401);
        ASSERT_EQ(run({"stop"}).exitCode, 0);
    }

    // The password is shown, logged and stored nowhere.
    std::string everything = added.out + added.err + log() + stored +
                             db.scalar("SELECT GROUP_CONCAT(LOG_CONTENT) FROM `" + _database + "`.TB_LOG");
    EXPECT_EQ(everything.find("Sesame"), std::string::npos);
    EXPECT_NE(db.scalar("SELECT GROUP_CONCAT(LOG_CONTENT) FROM `" + _database + "`.TB_LOG").find("operator"),
              std::string::npos);  // the log names the new user
}

// The running service: a schedule made at the console reaches its printer when it is due, and a
// battery interval set at the console is in force and written to ENV.INI for the next start.
TEST_F(VekServiceProgramTest, TheRunningServiceSendsDueSchedulesAndWritesTheBatteryIntervalBack) {
    VEK_REQUIRE_TEST_DB();
    ASSERT_EQ(addUser("operator", "operator@example.org", "pw-operator\npw-operator\n").exitCode, 0);
    const std::string authKey = "00112233445566778899aabbccddeeff";
    test::TestDatabase db;
    const std::string in = "`" + _database + "`.";
    ASSERT_TRUE(db.exec("INSERT INTO " + in + "TB_PRINTER (RECORD_KEY, NAME, SERIAL_NUMBER, AUTH_KEY, EMULATION, "
                        "DEVICE_TYPE, CONNECTION_TYPE) VALUES (77, 'P', 'QP-77', '" + authKey + "', 48, 51, 50)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + in + "TB_TAG_PRINTER (TAG_ID, PRINTER_ID) VALUES (5, 77)"));
    ASSERT_EQ(run({"install"}).exitCode, 0);
    ASSERT_EQ(run({"start"}).exitCode, 0);
    ASSERT_TRUE(waitUntilListening(_frontEndPort)) << log();
    ASSERT_TRUE(waitUntilListening(_backEndPort)) << log();
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    auto console = [&](const std::string& path, const std::string& body) {
        return test::httpsExchange(client, _frontEndPort,
                                   "POST " + path + " HTTP/1.1\r\nAuthorization: " +
                                       test::basicAuthorization("operator:pw-operator") + "\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    ASSERT_EQ(console("/info/interval", "").status, 200);  // the password checked once, ahead of the clock

    test::DevicePrinter printer(_backEndPort);
    ASSERT_TRUE(printer.establish(authKey, "QP-77"));
    // Due a few seconds after the server stores it. A "once" schedule whose time has passed when
    // the server reads the schedules back is dropped: after a stall that long another is made,
    // until the server holds one (its next run is then listed).
    uint64_t scheduleId = 0;
    for (uint64_t id = 900; scheduleId == 0; ++id) {
        ASSERT_LT(id, 920u) << "the server never held a schedule made 5 s ahead";
        char due[32];
        const time_t at = time(nullptr) + 5;
        tm local{};
        localtime_r(&at, &local);
        strftime(due, sizeof due, "%Y-%m-%d %H:%M:%S", &local);
        ASSERT_EQ(console("/schedule/create", "{\"schedule_id\":\"" + std::to_string(id) +
                                                  "\",\"src\":\"resources\",\"dest\":\"or\",\"repeat\":\"once\","
                                                  "\"schedule_date\":\"" + due + "\",\"tag_id\":[\"5\"]}")
                      .status,
                  200);
        if (console("/info/next_schedule/" + std::to_string(id), "").body.find(due) != std::string::npos)
            scheduleId = id;
    }
    // The scheduler's round comes every ten seconds; other messages (the request for all reports)
    // may come first.
    std::string block = std::string("\x10\0\0\0\x4D\0\0\0", 8) + std::string(12, '\0');
    for (int i = 0; i < 8; ++i) block[12 + i] = char((scheduleId >> (8 * i)) & 0xFF);
    bool started = false;
    for (auto end = std::chrono::steady_clock::now() + 120s; !started && std::chrono::steady_clock::now() < end;) {
        std::optional<test::DeviceFrame> frame = printer.readFrame(1000);
        started = frame && frame->id == 3203;
        if (started) {
            EXPECT_EQ(frame->body.substr(0, 20), block);
        }
    }
    EXPECT_TRUE(started) << log();

    EXPECT_EQ(console("/info/modify_interval", "{\"battery\":\"5\"}").body, "OK");
    EXPECT_NE(console("/info/interval", "").body.find("\"battery\":\"5\""), std::string::npos);
    EXPECT_NE(readFile(_dir + "/ENV.INI").find("BATTERY=5"), std::string::npos) << readFile(_dir + "/ENV.INI");
    SSL_CTX_free(client);
    ASSERT_EQ(run({"stop"}).exitCode, 0);
}
