// The front end over HTTPS with the service's bindings on a real database: the user commands
// that are bound write TB_USER and the user list, and their log rows name the authenticated user.
#include "JodFrontEndBindings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../store/VekDbManagerFixture.h"
#include "FrontEndServerFixture.h"
#include "JodFrontEndServer.h"
#include "SslApiWrapper.h"
#include "TestHttpsClient.h"
#include "TestTls.h"
#include "PrinterRecord.h"
#include "RecordingOperations.h"
#include "UserRecord.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekUserManager.h"

using namespace Uvra;

namespace {

// The request bodies and SQL below repeat these keys as the literals 202 and 101, so a new value
// has to be changed there too.
constexpr uint64_t ADMIN_KEY = 101;
constexpr uint64_t BOB_KEY = 202;

// Runs a real front end and its bindings against the database of the base fixture. The server and
// the bindings hold the same user list, which is how a user command sent over HTTPS can affect the
// very next login.
class JodFrontEndBindingsTest : public test::VekDbManagerFixture {
protected:
    // The order matters: the base opens the way to `manager`, the TLS context exists before the
    // server listens, and both users are stored before the first request can need them.
    void SetUp() override
    {
        test::VekDbManagerFixture::SetUp();
        // A fatal failure or a skip inside the base call ends just that call, not this function,
        // so it has to be looked for here before `manager` is used.
        if (HasFatalFailure() || IsSkipped()) return;
        SslApiWrapper::initialize();
        // A failed ASSERT leaves SetUp with the later members still null. Google Test runs
        // TearDown even then, which is why TearDown tests the pointers it uses.
        ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, _cert.certificateFile().c_str(),
                                                       _cert.keyFile().c_str()));
        _client = test::newTrustingClientContext();
        _users = std::make_shared<VekUserManager>();
        // `manager` belongs to the base fixture, so the deleter does nothing. The shared pointer
        // does not keep the object alive either; whatever holds it must not use it after the base
        // has gone.
        _database = std::shared_ptr<VekBackEndDbManager>(&manager, [](VekBackEndDbManager*) {});
        ASSERT_TRUE(addUser(ADMIN_KEY, u"admin", u"admin-pw"));
        ASSERT_TRUE(addUser(BOB_KEY, u"bob", u"bob-pw"));
        _devices = std::make_shared<VekDeviceManager>(manager);
        _bindings = std::make_shared<JodFrontEndBindings>(_database, _users, _devices);
        // `_users` is passed to the server as well as to the bindings. With two separate lists, a
        // password changed through the bindings would not reach the login check.
        _server = std::make_unique<JodFrontEndServer>(_users, std::make_shared<VekInquiryQueue>(),
                                                      _bindings);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; `post` asks
        // the server which one it got. The loopback address keeps the server off the network.
        _server->listen(0, 3, htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(_server->run(true));
    }
    // The server is stopped and destroyed first, since it works with the TLS context and the
    // database that are released after it.
    void TearDown() override
    {
        if (_server) _server->stop();
        _server.reset();
        if (_client) SSL_CTX_free(_client);
        SslApiWrapper::releaseServerContext();
        test::VekDbManagerFixture::TearDown();
    }

