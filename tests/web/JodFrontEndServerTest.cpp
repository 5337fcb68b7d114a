// End to end over loopback HTTPS: the front end with the real user list and inquiry ring, its
// operations recorded, driven by an OpenSSL client that sends raw request bytes and reads the
// reply until the server closes the connection.
#include "FrontEndServerFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DruException.h"
#include "DruTime.h"
#include "JodFrontEndOperations.h"
#include "RecordingOperations.h"
#include "TestHttpsClient.h"
#include "VekInquiryQueue.h"

using namespace Uvra;
using namespace std::chrono_literals;

namespace {

using test::RecordingOperations;

constexpr uint64_t ADMIN_KEY = 4242;

using Reply = test::HttpsReply;

std::string basic(const std::string& credential) { return test::basicAuthorization(credential); }

class JodFrontEndServerTest : public test::FrontEndServerFixture<RecordingOperations> {
protected:
    // The last argument says whether the user is active: the sleeper is refused even with the
    // right password.
    void addUsers() override
    {
        addUser(ADMIN_KEY, u"admin", u"s3cret", true);
        addUser(7, u"sleeper", u"pw", false);
    }
    // The ring runs on the test's clock.
    std::shared_ptr<VekInquiryQueue> makeInquiries() override
    {
        // Time stands still unless a test adds to _ticks, so an inquiry cannot expire because a
        // test happens to run slowly.
        return std::make_shared<VekInquiryQueue>([this] { return _ticks.load(); });
    }

    // Sends the bytes just as given, so a test can send requests that no proper client would. With
    // awaitReply false the client leaves without waiting for an answer.
    Reply exchange(const std::string& bytes, uint32_t from = INADDR_LOOPBACK, bool awaitReply = true)
    {
        return test::httpsExchange(_client, _port, bytes, from, awaitReply);
    }
    // Signs in as the admin unless told otherwise. An empty auth leaves the header out altogether,
    // and extraHeaders must bring its own line end, since the Content-Length line follows it
    // directly.
    Reply request(const std::string& path, const std::string& body = "", const std::string& auth = basic("admin:s3cret"),
                  const std::string& extraHeaders = "", uint32_t from = INADDR_LOOPBACK, bool awaitReply = true)
    {
        std::string bytes = "POST " + path + " HTTP/1.1\r\nHost: x\r\n";
        if (!auth.empty()) bytes += "Authorization: " + auth + "\r\n";
        bytes += extraHeaders;
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return exchange(bytes, from, awaitReply);
    }
    // The blank before the line end is part of the reply. The status reply below has none there,
    // and both are compared byte for byte.
    static std::string inquiryJson(int slot) { return "{\r\n\t\"inquiry\":\"" + std::to_string(slot) + "\" \r\n}"; }
    static std::string statusJson(int slot, const std::string& word)
    {
        return "{\r\n\t\"inquiry\":\"" + std::to_string(slot) + "\",\r\n\t\"status\":\"" + word + "\"\r\n}";
    }

    std::atomic<uint32_t> _ticks{1000};
};

}  // namespace

TEST_F(JodFrontEndServerTest, RefusedCredentialsGet401WithTheFixedTextsAndRunNothing)
{
    // Each entry spoils one thing, and all must get the same answer, so a client cannot tell an
    // unknown user from a wrong password. The lower-case entry drops the 6 characters of "Basic "
    // and keeps a correct credential behind the changed word.
    struct Case {
        const char* name;
        std::string auth;
    } cases[] = {
        {"no header", ""},
        {"the word alone", "Basic"},
        {"nothing after the blank", "Basic "},
        {"lower-case scheme", "basic " + basic("admin:s3cret").substr(6)},
        {"wrong password", basic("admin:wrong")},
        {"unknown user", basic("nobody:s3cret")},
        {"inactive user", basic("sleeper:pw")},
        {"not base64", "Basic !!!!"},
        {"trailing blank", basic("admin:s3cret") + " "},
    };
    for (const Case& c : cases) {
        Reply r = request("/tag/create", "{}", c.auth);
        EXPECT_EQ(r.status, 401) << c.name;
        EXPECT_EQ(r.body, "Unauthorized") << c.name;
        EXPECT_EQ(r.header("Content-Type"), "text/html") << c.name;
        // Only the presence of the header is checked, not its text.
        EXPECT_NE(r.header("WWW-Authenticate"), "<none>") << c.name;
        EXPECT_TRUE(r.closed) << c.name;
    }
    // The path names a real command, so an empty record shows that credentials are checked before
    // anything runs.
    EXPECT_TRUE(_ops->calls().empty());

    // Text before "Basic " is skipped; the credential after it is what counts.
    Reply ok = request("/tag/create", "{}", "Realm x " + basic("admin:s3cret"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "OK");
    EXPECT_TRUE(ok.closed);
}

TEST_F(JodFrontEndServerTest, TheActingUserIsTheAuthenticatedUserNotTheBodysLoginId)
{
    // The body claims another user and must still reach the operation unchanged; only the acting
    // user passed beside it comes from the sign-in.
    Reply r = request("/user/modify", "{\"login_id\":\"someone_else\",\"user_key\":\"1\"}");
    EXPECT_EQ(r.status, 200);
    std::vector<RecordingOperations::Call> calls = _ops->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "saveUser");
    EXPECT_EQ(calls[0].actingUser, ADMIN_KEY);
    EXPECT_EQ(calls[0].body, "{\"login_id\":\"someone_else\",\"user_key\":\"1\"}");
}

