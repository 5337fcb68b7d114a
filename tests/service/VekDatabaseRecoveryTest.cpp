// The service's database faults against a MariaDB server of the test's own, with the device
// server and real printers on loopback: a server that starts late, stops during the run, or
// freezes (SIGSTOP) and resumes. Logins never wait for the database, nor do web requests that
// need none; what was refused or held during the outage is put right once it answers, without a
// restart.
#include "VekDatabaseRecovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <future>
#include <map>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "JodFrontEndBindings.h"
#include "JodFrontEndServer.h"
#include "SslApiWrapper.h"
#include "Eventually.h"
#include "TestDatabase.h"
#include "TestHttpsClient.h"
#include "TestTls.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "VekUserManager.h"
#include "../device/VekDevicePrinter.h"

using namespace Uvra;
using namespace Uvra::test;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kPrinterKey = 7001;
const char* const kSerial = "RC-01";
const char* const kAuthKey = "0f1e2d3c4b5a69788796a5b4c3d20101";
const char* const kCredential = "YWRtaW46c2VjcmV0";  // "admin:secret"

class VekDatabaseRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = stringTable;
        stringTable[400] = DruString("Login accepted");
        stringTable[10] = DruString("Printer connected");
        char pattern[] = "/tmp/vek-recovery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(server.start());
        // A database with one printer and one console user, made before the service starts.
        {
            VekBackEndDbManager maker;
            maker.setCredentialKeyFile(dir + "/bin/credential.key");
            ASSERT_TRUE(maker.initialize(DruString(server.socket()), DruString(u"root"), DruString(), DruString(name)));
        }
        TestDatabase admin(server.socket());
        ASSERT_TRUE(admin.exec("INSERT INTO " + name + ".TB_PRINTER (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY, "
                               "PRINTER_STATUS, NETWORK_STATUS, EMULATION, CONNECTION_TYPE) VALUES (" +
                               std::to_string(kPrinterKey) + ", '" + kSerial + "', '" + kAuthKey +
                               "', 'normal', 1, 48, 50)"));
        ASSERT_TRUE(admin.exec("INSERT INTO " + name + ".TB_USER (USER_KEY, LOGIN_ID, USER_PWD, EMAIL_ADDRESS, "
                               "USER_ROLE, ACTIVE) VALUES (1, 'admin', 'secret', 'a@example.com', 1, 1)"));
    }
    void TearDown() override
    {
        server.resume();
        if (frontEnd) {
            frontEnd->stop();
            frontEnd.reset();
            SslApiWrapper::releaseServerContext();
        }
        if (client) SSL_CTX_free(client);
        if (recovery) {
            recovery->quit();
            recovery->join();
        }
        if (backEnd) backEnd->stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        stringTable = saved;
    }

    // The service's components as start-up makes them; the database may be unreachable.
    void startService(bool databaseUp)
    {
        database = std::make_shared<VekBackEndDbManager>();
        database->setCredentialKeyFile(dir + "/bin/credential.key");
        database->setCallTimeouts(3, callTimeoutSeconds);
        EXPECT_EQ(database->initialize(DruString(server.socket()), DruString(u"root"), DruString(), DruString(name)),
                  databaseUp);
        users = std::make_shared<VekUserManager>();
        database->loadUsers(*users);
        devices = std::make_shared<VekDeviceManager>(*database);
        devices->load();
        backEnd = std::make_shared<VekBackEndServer>(16, 2, 120000);
        backEnd->setServices({database, devices, std::make_shared<VekInquiryQueue>(), users});
        backEnd->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
        backEnd->start(0, htonl(INADDR_LOOPBACK));
        port = backEnd->iocpDispatcher().listeningPort();
        recovery = std::make_shared<VekDatabaseRecovery>(database, users, devices, backEnd);
        ASSERT_TRUE(recovery->run(false));
    }
    // The web console's front end on the service's components.
    void startFrontEnd()
    {
        SslApiWrapper::initialize();
        ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, certificate.certificateFile().c_str(),
                                                       certificate.keyFile().c_str()));
        client = newTrustingClientContext();
        frontEnd = std::make_unique<JodFrontEndServer>(users, std::make_shared<VekInquiryQueue>(),
                                                       std::make_shared<JodFrontEndBindings>(database, users, devices));
        frontEnd->listen(0, 3, htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(frontEnd->run(true));
    }
    HttpsReply console(const std::string& path)
    {
        return httpsExchange(client, frontEnd->listeningPort(),
                             "POST " + path + " HTTP/1.1\r\nAuthorization: Basic " + kCredential +
                                 "\r\nContent-Length: 0\r\n\r\n");
    }
    std::string statusOf(TestDatabase& admin)
    {
        return admin.scalar("SELECT PRINTER_STATUS FROM " + name + ".TB_PRINTER WHERE RECORD_KEY = " +
                            std::to_string(kPrinterKey));
    }

    std::map<uint32_t, DruString> saved;
    PrivateMariaDb server{VEK_SOURCE_DIR "/scripts/mariadb.sh"};
    std::string dir;
    std::string name = "vek_recovery";
    DruRSAKeyManager serverKeys{1024};
    std::shared_ptr<VekBackEndDbManager> database;
    std::shared_ptr<VekUserManager> users;
    std::shared_ptr<VekDeviceManager> devices;
    std::shared_ptr<VekBackEndServer> backEnd;
    std::shared_ptr<VekDatabaseRecovery> recovery;
    int port = 0;
    uint32_t callTimeoutSeconds = 3;
    TestCertificate certificate;
    SSL_CTX* client = nullptr;
    std::unique_ptr<JodFrontEndServer> frontEnd;
};