    // Stored in TB_USER (hashed) and in the user list, as the start-up load would leave it.
    bool addUser(uint64_t key, const char16_t* login, const char16_t* password)
    {
        UserRecord user;
        user.USER_KEY = key;
        user.LOGIN_ID = login;
        user.USER_PWD = password;
        user.EMAIL_ADDRESS = DruString(login) + DruString(u"@example.org");
        user.ACTIVE = true;
        if (!manager.saveUser(user, 0, *_users)) return false;
        // A key of 0 is taken to mean that the login is not in the list, and the list is then read
        // from the database. For this reason no test user can have the key 0.
        if (_users->userKeyOf(DruString(login)) == 0) return manager.loadUsers(*_users);
        return true;
    }
    // Sends one authenticated POST and returns the reply. `credential` is "login:password"; an
    // empty body is sent with Content-Length 0, as the /info requests do.
    test::HttpsReply post(const std::string& path, const std::string& body, const std::string& credential)
    {
        return test::httpsExchange(_client, _server->listeningPort(),
                                   "POST " + path + " HTTP/1.1\r\nAuthorization: " +
                                       test::basicAuthorization(credential) + "\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Gives the users of the log rows in the order they were written, such as "101,202".
    // GROUP_CONCAT passes over NULL, so a row without a user does not show here; tests that must
    // rule such rows out count them with IS NULL.
    std::string logUsers() { return db.scalar("SELECT GROUP_CONCAT(LOG_USER ORDER BY ID) FROM " + q("TB_LOG")); }

    test::TestCertificate _cert;
    // A raw OpenSSL pointer owned by the fixture and freed in TearDown.
    SSL_CTX* _client = nullptr;
    std::shared_ptr<VekUserManager> _users;
    std::shared_ptr<VekBackEndDbManager> _database;
    std::shared_ptr<VekDeviceManager> _devices;
    std::shared_ptr<JodFrontEndBindings> _bindings;
    std::unique_ptr<JodFrontEndServer> _server;
};

}  // namespace

TEST_F(JodFrontEndBindingsTest, PasswordChangeTakesEffectAndIsLoggedForTheAuthenticatedUser)
{
    // Starts from an empty log, so that rows from storing the users cannot mix with those of the
    // request.
    db.exec("DELETE FROM " + q("TB_LOG"));
    // The body names bob as the acting user; admin is the one who authenticated.
    const std::string body = "{\"user_key\":\"202\",\"user_old_pwd\":\"bob-pw\",\"user_new_pwd\":\"new-pw\","
                             "\"login_id\":\"bob\"}";
    test::HttpsReply changed = post("/user/change_pwd", body, "admin:admin-pw");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "OK");
    EXPECT_EQ(logUsers(), "101,202");  // the acting user's row, then the changed user's row

    // The interval request serves here as a login probe: it needs no body and changes nothing, so
    // its status tells whether the password was accepted. Both the old and the new one are tried,
    // to show that the change replaced the password.
    EXPECT_EQ(post("/info/interval", "", "bob:bob-pw").status, 401);
    EXPECT_EQ(post("/info/interval", "", "bob:new-pw").status, 200);
    // A wrong old password changes nothing.
    test::HttpsReply refused = post("/user/change_pwd", body, "admin:admin-pw");
    // The body is the one that succeeded before. It fails now because its old password, "bob-pw",
    // is no longer bob's. The reply carries the general error text and not the reason.
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Internal Server Error");
}

TEST_F(JodFrontEndBindingsTest, DeletedUserIsRefusedAtOnceAndASecondDeleteFails)
{
    db.exec("DELETE FROM " + q("TB_LOG"));
    EXPECT_EQ(post("/user/delete", "{\"user_key\":\"202\",\"login_id\":\"bob\"}", "admin:admin-pw").status, 200);
    // A deletion leaves one row, for the acting user, where the password change left two.
    EXPECT_EQ(logUsers(), "101");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_USER") + " WHERE USER_KEY = 202"), "0");
    // The refusal shows that bob has left the list used for logins, not just the table.
    EXPECT_EQ(post("/info/interval", "", "bob:bob-pw").status, 401);
    // The key is well formed but no longer names a user. The next line sends one that is not a
    // number; both end in the same 500.
    EXPECT_EQ(post("/user/delete", "{\"user_key\":\"202\"}", "admin:admin-pw").status, 500);
    EXPECT_EQ(post("/user/delete", "{\"user_key\":\"x\"}", "admin:admin-pw").status, 500);
}