TEST_F(JodFrontEndServerTest, EveryCommandWordReachesItsOperation)
{
    // The recorder hands out 17 for operations that go to a device, and that number must come back
    // as it is. The front end opens no inquiry of its own for them.
    const std::string device = inquiryJson(17);
    const std::string completed = "completed";  // a completed inquiry's number, polled below
    // The body tells three kinds of reply apart: a plain "OK", the number of a device inquiry
    // still under way, or an inquiry that is finished when the reply arrives. The calls are
    // compared in order, so a schedule write must come before its reload.
    struct Case {
        std::string path;
        std::vector<std::string> calls;
        std::string body;  // "OK", a JSON text, or "completed"
    } cases[] = {
        {"/localscan/start", {"startScan"}, "OK"},
        {"/localscan/stop", {"stopScan"}, "OK"},
        {"/register/SN-77", {"requestRegistration"}, "OK"},
        {"/info/modify_interval", {"setBatteryInterval"}, "OK"},
        {"/user/create", {"saveUserInvite"}, "OK"},
        {"/user/modify", {"saveUser"}, "OK"},
        {"/user/delete", {"deleteUser"}, "OK"},
        {"/user/confirm", {"deleteUserInvite"}, "OK"},
        {"/user/change_pwd", {"updateUserPassword"}, "OK"},
        {"/device/modify", {"modifyDeviceSettings"}, device},
        {"/device/configuration", {"printConfiguration"}, device},
        {"/device/factory_reset", {"factoryReset"}, device},
        {"/device/calibration", {"calibrate"}, device},
        {"/device/reset_printer", {"resetPrinter"}, device},
        {"/device/create_profile", {"insertProfileFromPrinter"}, completed},
        {"/device/apply_tag", {"replacePrinterTags"}, completed},
        {"/device/apply_quick_tag", {"addPrintersToTags"}, completed},
        {"/device/modify_friendly_name", {"updatePrinterNameLocation"}, completed},
        {"/device/memory_battery", {"requestPrinterStatus"}, device},
        {"/device/firmware_update", {"updateFirmware"}, device},
        {"/device/delete", {"deleteDevice"}, device},
        {"/device/refresh/123", {"refreshDevice"}, device},
        {"/device/refresh/snmp/456", {"refreshDeviceItems"}, device},
        {"/device/hox_setting", {"applyHoxSetting"}, device},
        {"/device/hox_serial", {"applyHoxSerial"}, device},
        {"/device/hox_custom_add", {"addHoxCustom"}, device},
        {"/device/hox_custom_default", {"defaultHoxCustom"}, device},
        {"/battery/modify_friendly_name", {"updateBatteryName"}, completed},
        {"/tag/create", {"insertTag"}, "OK"},
        {"/tag/modify", {"updateTag"}, "OK"},
        {"/tag/delete", {"deleteTag"}, "OK"},
        {"/tag/attach_printer", {"attachPrintersToTag"}, "OK"},
        {"/tag/detach_printer", {"detachPrintersFromTag"}, "OK"},
        {"/profile/create", {"insertProfileFromPrinter"}, completed},
        {"/profile/modify", {"insertProfile"}, completed},
        {"/profile/hox_custom_add", {"insertHoxCustomProfile"}, completed},
        {"/profile/delete", {"deleteProfile"}, completed},
        {"/profile/object", {"attachResourcesToProfile"}, completed},
        {"/profile/detach_object", {"detachResourcesFromProfile"}, completed},
        {"/profile/copy", {"copyProfile"}, completed},
        {"/profile/command", {"updateProfileCommand"}, completed},
        {"/profile/modify_friendly_name", {"updateProfileName"}, completed},
        {"/profile/setting_enable", {"updateProfileSettingEnable"}, completed},
        {"/profile/apply_printer", {"applyProfileToPrinters"}, device},
        {"/profile/basedon_tag_printer", {"applyProfileToTags"}, device},
        {"/schedule/create", {"insertSchedule", "reloadSchedules"}, completed},
        {"/schedule/modify", {"updateSchedule", "reloadSchedules"}, completed},
        {"/schedule/modifyTags", {"updateScheduleTags", "reloadSchedules"}, completed},
        {"/schedule/delete", {"deleteSchedule", "reloadSchedules"}, completed},
        {"/schedule/modify_friendly_name", {"renameSchedule"}, completed},
        {"/schedule/suspend", {"suspendSchedule"}, device},
        {"/schedule/resume", {"resumeSchedule"}, device},
        {"/resource/create", {"insertResource"}, "OK"},
        {"/resource/modify", {"updateResource"}, "OK"},
        {"/resource/delete", {"deleteResource"}, "OK"},
        {"/resource/apply_printer", {"pushResourceToPrinters"}, device},
        {"/resource/basedon_tag_printer", {"pushResourceToTags"}, device},
        {"/notifyemail", {"updateNotifyEmail"}, "OK"},
        {"/notifyemail/any/thing", {"updateNotifyEmail"}, "OK"},
        {"/smtp/x", {"updateSmtp"}, "OK"},
        {"/iplocation", {"updateIpLocations"}, "OK"},
        {"/iplocation/update", {"reapplyIpLocations"}, "OK"},
    };
    for (const Case& c : cases) {
        // The recorder keeps adding calls, so it is emptied for each path to keep the names of one
        // command apart from the last.
        _ops->clear();
        Reply r = request(c.path, "{\"k\":\"v\"}");
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_TRUE(r.closed) << c.path;
        EXPECT_EQ(_ops->names(), c.calls) << c.path;
        if (!_ops->calls().empty()) {
            // Starting and stopping a scan and asking for a registration are passed on without a
            // user, which shows as 0. "Scan" is found in startScan and stopScan and in no other
            // name of the table.
            EXPECT_EQ(_ops->calls()[0].actingUser, c.calls[0].find("Scan") != std::string::npos ||
                                                           c.calls[0] == "requestRegistration"
                                                       ? 0u
                                                       : ADMIN_KEY)
                << c.path;
        }
        if (c.body == completed) {
            EXPECT_EQ(r.header("Content-Type"), "application/json") << c.path;
            ASSERT_EQ(r.body.rfind("{\r\n\t\"inquiry\":\"", 0), 0u) << c.path << r.body;
            // The opening text checked above is 15 characters long, so the number starts at index
            // 15, and atoi() stops at the quote after it. Building the whole reply again from that
            // number then checks the rest.
            const int slot = std::atoi(r.body.c_str() + 15);
            EXPECT_EQ(r.body, inquiryJson(slot)) << c.path;
            // The work is done before the reply goes out, so the first poll already reads SUCCESS
            // and needs no waiting.
            EXPECT_EQ(request("/info/inquiry/" + std::to_string(slot)).body, statusJson(slot, "SUCCESS")) << c.path;
        } else {
            EXPECT_EQ(r.body, c.body) << c.path;
            EXPECT_EQ(r.header("Content-Type"), c.body == "OK" ? "text/html" : "application/json") << c.path;
        }
    }
    // These commands take an argument from the path. The order of the requests fixes the index of
    // each call below.
    _ops->clear();
    request("/register/SN-77");
    request("/device/refresh/snmp/456");
    request("/device/refresh/123");
    std::vector<RecordingOperations::Call> calls = _ops->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].extra, "SN-77");
    EXPECT_EQ(calls[1].extra, "456 snmp");
    EXPECT_EQ(calls[2].extra, "123");
}