TEST_F(VekDatabaseRecoveryTest, AServerThatStartsLateIsPickedUpWithoutARestart)
{
    ASSERT_TRUE(server.stop());
    startService(false);
    EXPECT_FALSE(users->isValidToken(DruString(kCredential)));
    {
        DevicePrinter printer(port);
        EXPECT_EQ(printer.login(kAuthKey, kSerial), "2020") << "nothing is known yet";
    }

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(eventually([&] { return users->isValidToken(DruString(kCredential)); }));
    ASSERT_TRUE(eventually([&] { return devices->isRegistered(DruString(kSerial)); }));
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(kAuthKey, kSerial));
    TestDatabase admin(server.socket());
    database->flushQueuedWrites();
    EXPECT_EQ(statusOf(admin), "authenticating");
    EXPECT_EQ(recovery->reloads(), 1u);
}

TEST_F(VekDatabaseRecoveryTest, AnOutageLosesNoStatusAndHandsOutNoKeyItCannotStore)
{
    startService(true);
    auto printer = std::make_unique<DevicePrinter>(port);
    ASSERT_TRUE(printer->establish(kAuthKey, kSerial));
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(kPrinterKey) != -1; }));
    database->flushQueuedWrites();

    ASSERT_TRUE(server.stop());
    // The printer leaves during the outage; its "offline" waits for the database.
    printer->closeSocket();
    ASSERT_TRUE(eventually([&] { return devices->handleOfKey(kPrinterKey) == -1; }));
    // A new printer is refused while its row cannot be stored: no key, the connection closes.
    {
        DevicePrinter newcomer(port);
        EXPECT_EQ(newcomer.registerAs("RC-NEW"), "");
    }
    EXPECT_FALSE(devices->isRegistered(DruString("RC-NEW")));

    ASSERT_TRUE(server.start());
    TestDatabase admin(server.socket());
    ASSERT_TRUE(eventually([&] { return statusOf(admin) == "offline"; }));
    DevicePrinter newcomer(port);
    EXPECT_NE(newcomer.registerAs("RC-NEW"), "") << "the retry registers it";
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM " + name + ".TB_PRINTER WHERE SERIAL_NUMBER = 'RC-NEW'"), "1");
}