TEST_F(JodFrontEndBindingsTest, InvitedUserConfirmedOverTheConsoleCanLogIn)
{
    db.exec("DELETE FROM " + q("TB_LOG"));
    const std::string invite = "{\"invite\":[{\"login_id\":\"carol\",\"email\":\"carol@example.org\","
                               "\"user_role\":\"1\",\"full_name\":\"Carol\",\"token\":\"t\",\"host_id\":\"bob\"}]}";
    EXPECT_EQ(post("/user/create", invite, "admin:admin-pw").body, "OK");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_USER_INVITE") + " WHERE LOGIN_ID = 'carol'"), "1");
    // An invitation by itself gives no login: at this point carol is in TB_USER_INVITE alone.
    EXPECT_EQ(post("/info/interval", "", "carol:carol-pw").status, 401);

    // Here `login_id` is the acting user, and the new user's login is in `user_id`. The password
    // carol will log in with also comes from this body.
    const std::string confirm = "{\"login_id\":\"bob\",\"user_id\":\"carol\",\"email\":\"carol@example.org\","
                                "\"pwd\":\"carol-pw\",\"full_name\":\"Carol\"}";
    EXPECT_EQ(post("/user/confirm", confirm, "admin:admin-pw").body, "OK");
    // Confirming uses up the invitation, so its row must be gone once the user exists.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_USER_INVITE")), "0");
    EXPECT_EQ(post("/info/interval", "", "carol:carol-pw").status, 200);
    // No row names bob, whom the bodies gave as the acting user.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG") + " WHERE LOG_USER = 202"), "0");
    // Checks that the oldest row is admin's without fixing who the later rows name, as carol's key
    // is not known here. With rows 7 (user 101) and 8 (another user) both sides are 7 and the
    // result is 1. With no row for 101 the comparison gives NULL, which fails.
    EXPECT_EQ(db.scalar("SELECT MIN(ID) = MIN(CASE WHEN LOG_USER = 101 THEN ID END) FROM " + q("TB_LOG")), "1");

    // A body that does not read changes nothing.
    EXPECT_EQ(post("/user/modify", "not json", "admin:admin-pw").status, 500);
}

TEST_F(JodFrontEndBindingsTest, PrinterRenameAndStatusCountsGoThroughTheDatabaseAndThePrinterList)
{
    for (uint64_t key : {555u, 556u}) {
        PrinterRecord printer;
        printer.RECORD_KEY = key;
        printer.NAME = u"old";
        // Gives the two printers different serial numbers, SN555 and SN556.
        printer.SERIAL_NUMBER = DruString::withFormat(u"SN%I64u", key);
        printer.AUTH_KEY = u"A";
        ASSERT_TRUE(manager.savePrinter(printer));
    }
    ASSERT_TRUE(_devices->load());  // every printer offline
    // Changes the table after the list was loaded, so the two now disagree about printer 556. The
    // reply below counts one offline and one in error, which shows that the counts come from the
    // table.
    db.exec("UPDATE " + q("TB_PRINTER") + " SET NETWORK_STATUS = 2 WHERE RECORD_KEY = 556");
    EXPECT_EQ(post("/info/network_status", "", "admin:admin-pw").body,
              "{\r\n\t\"online\":\"0\",\r\n\t\"offline\":\"1\",\r\n\t\"error\":\"1\",\r\n\t\"warning\":\"0\",\r\n"
              "\t\"total\":\"2/0\"\r\n}");

    db.exec("DELETE FROM " + q("TB_LOG"));
    test::HttpsReply renamed = post("/device/modify_friendly_name",
                                    "{\"record_key\":\"555\",\"name\":\"front desk\",\"location\":\"L1\","
                                    "\"login_id\":\"bob\"}",
                                    "admin:admin-pw");
    // Fatal on purpose: the slot number is cut out of the body below, which makes sense for a
    // successful reply alone.
    ASSERT_EQ(renamed.status, 200);
    // The number starts at offset 15: brace, CR, LF and tab take 4 characters, "inquiry" with its
    // quotes 9, the colon and the opening quote 2. `atoi` stops at the closing quote. The next
    // check rebuilds the whole body from the number, so a shifted layout is noticed.
    const int slot = std::atoi(renamed.body.c_str() + 15);
    EXPECT_EQ(renamed.body, "{\r\n\t\"inquiry\":\"" + std::to_string(slot) + "\" \r\n}");
    // The inquiry already holds its result at the first request, although no printer is connected
    // in this test.
    EXPECT_NE(post("/info/inquiry/" + std::to_string(slot), "", "admin:admin-pw").body.find("SUCCESS"),
              std::string::npos);
    // The new name has to be in the printer list as well as in the table, without another load.
    EXPECT_EQ(_devices->nameOfKey(555).toUtf8(), "front desk");
    EXPECT_EQ(db.scalar("SELECT CONCAT(NAME, '/', LOCATION) FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = 555"),
              "front desk/L1");
    EXPECT_EQ(logUsers(), "101");

    // An unknown printer changes nothing and fails.
    EXPECT_EQ(post("/device/modify_friendly_name", "{\"record_key\":\"9\",\"name\":\"x\"}", "admin:admin-pw").status,
              500);
}