TEST_F(JodFrontEndServerTest, PathsThatNameNoCommandOrAnUnusableNumber)
{
    // A known first word alone, or no word at all, is answered OK without running anything, while
    // unknown words give 400 and case matters. The two long numbers are 2 to the 32nd and 2 to the
    // 64th, each one more than its type can hold. A bad number gives 400 under /info but 500 under
    // /device/refresh.
    struct Case {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"/", 200, "OK"},
        {"/device", 200, "OK"},
        {"/tag", 200, "OK"},
        {"/info", 200, "OK"},
        {"/Device/modify", 400, "Bad Request"},
        {"/nothing/here", 400, "Bad Request"},
        {"/nothing", 400, "Bad Request"},
        {"/user/other", 400, "Bad Request"},
        {"/device/other", 400, "Bad Request"},
        {"/battery/other", 400, "Bad Request"},
        {"/tag/other", 400, "Bad Request"},
        {"/profile/other", 400, "Bad Request"},
        {"/schedule/other", 400, "Bad Request"},
        {"/resource/other", 400, "Bad Request"},
        {"/info/other", 400, "Bad Request"},
        {"/localscan/foo", 400, "Bad Request"},
        {"/iplocation/foo", 500, "Internal Server Error"},
        {"/info/inquiry", 400, "Bad Request"},
        {"/info/inquiry/abc", 400, "Bad Request"},
        {"/info/inquiry/4294967296", 400, "Bad Request"},
        {"/info/inquiry/-1", 400, "Bad Request"},
        {"/info/next_schedule", 400, "Bad Request"},
        {"/info/next_schedule/1x", 400, "Bad Request"},
        {"/info/next_schedule/18446744073709551616", 400, "Bad Request"},
        {"/device/refresh", 400, "Bad Request"},
        {"/device/refresh/base", 500, "Internal Server Error"},
        {"/device/refresh/base/abc", 500, "Internal Server Error"},
        {"/device/refresh/abc", 500, "Internal Server Error"},
        {"/device/refresh/18446744073709551616", 500, "Internal Server Error"},
    };
    for (const Case& c : cases) {
        Reply r = request(c.path, "{}");
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.header("Content-Type"), "text/html") << c.path;
        EXPECT_TRUE(r.closed) << c.path;
    }
    // This covers the paths answered with 200 as well: they run no operation either.
    EXPECT_TRUE(_ops->calls().empty());

    // Empty words are dropped.
    Reply interval = request("//info//interval/");
    // The doubled and trailing slashes leave just the words info and interval, so this is the same
    // command as /info/interval.
    EXPECT_EQ(interval.body, "{\r\n\t\"battery\":\"7\" \r\n}");
    EXPECT_EQ(interval.header("Content-Type"), "application/json");
}

