/*
 * Feeds hand-written request bytes to the parser and checks the method, URL, headers, body and
 * multipart parts that come out. Small helpers build a raw request, parse it through the
 * constructor and turn the results into plain strings for comparison. Malformed and oversized
 * input is also given to parse directly, because parse reports a refusal by its return value while
 * the constructor either throws or keeps what it could read. Tables of cases hold the edge rules
 * for URL decoding, boundary splitting and length text, so a change to one of those rules shows up
 * as a named row.
 */
#include "DruHttpRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "DruBadCastException.h"
#include "DruHttpConstants.h"

using namespace Uvra;

namespace {

// The pointer borrows the string's storage, so the string has to live until the parser has read
// the bytes.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Callers often pass a temporary, which is gone by the time they read the parts, so these tests
// also rely on the request keeping its own copy of the bytes.
DruHttpRequest parsed(const std::string& raw)
{
    return DruHttpRequest(bytesOf(raw), int32_t(raw.size()));
}

std::string dataOf(const DruHttpPart& part)
{
    // Copies by size and not up to a terminator, so NUL bytes in a part survive the comparison.
    return std::string(reinterpret_cast<const char*>(part.data()), size_t(part.size()));
}

std::string utf8(const DruString& s) { return s.toUtf8(); }

// A multipart POST with the exact Content-Length of its body.
std::string multipart(const std::string& boundaryParam, const std::string& body,
                      const std::string& lengthName = "Content-Length")
{
    // The boundary text goes in as given, so a case that wants a quoted boundary brings its own
    // quotes. The length is taken from the body at this point; bytes a caller appends later lie
    // outside it.
    return "POST /resource/upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + boundaryParam +
           "\r\n" + lengthName + ": " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Ends with the blank line that closes the part's headers, so a test appends the data directly,
// then its own line end and delimiter.
const std::string kFilePart =
    "--XY\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"a:b.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";

}  // namespace

TEST(DruHttpRequestTest, RequestLineHeadersAndUrl)
{
    DruHttpRequest r = parsed("GET /info%2Fdevice HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.method(), DruHttpRequest::METHOD_GET);
    EXPECT_EQ(utf8(r.rawUrl()), "/info%2Fdevice");
    EXPECT_EQ(utf8(r.url()), "/info/device");
    // One header line was sent but two entries are expected: a Content-Type entry exists even when
    // the request has none.
    ASSERT_EQ(r.headers().size(), 2u);
    EXPECT_EQ(utf8(r.header(u"Host")), "x");
    EXPECT_EQ(r.headers().count(DruString(u"Content-Type")), 1u);
    EXPECT_TRUE(r.parts().empty());
    EXPECT_EQ(r.bodySize(), 0);
    EXPECT_FALSE(r.isOnvif());
}

TEST(DruHttpRequestTest, MethodWords)
{
    // Methods are matched by exact upper-case word: GET gives 2, POST gives 4, and both PUT and
    // lower-case "get" give 0. The URL is still read for an unknown method. A run of blanks counts
    // as one separator, so "GET   /spaced    HTTP/1.1" yields "/spaced", and a bare "GET" yields
    // an empty URL.
    struct Case {
        const char* line;
        int32_t method;
        const char* url;
    } cases[] = {
        {"GET /a HTTP/1.1", 2, "/a"},
        {"POST /a HTTP/1.1", 4, "/a"},
        {"PUT /a HTTP/1.1", 0, "/a"},
        {"get /a HTTP/1.1", 0, "/a"},
        {"GET", 2, ""},
        {"GET   /spaced    HTTP/1.1", 2, "/spaced"},
        // A colon in the URL does not turn the request line into a header.
        {"GET /log?from=12:30 HTTP/1.1", 2, "/log?from=12:30"},
    };
    for (const Case& c : cases) {
        // The Host line after each request line shows that an odd first line does not stop the
        // header lines from being read.
        DruHttpRequest r = parsed(std::string(c.line) + "\r\nHost: h\r\n\r\n");
        EXPECT_EQ(r.method(), c.method) << c.line;
        EXPECT_EQ(utf8(r.url()), c.url) << c.line;
        EXPECT_EQ(utf8(r.header(u"Host")), "h") << c.line;
    }
}

TEST(DruHttpRequestTest, HeaderValuesKeepTrailingSpaceAndExactNames)
{
    // Blanks between the colon and the value are dropped but those at the end stay, so "   Basic
    // abc  " becomes "Basic abc  ". Names that differ in case are separate entries, a repeated
    // name keeps its last value, and a lone LF ends a line just as CRLF does.
    DruHttpRequest r = parsed(
        "GET / HTTP/1.1\r\nAuthorization:   Basic abc  \r\nauthorization: other\r\nEmpty:\r\n"
        "X-Dup: 1\r\nX-Dup: 2\r\nBare\nLf: yes\r\n\r\n");
    EXPECT_EQ(utf8(r.header(u"Authorization")), "Basic abc  ");
    EXPECT_EQ(utf8(r.header(u"authorization")), "other");
    EXPECT_EQ(utf8(r.header(u"Empty")), "");
    EXPECT_EQ(utf8(r.header(u"X-Dup")), "2");
    EXPECT_EQ(utf8(r.header(u"Lf")), "yes");
    EXPECT_EQ(utf8(r.header(u"Missing")), "");
    // A later line without a colon is read as a request line.
    EXPECT_EQ(r.method(), 0);
    EXPECT_EQ(utf8(r.url()), "");
    // Two stored names match here. The expected one comes first in the request and also first by
    // character code, so this check does not settle which of the two orders decides.
    ASSERT_NE(r.findHeaderIgnoreCase(u"AUTHORIZATION"), nullptr);
    EXPECT_EQ(utf8(*r.findHeaderIgnoreCase(u"AUTHORIZATION")), "Basic abc  ");
}

TEST(DruHttpRequestTest, PlainBodyIsOnePartWithoutTrailingLineEnds)
{
    // The seven bytes are "abc" plus two CRLF pairs. The part drops the line ends and has three
    // bytes, while bodySize and bodyData still show all seven.
    DruHttpRequest r = parsed("POST /tag/create HTTP/1.1\r\nContent-Length: 7\r\n\r\nabc\r\n\r\n");
    EXPECT_EQ(r.method(), DruHttpRequest::METHOD_POST);
    ASSERT_EQ(r.parts().size(), 1u);
    EXPECT_EQ(dataOf(r.parts()[0]), "abc");
    EXPECT_TRUE(r.parts()[0].headers().empty());
    EXPECT_EQ(r.bodySize(), 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bodyData()), 7), "abc\r\n\r\n");