TEST_F(JodFrontEndBindingsTest, TagCommandsWriteTheTablesForTheAuthenticatedUser)
{
    db.exec("DELETE FROM " + q("TB_LOG"));
    const std::string create =
        "{\"tag\":{\"name\":\"north\",\"description\":\"d\",\"reguser\":\"admin\"},\"login_id\":\"bob\"}";
    EXPECT_EQ(post("/tag/create", create, "admin:admin-pw").body, "OK");
    // The table assigns the ID, so it is read back for the requests and queries that follow.
    const std::string id = db.scalar("SELECT ID FROM " + q("TB_TAG") + " WHERE NAME = 'north'");
    // An empty ID would leave the later SQL condition incomplete, so the test ends here instead.
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(post("/tag/attach_printer", "{\"tag_id\":\"" + id + "\",\"printer_id\":[\"77\",\"78\"]}", "admin:admin-pw")
                  .body,
              "OK");
    // This test stores no printer 77 or 78, and both links are written all the same.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_TAG_PRINTER") + " WHERE TAG_ID = " + id), "2");
    // NULL <> 101 is not true in SQL, so rows without a user need the IS NULL part to be counted.
    // An empty log would also give 0, which the next check excludes.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG") + " WHERE LOG_USER IS NULL OR LOG_USER <> 101"), "0");
    EXPECT_NE(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG")), "0");
    // A second tag with the same name is refused by the table.
    EXPECT_EQ(post("/tag/create", create, "admin:admin-pw").status, 500);
    EXPECT_EQ(post("/tag/delete", "{\"tag\":{\"id\":\"" + id + "\"}}", "admin:admin-pw").body, "OK");
    // Counts all tags, so it also shows that the refused second create left no row.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_TAG")), "0");
}

TEST_F(JodFrontEndBindingsTest, BatteryIntervalIsTheAliveCheckersValue)
{
    // The bindings made in SetUp were given no back-end server, and the interval they answer is
    // then 10.
    EXPECT_EQ(post("/info/interval", "", "admin:admin-pw").body, "{\r\n\t\"battery\":\"10\" \r\n}");
    auto server = std::make_shared<VekBackEndServer>(4, 1, 120000);
    ASSERT_TRUE(server->setBatteryInterval(5));
    // `_server` keeps the bindings it was built with, so a second set is made with the back end
    // and asked directly. The answer of 5 differs from the 10 above and so must come from the back
    // end.
    JodFrontEndBindings bindings(_database, _users, _devices, server);
    EXPECT_EQ(bindings.batteryInterval(), 5);
}

TEST_F(JodFrontEndBindingsTest, ProfileFromAPrinterAnswersACompletedInquiry)
{
    PrinterRecord printer;
    printer.RECORD_KEY = 600;
    printer.NAME = u"p";
    printer.SERIAL_NUMBER = u"SN600";
    printer.AUTH_KEY = u"A";
    ASSERT_TRUE(manager.savePrinter(printer));
    // The list is loaded after the printer is saved, so that the request finds printer 600 in both
    // places.
    ASSERT_TRUE(_devices->load());
    db.exec("DELETE FROM " + q("TB_LOG"));
    test::HttpsReply made =
        post("/profile/create", "{\"printer_id\":\"600\",\"profile_name\":\"shop\",\"login_id\":\"bob\"}",
             "admin:admin-pw");
    ASSERT_EQ(made.status, 200) << made.body;
    // Same reply layout as for the rename, so the number again starts at offset 15.
    const int slot = std::atoi(made.body.c_str() + 15);
    EXPECT_EQ(made.body, "{\r\n\t\"inquiry\":\"" + std::to_string(slot) + "\" \r\n}");
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_PROFILE")), "shop");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG") + " WHERE LOG_USER IS NULL OR LOG_USER <> 101"), "0");
    // No printer has the key 601, so there is nothing to make a profile from.
    EXPECT_EQ(post("/profile/create", "{\"printer_id\":\"601\",\"profile_name\":\"x\"}", "admin:admin-pw").status,
              500);
}

