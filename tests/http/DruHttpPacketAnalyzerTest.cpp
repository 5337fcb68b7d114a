/*
 * Drives the HTTP packet analyser without sockets: byte strings go into a Packet, and a recording
 * facade collects what the analyser hands on as complete requests. The table tests describe a
 * connection as a list of receives and pass it to one shared runner, which keeps the packet and
 * the scan state from one receive to the next. The runner then compares the requests delivered and
 * whether the connection was refused. Other tests call the analyser directly, for a handler that
 * throws, for header parsing and for the writers that fill outgoing packets.
 */
#include "DruHttpPacketAnalyzer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DruHttpResponse.h"
#include "DruHttpServerFacade.h"
#include "Packet.h"

using namespace Uvra;

namespace {

// The limit counts header block and body together, 10485760 bytes here.
constexpr uint32_t kMax = 0xA00000;

// Records what the analyser delivers; no dispatcher, so replies to refused requests go nowhere.
class RecordingFacade : public DruHttpServerFacade {
public:
    RecordingFacade() : DruHttpServerFacade(1, nullptr, 120000) {}
    void httpRequestReceived(int32_t, const uint8_t* bytes, int32_t length) override
    {
        // Copied and stored before the throw, so a failing handler still leaves its request on
        // record.
        delivered.emplace_back(reinterpret_cast<const char*>(bytes), size_t(length));
        if (throwOnDelivery) throw std::runtime_error("handler failed");
    }
    std::vector<std::string> delivered;
    bool throwOnDelivery = false;
};

// One connection's script. refused defaults to false, so the rows of accepted requests leave it
// out; a row with nothing delivered and no refusal means the analyser is still waiting for bytes.
struct Feed {
    const char* name;
    std::vector<std::string> receives;
    std::vector<std::string> delivered;  // requests delivered, in order
    bool refused = false;
};

// Feeds each receive into the packet the way a session does (appending after the bytes held)
// and runs one analysis step after each.
void run(const Feed& feed, uint32_t maxRequest = kMax)
{
    // New objects for each feed, so no case inherits a refusal or leftover bytes from the one
    // before.
    RecordingFacade facade;
    DruHttpPacketAnalyzer analyzer;
    DruHttpScanState state;
    Packet packet;
    packet.reset();
    packet.setFramingType(PTYPE_RAW);
    // Stays set once any step refuses, whatever later receives return.
    bool refused = false;
    for (const std::string& bytes : feed.receives) {
        packet.write(bytes.data(), uint32_t(bytes.size()));
        const auto result = analyzer.analyzeBytes(7, packet, facade, state, maxRequest);
        if (result == DruHttpPacketAnalyzer::Result::Refused) refused = true;
        if (result == DruHttpPacketAnalyzer::Result::Delivered) {
            // A delivery must rewind the packet, or the next receive would be appended behind the
            // old request; the row with two requests one after the other depends on this.
            EXPECT_EQ(packet.position(), 0u) << feed.name;
        }
    }
    EXPECT_EQ(facade.delivered, feed.delivered) << feed.name;
    EXPECT_EQ(refused, feed.refused) << feed.name;
}

const std::string kGet = "GET /info HTTP/1.1\r\nHost: x\r\n\r\n";
// Header block only: a case must supply the five body bytes, such as "hello", before it counts as
// whole.
const std::string kPost = "POST /tag/create HTTP/1.1\r\nContent-Length: 5\r\n\r\n";

}  // namespace

