/*
 * Runs the SMTP client against a scripted server on loopback and checks both the lines the client
 * sent and the error code it threw. Each script plays one conversation. A test usually lets its
 * client go out of scope, which sends QUIT, then waits for the server's connection count and reads
 * the transcript. A fixed clock and a UTC zone keep the Date header and the client's nonce
 * predictable. The login and TLS tests follow the same pattern, with scripts that offer particular
 * mechanisms and stop when the client sends something unexpected.
 */
#include "CSmtp.h"
#include "FakeSmtpServer.h"
#include "DruBase64.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>

using namespace Uvra;
using Uvra::test::Conversation;
using Uvra::test::FakeSmtpServer;
using Uvra::test::SmtpTestCertificate;
using Uvra::test::responder;

namespace {

// 5 March 2026, 09:07:03 in the time zone the tests run in (UTC).
time_t fixedTime()
{
    tm t{};
    // Years count from 1900 and months from 0, so 126 and 2 mean March 2026.
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    return timegm(&t);
}

// The client writes its Date header in local time, so the zone is set once for the whole program
// before the first test runs.
class UtcZone : public testing::Environment {
public:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};
// The variable exists to run the registration while statics are initialised. googletest takes
// ownership of the object and deletes it.
const auto* const utcZone = testing::AddGlobalTestEnvironment(new UtcZone);

// Offers neither AUTH nor STARTTLS, so a session without login goes straight to MAIL. The last
// line has a blank after the code in place of a hyphen, which ends a multi-line reply.
const std::string PLAIN_EHLO = "250-mail.test\r\n250-8BITMIME\r\n250 SIZE 1000000\r\n";

// Call this before reading the transcript, as the server runs alongside the test. It gives up
// silently after about 5 seconds, 500 rounds of 10 ms, and leaves it to the following expectation
// to fail.
void waitForSessions(FakeSmtpServer& server, int count)
{
    for (int i = 0; i < 500 && server.connections() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A client that is ready to send: it has a sender, a recipient, a subject and one body line, so
// each test changes just what it is about.
std::unique_ptr<CSmtp> newClient(uint16_t port, int security = CSmtp::SECURITY_NONE)
{
    auto smtp = std::make_unique<CSmtp>();
    smtp->setServerHost("127.0.0.1");
    smtp->setServerPort(port);
    smtp->setSecurity(security);
    smtp->setClock(fixedTime);
    smtp->setWaitLimit(5000);
    smtp->setSenderAddress("jod@printers.test");
    smtp->setSenderName("JOD Notification");
    smtp->setSubject("Printer offline");
    smtp->addRecipient("admin@printers.test");
    smtp->addBodyLine("Printer offline");
    return smtp;
}

// Turns a thrown ECSmtp into its number, with 0 for success. Exceptions of other types pass
// through and fail the test.
int errorOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const ECSmtp& e) {
        return e.errorCode();
    }
    return 0;
}

// The subject line is passed in whole, with its line end, because several tests change its
// spacing. Date parts have no leading zeros: 09:07:03 is written as 9:7:3. The block ends with the
// blank line that separates it from the body.
std::string headerBlock(const std::string& to, const std::string& subjectLine)
{
    return "Date: 5 Mar 2026 9:7:3\r\n"
           "From: JOD Notification <jod@printers.test>\r\n"
           "X-Priority: 3 (Normal)\r\n"
           "To: " + to + "\r\n" + subjectLine +
           "MIME-Version: 1.0\r\n"
           "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "\r\n";
}

std::string md5Hex(const std::string& bytes, bool raw = false)
{
    unsigned char digest[16];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    // The raw form is needed where a digest is hashed again as 16 bytes and not as its 32 hex
    // characters.
    if (raw) return std::string(reinterpret_cast<char*>(digest), 16);
    char text[33];
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last one
    // lands in place 33 of the buffer.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

} // namespace

TEST(CSmtpTest, CommandTableRowsAndMissingNumber)
{
    const CSmtp::Command* data = CSmtp::commandEntry(CSmtp::COMMAND_DATA);
    // Stops here on null, since the next lines read through the pointer.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->receiveTimeout, 120);
    EXPECT_EQ(data->expectedReply, 354);
    EXPECT_EQ(data->errorCode, 307);
    EXPECT_EQ(CSmtp::commandEntry(CSmtp::COMMAND_DATAEND)->receiveTimeout, 600);
    EXPECT_EQ(CSmtp::commandEntry(CSmtp::COMMAND_STARTTLS)->errorCode, 413);
    // Numbers just past the table and below zero give null, so a caller has to check the result
    // before it uses a row.
    EXPECT_EQ(CSmtp::commandEntry(16), nullptr);
    EXPECT_EQ(CSmtp::commandEntry(-1), nullptr);
    EXPECT_EQ(CSmtp::mailServicePort(), 25);  // port 0 means the mail service
}

TEST(CSmtpTest, KeywordTest)
{
    // A keyword counts when characters that separate words stand on both sides, whatever its case.
    // An equals sign or a hyphen separates, so "AUTH=LOGIN" offers LOGIN and "CRAM-MD5" offers
    // MD5, while AUTHX and XAUTH do not offer AUTH. A match at the very start or very end of the
    // text is not taken, because there is no neighbour to test.
    struct Case { const char* reply; const char* keyword; bool offered; };
    const Case cases[] = {
        {"250-mail\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n", "AUTH", true},
        {"250-mail\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n", "LOGIN", true},
        {"250-mail\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n", "plain", true},
        {"250-mail\r\n250-AUTH=LOGIN\r\n250 OK\r\n", "LOGIN", true},
        {"250-mail\r\n250-AUTHX LOGIN\r\n250 OK\r\n", "AUTH", false},
        {"250-mail\r\n250-XAUTH LOGIN\r\n250 OK\r\n", "AUTH", false},
        {"250-mail\r\n250 STARTTLS\r\n", "STARTTLS", true},
        {"250-mail\r\n250 STARTTLS", "STARTTLS", false},   // nothing after it
        {"AUTH LOGIN\r\n", "AUTH", false},                 // first character of the text
        {"250-mail\r\n250 CRAM-MD5\r\n", "MD5", true},
    };
    for (const Case& c : cases) EXPECT_EQ(CSmtp::isKeywordSupported(c.reply, c.keyword), c.offered) << c.reply << c.keyword;
}

TEST(CSmtpTest, PlainSessionSendsTheExactCommandsAndMessage)
{
    FakeSmtpServer server({responder(PLAIN_EHLO)});
    {
        // The inner scope ends the client before the transcript is read; its destructor sends the
        // QUIT that closes the expected text.
        auto smtp = newClient(server.port());
        smtp->sendMail();
        EXPECT_TRUE(smtp->isConnected());  // the session stays open until the client ends
    }
    waitForSessions(server, 1);
    // The name in EHLO depends on the machine, so it is asked from a second client and not written
    // out.
    CSmtp probe;
    EXPECT_EQ(server.transcript(), "EHLO " + probe.localHostName() + "\r\n"
                                   "MAIL FROM:<jod@printers.test>\r\n"
                                   "RCPT TO:<admin@printers.test>\r\n"
                                   "DATA\r\n" +
                                       headerBlock("<admin@printers.test>", "Subject: Printer offline\r\n") +
                                       "Printer offline\r\n"
                                       "\r\n.\r\n"
                                       "QUIT\r\n");
}

TEST(CSmtpTest, MessageShapes)
{
    // Two recipients, no body lines, a dot line, a line break in the subject, an empty subject.
    FakeSmtpServer server({responder(PLAIN_EHLO)});
    {
        auto smtp = std::make_unique<CSmtp>();
        smtp->setClock(fixedTime);
        smtp->setServerHost("127.0.0.1");
        smtp->setServerPort(server.port());
        smtp->setSenderAddress("jod@printers.test");
        smtp->setSenderName("JOD Notification");
        // CR and LF are each replaced by one blank, which is why the expected subject has two
        // blanks where the break was.
        smtp->setSubject("first\r\nBcc: evil@x.test");
        smtp->addRecipient("a@printers.test");
        smtp->addRecipient("Ann B", "b@printers.test");
        smtp->sendMail();
    }
    waitForSessions(server, 1);
    std::string t = server.transcript();
    EXPECT_NE(t.find("RCPT TO:<a@printers.test>\r\nRCPT TO:<b@printers.test>\r\nDATA\r\n"), std::string::npos) << t;
    // A recipient with a name is written as the name directly followed by the address in angle
    // brackets, and the list is joined with a comma and no blank. With no body lines the message
    // body is a single blank.
    EXPECT_NE(t.find(headerBlock("<a@printers.test>,Ann B<b@printers.test>", "Subject: first  Bcc: evil@x.test\r\n") +
                     " \r\n\r\n.\r\n"),
              std::string::npos)
        << t;

    FakeSmtpServer second({responder(PLAIN_EHLO)});
    {
        auto smtp = newClient(second.port());
        smtp->setSubject("");
        // A body line that starts with a dot gets a second one, because a line holding just a dot
        // would end the message.
        smtp->addBodyLine(".hidden");
        // A body line may contain breaks of its own. CRLF and a lone LF both start a new line, and
        // the dot rule applies to each of them, so ".lines" becomes "..lines".
        smtp->addBodyLine("two\r\n.lines\nhere");
        smtp->sendMail();
    }
    waitForSessions(second, 1);
    t = second.transcript();
    EXPECT_NE(t.find("\r\nSubject:  \r\nMIME-Version"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\n\r\nPrinter offline\r\n..hidden\r\ntwo\r\n..lines\r\nhere\r\n\r\n.\r\nQUIT\r\n"),
              std::string::npos)
        << t;
}

TEST(CSmtpTest, HeaderInjectionThroughAddressesAndNamesStaysOnOneLine)
{
    FakeSmtpServer server({responder(PLAIN_EHLO)});
    {
        auto smtp = newClient(server.port());
        // The line breaks turn into blanks but the angle brackets stay. The added text therefore
        // remains inside the MAIL line and never becomes a command of its own.
        smtp->setSenderAddress("jod@printers.test>\r\nRCPT TO:<evil@x.test");
        smtp->setSenderName("JOD\r\nBcc: evil@x.test");
        smtp->sendMail();
    }
    waitForSessions(server, 1);
    std::string t = server.transcript();
    EXPECT_NE(t.find("MAIL FROM:<jod@printers.test>  RCPT TO:<evil@x.test>\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("From: JOD  Bcc: evil@x.test <jod@printers.test>  RCPT TO:<evil@x.test>\r\n"), std::string::npos);
    // The words may appear inside a line; what must not happen is that they begin one.
    EXPECT_EQ(t.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(t.find("\r\nRCPT TO:<evil"), std::string::npos);
}

TEST(CSmtpTest, HeaderBlockLines)
{
    CSmtp smtp;
    smtp.setClock(fixedTime);
    char buffer[CSmtp::BUFFER_SIZE];
    // With both missing, the recipient is reported first (203) and the sender after that (201).
    // sendMail checks them the other way round, as the envelope test shows.
    EXPECT_EQ(errorOf([&] { smtp.formatHeader(buffer); }), 203);
    smtp.addRecipient("a@b.test");
    EXPECT_EQ(errorOf([&] { smtp.formatHeader(buffer); }), 201);
    smtp.setSenderAddress("s@b.test");
    smtp.formatHeader(buffer);
    // An empty sender name and an empty subject still leave their blanks, hence two in a row after
    // "From:" and "Subject:".
    EXPECT_EQ(std::string(buffer), "Date: 5 Mar 2026 9:7:3\r\nFrom:  <s@b.test>\r\nX-Priority: 3 (Normal)\r\n"
                                   "To: <a@b.test>\r\nSubject:  \r\nMIME-Version: 1.0\r\n"
                                   "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
                                   "Content-Transfer-Encoding: 7bit\r\n\r\n");
    // 2 and 4 have lines of their own; the value 1 falls back to the normal line with the number
    // 3.
    const std::pair<int, const char*> priorities[] = {
        {2, "X-Priority: 2 (High)\r\n"}, {4, "X-Priority: 4 (Low)\r\n"}, {1, "X-Priority: 3 (Normal)\r\n"}};
    for (auto [priority, line] : priorities) {
        smtp.setPriority(priority);
        smtp.formatHeader(buffer);
        EXPECT_NE(std::string(buffer).find(line), std::string::npos) << priority;
    }
    // A clock that returns 0 counts as a failed clock and gives 409, so no message goes out dated
    // 1970.
    smtp.setClock([] { return time_t(0); });
    EXPECT_EQ(errorOf([&] { smtp.formatHeader(buffer); }), 409);
}

TEST(CSmtpTest, RepliesSplitOverReceivesAndMultiLineRepliesAreCollected)
{
    FakeSmtpServer server({[](Conversation& c) {
        // The status code itself is cut in two, so the client has to join what it receives before
        // it reads the number.
        c.send("2");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.send("20 hi\r\n");
        c.readLine();
        c.send("250-mail.test\r\n250-SIZE");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The last line is the bare code with no blank or text after it, and it has to end the
        // reply too.
        c.send(" 10\r\n250\r\n");
        c.readLine();  // QUIT
        c.send("221 bye\r\n");
    }});
    CSmtp smtp;
    EXPECT_TRUE(smtp.connectServer("127.0.0.1", server.port(), CSmtp::SECURITY_NONE, true));
    // All lines of the EHLO answer are kept, in order, and not just the final one.
    EXPECT_STREQ(smtp.lastReply(), "250-mail.test\r\n250-SIZE 10\r\n250\r\n");
    smtp.disconnectServer();
    EXPECT_FALSE(smtp.isSocketOpen());
}

TEST(CSmtpTest, RefusedCommandsThrowTheirRowCodeAndEndWithQuit)
{
    // Each row has one command refused and expects the error number from that command's table row.
    // The "." verb stands for the end of the message data.
    struct Case { const char* verb; const char* reply; int code; };
    const Case cases[] = {
        {"MAIL", "550 sender refused\r\n", 300},
        {"RCPT", "550 5.1.1 no such user\r\n", 309},
        {"DATA", "451 later\r\n", 307},
        {".", "552 too big\r\n", 310},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server({responder(PLAIN_EHLO, {{c.verb, c.reply}})});
        auto smtp = newClient(server.port());
        EXPECT_EQ(errorOf([&] { smtp->sendMail(); }), c.code) << c.verb;
        // The client closes its socket on failure, while the object itself is still alive.
        EXPECT_FALSE(smtp->isSocketOpen());
        waitForSessions(server, 1);
        std::string t = server.transcript();
        // The last six bytes are "QUIT" and CRLF, so the session was ended properly even after a
        // refusal.
        EXPECT_EQ(t.substr(t.size() - 6), "QUIT\r\n") << c.verb;
    }
    // The key "greeting" replaces the first line the server sends, before any command has arrived.
    FakeSmtpServer badGreeting({responder(PLAIN_EHLO, {{"greeting", "554 go away\r\n"}})});
    EXPECT_EQ(errorOf([&] { newClient(badGreeting.port())->sendMail(); }), 402);
    // A refused EHLO ends the attempt with 301.
    FakeSmtpServer badHello({responder("502 no\r\n")});
    EXPECT_EQ(errorOf([&] { newClient(badHello.port())->sendMail(); }), 301);
}

TEST(CSmtpTest, EnvelopeChecks)
{
    FakeSmtpServer server({responder(PLAIN_EHLO)});
    CSmtp smtp;
    smtp.setServerHost("127.0.0.1");
    smtp.setServerPort(server.port());
    EXPECT_EQ(errorOf([&] { smtp.sendMail(); }), 201);
    EXPECT_FALSE(smtp.isSocketOpen());
    smtp.setSenderAddress("s@b.test");
    // The same client is used again after its first failure, so an error must leave it fit for
    // another try.
    EXPECT_EQ(errorOf([&] { smtp.sendMail(); }), 203);
    EXPECT_EQ(errorOf([&] { smtp.addRecipient(nullptr); }), 209);
}

TEST(CSmtpTest, DroppedConnectionsAndSilentServers)
{
    FakeSmtpServer closesAtOnce({[](Conversation& c) { c.close(); }});
    EXPECT_EQ(errorOf([&] { newClient(closesAtOnce.port())->sendMail(); }), 400);

    // Each reply call sends its text and then reads the client's next line, so these four take the
    // session up to DATA. The server hangs up after it has the whole message but before confirming
    // it, and that must count as a failure.
    FakeSmtpServer closesInData({[](Conversation& c) {
        c.reply("220 hi\r\n");
        c.reply(PLAIN_EHLO);
        c.reply("250 ok\r\n");
        c.reply("250 ok\r\n");
        c.send("354 go\r\n");
        c.readUntil("\r\n.\r\n");
        c.close();
    }});
    EXPECT_EQ(errorOf([&] { newClient(closesInData.port())->sendMail(); }), 400);

    FakeSmtpServer silent({[](Conversation& c) { c.readLine(); }});
    auto smtp = newClient(silent.port());
    // Shorter than the shared limit so the test does not sit through it. Waiting in vain for a
    // greeting gives 402, the same number as a refused greeting.
    smtp->setWaitLimit(200);
    EXPECT_EQ(errorOf([&] { smtp->sendMail(); }), 402);

    // A bound socket that does not listen keeps its port reserved and refuses connections.
    int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still 0, so the system picks one, and getsockname then tells which.
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &size);
    EXPECT_EQ(errorOf([&] { newClient(ntohs(address.sin_port))->sendMail(); }), 109);
    ::close(refusing);
    EXPECT_EQ(errorOf([&] {
                  CSmtp smtp2;
                  // The .invalid domain is reserved and never resolves, so this fails at the name
                  // lookup and not at the connection.
                  smtp2.connectServer("no-such-host.invalid", 25, 0, true);
              }),
              105);
}

// A reply is read to its final line however long it is; the copy that the keyword tests read
// keeps its first 10239 bytes.
TEST(CSmtpTest, LongRepliesAreReadToTheirFinalLine)
{
    const std::string line = "250-" + std::string(96, 'x') + "\r\n";
    std::string filler;
    for (int i = 0; i < 120; ++i) filler += line;  // 12000 bytes
    // AUTH stands before the filler, within the part of the reply that is kept for the keyword
    // test. In the late variant it comes after more than 10239 bytes and is not seen.
    const std::string early = "250-mail.test\r\n250-AUTH PLAIN\r\n" + filler + "250 OK\r\n";
    const std::string late = "250-mail.test\r\n" + filler + "250-AUTH PLAIN\r\n250 OK\r\n";
    const std::string send = "MAIL FROM:<jod@printers.test>\r\nRCPT TO:<admin@printers.test>\r\nDATA\r\n";
    struct Case {
        std::string ehlo;
        // When the offer lies beyond the kept part, the login is skipped and the mail is still
        // sent without an error. A change to the size of that copy would change whether a login
        // takes place.
        bool loggedIn;
    } cases[] = {{early, true}, {late, false}};
    for (const Case& c : cases) {
        FakeSmtpServer server({responder(c.ehlo, {{"AUTH", "235 ok\r\n"}})});
        auto smtp = newClient(server.port());
        smtp->setLogin("mailer");
        smtp->setPassword("pw");
        EXPECT_EQ(errorOf([&] { smtp->sendMail(); }), 0);
        EXPECT_EQ(std::string(smtp->lastReply()), "250 queued\r\n");
        // Destroys the client while the server is still up, so that the session ends before the
        // transcript is read.
        smtp.reset();
        waitForSessions(server, 1);
        const std::string transcript = server.transcript();
        EXPECT_EQ(transcript.find("AUTH PLAIN ") != std::string::npos, c.loggedIn);
        EXPECT_NE(transcript.find(send), std::string::npos) << transcript;
    }
    // Without a final line the reply is read until the server ends it; a greeting that never
    // ends its line likewise.
    FakeSmtpServer endless({[&](Conversation& c) {
                                c.reply("220 hi\r\n");
                                c.send(filler + filler);
                            },
                            [](Conversation& c) { c.send("220 " + std::string(20000, 'y')); }});
    EXPECT_EQ(errorOf([&] { newClient(endless.port())->sendMail(); }), 400);
    EXPECT_EQ(errorOf([&] { newClient(endless.port())->sendMail(); }), 400);
    // A server that keeps the reply going past its bound is refused, not read for as long as it sends.
    FakeSmtpServer flood({[&](Conversation& c) {
        c.reply("220 hi\r\n");
        std::string chunk;
        while (chunk.size() < 64 * 1024) chunk += line;
        // Sends whole chunks until the total has passed the bound, so the last one goes over it by
        // up to a chunk.
        for (size_t sent = 0; sent <= CSmtp::MAX_REPLY_BYTES; sent += chunk.size()) c.send(chunk);
        // Waits for the client and does not hang up, so the client fails on the size (408) and not
        // on a closed connection (400).
        c.readLine();
    }});
    EXPECT_EQ(errorOf([&] { newClient(flood.port())->sendMail(); }), 408);
}

// --- logins ----------------------------------------------------------------------------------------

namespace {

struct LoginRun {
    std::string transcript;
    int error = 0;
    // What the client passed to its trace callback; the tests search it for credentials.
    std::string traced;
};

// Opens a connection without sending mail, as connecting already includes the login. The client
// lives in an inner scope and is gone before the transcript is taken.
LoginRun runLogin(FakeSmtpServer::Script script, const std::string& user, const std::string& password)
{
    FakeSmtpServer server({std::move(script)});
    LoginRun run;
    {
        CSmtp smtp;
        smtp.setClock(fixedTime);
        smtp.setWaitLimit(5000);
        smtp.setLogin(user);
        smtp.setPassword(password);
        smtp.setTrace([&](std::string_view text) { run.traced.append(text); });
        run.error = errorOf([&] { smtp.connectServer("127.0.0.1", server.port(), 0, true); });
    }
    waitForSessions(server, 1);
    run.transcript = server.transcript();
    return run;
}

// Greets, offers the mechanisms, then runs the exchange given as (expected line, reply) pairs.
FakeSmtpServer::Script loginScript(const std::string& offers, std::vector<std::pair<std::string, std::string>> steps)
{
    // Captures copies, because the script is run by the server after this function has returned
    // and its arguments are gone.
    return [offers, steps](Conversation& c) {
        std::string line = c.reply("220 hi\r\n");
        line = c.reply("250-mail.test\r\n250-AUTH " + offers + "\r\n250 OK\r\n");
        for (const auto& [expected, reply] : steps) {
            if (line != expected) {
                c.close();  // the client then fails with 400, whatever step it was at
                return;
            }
            line = c.reply(reply);
        }
        if (line == "QUIT\r\n") c.send("221 bye\r\n");
    };
}

} // namespace

TEST(CSmtpLoginTest, LoginAndPlainSendTheCredentialsByteForByte)
{
    // The colon, the blank and the two-byte character would each show up a password that is
    // trimmed, split or converted on its way.
    const std::string password = "p:ss w\xc3\xb6rd";
    LoginRun login = runLogin(loginScript("CRAM-MD5 LOGIN PLAIN",  // LOGIN is preferred
                                          {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
                                           {DruBase64::encode(std::string("op")) + "\r\n", "334 UGFzc3dvcmQ6\r\n"},
                                           {DruBase64::encode(password) + "\r\n", "235 2.7.0 ok\r\n"}}),
                              "op", password);
    EXPECT_EQ(login.error, 0) << login.transcript;

    // The count of 6 keeps the two NUL bytes, which a plain literal would cut at the first one.
    // PLAIN sends an identity, the user name and the password, separated by NUL, as one base64
    // text.
    std::string credential("op\0op\0", 6);
    credential += password;
    LoginRun plain = runLogin(loginScript("PLAIN CRAM-MD5", {{"AUTH PLAIN " + DruBase64::encode(credential) + "\r\n",
                                                             "235 2.7.0 ok\r\n"}}),
                              "op", password);
    EXPECT_EQ(plain.error, 0) << plain.transcript;
    for (const LoginRun* run : {&login, &plain}) {
        // Neither the clear password nor its base64 form may reach the trace, and the same holds
        // for the combined PLAIN credential.
        EXPECT_EQ(run->traced.find(password), std::string::npos);
        EXPECT_EQ(run->traced.find(DruBase64::encode(password)), std::string::npos);
        EXPECT_EQ(run->traced.find(DruBase64::encode(credential)), std::string::npos);
    }
}

TEST(CSmtpLoginTest, CramMd5AnswersTheChallenge)
{
    // The worked example of the CRAM-MD5 definition.
    const std::string challenge = DruBase64::encode(std::string("<1896.697170952@postoffice.reston.mci.net>"));
    // The client answers with the base64 of the user name, a blank and the hex HMAC-MD5 of the
    // decoded challenge, keyed with the password. A wrong answer makes the script close, and the
    // error is then 400 and not 0.
    LoginRun run = runLogin(loginScript("CRAM-MD5", {{"AUTH CRAM-MD5\r\n", "334 " + challenge + "\r\n"},
                                                     {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n",
                                                      "235 ok\r\n"}}),
                            "tim", "tanstaaftanstaaf");
    EXPECT_EQ(run.error, 0) << run.transcript;
}

TEST(CSmtpLoginTest, DigestMd5AnswersTheChallenge)
{
    const std::string user = "chris", password = "secret", nonce = "OA6MG9tEQGm2hh", realm = "elwood.innosoft.com";
    const std::string challenge = "realm=\"" + realm + "\",nonce=\"" + nonce +
                                  "\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
    char cnonce[16];
    // The client takes its nonce from the clock, written in hex, so the fixed clock lets the test
    // work out the same value.
    std::snprintf(cnonce, sizeof cnonce, "%x", unsigned(fixedTime()));
    const std::string uri = "smtp/127.0.0.1";
    // For md5-sess the inner hash of user, realm and password goes in as 16 raw bytes, and the two
    // nonces follow. Using the hex form here would give a different response.
    std::string a1 = md5Hex(user + ":" + realm + ":" + password, true) + ":" + nonce + ":" + cnonce;
    // Rebuilds the answer separately from the client: the hash of the session key, nonce, count,
    // client nonce and "auth", joined by colons with the hash of the method and address.
    std::string response = md5Hex(md5Hex(a1) + ":" + nonce + ":00000001:" + cnonce + ":auth:" +
                                  md5Hex("AUTHENTICATE:" + uri));
    std::string expected = "charset=utf-8,username=\"chris\",realm=\"" + realm + "\",nonce=\"" + nonce +
                           "\",nc=00000001,cnonce=\"" + cnonce + "\",digest-uri=\"" + uri + "\",response=" + response +
                           ",qop=auth";
    // There are two rounds. The server answers the response with another 334, which the client
    // confirms with an empty line before the final 235.
    LoginRun run = runLogin(loginScript("DIGEST-MD5", {{"AUTH DIGEST-MD5\r\n", "334 " + DruBase64::encode(challenge) + "\r\n"},
                                                       {DruBase64::encode(expected) + "\r\n", "334 cnNwYXV0aD1hYmM=\r\n"},
                                                       {"\r\n", "235 ok\r\n"}}),
                            user, password);
    EXPECT_EQ(run.error, 0) << run.transcript;

    // Without a realm the realm piece is left out; a challenge without a nonce is refused.
    std::string noRealm = "charset=utf-8,username=\"chris\",nonce=\"n1\",nc=00000001,cnonce=\"" + std::string(cnonce) +
                          "\",digest-uri=\"" + uri + "\",response=";
    LoginRun bare = runLogin(loginScript("DIGEST-MD5", {{"AUTH DIGEST-MD5\r\n",
                                                         "334 " + DruBase64::encode(std::string("nonce=\"n1\"")) + "\r\n"}}),
                             user, password);
    // Skips the 17 bytes of "AUTH DIGEST-MD5" and its CRLF, so decoding starts at the client's
    // answer. The comparison stops at "response=", so the hash value is not checked here.
    EXPECT_NE(DruBase64::decodeLoose(bare.transcript.substr(bare.transcript.find("AUTH DIGEST-MD5\r\n") + 17)).find(noRealm),
              std::string::npos);
    LoginRun noNonce = runLogin(loginScript("DIGEST-MD5", {{"AUTH DIGEST-MD5\r\n",
                                                            "334 " + DruBase64::encode(std::string("realm=\"r\"")) + "\r\n"}}),
                                user, password);
    EXPECT_EQ(noNonce.error, 207);
    LoginRun open = runLogin(loginScript("DIGEST-MD5", {{"AUTH DIGEST-MD5\r\n",
                                                         "334 " + DruBase64::encode(std::string("nonce=\"abc")) + "\r\n"}}),
                             user, password);
    // A nonce with no closing quote is treated like a missing one, not read to the end of the
    // text.
    EXPECT_EQ(open.error, 207);
}

TEST(CSmtpLoginTest, RefusedAndImpossibleLogins)
{
    // The code tells how far the login got. For LOGIN, a refusal of the mechanism gives 303, of
    // the user name 407 and of the password 406. Rows without steps fail before an AUTH line is
    // sent: no user 204, no password 205, no mechanism the client can use 417.
    struct Case { std::string offers; std::vector<std::pair<std::string, std::string>> steps; std::string user, password; int code; };
    const std::string refused = "535 5.7.8 Authentication credentials invalid\r\n";
    const Case cases[] = {
        {"LOGIN", {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"b3A=\r\n", "334 UGFzc3dvcmQ6\r\n"},
                   {"d3Jvbmc=\r\n", refused}}, "op", "wrong", 406},
        {"LOGIN", {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"b3A=\r\n", refused}}, "op", "wrong", 407},
        {"LOGIN", {{"AUTH LOGIN\r\n", "504 no\r\n"}}, "op", "wrong", 303},
        {"PLAIN", {{"AUTH PLAIN b3AAb3AAd3Jvbmc=\r\n", refused}}, "op", "wrong", 302},
        {"CRAM-MD5", {{"AUTH CRAM-MD5\r\n", refused}}, "op", "wrong", 304},
        {"DIGEST-MD5", {{"AUTH DIGEST-MD5\r\n", refused}}, "op", "wrong", 305},
        {"LOGIN", {}, "", "wrong", 204},
        {"LOGIN", {}, "op", "", 205},
        {"NTLM GSSAPI", {}, "op", "wrong", 417},
    };
    for (const Case& c : cases) {
        LoginRun run = runLogin(loginScript(c.offers, c.steps), c.user, c.password);
        EXPECT_EQ(run.error, c.code) << c.offers << " " << run.transcript;
        // Checks the PLAIN row as well: the user name and its NULs take six bytes, a multiple of
        // three, so the password's base64 appears unchanged at the end of the credential.
        EXPECT_EQ(run.traced.find("d3Jvbmc="), std::string::npos);
    }
}

// --- TLS -------------------------------------------------------------------------------------------

namespace {

// Greets, offers STARTTLS, switches to TLS on request and goes on as the responder.
FakeSmtpServer::Script startTlsScript(std::string ehloAfterTls, std::map<std::string, std::string> replies = {})
{
    return [ehloAfterTls, replies](Conversation& c) {
        std::string line = c.reply("220 hi\r\n");
        line = c.reply("250-mail.test\r\n250-STARTTLS\r\n250 OK\r\n");
        // A client that goes on in clear text ends the script here, and the test fails on the
        // missing commands.
        if (line != "STARTTLS\r\n") return;
        c.send("220 2.0.0 Ready to start TLS\r\n");
        if (!c.startTls()) return;
        // The switch to TLS brings no second greeting, hence the false; the client speaks first,
        // with a new EHLO.
        responder(ehloAfterTls, replies, false)(c);
    };
}

} // namespace

TEST(CSmtpTlsTest, StartTlsThenLoginAndTransfer)
{
    SmtpTestCertificate certificate;
    // AUTH is offered just inside TLS and not in the first EHLO reply, so the login succeeds only
    // if the client reads the offers again after the switch.
    FakeSmtpServer server({startTlsScript("250-mail.test\r\n250 AUTH PLAIN\r\n", {{"AUTH", "235 ok\r\n"}})},
                          &certificate);
    std::string host;
    {
        auto smtp = newClient(server.port(), CSmtp::SECURITY_STARTTLS);
        // The test certificate is not in the platform store, so without this line the handshake
        // fails with 414.
        smtp->setTrustedCertificates(certificate.certificateFile());
        smtp->setLogin("op");
        smtp->setPassword("pw");
        // Kept outside the scope because the expected text is built after the client is gone.
        host = smtp->localHostName();
        smtp->sendMail();
        EXPECT_TRUE(smtp->isTlsActive());
    }
    waitForSessions(server, 1);
    std::string t = server.transcript();
    // EHLO comes twice, once in clear text and once under TLS, and the credentials follow the
    // second.
    EXPECT_EQ(t.substr(0, t.find("MAIL FROM")), "EHLO " + host + "\r\nSTARTTLS\r\nEHLO " + host +
                                                    "\r\nAUTH PLAIN b3AAb3AAcHc=\r\n");
    EXPECT_NE(t.find("Printer offline\r\n\r\n.\r\nQUIT\r\n"), std::string::npos);
}

TEST(CSmtpTlsTest, ImplicitTlsBeforeTheGreeting)
{
    SmtpTestCertificate certificate;
    // With true the server starts TLS on connecting, so the greeting itself already arrives
    // encrypted.
    FakeSmtpServer server({responder(PLAIN_EHLO)}, &certificate, true);
    {
        auto smtp = newClient(server.port(), CSmtp::SECURITY_TLS);
        smtp->setTrustedCertificates(certificate.certificateFile());
        smtp->sendMail();
        EXPECT_TRUE(smtp->isTlsActive());
    }
    waitForSessions(server, 1);
    EXPECT_NE(server.transcript().find("RCPT TO:<admin@printers.test>\r\nDATA\r\n"), std::string::npos);
}

TEST(CSmtpTlsTest, CertificateAndOfferFailures)
{
    SmtpTestCertificate certificate;
    SmtpTestCertificate otherName("IP:127.0.0.2,DNS:elsewhere.test");
    {
        // The platform store does not know the test certificate.
        FakeSmtpServer server({responder(PLAIN_EHLO)}, &certificate, true);
        EXPECT_EQ(errorOf([&] { newClient(server.port(), CSmtp::SECURITY_TLS)->sendMail(); }), 414);
    }
    {
        // Trusted, but issued for another address.
        FakeSmtpServer server({startTlsScript(PLAIN_EHLO)}, &otherName);
        auto smtp = newClient(server.port(), CSmtp::SECURITY_STARTTLS);
        smtp->setTrustedCertificates(otherName.certificateFile());
        EXPECT_EQ(errorOf([&] { smtp->sendMail(); }), 414);
    }
    {
        FakeSmtpServer server({responder(PLAIN_EHLO)}, &certificate);
        auto smtp = newClient(server.port(), CSmtp::SECURITY_STARTTLS);
        smtp->setTrustedCertificates(certificate.certificateFile());
        // When STARTTLS is asked for but not offered, the client stops with 416 and does not carry
        // on unencrypted. The transcript below confirms it: QUIT follows EHLO directly, with no
        // MAIL or AUTH between.
        EXPECT_EQ(errorOf([&] { smtp->sendMail(); }), 416);
        waitForSessions(server, 1);
        CSmtp probe;
        EXPECT_EQ(server.transcript(), "EHLO " + probe.localHostName() + "\r\nQUIT\r\n");
    }
}

TEST(CSmtpTlsTest, TlsReplyLargerThanTheBufferIsRefused)
{
    SmtpTestCertificate certificate;
    FakeSmtpServer server({[](Conversation& c) {
                              // Over TLS a reply beyond the buffer fails with 408, whereas the
                              // clear-text test above reads a 12000-byte reply to its end. Keep
                              // the two cases apart when changing the receive code.
                              c.send("220-" + std::string(12000, 'z') + "\r\n220 hi\r\n");
                              c.readLine();
                          }},
                          &certificate, true);
    auto smtp = newClient(server.port(), CSmtp::SECURITY_TLS);
    smtp->setTrustedCertificates(certificate.certificateFile());
    EXPECT_EQ(errorOf([&] { smtp->sendMail(); }), 408);
}
