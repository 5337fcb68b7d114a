/*
 * Runs a mail sender's own thread against scripted SMTP servers on loopback and judges it by the
 * text of the recorded sessions. A test gives the sender settings and queued items, starts it with
 * run(), polls with waitFor() until the server or the queue shows the expected state, then asserts
 * on the session text. The mail text comes from entry 602 of the global stringTable, which the
 * sender thread shares with the tests. The fixture therefore replaces that entry before a thread
 * exists and puts the table back only after the thread has been joined.
 */
#include "JodBackEndMailSender.h"

#include "CSmtp.h"
#include "FakeSmtpServer.h"
#include "VekStringTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Uvra;
using Uvra::test::Conversation;
using Uvra::test::FakeSmtpServer;
using Uvra::test::SmtpTestCertificate;
using Uvra::test::responder;

namespace {

// In a multi-line SMTP reply "250-" announces another line and "250 " ends the reply, so the AUTH
// offer has to stay last here or lose its space form.
const std::string EHLO_WITH_AUTH = "250-mail.test\r\n250 AUTH PLAIN\r\n";

class JodBackEndMailSenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        _savedTable = stringTable;
        stringTable[602] = DruString(u"[%@] %@ (%@, %@) is now %@");
        // The callback looks at _trusted when it is called, not when it is installed. A test can
        // therefore fill _trusted after SetUp, as long as it does so before run().
        _sender.setClientPreparer([this](CSmtp& smtp) {
            smtp.setWaitLimit(5000);
            if (!_trusted.empty()) smtp.setTrustedCertificates(_trusted);
        });
    }
    void TearDown() override
    {
        // The thread has to be finished before the table is assigned back, because it may still be
        // formatting a mail from it.
        _sender.quit();
        _sender.join();
        stringTable = _savedTable;
    }

    static SmtpSettings settings(uint16_t port, int32_t enableSsl = 0)
    {
        SmtpSettings s;
        s.HOST = DruString(u"127.0.0.1");
        s.PORT = port;
        s.USERNAME = DruString(u"mailer");
        s.PASSWORD = DruString(u"s3cret:pw");
        s.FROM_ADDRESS = DruString(u"jod@printers.test");
        s.ENABLE_SSL = enableSsl;
        return s;
    }
    static NotifyMailItem item(const char16_t* email, const char16_t* status = u"offline")
    {
        NotifyMailItem i;
        i.printerKey = 7;
        i.printerName = DruString(u"Front desk");
        i.location = DruString(u"Hall 2");
        i.serialNumber = DruString(u"SN-0042");
        i.ipAddress = DruString(u"10.0.0.9");
        i.email = DruString(email);
        i.status = DruString(status);
        return i;
    }
    // Checks the condition up to 1000 times with 10 ms between checks, so it gives up after about
    // ten seconds. It does not report a timeout; the caller has to assert the awaited state
    // afterwards.
    static void waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    JodBackEndMailSender _sender;
    // Empty means that the client gets no certificate file; only the STARTTLS test sets it.
    std::string _trusted;
    std::map<uint32_t, DruString> _savedTable;
};

} // namespace