TEST_F(VekDatabaseRecoveryTest, AFrozenServerHoldsNoLoginAndItsCallsEndInTime)
{
    startService(true);
    ASSERT_TRUE(server.freeze());
    // Logins need no database: the handshake completes while the server is frozen.
    DevicePrinter printer(port);
    ASSERT_TRUE(printer.establish(kAuthKey, kSerial));
    // A call that needs the database fails once its time-outs run out, and counts as a
    // dropped connection.
    DBResultSet rows;
    EXPECT_FALSE(database->executeDirectTypeResultQuery(0, Query(DruString(u"SELECT 1;")), &rows));
    EXPECT_FALSE(database->isChannelUp());

    ASSERT_TRUE(server.resume());
    EXPECT_TRUE(eventually([&] { return database->newRecordKey() != 0; }));
    database->flushQueuedWrites();
    TestDatabase admin(server.socket());
    EXPECT_EQ(statusOf(admin), "authenticating") << "the held status arrived";
    for (uint32_t text : {400u, 10u})
        EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM " + name + ".TB_LOG WHERE PRINTER_ID = " +
                               std::to_string(kPrinterKey) + " AND LOG_CONTENT = '" +
                               stringTableText(text).toUtf8() + "'"),
                  "1")
            << "the login's and the connection's rows, once each: " << text;
}

TEST_F(VekDatabaseRecoveryTest, AWebRequestThatNeedsNoDatabaseIsAnsweredWhileAnotherWaitsForAFrozenServer)
{
    callTimeoutSeconds = 30;
    startService(true);
    startFrontEnd();
    ASSERT_EQ(console("/info/interval").status, 200);  // the credential is known from here on

    ASSERT_TRUE(server.freeze());
    auto counting = std::async(std::launch::async, [&] { return console("/info/network_status"); });
    // Taken off the thread's queue, not answered: it waits for the database.
    ASSERT_TRUE(eventually([&] { return frontEnd->pendingRequests() == 1 && frontEnd->queuedRequests() == 0; }));
    EXPECT_EQ(console("/info/interval").status, 200);
    EXPECT_EQ(counting.wait_for(0s), std::future_status::timeout) << "answered before the database resumed";

    ASSERT_TRUE(server.resume());
    HttpsReply counted = counting.get();
    EXPECT_EQ(counted.status, 200);
    EXPECT_NE(counted.body.find("\"total\""), std::string::npos) << counted.body;
}

// While the database is frozen, the commands that need it wait for the database worker: one
// in its call, the others queued, up to the front end's bound of held requests. The one beyond is
// answered 500 at once; the held ones are answered once the database answers again.
TEST_F(VekDatabaseRecoveryTest, AFrozenServerHoldsCommandsUpToTheBoundAndTheOneBeyondIsAnswered500AtOnce)
{
    callTimeoutSeconds = 600;  // the frozen call waits for the test, not for its time-out
    startService(true);
    startFrontEnd();
    ASSERT_EQ(console("/info/network_status").status, 200);  // the credential is known from here on

    ASSERT_TRUE(server.freeze());
    const std::string counting = "POST /info/network_status HTTP/1.1\r\nAuthorization: Basic " +
                                 std::string(kCredential) + "\r\nContent-Length: 0\r\n\r\n";
    // Clients that give up once their request is sent: only the requests stay.
    for (size_t n = 0; n < JodFrontEndServer::kMaxQueuedRequests; ++n) {
        httpsExchange(client, frontEnd->listeningPort(), counting, INADDR_LOOPBACK, false);
        ASSERT_TRUE(eventually([&] { return frontEnd->pendingRequests() == n + 1; })) << n;
    }
    HttpsReply beyond = console("/info/network_status");
    EXPECT_EQ(beyond.status, 500);
    EXPECT_EQ(beyond.body, "Internal Server Error");
    EXPECT_EQ(frontEnd->pendingRequests(), JodFrontEndServer::kMaxQueuedRequests);

    ASSERT_TRUE(server.resume());
    EXPECT_TRUE(eventually([&] { return frontEnd->pendingRequests() == 0; }));
    EXPECT_EQ(console("/info/network_status").status, 200);
}

}  // namespace