TEST_F(JodFrontEndServerTest, FailedOperationsAnswer500)
{
    // Database operations report failure as false and device operations as a negative number; both
    // must end as a 500.
    _ops->dbResult = false;
    _ops->deviceResult = -1;
    // The list takes in commands that normally reply with "OK", with a finished inquiry and with a
    // device inquiry, so the failure of each kind is seen.
    for (const char* path : {"/tag/create", "/user/modify", "/device/apply_tag", "/schedule/create", "/device/modify",
                             "/device/refresh/5", "/register/SN", "/notifyemail", "/smtp", "/iplocation",
                             "/iplocation/update"}) {
        Reply r = request(path, "{}");
        EXPECT_EQ(r.status, 500) << path;
        EXPECT_EQ(r.body, "Internal Server Error") << path;
        EXPECT_EQ(r.header("Content-Type"), "text/html") << path;
    }
    // A failed schedule write does not reload the scheduler.
    for (const auto& name : _ops->names()) EXPECT_NE(name, "reloadSchedules");
    // The battery interval command answers OK whatever its operation returned.
    EXPECT_EQ(request("/info/modify_interval", "{}").body, "OK");
}

TEST_F(JodFrontEndServerTest, InquiryPollingReadsEveryState)
{
    // This one is left as opened. The others are moved to a state with setState(), which is given
    // the same 9 they were opened with.
    const uint32_t waiting = _inquiries->open(9, ADMIN_KEY);
    const uint32_t allSent = _inquiries->open(9, ADMIN_KEY);
    _inquiries->setState(allSent, 9, VekInquiryQueue::STATE_ALL_SENT);
    const uint32_t failed = _inquiries->open(9, ADMIN_KEY);
    _inquiries->setState(failed, 9, VekInquiryQueue::STATE_FAILED);
    const uint32_t noData = _inquiries->open(9, ADMIN_KEY);
    _inquiries->setState(noData, 9, VekInquiryQueue::STATE_NODATA);
    const uint32_t success = _inquiries->open(9, ADMIN_KEY);
    _inquiries->setState(success, 9, VekInquiryQueue::STATE_SUCCESS);
    // Opened at tick 1000 like the rest and left waiting, so that only the passing of time can
    // change what it reads.
    const uint32_t expiring = _inquiries->open(9, ADMIN_KEY);

    // An inquiry whose messages have all been sent still reads WAIT, because no result is in yet.
    // NODATA stays a word of its own, apart from FAILED.
    struct Case {
        uint32_t slot;
        const char* word;
    } cases[] = {{waiting, "WAIT"}, {allSent, "WAIT"}, {failed, "FAILED"}, {noData, "NODATA"}, {success, "SUCCESS"}};
    for (const Case& c : cases) {
        Reply r = request("/info/inquiry/" + std::to_string(c.slot));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, statusJson(int(c.slot), c.word));
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    // A number that fits but that this test never opened is no bad request: it gets a normal reply
    // that reads FAILED.
    EXPECT_EQ(request("/info/inquiry/20000").body, statusJson(20000, "FAILED"));
    // A number beyond 2147483647 prints as the signed value it wraps to.
    EXPECT_EQ(request("/info/inquiry/4294967295").body, statusJson(-1, "FAILED"));

    // One tick beyond the timeout, so the check does not depend on whether the limit itself still
    // counts as waiting.
    _ticks += VekInquiryQueue::DEFAULT_TIMEOUT + 1;
    EXPECT_EQ(request("/info/inquiry/" + std::to_string(expiring)).body, statusJson(int(expiring), "EXPIRED"));
}

