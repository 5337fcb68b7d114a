/*
 * Fills in response objects, writes them to a packet and compares the bytes, so the order,
 * spelling and line ends of the headers are fixed here. A fixture pins the clock and the time zone
 * before each test and puts both back afterwards, since the Date header depends on them. The last
 * tests leave the packet out and check the text that a cookie and a digest description produce on
 * their own.
 */
#include "DruHttpResponse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Packet.h"

using namespace Uvra;

namespace {

// 2026-12-15 22:30:00 UTC, a Tuesday.
std::time_t fixedClock()
{
    // Zero-initialised, so the seconds, which are not set below, are 0.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 11 is December.
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 22;
    t.tm_min = 30;
    // Reads the fields as UTC whatever TZ says, so the instant stays the same in the test that
    // changes the zone.
    return timegm(&t);
}

// The weekday is in capitals with no comma after it, and the comparison is byte for byte.
const std::string kDate = "Date: TUE 15 Dec 2026 22:30:00 GMT\r\n";
// The 401 cases set no opaque value, so this is the text the response puts in by itself.
const std::string kOpaque = "5ccc069c403ebaf9f0171e9517f40e41";

// Pins the clock and the time zone for one test.
class DruHttpResponseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Copied at once, because the pointer from getenv may no longer be valid after the setenv
        // call that follows.
        _savedTz = tz ? tz : "";
        // Remembers whether TZ was set at all, since an unset variable and an empty one are
        // different states to restore.
        _hadTz = tz != nullptr;
        setZone("UTC0");
        DruTime::setClock(&fixedClock);
    }
    void TearDown() override
    {
        DruTime::setClock(nullptr);
        if (_hadTz) {
            setenv("TZ", _savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library read the restored variable; changing the environment alone may leave
        // the earlier zone in effect.
        tzset();
    }
    static void setZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    static std::string bytesOf(const DruHttpResponse& response)
    {
        Packet packet;
        packet.reset();
        response.write(packet);
        // Takes the packet's length, so the text is copied out complete before the local packet
        // goes away.
        return std::string(reinterpret_cast<const char*>(packet.buffer()), packet.length());
    }

private:
    std::string _savedTz;
    bool _hadTz = false;
};

}  // namespace

TEST_F(DruHttpResponseTest, ExactBytes)
{
    // Absent and empty bodies differ. Without a body there is no Content-Length, and Content-Type
    // appears just when a type is set. An empty body writes both, the type being blank and the
    // length 0. The CRLF after a body is not counted in its length, so "{}" announces 2 although
    // four bytes follow the headers.
    struct Case {
        const char* name;
        int32_t status;
        int32_t subStatus;
        const char16_t* contentType;
        const char16_t* body;  // null: no body
        std::string expected;
    } cases[] = {
        {"json body", 200, 0, u"application/json", u"{}",
         "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nServer: Web Server/1.0\r\n"
         "Content-Type: application/json\r\nContent-Length: 2\r\n" + kDate + "Connection: close\r\n\r\n{}\r\n"},
        {"no body, no type", 404, 0, u"", nullptr,
         "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache\r\nServer: Web Server/1.0\r\n" + kDate +
             "Connection: close\r\n\r\n"},
        {"type without body", 204, 0, u"text/html", nullptr,
         "HTTP/1.1 204 No Content\r\nCache-Control: no-cache\r\nServer: Web Server/1.0\r\n"
         "Content-Type: text/html\r\n" + kDate + "Connection: close\r\n\r\n"},
        {"empty body", 200, 0, u"", u"",
         "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nServer: Web Server/1.0\r\nContent-Type: \r\n"
         "Content-Length: 0\r\n" + kDate + "Connection: close\r\n\r\n\r\n"},
        {"UTF-8 body counts bytes", 500, 0, u"text/html", u"\u00e9",
         "HTTP/1.1 500 Internal Server Error\r\nCache-Control: no-cache\r\nServer: Web Server/1.0\r\n"
         "Content-Type: text/html\r\nContent-Length: 2\r\n" + kDate + "Connection: close\r\n\r\n\xC3\xA9\r\n"},
        {"401 challenge", 401, 0, u"text/html", u"Unauthorized",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"\",qop=\"auth\",nonce=\"\",opaque=\"" +
             kOpaque + "\"\r\nCache-Control: no-cache\r\nServer: Web Server/1.0\r\nContent-Type: text/html\r\n"
             "Content-Length: 12\r\n" + kDate + "Connection: close\r\n\r\nUnauthorized\r\n"},
    };
    for (const Case& c : cases) {
        DruHttpResponse r;
        r._status = c.status;
        r._subStatus = c.subStatus;
        r._contentType = DruString(c.contentType);
        if (c.body) r.setBody(DruString(c.body));
        EXPECT_EQ(bytesOf(r), c.expected) << c.name;
    }
}