namespace {

// True when the bindings carry the operation themselves: an operation left to the base answers
// every request as a missing component does (500, or an interval nobody set).
template <typename Member>
constexpr bool boundHere = false;
// The type of `&JodFrontEndBindings::x` names the class that declares x. An operation declared in
// the bindings matches this form; one merely inherited has the base class in its type and stays
// false. A const operation would not match either, and an overloaded one would not compile in the
// `decltype`.
template <typename R, typename... Args>
constexpr bool boundHere<R (JodFrontEndBindings::*)(Args...)> = true;

// The front end's own routing, with operations that record what each request reached.
class JodFrontEndBindingsRoutesTest : public test::FrontEndServerFixture<test::RecordingOperations> {
protected:
    // The routes test logs in with this user, so the credential in its loop must agree with the
    // login and password here.
    void addUsers() override { addUser(1, u"admin", u"admin-pw", true); }
};

// The operation's name is used twice: as text, to compare with what was recorded, and as a member,
// to test the binding. A name that the bindings do not have at all stops the build.
#define VEK_ROUTE(path, operation) {path, #operation, boundHere<decltype(&JodFrontEndBindings::operation)>}

}  // namespace

// Each route is sent to the front end: the operation it reaches must be the one named here, and
// one that the service's bindings carry out.
TEST_F(JodFrontEndBindingsRoutesTest, EveryConsoleRouteReachesAComponentInTheService)
{
    // A path may have several rows when its request reaches several operations, as
    // /schedule/create does, and two paths may share an operation, as the two that create a
    // profile from a printer do.
    const struct {
        const char* path;
        const char* operation;
        bool bound;
    } routes[] = {
        VEK_ROUTE("/localscan/start", startScan),
        VEK_ROUTE("/localscan/stop", stopScan),
        VEK_ROUTE("/localscan/list", foundPrinters),
        VEK_ROUTE("/register/SN-1", requestRegistration),
        VEK_ROUTE("/info/network_status", countPrintersByStatus),
        VEK_ROUTE("/info/next_schedule/5", nextOccurrences),
        VEK_ROUTE("/info/interval", batteryInterval),
        VEK_ROUTE("/info/modify_interval", setBatteryInterval),
        VEK_ROUTE("/user/create", saveUserInvite),
        VEK_ROUTE("/user/modify", saveUser),
        VEK_ROUTE("/user/delete", deleteUser),
        VEK_ROUTE("/user/confirm", deleteUserInvite),
        VEK_ROUTE("/user/change_pwd", updateUserPassword),
        VEK_ROUTE("/device/modify", modifyDeviceSettings),
        VEK_ROUTE("/device/configuration", printConfiguration),
        VEK_ROUTE("/device/factory_reset", factoryReset),
        VEK_ROUTE("/device/calibration", calibrate),
        VEK_ROUTE("/device/reset_printer", resetPrinter),
        VEK_ROUTE("/device/create_profile", insertProfileFromPrinter),
        VEK_ROUTE("/device/apply_tag", replacePrinterTags),
        VEK_ROUTE("/device/apply_quick_tag", addPrintersToTags),
        VEK_ROUTE("/device/modify_friendly_name", updatePrinterNameLocation),
        VEK_ROUTE("/device/memory_battery", requestPrinterStatus),
        VEK_ROUTE("/device/firmware_update", updateFirmware),
        VEK_ROUTE("/device/delete", deleteDevice),
        VEK_ROUTE("/device/refresh/123", refreshDevice),
        VEK_ROUTE("/device/refresh/snmp/456", refreshDeviceItems),
        VEK_ROUTE("/device/hox_setting", applyHoxSetting),
        VEK_ROUTE("/device/hox_serial", applyHoxSerial),
        VEK_ROUTE("/device/hox_custom_add", addHoxCustom),
        VEK_ROUTE("/device/hox_custom_default", defaultHoxCustom),
        VEK_ROUTE("/battery/modify_friendly_name", updateBatteryName),
        VEK_ROUTE("/tag/create", insertTag),
        VEK_ROUTE("/tag/modify", updateTag),
        VEK_ROUTE("/tag/delete", deleteTag),
        VEK_ROUTE("/tag/attach_printer", attachPrintersToTag),
        VEK_ROUTE("/tag/detach_printer", detachPrintersFromTag),
        VEK_ROUTE("/profile/create", insertProfileFromPrinter),
        VEK_ROUTE("/profile/modify", insertProfile),
        VEK_ROUTE("/profile/hox_custom_add", insertHoxCustomProfile),
        VEK_ROUTE("/profile/delete", deleteProfile),
        VEK_ROUTE("/profile/object", attachResourcesToProfile),
        VEK_ROUTE("/profile/detach_object", detachResourcesFromProfile),
        VEK_ROUTE("/profile/copy", copyProfile),
        VEK_ROUTE("/profile/command", updateProfileCommand),
        VEK_ROUTE("/profile/modify_friendly_name", updateProfileName),
        VEK_ROUTE("/profile/setting_enable", updateProfileSettingEnable),
        VEK_ROUTE("/profile/apply_printer", applyProfileToPrinters),
        VEK_ROUTE("/profile/basedon_tag_printer", applyProfileToTags),
        VEK_ROUTE("/schedule/create", insertSchedule),
        VEK_ROUTE("/schedule/modify", updateSchedule),
        VEK_ROUTE("/schedule/modifyTags", updateScheduleTags),
        VEK_ROUTE("/schedule/delete", deleteSchedule),
        VEK_ROUTE("/schedule/create", reloadSchedules),  // the schedules are read again after the write
        VEK_ROUTE("/schedule/modify_friendly_name", renameSchedule),
        VEK_ROUTE("/schedule/suspend", suspendSchedule),
        VEK_ROUTE("/schedule/resume", resumeSchedule),
        VEK_ROUTE("/resource/create", insertResource),
        VEK_ROUTE("/resource/modify", updateResource),
        VEK_ROUTE("/resource/delete", deleteResource),
        VEK_ROUTE("/resource/apply_printer", pushResourceToPrinters),
        VEK_ROUTE("/resource/basedon_tag_printer", pushResourceToTags),
        VEK_ROUTE("/notifyemail", updateNotifyEmail),
        VEK_ROUTE("/smtp", updateSmtp),
        VEK_ROUTE("/iplocation", updateIpLocations),
        VEK_ROUTE("/iplocation/update", reapplyIpLocations),
    };
    for (const auto& route : routes) {
        // Without this, an operation recorded for an earlier route could satisfy a later one:
        // /device/create_profile and /profile/create both expect `insertProfileFromPrinter`.
        _ops->clear();
        // The body is an empty JSON object of 2 bytes, matching the fixed Content-Length. The
        // routes are tested for where they lead, not for what they do with data.
        test::HttpsReply reply = test::httpsExchange(_client, _port,
                                                     std::string("POST ") + route.path + " HTTP/1.1\r\nAuthorization: " +
                                                         test::basicAuthorization("admin:admin-pw") +
                                                         "\r\nContent-Length: 2\r\n\r\n{}");
        // Other statuses are let through, since the operation reached is what counts.
        EXPECT_NE(reply.status, 400) << route.path;
        const std::vector<std::string> reached = _ops->reached();
        // Looks for the name anywhere in the record, because a request may call further operations
        // before or after it.
        EXPECT_NE(std::find(reached.begin(), reached.end(), route.operation), reached.end())
            << route.path << " reaches " << ::testing::PrintToString(reached) << ", not " << route.operation;
        // The value is known at compile time but checked here, so that one run reports all unbound
        // operations by name and does not stop at the first.
        EXPECT_TRUE(route.bound) << route.operation << " is not bound in the service";
    }
}

#undef VEK_ROUTE