TEST_F(JodBackEndMailSenderTest, EachItemGoesOutInItsOwnSessionInQueueOrder)
{
    // This single script answers both sessions of the test.
    FakeSmtpServer server({responder(EHLO_WITH_AUTH, {{"AUTH", "235 ok\r\n"}})});
    _sender.setSmtpSettings(settings(server.port()));
    _sender.queueMail(item(u"first@printers.test"));
    _sender.queueMail(item(u"second@printers.test", u"paper empty"));
    EXPECT_EQ(_sender.name(), DruString(u"JodBackEndMailSender"));
    EXPECT_EQ(_sender.period(), 60000u);
    // Both items are queued before the thread starts, so the order of the sessions depends on the
    // queue alone and not on timing.
    ASSERT_TRUE(_sender.run(true));
    waitFor([&] { return server.sessions().size() == 2; });
    auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0].find("RCPT TO:<first@printers.test>\r\nDATA\r\n"), std::string::npos);
    EXPECT_EQ(sessions[0].find("second@"), std::string::npos);
    EXPECT_NE(sessions[1].find("RCPT TO:<second@printers.test>\r\nDATA\r\n"), std::string::npos);
    const std::string text = "[Hall 2] Front desk (SN-0042, 10.0.0.9) is now offline";
    EXPECT_NE(sessions[0].find("From: JOD Notification <jod@printers.test>\r\n"), std::string::npos);
    EXPECT_NE(sessions[0].find("\r\nSubject: " + text + "\r\n"), std::string::npos);
    // The blank line ends the headers, the body repeats the subject text, and the lone dot ends
    // the mail. QUIT right behind it shows that the session carries one mail and no more.
    EXPECT_NE(sessions[0].find("\r\n\r\n" + text + "\r\n\r\n.\r\nQUIT\r\n"), std::string::npos) << sessions[0];
    // AUTH PLAIN sends the credentials as one base64 token, so this literal has to be computed
    // again when USERNAME or PASSWORD changes in settings().
    EXPECT_NE(sessions[0].find("AUTH PLAIN bWFpbGVyAG1haWxlcgBzM2NyZXQ6cHc=\r\n"), std::string::npos);
    EXPECT_NE(sessions[1].find("is now paper empty\r\n"), std::string::npos);
    // Two sessions on the server do not prove that the sender has finished with the second item,
    // so the count is awaited separately.
    waitFor([&] { return _sender.queuedCount() == 0; });
    EXPECT_EQ(_sender.queuedCount(), 0u);
}

TEST_F(JodBackEndMailSenderTest, AFailedItemIsDroppedAndTheNextStillTried)
{
    // The first session refuses the recipient and the second accepts everything, so the outcome of
    // each item can be read from its own session.
    FakeSmtpServer server({responder("250 mail.test\r\n", {{"RCPT", "550 no such user\r\n"}}),
                           responder("250 mail.test\r\n")});
    _sender.setSmtpSettings(settings(server.port()));
    _sender.queueMail(item(u"gone@printers.test"));
    _sender.queueMail(item(u"here@printers.test"));
    ASSERT_TRUE(_sender.run(true));
    waitFor([&] { return server.sessions().size() == 2 && _sender.queuedCount() == 0; });
    auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    // A refused recipient ends the mail before DATA, yet the session is still closed in order with
    // QUIT.
    EXPECT_EQ(sessions[0].find("DATA"), std::string::npos);
    EXPECT_NE(sessions[0].find("QUIT\r\n"), std::string::npos);
    EXPECT_NE(sessions[1].find("\r\n.\r\nQUIT\r\n"), std::string::npos);
    // Zero also shows that the refused item was not put back for another try.
    EXPECT_EQ(_sender.queuedCount(), 0u);
}