    DruHttpRequest copy = r;
    EXPECT_EQ(copy.parts()[0].data(), r.parts()[0].data());  // data shared, not copied
}

TEST(DruHttpRequestTest, DecodeUrl)
{
    // Decoding repeats until no escape is left: "%2541" becomes "%41" and then "A". Escaped bytes
    // are joined before they are read as UTF-8, so "%C3%A9" is one character. A zero byte ends the
    // text, which empties "%00after"; "a%zzb" likewise keeps just "a", as zz holds no hex digit. A
    // plus sign is not turned into a blank.
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"%7B%7D", "{}"},
        {u"%08x", "x"},
        {u"%2541", "A"},
        {u"%2f", "/"},
        {u"%41%", "A"},
        {u"a%zzb", "a"},
        {u"%00after", ""},
        {u"%C3%A9", "\xC3\xA9"},
        {u"+", "+"},
        {u"/plain/path", "/plain/path"},
        {u"%4", "\x04"},
        {u"%-1x", ""},  // strtol reads the sign (byte 0xFF); invalid UTF-8 gives the empty text
    };
    for (const Case& c : cases) {
        DruString s(c.in);
        // Works in place, which is why the loop decodes a copy and the failure message can still
        // print the input.
        DruHttpRequest::decodeUrl(s);
        EXPECT_EQ(utf8(s), c.out) << DruString(c.in).toUtf8();
    }
}

TEST(DruHttpRequestTest, HeaderParameter)
{
    // The doubled semicolon checks that an empty piece does not disturb the search. The name is
    // passed with its equals sign and compared with regard to case, and an empty name gives back
    // the whole value.
    const DruString value(u"multipart/form-data;; boundary=XY; charset=utf-8");
    EXPECT_EQ(utf8(DruHttpRequest::headerParameter(value, u"boundary=")), "XY");
    EXPECT_EQ(utf8(DruHttpRequest::headerParameter(value, u"charset=")), "utf-8");
    EXPECT_EQ(utf8(DruHttpRequest::headerParameter(value, u"Boundary=")), "");
    EXPECT_EQ(utf8(DruHttpRequest::headerParameter(value, u"")), utf8(value));
}