TEST_F(JodFrontEndServerTest, JsonRepliesOfTheDashboard)
{
    // The reply gives online before offline, the other way round from this list. Different values
    // for all five make a swap visible, and 3 + 12 + 1 + 2 gives the total of 18.
    _ops->counts = {3, 12, 1, 2, 18};  // offline, online, error, warning, total
    EXPECT_EQ(request("/info/network_status").body,
              "{\r\n\t\"online\":\"12\",\r\n\t\"offline\":\"3\",\r\n\t\"error\":\"1\",\r\n\t\"warning\":\"2\",\r\n"
              "\t\"total\":\"18/0\"\r\n}");
    // Counts that cannot be read are answered with a plain OK and status 200, not with the 500
    // that failed commands give. A caller must look at the content type to notice.
    _ops->countsOk = false;
    Reply failed = request("/info/network_status");
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.body, "OK");
    EXPECT_EQ(failed.header("Content-Type"), "text/html");

    // The largest 64-bit number is still accepted and printed in full. A schedule without runs
    // keeps both brackets, each on its own line.
    EXPECT_EQ(request("/info/next_schedule/18446744073709551615").body,
              "{\r\n\t\"schedule_id\":\"18446744073709551615\",\r\n\t\"next_schedule\":[\r\n\t]\r\n}");
    _ops->occurrences = {DruTime(2026, 12, 17, 8, 5, 0).packed()};
    EXPECT_EQ(request("/info/next_schedule/5").body,
              "{\r\n\t\"schedule_id\":\"5\",\r\n\t\"next_schedule\":[\r\n\t\t\"2026-12-17 08:05:00\"\r\n\t]\r\n}");
    // The comma stands at the start of the second line, while the printer list puts it at the end
    // of the line before.
    _ops->occurrences = {DruTime(2026, 1, 2, 3, 4, 5).packed(), DruTime(2027, 2, 3, 4, 5, 6).packed()};
    EXPECT_EQ(request("/info/next_schedule/6").body,
              "{\r\n\t\"schedule_id\":\"6\",\r\n\t\"next_schedule\":[\r\n\t\t\"2026-01-02 03:04:05\"\r\n"
              "\t\t,\"2027-02-03 04:05:06\"\r\n\t]\r\n}");
}