TEST_F(JodBackEndMailSenderTest, AnItemQueuedWhileAsleepIsSentAtOnce)
{
    FakeSmtpServer server({responder("250 mail.test\r\n")});
    ASSERT_TRUE(_sender.run(true));
    // Empty settings: no sender address, so the item is dropped without any connection.
    _sender.queueMail(item(u"nobody@printers.test"));
    waitFor([&] { return _sender.queuedCount() == 0; });
    EXPECT_EQ(_sender.queuedCount(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the thread fall asleep
    // The settings change while the thread is running, and the next item has to go out with the
    // new ones.
    _sender.setSmtpSettings(settings(server.port()));
    auto start = std::chrono::steady_clock::now();
    _sender.queueMail(item(u"late@printers.test"));
    // With a period of 60000 the item can only arrive within this wait if queueMail() wakes the
    // thread.
    waitFor([&] { return server.sessions().size() == 1; });
    ASSERT_EQ(server.sessions().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // far below the period
    EXPECT_NE(server.sessions()[0].find("RCPT TO:<late@printers.test>"), std::string::npos);
}

TEST_F(JodBackEndMailSenderTest, SecurityFollowsTheSettings)
{
    struct Case { int32_t enableSsl; int32_t port; int security; };
    // With SSL on, port 465 means TLS from the first byte and other ports, 0 included, mean
    // STARTTLS. With SSL off the port makes no difference: 465 still gives SECURITY_NONE.
    const Case cases[] = {
        {1, 465, CSmtp::SECURITY_TLS}, {1, 587, CSmtp::SECURITY_STARTTLS}, {1, 0, CSmtp::SECURITY_STARTTLS},
        {0, 465, CSmtp::SECURITY_NONE}, {0, 25, CSmtp::SECURITY_NONE},
    };
    for (const Case& c : cases) {
        SmtpSettings s;
        s.ENABLE_SSL = c.enableSsl;
        s.PORT = c.port;
        EXPECT_EQ(JodBackEndMailSender::securityFor(s), c.security) << c.enableSsl << " " << c.port;
    }

    SmtpTestCertificate certificate;
    _trusted = certificate.certificateFile();
    // Each reply() sends its text and returns the client's next line, so the first result is
    // overwritten and the second must be STARTTLS. After the handshake SMTP starts over with the
    // client's EHLO, without a second greeting.
    FakeSmtpServer server({[](Conversation& c) {
                              std::string line = c.reply("220 hi\r\n");
                              line = c.reply("250-mail.test\r\n250 STARTTLS\r\n");
                              if (line != "STARTTLS\r\n") return;
                              c.send("220 ready\r\n");
                              if (c.startTls()) responder("250 mail.test\r\n", {}, false)(c);
                          }},
                          &certificate);
    _sender.setSmtpSettings(settings(server.port(), 1));
    _sender.queueMail(item(u"tls@printers.test"));
    ASSERT_TRUE(_sender.run(true));
    waitFor([&] { return server.sessions().size() == 1; });
    ASSERT_EQ(server.sessions().size(), 1u);
    // The EHLO directly behind STARTTLS was sent after the upgrade, which shows that the client
    // introduces itself again on the encrypted connection.
    EXPECT_NE(server.sessions()[0].find("STARTTLS\r\nEHLO "), std::string::npos);
    EXPECT_NE(server.sessions()[0].find("RCPT TO:<tls@printers.test>"), std::string::npos);
}

// run() is never called, so nothing drains the queue and the five items beyond the limit must
// leave the count unchanged.
TEST_F(JodBackEndMailSenderTest, TheQueueIsBounded)
{
    for (size_t i = 0; i < JodBackEndMailSender::MAX_QUEUED_ITEMS + 5; ++i) _sender.queueMail(item(u"x@y.test"));
    EXPECT_EQ(_sender.queuedCount(), JodBackEndMailSender::MAX_QUEUED_ITEMS);
}

// The mail text is the installation's own: a "%" that starts no conversion, or a conversion
// with no text to fill it, is no reason to stop the service or to lose the mail.
TEST_F(JodBackEndMailSenderTest, AnInstallationsMailTextCannotStopTheService)
{
    FakeSmtpServer server({responder("250 mail.test\r\n")});
    _sender.setSmtpSettings(settings(server.port()));
    // "%!", "%n", "%q" and a lone "%" stay as they are, while "%s" and "%d" take the next text
    // just like "%@". The second case has seven conversions for five texts, so the last two become
    // empty and leave three spaces after "offline". In the third, ".4" cuts "Hall 2" to "Hall" and
    // "-8" pads it on the right to eight characters.
    const struct {
        const char16_t* text;
        std::string mailed;
    } cases[] = {
        {u"100%! of %@ is %", "100%! of Hall 2 is %"},
        {u"%@ %s %d %@ %@ %@ %@ %n%q", "Hall 2 Front desk SN-0042 10.0.0.9 offline   %n%q"},
        {u"%-8.4@|", "Hall    |"},
    };
    ASSERT_TRUE(_sender.run(true));
    for (size_t i = 0; i < std::size(cases); ++i) {
        stringTable[602] = DruString(cases[i].text);
        _sender.queueMail(item(u"admin@printers.test"));
        // The next text is set only once the sender is done with this item.
        waitFor([&] { return server.sessions().size() == i + 1 && _sender.queuedCount() == 0; });
        ASSERT_EQ(server.sessions().size(), i + 1);
        EXPECT_NE(server.sessions()[i].find("\r\nSubject: " + cases[i].mailed + "\r\n"), std::string::npos)
            << server.sessions()[i];
    }
}