TEST(DruHttpRequestTest, MultipartPartWithHeadersKeepsColonInDisposition)
{
    DruHttpRequest r = parsed(multipart("XY", kFilePart + "DATA\r\n--XY--\r\n"));
    ASSERT_EQ(r.parts().size(), 1u);
    const DruHttpPart& part = r.parts()[0];
    EXPECT_EQ(dataOf(part), "DATA");
    // The header is split at its first colon, so the one inside the file name stays part of the
    // value.
    EXPECT_EQ(utf8(part.header(u"Content-Disposition")), "form-data; name=\"f\"; filename=\"a:b.bin\"");
    EXPECT_EQ(utf8(part.header(u"Content-Type")), "application/octet-stream");
    EXPECT_EQ(part.headers().size(), 2u);
}

TEST(DruHttpRequestTest, MultipartSplitsAtEachBoundary)
{
    // Exactly one CRLF before a delimiter belongs to the delimiter: "AB" followed by three CRLF
    // pairs keeps two of them. That differs from a plain body, which loses its trailing line ends.
    // A delimiter is also found directly after the data with no line end between, and a part that
    // is never closed runs to the end of the body.
    struct Case {
        const char* name;
        std::string boundaryParam;
        std::string body;
        std::vector<std::string> data;
    } cases[] = {
        {"no final CRLF after the closing line", "XY", kFilePart + "DATA\r\n--XY--", {"DATA"}},
        {"data ending in line ends keeps them", "XY", kFilePart + "AB\r\n\r\n\r\n--XY--\r\n", {"AB\r\n\r\n"}},
        {"no CRLF before the delimiter", "XY", kFilePart + "DATA--XY--\r\n", {"DATA"}},
        {"two parts", "XY",
         "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
         "--XY\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\n--XY--\r\n",
         {"one", "two"}},
        {"part without headers", "XY", "--XY\r\n\r\nraw\r\n--XY--\r\n", {"raw"}},
        {"quoted boundary with trailing blank", "\"XY\" ", kFilePart + "Q\r\n--XY--\r\n", {"Q"}},
        {"preamble before the first boundary", "XY", "ignored\r\n" + kFilePart + "P\r\n--XY--\r\n", {"P"}},
        {"no closing delimiter", "XY", kFilePart + "tail\r\n", {"tail"}},
        {"empty multipart body", "XY", "", {}},
    };
    for (const Case& c : cases) {
        DruHttpRequest r = parsed(multipart(c.boundaryParam, c.body));
        // Has to stop the test on a mismatch, since the next loop indexes the parts by the
        // expected count.
        ASSERT_EQ(r.parts().size(), c.data.size()) << c.name;
        for (size_t k = 0; k < c.data.size(); ++k) EXPECT_EQ(dataOf(r.parts()[k]), c.data[k]) << c.name;
    }
}

TEST(DruHttpRequestTest, MultipartBodyIsBoundedByContentLength)
{
    std::string body = kFilePart + "DATA\r\n--XY--\r\n";
    // The announced length covers the first body alone, so the complete second part that follows
    // must not be seen.
    std::string raw = multipart("XY", body) + "--XY\r\n\r\nextra\r\n--XY--\r\n";
    DruHttpRequest r = parsed(raw);
    ASSERT_EQ(r.parts().size(), 1u);
    EXPECT_EQ(dataOf(r.parts()[0]), "DATA");
}

TEST(DruHttpRequestTest, ContentLengthNameIsMatchedWithoutRegardToCase)
{
    DruHttpRequest r = parsed(multipart("XY", kFilePart + "DATA\r\n--XY--\r\n", "content-length"));
    ASSERT_EQ(r.parts().size(), 1u);
    EXPECT_EQ(dataOf(r.parts()[0]), "DATA");
}

TEST(DruHttpRequestTest, MalformedRequests)
{
    struct Case {
        const char* name;
        // A std::string and not a pointer, because one row contains a NUL. Its explicit count of
        // 26 is 16 bytes for the request line with CRLF, 6 for "X: a", NUL and "b", and 4 for the
        // two closing line ends.
        std::string raw;
        bool constructorThrows;
    } cases[] = {
        {"no header block", "GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"empty", "", false},
        {"invalid UTF-8 in a header", "GET / HTTP/1.1\r\nX: \xC3\x28\r\n\r\n", false},
        {"NUL in the header block", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), false},
        {"multipart without Content-Length",
         "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XY\r\n\r\n--XY--\r\n", true},
        {"multipart with a bad Content-Length",
         "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XY\r\nContent-Length: -5\r\n\r\n--XY--",
         true},
    };
    for (const Case& c : cases) {
        DruHttpRequest r;
        EXPECT_FALSE(r.parse(bytesOf(c.raw), int32_t(c.raw.size()))) << c.name;
        EXPECT_EQ(r.method(), 0) << c.name;
        EXPECT_TRUE(r.headers().empty()) << c.name;
        EXPECT_TRUE(r.parts().empty()) << c.name;
        // A multipart request whose length is absent or unusable makes the constructor throw. For
        // the other rows it returns normally, so a caller that needs to notice those has to use
        // parse.
        if (c.constructorThrows) {
            EXPECT_THROW(parsed(c.raw), DruBadCastException) << c.name;
        } else {
            EXPECT_NO_THROW(parsed(c.raw)) << c.name;
        }
    }
}