TEST_F(JodFrontEndServerTest, DiscoveredPrintersListedWithTextsEscaped)
{
    // An empty list is answered with 404 and not with an empty array, so a caller has to treat
    // that status as nothing found yet.
    Reply none = request("/localscan/list");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "Not Found");

    JodFoundPrinter a;
    a.registered = 1;
    // The values check the padding and the case of the digits: 0x00 must print as 00 and 0x0c as
    // 0C.
    a.mac = {0x00, 0x1A, 0xB2, 0x0c, 0xFF, 0x01};
    a.ipv4 = {192, 168, 0, 31};
    // These three codes are printed as decimal numbers: 0x30 as 48, 0x41 as 65 and 0x31 as 49.
    a.emulation = 0x30;
    a.printerType = 0x41;
    a.connectionType = 0x31;
    // An accented letter, a quote and a backslash: the letter goes out as its two UTF-8 bytes, and
    // the other two get a backslash in front.
    a.modelName = u"QL-\u00e9\"x\\";
    a.serialNumber = DruString(u"SN1\n");
    a.firmwareVersion = u"1.0";
    const std::string lineA =
        "\t\t{\"registered\":\"1\",\"mac\":\"00:1A:B2:0C:FF:01\",\"ip\":\"192.168.0.31\",\"emulation\":\"48\","
        "\"printer_type\":\"65\",\"connection_type\":\"49\",\"model_name\":\"QL-\xc3\xa9\\\"x\\\\\","
        "\"serial_number\":\"SN1\\u000A\",\"firmware_version\":\"1.0\"}";
    _ops->found = {a};
    Reply one = request("/localscan/list");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.header("Content-Type"), "application/json");
    EXPECT_EQ(one.body, "{\r\n\t\"device\":\r\n\t[\r\n" + lineA + "\r\n\t]\r\n}");
    // The length counts UTF-8 bytes, not characters.
    EXPECT_EQ(one.header("Content-Length"), std::to_string(one.body.size()));

    // Just the serial number is set, which shows that fields left alone print as zeros and empty
    // texts and are not left out.
    JodFoundPrinter b;
    b.serialNumber = u"SN2";
    const std::string lineB =
        "\t\t{\"registered\":\"0\",\"mac\":\"00:00:00:00:00:00\",\"ip\":\"0.0.0.0\",\"emulation\":\"0\","
        "\"printer_type\":\"0\",\"connection_type\":\"0\",\"model_name\":\"\",\"serial_number\":\"SN2\","
        "\"firmware_version\":\"\"}";
    // The same printer twice is listed twice: the reply does not merge entries. Three entries also
    // show that the comma stands between lines and not after the last.
    _ops->found = {a, b, b};
    EXPECT_EQ(request("/localscan/list").body,
              "{\r\n\t\"device\":\r\n\t[\r\n" + lineA + ",\r\n" + lineB + ",\r\n" + lineB + "\r\n\t]\r\n}");
}

TEST_F(JodFrontEndServerTest, MalformedRequestsAndRaisingCommandsAnswerThatConnectionOnly)
{
    // A header block that is not UTF-8 text.
    Reply bad = exchange("GET /info/interval HTTP/1.1\r\nAuthorization: " + basic("admin:s3cret") +
                         "\r\nX: \xff\xfe\r\n\r\n");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Bad Request");
    EXPECT_TRUE(bad.closed);

    // From here on the tag operation throws, which must end as a 500 for this client and go no
    // further.
    _ops->throwInTag = true;
    Reply raised = request("/tag/create", "{}");
    EXPECT_EQ(raised.status, 500);
    EXPECT_EQ(raised.body, "Internal Server Error");
    EXPECT_TRUE(raised.closed);

    // A normal request after both failures shows that the server is still running and takes new
    // connections.
    EXPECT_EQ(request("/info/interval").status, 200);
}

TEST_F(JodFrontEndServerTest, TheCommandGetsTheFirstPartOrAnEmptyRange)
{
    // The range for the command must end before the line end that precedes the next boundary, and
    // the second part must not reach it at all.
    const std::string body =
        "--XY\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{\"a\":\"1\"}\r\n"
        "--XY\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nBINARY\r\n--XY--\r\n";
    request("/tag/create", body, basic("admin:s3cret"), "Content-Type: multipart/form-data; boundary=XY\r\n");
    // A request with neither a body nor a Content-Length still runs its command, which then gets
    // an empty range.
    exchange("GET /tag/modify HTTP/1.1\r\nAuthorization: " + basic("admin:s3cret") + "\r\n\r\n");
    std::vector<RecordingOperations::Call> calls = _ops->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].body, "{\"a\":\"1\"}");
    EXPECT_EQ(calls[1].body, "");
}

