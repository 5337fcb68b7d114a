// The fleet settings end to end: the console changes the notify settings, the SMTP account, the
// IP-location list and the battery interval; each change reaches the tables and what the service
// does next (the next notification mail to a local SMTP server, a printer's location, the alive
// checker and ENV.INI), and a change the database refuses leaves the service as it was.
#include "ConsolePrinterFixture.h"

#include <fstream>

#include "../mail/FakeSmtpServer.h"
#include "../store/security/VekUnboundSecret.h"
#include "DruBase64.h"
#include "ProfileFile.h"
#include "VekEnvironment.h"

using namespace Uvra;
using namespace Uvra::test;

namespace {

constexpr uint32_t TAG = 5;

class FleetSettingsTest : public ConsolePrinterFixture {
protected:
    void SetUp() override
    {
        ConsolePrinterFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        for (auto [key, login] : {std::pair{102, "ann"}, std::pair{103, "bob"}}) {
            UserRecord user;
            user.USER_KEY = key;
            user.LOGIN_ID = DruString(login);
            user.EMAIL_ADDRESS = DruString(std::string(login) + "@printers.test");
            user.USER_PWD = u"pw";
            user.ACTIVE = true;
            ASSERT_TRUE(manager.saveUser(user, 0, *users));
        }
        ASSERT_TRUE(manager.reloadUsers(*users));
    }

    HttpsReply smtp(uint16_t port, const std::string& password = "pw:s3cret")
    {
        return post("/smtp", "{\"id\":\"1\",\"host\":\"127.0.0.1\",\"port\":\"" + std::to_string(port) +
                                 "\",\"username\":\"mailer\",\"password\":\"" + password + "\",\"from_address\":"
                                 "\"jod@printers.test\",\"enable_ssl\":\"0\",\"require_auth\":\"1\","
                                 "\"loginUserId\":\"admin\",\"login_id\":\"mallory\"}");
    }
    // "offline" mailed (flag 1, entry 14) to the user following the tag, or nothing (flag 0).
    HttpsReply notify(const std::string& flag, const std::string& user)
    {
        return post("/notifyemail", "{\"login_id\":\"mallory\",\"flag\":\"" + flag +
                                        "\",\"status\":[\"14\"],\"taguser\":[{\"tag\":\"5\",\"user\":[\"" + user +
                                        "\"]}]}");
    }
    // The tagged printer connects and goes away; returns once its notification is decided.
    void goOffline(const std::string& serial)
    {
        if (keyOf(serial) == 0) {
            registerPrinter(serial, 0x30, 0x33, 0x32);
            // Through the tag operation: the mail's decision reads the tags from memory.
            ASSERT_TRUE(manager.attachPrintersToTag(std::string(R"({"tag_id":")" + std::to_string(TAG) +
                                                                R"(","printer_id":[")" +
                                                                std::to_string(keyOf(serial)) + R"("]})"),
                                                    0));
        }
        auto printer = connect(serial, 0x30, 0x33);
        printer->closeSocket();
        const std::string key = std::to_string(keyOf(serial));
        ASSERT_TRUE(eventually([&] { return handleOf(serial) == -1; }));
        manager.flushQueuedWrites();  // the offline row is stored and its notification decided
        ASSERT_EQ(db.scalar("SELECT PRINTER_STATUS FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + key), "offline");
    }
    // The mail sessions each server has had, waiting for `count` in all.
    static bool sessionsReach(const std::vector<FakeSmtpServer*>& servers, size_t count)
    {
        return eventually([&] {
            size_t all = 0;
            for (FakeSmtpServer* s : servers) all += s->sessions().size();
            return all == count;
        });
    }
    std::vector<std::string> settingsRows()
    {
        manager.flushQueuedWrites();
        std::vector<std::string> rows;
        for (const SqlRow& row : db.query("SELECT LOG_USER, RELATED_ID, LOG_CONTENT FROM " + q("TB_LOG") +
                                          " WHERE LOG_TYPE = 4 AND LOG_CONTENT LIKE '#60_' ORDER BY ID"))
            rows.push_back(row[0].value_or("-") + " " + row[1].value_or("?") + " " + row[2].value_or("?"));
        return rows;
    }
    void renameTable(const std::string& from, const std::string& to)
    {
        ASSERT_TRUE(db.exec("RENAME TABLE " + q(from) + " TO " + q(to)));
    }
};

}  // namespace