TEST(DruHttpPacketAnalyzerTest, DeliversWholeRequests)
{
    // Delivered strings are compared whole, so these rows also fix the boundaries: bytes after a
    // complete body in the same receive arrive as part of that one delivery, not as a second
    // request.
    const Feed feeds[] = {
        {"GET in one receive", {kGet}, {kGet}},
        {"POST in one receive", {kPost + "hello"}, {kPost + "hello"}},
        {"header split in half", {kGet.substr(0, 12), kGet.substr(12)}, {kGet}},
        {"terminator split", {"GET / HTTP/1.1\r\n\r", "\n"}, {"GET / HTTP/1.1\r\n\r\n"}},
        {"terminator split after two bytes", {"GET / HTTP/1.1\r\n", "\r\n"}, {"GET / HTTP/1.1\r\n\r\n"}},
        {"body in pieces", {kPost, "he", "llo"}, {kPost + "hello"}},
        {"lower-case name waits for the body",
         {"POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\n", "hello"},
         {"POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello"}},
        {"no blank after the colon", {"POST / HTTP/1.1\r\nContent-Length:5\r\n\r\n", "hello"},
         {"POST / HTTP/1.1\r\nContent-Length:5\r\n\r\nhello"}},
        {"trailing blanks after the value", {"POST / HTTP/1.1\r\nContent-Length: 5 \r\n\r\nhello"},
         {"POST / HTTP/1.1\r\nContent-Length: 5 \r\n\r\nhello"}},
        {"a name that only ends in Content-Length is another header",
         {"POST / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n"}, {"POST / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n"}},
        {"Content-Length inside a value is not a header",
         {"GET / HTTP/1.1\r\nX: Content-Length: 5\r\n\r\n"}, {"GET / HTTP/1.1\r\nX: Content-Length: 5\r\n\r\n"}},
        {"short body is not delivered", {"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'b')},
         {}},
        {"extra bytes go with the request", {kPost + "hello" + kGet}, {kPost + "hello" + kGet}},
        {"two requests one after the other", {kGet, kPost + "hello"}, {kGet, kPost + "hello"}},
        {"zero length body", {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
         {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}},
    };
    for (const Feed& feed : feeds) run(feed);
}

TEST(DruHttpPacketAnalyzerTest, RefusesMalformedAndOversizedRequests)
{
    // 4294967306 is 2^32 + 10: cut to 32 bits it would read as 10 and match the ten body bytes
    // sent. The announced 10485760 equals the limit by itself, so the header block pushes the
    // total over.
    const Feed feeds[] = {
        {"length not a number", {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n"}, {}, true},
        {"negative length", {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, {}, true},
        {"empty length", {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n"}, {}, true},
        {"length past 32 bits", {"POST / HTTP/1.1\r\nContent-Length: 4294967306\r\n\r\nabcdefghij"}, {}, true},
        {"announced request over the limit", {"POST / HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n"}, {}, true},
        {"nothing more is delivered once refused",
         {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", kGet}, {}, true},
    };
    for (const Feed& feed : feeds) run(feed);

    // Exactly at the limit is accepted; one byte more is not.
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 10485713\r\n\r\n";
    // The number in head just holds the place of eight digits. head is 45 bytes, so body is
    // 10485760 - 45 = 10485715, also eight digits.
    const uint32_t body = kMax - uint32_t(head.size());
    const std::string atLimit = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
    // The sum holds only if the real length has as many digits as the placeholder.
    ASSERT_EQ(atLimit.size(), head.size());
    run({"at the limit", {atLimit + std::string(body, 'z')}, {atLimit + std::string(body, 'z')}});
    // No body is sent: the announced length is enough for the refusal.
    const std::string over = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body + 1) + "\r\n\r\n";
    run({"one byte over", {over}, {}, true});
}

TEST(DruHttpPacketAnalyzerTest, HeaderBlockThatNeverEndsIsRefusedAtTheLimit)
{
    // 20 bytes of header start plus 200 make 220, under 256, so the analyser waits; 100 more make
    // 320 and the unfinished block is refused.
    run({"long header", {"GET / HTTP/1.1\r\nX: " + std::string(200, 'a')}, {}, false}, 256);
    run({"long header", {"GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), std::string(100, 'a')}, {}, true}, 256);
}

TEST(DruHttpPacketAnalyzerTest, HandlerExceptionIsAnsweredNotPropagated)
{
    RecordingFacade facade;
    facade.throwOnDelivery = true;
    DruHttpPacketAnalyzer analyzer;
    DruHttpScanState state;
    Packet packet;
    packet.reset();
    packet.write(kGet.data(), uint32_t(kGet.size()));
    // The handler's exception must not leave analyzeBytes; it comes back as a refusal, and the
    // scan state records it too.
    EXPECT_EQ(analyzer.analyzeBytes(7, packet, facade, state, kMax), DruHttpPacketAnalyzer::Result::Refused);
    EXPECT_TRUE(state.refused);
    EXPECT_EQ(facade.delivered.size(), 1u);
}

TEST(DruHttpPacketAnalyzerTest, FindContentLength)
{
    // -1 means no such header, -2 a header whose value is not a plain number. The first of two
    // headers wins, a blank before the colon makes it a different name, and bare line feeds and a
    // tab before the value are accepted.
    struct Case {
        std::string header;
        int64_t expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 12\r\n\r\n", 12},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 1},
        {"POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\n", -1},
        {"POST / HTTP/1.1\nContent-Length:\t7\n\n", 7},
        {"POST / HTTP/1.1\r\nContent-Length: 7x\r\n\r\n", -2},
        {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DruHttpPacketAnalyzer::findContentLength(reinterpret_cast<const uint8_t*>(c.header.data()),
                                                           uint32_t(c.header.size()), kMax),
                  c.expected)
            << c.header;
    }
}

TEST(DruHttpPacketAnalyzerTest, WritersFillRawPackets)
{
    // One packet serves all three writers, so each must replace what the previous one left; the
    // comparisons read from the start of the buffer up to limit.
    DruHttpPacketAnalyzer analyzer;
    Packet packet;
    ASSERT_TRUE(analyzer.writeRaw(packet, reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(packet.framingType(), PTYPE_RAW);
    EXPECT_EQ(packet.position(), 0u);
    EXPECT_EQ(packet.limit(), 3);

    const std::string jpeg = "\xFF\xD8\xFF";
    ASSERT_TRUE(analyzer.writeMultipartPart(packet, DruString(u"frame"),
                                            reinterpret_cast<const uint8_t*>(jpeg.data()), 3));
    const std::string expected = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\n" + jpeg + "\r\n";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.buffer()), size_t(packet.limit())), expected);

    DruHttpResponse response;
    response._status = 204;
    ASSERT_TRUE(analyzer.writeResponse(packet, response));
    const std::string written(reinterpret_cast<const char*>(packet.buffer()), size_t(packet.limit()));
    // rfind with position 0 matches at the very start or not at all.
    EXPECT_EQ(written.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
    // The 21 characters are the closing header and the blank line, so nothing follows the header
    // block of a 204.
    EXPECT_EQ(written.substr(written.size() - 21), "Connection: close\r\n\r\n");
}