TEST_F(DruHttpResponseTest, StatusLines)
{
    // A sub-status other than 0 is appended after a dot. 403 with 4 has a reason text of its own,
    // while 404 with 2 keeps "Not Found". A status with no known text, such as 302, still leaves
    // the blank before the line end.
    struct Case {
        int32_t status;
        int32_t subStatus;
        std::string line;
    } cases[] = {
        {403, 4, "HTTP/1.1 403.4 SSL required\r\n"},
        {403, 0, "HTTP/1.1 403 Forbidden\r\n"},
        {404, 2, "HTTP/1.1 404.2 Not Found\r\n"},
        {302, 0, "HTTP/1.1 302 \r\n"},
        {203, 0, "HTTP/1.1 203 Non Authoritative Information\r\n"},
        {405, 0, "HTTP/1.1 405 Method Not Allowed\r\n"},
        {101, 0, "HTTP/1.1 101 Switching Protocols\r\n"},
    };
    for (const Case& c : cases) {
        DruHttpResponse r;
        r._status = c.status;
        r._subStatus = c.subStatus;
        // Compares just as many bytes as the expected line has, so the headers after it do not
        // matter here.
        EXPECT_EQ(bytesOf(r).substr(0, c.line.size()), c.line) << c.status;
    }
}

TEST_F(DruHttpResponseTest, EveryOptionalHeaderInItsPlace)
{
    DruHttpResponse r;
    r._status = 401;
    r._digest._realm = u"fleet";
    r._digest._nonce = u"n0";
    // With chunked and keep-alive both set, the expected bytes have no Content-Length and nothing
    // follows the body.
    r._chunked = true;
    r._keepAlive = true;
    r._sessionId = u"S1";
    r._contentType = u"text/plain";
    // Times are given as local time; the fixture's zone is UTC, so the header shows the same hour.
    r._lastModified = DruTime(2026, 1, 2, 3, 4, 5);
    r._cookie._value = u"abc";
    r._cookie._maxAge = 60;
    r.setBody(DruString(u"xy"));
    EXPECT_EQ(bytesOf(r),
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"fleet\",qop=\"auth\",nonce=\"n0\","
              "opaque=\"" + kOpaque + "\"\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n"
              "Server: Web Server/1.0\r\nContent-Type: text/plain\r\nSessionID: S1\r\n" + kDate +
              "Last-Modified: FRI 02 Jan 2026 03:04:05 GMT\r\nSet-Cookie: SID=abc;max-Age=60;\r\n"
              "Connection: keep-alive\r\n\r\nxy");
}

TEST_F(DruHttpResponseTest, DateIsConvertedToUtc)
{
    // The sign in a TZ string runs against the usual notation: minus one means that local time is
    // UTC plus one hour.
    setZone("XXX-1");  // one hour ahead of UTC
    DruTime::setClock(nullptr);
    DruTime::setClock(&fixedClock);
    DruHttpResponse r;
    r._status = 200;
    // 23:30 local time less the one hour of offset gives the 22:30 expected below, the same
    // instant as the pinned clock.
    r._lastModified = DruTime(2026, 12, 15, 23, 30, 0);  // local time
    const std::string bytes = bytesOf(r);
    EXPECT_NE(bytes.find(kDate), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Last-Modified: TUE 15 Dec 2026 22:30:00 GMT\r\n"), std::string::npos) << bytes;
}

TEST_F(DruHttpResponseTest, InvalidLastModifiedIsLeftOut)
{
    DruHttpResponse r;
    r._status = 200;
    r._lastModified = DruTime::fromPacked(DruTime::INVALID_VALUE);
    EXPECT_EQ(bytesOf(r).find("Last-Modified"), std::string::npos);
}

TEST_F(DruHttpResponseTest, CookieValue)
{
    DruCookieInfo empty;
    EXPECT_TRUE(empty.isEmpty());
    // A cookie without a value yields no text at all, not a bare "SID=".
    EXPECT_EQ(empty.setCookieValue().toUtf8(), "");

    DruCookieInfo c;
    c._value = u"abc";
    c._maxAge = 60;
    // The expiry is still unset here, so the expires attribute is left out altogether.
    EXPECT_EQ(c.setCookieValue().toUtf8(), "SID=abc;max-Age=60;");
    EXPECT_FALSE(c.isEmpty());

    // The expires attribute lies 300000 s after the expiry: 2026-12-15 22:30 + 3 d 11 h 20 min.
    c._expiry = int32_t(fixedClock());
    EXPECT_EQ(c.toString().toUtf8(), "SID=abc;expires=SAT 19 Dec 2026 09:50:00 GMT;max-Age=60;");
}

TEST_F(DruHttpResponseTest, DigestDescription)
{
    DruDigestInfo d;
    d._userName = u"u";
    d._nonce = u"n";
    d._realm = u"r";
    d._opaque = u"not shown";
    // The three fields left unset keep their places, which explains the run of commas, and the
    // opaque value does not appear.
    EXPECT_EQ(d.toString().toUtf8(), "u, , , , n, r");
}