TEST_F(FleetSettingsTest, NotifyAndSmtpSettingsDecideTheNextMailAndARefusedWriteChangesNothing)
{
    auto firstServer = FakeSmtpServer::belowPort32768({responder("250 mail.test\r\n")});
    auto secondServer = FakeSmtpServer::belowPort32768({responder("250 mail.test\r\n")});
    FakeSmtpServer& first = *firstServer;
    FakeSmtpServer& second = *secondServer;
    EXPECT_EQ(smtp(first.port()).body, "OK");
    EXPECT_EQ(notify("1", "ann").body, "OK");
    const std::string stored = db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP"));
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "stored protected";
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_MAILSTATUS")), "15");
    EXPECT_EQ(db.scalar("SELECT status_flag FROM " + q("TB_MAILSTATUS") + " WHERE printer_status = 'offline'"), "Y");
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(tag_key, ':', user_id) FROM " + q("TB_USER_TAG_NOTIFY")), "5:ann");
    EXPECT_EQ(server->notifySetting(DruString(u"offline")), DruString(u"Y"));
    EXPECT_EQ(server->notifySetting(DruString(u"paper empty")), DruString(u"N"));

    goOffline("FS-1");
    ASSERT_TRUE(sessionsReach({&first}, 1));
    EXPECT_NE(first.sessions()[0].find("RCPT TO:<ann@printers.test>"), std::string::npos) << first.sessions()[0];

    // The next mail goes through the new account.
    EXPECT_EQ(smtp(second.port()).body, "OK");
    goOffline("FS-1");
    ASSERT_TRUE(sessionsReach({&first, &second}, 2));
    EXPECT_EQ(second.sessions().size(), 1u);

    // Notifications off: no mail for ann. The marker mail for bob that follows is the next one.
    EXPECT_EQ(notify("0", "ann").body, "OK");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_MAILSTATUS") + " WHERE status_flag = 'Y'"), "0");
    goOffline("FS-1");
    EXPECT_EQ(notify("1", "bob").body, "OK");
    goOffline("FS-1");
    ASSERT_TRUE(sessionsReach({&first, &second}, 3));
    EXPECT_NE(second.sessions()[1].find("RCPT TO:<bob@printers.test>"), std::string::npos) << second.sessions()[1];

    // Writes the database refuses: memory keeps what is stored.
    renameTable("TB_USER_TAG_NOTIFY", "TB_USER_TAG_NOTIFY_AWAY");
    EXPECT_EQ(notify("0", "ann").status, 500);
    renameTable("TB_USER_TAG_NOTIFY_AWAY", "TB_USER_TAG_NOTIFY");
    EXPECT_EQ(db.scalar("SELECT status_flag FROM " + q("TB_MAILSTATUS") + " WHERE printer_status = 'offline'"), "Y");
    renameTable("TB_SMTP", "TB_SMTP_AWAY");
    EXPECT_EQ(smtp(first.port()).status, 500);
    renameTable("TB_SMTP_AWAY", "TB_SMTP");
    goOffline("FS-1");
    ASSERT_TRUE(sessionsReach({&first, &second}, 4));
    EXPECT_NE(second.sessions()[2].find("RCPT TO:<bob@printers.test>"), std::string::npos);

    // What a reload after a reconnect reads is what is in force.
    server->reloadSettings();
    EXPECT_EQ(server->notifySetting(DruString(u"notify on/off")), DruString(u"Y"));
    EXPECT_EQ(server->notifyRecipients().size(), 1u);
    EXPECT_EQ(settingsRows(), (std::vector<std::string>{"101 101 #601", "101 101 #600", "101 101 #601",
                                                        "101 101 #600", "101 101 #600"}));
}