TEST_F(JodFrontEndServerTest, RequestsAreAnsweredOneAtATimeInArrivalOrder)
{
    // The first command waits until the second request has been received behind it.
    std::atomic<bool> entered{false}, secondReceived{false};
    // This runs inside the first command and so holds up the server. The running request counts as
    // pending too, so 2 means that one more has arrived. If it never does, waitFor() gives up and
    // the flag stays false, so the test fails and does not hang.
    _ops->onInsertTag = [&] {
        entered = true;
        secondReceived = waitFor([&] { return _server->pendingRequests() == 2; });
    };
    // The request blocks until its reply comes, so it needs a thread of its own while the second
    // one is sent.
    std::thread first([&] { request("/tag/create", "{\"n\":\"1\"}"); });
    // Without this wait the second request could arrive first and the order checked below would be
    // left to chance.
    EXPECT_TRUE(waitFor([&] { return entered.load(); }));
    Reply second = request("/tag/modify", "{\"n\":\"2\"}");
    // The hook refers to the local flags, so the first request must be over before they are read
    // for the last time and go out of scope.
    first.join();
    EXPECT_TRUE(secondReceived.load());
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(_ops->names(), (std::vector<std::string>{"insertTag", "updateTag"}));
}

TEST_F(JodFrontEndServerTest, GuessesBeforeTheirTurnAreRefusedAtOnceWhileAVerifiedUserIsServed)
{
    // This must come before the guesses. They use the admin's own login id, so a first sign-in
    // after them would have to wait for its turn too.
    ASSERT_EQ(request("/info/interval").status, 200);  // admin's credential is remembered from now on
    addUser(8, u"ann", u"pw-ann", true);
    constexpr uint32_t kGuesser = 0x7F000002;  // 127.0.0.2
    // Each number gives a different password, so no guess repeats an earlier one.
    const auto guess = [&](int i, bool awaitReply = true) {
        return request("/tag/create", "{}", basic("admin:guess" + std::to_string(i)), "", kGuesser, awaitReply);
    };
    // The first four failures are free: they are checked at once and fail on the password alone.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guess(i).status, 401) << i;

    // Past the free failures checks take turns a second and more apart. A guess that comes before
    // its turn is not checked, nor does it wait for its turn: it is refused with the fixed texts
    // and closed at once, giving its session back. (Waiting for their turns, most of these would
    // outlast the client's wait for a reply.)
    std::atomic<int> refused{0};
    std::vector<std::thread> guessers;
    // Eight threads with eight guesses each make the 64 counted below. The numbers run from 100 to
    // 163, so they overlap neither the first four nor those from 1000 on.
    for (int t = 0; t < 8; ++t)
        guessers.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                const Reply r = guess(100 + 8 * t + i);
                if (r.status == 401 && r.body == "Unauthorized" && r.closed) ++refused;
            }
        });
    // Sent while the guessers are busy: the remembered credential must get through without taking
    // a turn.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(request("/info/interval").status, 200);
    for (std::thread& t : guessers) t.join();
    EXPECT_EQ(refused.load(), 64);

    // A login id that failed still gets in with its password, once its turn comes.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(request("/tag/create", "{}", basic("ann:wrong")).status, 401);
    // A try before its turn is refused even with the right password, so the request is repeated
    // until one is checked and accepted.
    EXPECT_TRUE(waitFor([&] { return request("/tag/modify", "{}", basic("ann:pw-ann")).status == 200; }));
    // Just one call is recorded, so neither the refused tries nor the guesses ran anything.
    EXPECT_EQ(_ops->names(), std::vector<std::string>{"updateTag"});
    EXPECT_EQ(_ops->calls()[0].actingUser, 8u);

    // Guesses of clients that gave up, more than the front end takes at once, leave room for the
    // verified user.
    for (size_t i = 0; i < JodFrontEndServer::kMaxQueuedRequests + 8; ++i) guess(1000 + int(i), false);
    // The requests of clients that left must drain away without anyone reading their replies;
    // otherwise they would keep the places that new requests need.
    EXPECT_TRUE(waitFor([&] { return _server->pendingRequests() == 0; }));
    EXPECT_EQ(request("/info/interval").status, 200);
}