TEST(DruHttpRequestTest, ParseReplacesThePreviousRecord)
{
    DruHttpRequest r;
    const std::string first = "POST /a HTTP/1.1\r\nA: 1\r\n\r\nbody";
    const std::string second = "GET /ONVIF/Device_Service HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(r.parse(bytesOf(first), int32_t(first.size())));
    ASSERT_TRUE(r.parse(bytesOf(second), int32_t(second.size())));
    EXPECT_EQ(r.method(), DruHttpRequest::METHOD_GET);
    EXPECT_EQ(utf8(r.header(u"A")), "");
    EXPECT_TRUE(r.parts().empty());
    EXPECT_TRUE(r.isOnvif());
    // A null pointer is refused even though the length claims ten bytes.
    EXPECT_FALSE(r.parse(nullptr, 10));
}

TEST(DruHttpRequestTest, LengthTextIsDigitsOnlyAndBounded)
{
    // The maximum itself is accepted and one more is refused. Signs, blanks and a hex prefix fail,
    // so the text must be digits from end to end. The value 18446744073709551616 is one past the
    // 64-bit range and must be refused, not wrapped round to 0.
    struct Case {
        std::u16string text;
        uint64_t maximum;
        bool ok;
        uint64_t value;
    } cases[] = {
        {u"0", 100, true, 0},
        {u"100", 100, true, 100},
        {u"101", 100, false, 0},
        {u"", 100, false, 0},
        {u"+5", 100, false, 0},
        {u"-5", 100, false, 0},
        {u" 5", 100, false, 0},
        {u"5 ", 100, false, 0},
        {u"0x10", 100, false, 0},
        {u"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {u"18446744073709551616", UINT64_MAX, false, 0},
        {u"99999999999999999999999", UINT64_MAX, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t out = 0;
        EXPECT_EQ(DruHttpConstants::readLength(c.text, c.maximum, out), c.ok) << DruString(c.text).toUtf8();
        EXPECT_EQ(out, c.value) << DruString(c.text).toUtf8();
    }
}

TEST(DruHttpRequestTest, HeaderLinesAndPartsAreBounded)
{
    std::string many = "GET / HTTP/1.1\r\n";
    // The request line counts towards the bound too, so this many header lines make the block one
    // line too long.
    for (uint32_t i = 0; i < DruHttpConstants::MAX_HEADER_LINES; ++i) many += "H" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    DruHttpRequest r;
    EXPECT_FALSE(r.parse(bytesOf(many), int32_t(many.size())));
    // The same bytes that parse refuses give a shortened record through the constructor.
    EXPECT_EQ(parsed(many).headers().size(), DruHttpConstants::MAX_HEADER_LINES);  // 999 lines and Content-Type

    std::string body;
    // The inclusive comparison builds one part more than the bound.
    for (uint32_t i = 0; i <= DruHttpConstants::MAX_PARTS; ++i) body += "--XY\r\nA: 1\r\n\r\np\r\n";
    body += "--XY--\r\n";
    const std::string raw = multipart("XY", body);
    EXPECT_FALSE(r.parse(bytesOf(raw), int32_t(raw.size())));
    EXPECT_EQ(parsed(raw).parts().size(), DruHttpConstants::MAX_PARTS);

    std::string partHeaders = "--XY\r\n";
    // Twice the permitted number of header lines for one part. The surplus is dropped, yet the
    // parser still has to find the blank line behind it, which the data "d" confirms.
    for (uint32_t i = 0; i < 2 * DruHttpConstants::MAX_PART_HEADER_LINES; ++i) {
        partHeaders += "P" + std::to_string(i) + ": v\r\n";
    }
    const DruHttpRequest withHeaders = parsed(multipart("XY", partHeaders + "\r\nd\r\n--XY--\r\n"));
    ASSERT_EQ(withHeaders.parts().size(), 1u);
    EXPECT_EQ(withHeaders.parts()[0].headers().size(), DruHttpConstants::MAX_PART_HEADER_LINES);
    EXPECT_EQ(dataOf(withHeaders.parts()[0]), "d");
}