// A console user sends a printer's stored admin password (as the service protects it now, and
// as an earlier installation did) back as the SMTP password: the mail server is given that
// text, never the printer's clear password, at once and after the settings are read again.
TEST_F(FleetSettingsTest, AProtectedValueSentBackAsTheSmtpPasswordIsNeverRevealed)
{
    auto fake = FakeSmtpServer::belowPort32768({responder("250-mail.test\r\n250 AUTH PLAIN\r\n", {{"AUTH", "235 ok\r\n"}})});
    ASSERT_TRUE(manager.savePrinterNetwork(77, std::string(R"({"user_password":"printer-admin-pw"})")));
    const std::string planted[] = {
        db.scalar("SELECT SYSTEM_PASSWORD FROM " + q("TB_PRINTER_NETWORK") + " WHERE RECORD_KEY = 77"),
        unboundSecret(dir + "/bin/credential.key", "printer-admin-pw")};
    // The password of the last mail's AUTH PLAIN.
    auto sentPassword = [&] {
        const std::string session = fake->sessions().back();
        const size_t at = session.find("AUTH PLAIN ");
        if (at == std::string::npos) return std::string("<no AUTH PLAIN>");
        std::vector<uint8_t> credential;
        if (!DruBase64::decode(credential, session.substr(at + 11, session.find("\r\n", at) - at - 11)))
            return std::string("<not base64>");
        std::string text(credential.begin(), credential.end());
        return text.substr(text.rfind('\0') + 1);
    };
    EXPECT_EQ(notify("1", "ann").body, "OK");
    size_t mails = 0;
    for (const std::string& value : planted) {
        ASSERT_TRUE(VekSecretProtector::isProtected(DruString(value))) << value;
        EXPECT_EQ(smtp(fake->port(), value).body, "OK");
        EXPECT_NE(db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP")), value) << "protected again as text";
        goOffline("FS-1");
        ASSERT_TRUE(sessionsReach({fake.get()}, ++mails));
        EXPECT_EQ(sentPassword(), value);
        server->reloadSettings();
        goOffline("FS-1");
        ASSERT_TRUE(sessionsReach({fake.get()}, ++mails));
        EXPECT_EQ(sentPassword(), value) << "after the settings were read again";
    }
    for (const std::string& session : fake->sessions())
        EXPECT_EQ(session.find(DruBase64::encode(std::string("mailer") + '\0' + "mailer" + '\0' + "printer-admin-pw")), std::string::npos);
}

TEST_F(FleetSettingsTest, IpLocationsAreReplacedAndAppliedToThePrintersRowsAndList)
{
    auto registerAt = [&](const std::string& serial, uint8_t last, const char16_t* location) {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = 0x30;
        entry.ipv4 = {10, 0, 0, last};
        devices->registerDiscovered(entry, DruString(authKey(serial)), DruString(location));
        return keyOf(serial);
    };
    const uint64_t moved = registerAt("IP-7", 7, u"Old place"), unmatched = registerAt("IP-8", 8, u"Gone place"),
                   same = registerAt("IP-9", 9, u"Stays"), none = registerAt("IP-10", 10, u"");
    EXPECT_EQ(post("/iplocation", "{\"login_id\":\"mallory\",\"list\":[{\"ip\":\"10.0.0.7\",\"location\":\"Hall "
                                  "2\"},{\"ip\":\"10.0.0.9\",\"location\":\"Stays\"},{\"ip\":\"\",\"location\":\"x\"}]}")
                  .body,
              "OK");
    EXPECT_EQ(server->locationOfAddress(DruString(u"10.0.0.7")), DruString(u"Hall 2"));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_IPLOCATION")), "2");

    EXPECT_EQ(post("/iplocation/update", "{\"login_id\":\"mallory\"}").body, "OK");
    const struct {
        uint64_t key;
        const char16_t* location;
    } expected[] = {{moved, u"Hall 2"}, {unmatched, u""}, {same, u"Stays"}, {none, u""}};
    for (const auto& e : expected) {
        PrinterRecord printer;
        ASSERT_TRUE(devices->findByKey(e.key, printer));
        EXPECT_EQ(printer.LOCATION, DruString(e.location)) << e.key;
        EXPECT_EQ(db.scalar("SELECT LOCATION FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + std::to_string(e.key)),
                  DruString(e.location).toUtf8());
    }
    EXPECT_EQ(settingsRows(), (std::vector<std::string>{"101 101 #604", "101 101 #603"}));

    // A replacement the database refuses leaves the list in use; so does a failed re-read.
    renameTable("TB_IPLOCATION", "TB_IPLOCATION_AWAY");
    EXPECT_EQ(post("/iplocation", "{\"list\":[{\"ip\":\"10.0.0.7\",\"location\":\"Elsewhere\"}]}").status, 500);
    EXPECT_EQ(post("/iplocation/update", "{}").status, 500);
    renameTable("TB_IPLOCATION_AWAY", "TB_IPLOCATION");
    EXPECT_EQ(server->ipLocations().size(), 2u);
    EXPECT_EQ(server->locationOfAddress(DruString(u"10.0.0.7")), DruString(u"Hall 2"));
    EXPECT_EQ(post("/iplocation/update", "not json").status, 500);
    EXPECT_EQ(settingsRows().size(), 2u);
}

TEST_F(FleetSettingsTest, TheBatteryIntervalReachesTheAliveCheckerAndEnvIni)
{
    const std::string envIni = dir + "/ENV.INI";
    std::ofstream(envIni) << "[INTERVAL]\nBATTERY=10\n";
    auto environment = std::make_shared<VekEnvironment>(DruString(envIni));
    server->setBatteryIntervalWriter([environment](int32_t rounds) { environment->saveBatteryInterval(rounds); });
    auto written = [&] { return ProfileFile(DruString(envIni)).readInt(u"INTERVAL", u"BATTERY", -1); };
    auto shown = [&] {
        const std::string body = post("/info/interval", "").body;
        return body.substr(body.find("\"battery\":\"") + 11, body.find("\" ") - body.find("\"battery\":\"") - 11);
    };
    const struct {
        std::string body;
        int32_t inForce;  // the interval afterwards, in the alive checker and in ENV.INI
    } cases[] = {
        {"{\"battery\":\"5\"}", 5},
        {"{\"BATTERY\":\"7\",\"login_id\":\"mallory\"}", 7},
        {"{\"battery\":\"1\",\"Battery\":\"9\"}", 9},
        {"{\"battery\":\"1500\"}", 9},   // the service would not take it at its next start
        {"{\"battery\":\"-1\"}", 9},
        {"{\"battery\":\"abc\"}", 9},
        {"{\"battery\":\"12\\u0000\"}", 9},  // a NUL is no digit
        {"{\"battery\":7}", 9},
        {"{\"battery\":\"3\",\"battery\":\"x\"}", 9},
        {"[\"battery\",\"4\"]", 9},
        {"not json", 9},
        {"{\"battery\":\"0\"}", 0},
    };
    for (const auto& c : cases) {
        HttpsReply reply = post("/info/modify_interval", c.body);
        EXPECT_EQ(reply.status, 200) << c.body;
        EXPECT_EQ(reply.body, "OK") << c.body;
        EXPECT_EQ(server->aliveChecker().batteryInterval(), c.inForce) << c.body;
        EXPECT_EQ(written(), uint32_t(c.inForce)) << c.body;
        EXPECT_EQ(shown(), std::to_string(c.inForce)) << c.body;
    }
}
