// End to end over loopback: an HTTPS facade whose handler parses each request and answers it at
// once, driven by curl.
#include "DruHttpServerFacade.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "DruBadCastException.h"
#include "DruHttpRequest.h"
#include "DruHttpResponse.h"
#include "IOCPDispatcher.h"
#include "SendQueueConfig.h"
#include "SslApiWrapper.h"
#include "TestTls.h"

using namespace Uvra;
using namespace std::chrono_literals;

namespace {

// The mode handed to listen; the https addresses used in this file depend on it.
constexpr int32_t MODE_TLS = 3;

// Answers every request with a text that describes what was parsed, then closes with drain, as
// the web front end does. "/secret" gets 401, "/throw" makes the handler raise.
class DescribingFacade : public DruHttpServerFacade {
public:
    using DruHttpServerFacade::DruHttpServerFacade;

    // Parses, answers and closes within the one call. An exception from the parser or from the
    // "/throw" branch leaves this method, and the client is then expected to receive a 400.
    void httpRequestReceived(int32_t handle, const uint8_t* bytes, int32_t length) override
    {
        // Counted before anything can throw, so failed requests are included.
        ++requests;
        DruHttpRequest request(bytes, length);
        if (request.url() == u"/throw") throw DruBadCastException(u"test");
        DruHttpResponse response;
        response._status = 200;
        response._contentType = u"text/plain";
        DruString text = DruString::withFormat(u"%d %@ parts=%d", request.method(), request.url(),
                                               int32_t(request.parts().size()));
        for (const DruHttpPart& part : request.parts()) {
            std::string data(reinterpret_cast<const char*>(part.data()), size_t(part.size()));
            // Reports a hash in place of the data, so binary uploads can be compared as text. A
            // part without a Content-Disposition leaves two blanks in a row, which the expected
            // strings repeat.
            text.appendFormat(u" [%d %@ %@]", part.size(), part.header(u"Content-Disposition"),
                              DruString(std::to_string(std::hash<std::string>()(data))));
        }
        text.appendFormat(u" auth=%@", request.header(u"Authorization"));
        if (request.url() == u"/secret") {
            // The status alone brings in the WWW-Authenticate header that the test looks for; the
            // handler sets no digest values.
            response._status = 401;
            text = u"Unauthorized";
        }
        response.setBody(text);
        sendHttpResponse(handle, response, false);
        // Has to come after the send, so that the reply is already queued when the connection is
        // told to drain and close.
        disconnect(handle, true, false);
    }
    void connected(int32_t) override { ++connections; }
    void sessionDisconnected(int32_t, int32_t, uint64_t) override { ++disconnections; }

    // Atomic because the callbacks count while the test thread polls.
    std::atomic<int> requests{0};
    std::atomic<int> connections{0};
    std::atomic<int> disconnections{0};
};

struct CurlResult {
    // Stays 0 when curl prints no status.
    int code = 0;
    std::string headers;
    std::string body;
};

class DruHttpServerFacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SslApiWrapper::initialize();
        ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, _cert.certificateFile().c_str(),
                                                       _cert.keyFile().c_str()));
        _dispatcher = std::make_unique<IOCPDispatcher>(32, 1, SendQueueConfig::webFrontEndMain(),
                                                       SendQueueConfig::webFrontEndPriority(), 2, "http");
        _facade = std::make_unique<DescribingFacade>(32, _dispatcher.get(), 120000);
        // Port 0 lets the system choose a free port, which is read back on the next line, so
        // parallel runs do not collide.
        _facade->listen(0, MODE_TLS, htonl(INADDR_LOOPBACK));
        _port = _dispatcher->listeningPort();
    }
    void TearDown() override
    {
        // The facade was given a plain pointer to the dispatcher, so it is stopped and destroyed
        // first. The TLS context is released last, when no connection can still need it.
        _facade->stop();
        _facade.reset();
        _dispatcher.reset();
        SslApiWrapper::releaseServerContext();
    }

    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(_port) + path;
    }
    // Scratch files share the folder of this fixture's certificate.
    std::string file(const std::string& name) const { return _cert.folder() + "/" + name; }

    // Runs curl with the arguments; the reply's status, headers and body.
    CurlResult curl(const std::string& arguments)
    {
        const std::string headers = file("headers.txt"), body = file("body.txt");
        // Removes the previous answer, as a curl run that fails early may write no file and the
        // old reply would then be read as the new one.
        std::filesystem::remove(headers);
        std::filesystem::remove(body);
        // Headers and body go to files, so the pipe carries nothing but the status code. The -k
        // option accepts the test certificate. Arguments are passed through the shell, so callers
        // quote their own URLs.
        const std::string command = "curl -sk --http1.1 --max-time 30 -D '" + headers + "' -o '" + body +
                                    "' -w '%{http_code}' " + arguments + " 2>/dev/null";
        CurlResult result;
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 256> chunk;
            while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
            pclose(pipe);
        }
        result.code = out.empty() ? 0 : std::atoi(out.c_str());
        result.headers = read(headers);
        result.body = read(body);
        return result;
    }
    static std::string read(const std::string& path)
    {
        // A file that does not exist reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Every connection has been closed by the server.
    bool allClosed()
    {
        // The server may still be closing when curl already has its answer, so this polls, for
        // about 15 seconds at most: 1500 rounds of 10 ms.
        for (int i = 0; i < 1500; ++i) {
            // Needs both conditions: no open connection left, and a disconnect callback for each
            // connect callback.
            if (_facade->connectionCount() == 0 && _facade->disconnections == _facade->connections) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    test::TestCertificate _cert;
    std::unique_ptr<IOCPDispatcher> _dispatcher;
    std::unique_ptr<DescribingFacade> _facade;
    int _port = 0;
};

// std::hash is repeatable just within one run of a program, which is enough here because the
// handler runs in the same process.
std::string hashOf(const std::string& data) { return std::to_string(std::hash<std::string>()(data)); }

}  // namespace

TEST_F(DruHttpServerFacadeTest, GetAndPostOverTlsAnsweredOnceThenClosed)
{
    CurlResult get = curl("'" + url("/info%2Fdevice?x=1") + "'");
    EXPECT_EQ(get.code, 200);
    EXPECT_EQ(get.body, "2 /info/device?x=1 parts=0 auth=");
    EXPECT_NE(get.headers.find("Connection: close\r\n"), std::string::npos) << get.headers;
    EXPECT_NE(get.headers.find("Server: Web Server/1.0\r\n"), std::string::npos) << get.headers;
    // The 32 bytes are "2 " (2), "/info/device?x=1" (16), " parts=0" (8) and " auth=" (6).
    EXPECT_NE(get.headers.find("Content-Length: 32\r\n"), std::string::npos) << get.headers;

    CurlResult post = curl("-u admin:pw -H 'Content-Type: application/json' -d '{\"a\":1}' '" + url("/tag/create") + "'");
    EXPECT_EQ(post.code, 200);
    EXPECT_EQ(post.body, "4 /tag/create parts=1 [7  " + hashOf("{\"a\":1}") + "] auth=Basic YWRtaW46cHc=");

    CurlResult denied = curl("'" + url("/secret") + "'");
    EXPECT_EQ(denied.code, 401);
    EXPECT_EQ(denied.body, "Unauthorized");
    EXPECT_NE(denied.headers.find("WWW-Authenticate: Digest realm=\"\",qop=\"auth\",nonce=\"\",opaque=\""),
              std::string::npos);
    EXPECT_TRUE(allClosed());
    // An exact count, so a request handed to the handler twice would fail here.
    EXPECT_EQ(_facade->requests, 3);
}

TEST_F(DruHttpServerFacadeTest, LargeBodiesAndMultipartUploads)
{
    // 30000 bytes make the receive packet grow past its first 10240 bytes.
    std::string big(30000, 'j');
    writeFile(file("big.json"), big);
    CurlResult large = curl("--data-binary '@" + file("big.json") + "' '" + url("/device/modify") + "'");
    EXPECT_EQ(large.code, 200);
    EXPECT_EQ(large.body, "4 /device/modify parts=1 [30000  " + hashOf(big) + "] auth=");

    // Binary data ending in line ends is kept whole.
    std::string image(70000, '\0');
    // Multiplying by an odd number walks through all 256 byte values, so the data includes NUL, CR
    // and LF.
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + 3);
    image += "\r\n\r\n";
    writeFile(file("a.bin"), image);
    CurlResult upload = curl("-F 'json={\"k\":\"v\"}' -F 'file=@" + file("a.bin") + "' '" + url("/resource/upload") + "'");
    EXPECT_EQ(upload.code, 200);
    // 70000 patterned bytes plus the two CRLF pairs make 70004. curl's own CRLF before the
    // delimiter is the one that gets removed.
    EXPECT_EQ(upload.body, "4 /resource/upload parts=2 [9 form-data; name=\"json\" " + hashOf("{\"k\":\"v\"}") +
                               "] [70004 form-data; name=\"file\"; filename=\"a.bin\" " + hashOf(image) + "] auth=");
    EXPECT_TRUE(allClosed());
}

TEST_F(DruHttpServerFacadeTest, BadRequestsGet400AndTheServerGoesOn)
{
    // The rows reach the same 400 by different routes. The oversized row sends one byte but
    // announces 20000000, so the announcement has to be enough for the refusal. An empty
    // "Content-Length:" argument makes curl leave the header out, and the request constructor then
    // throws.
    struct Case {
        const char* name;
        std::string arguments;
    } cases[] = {
        {"handler raises", "'" + url("/throw") + "'"},
        {"length not a number", "-H 'Content-Length: abc' -d 'x' '" + url("/a") + "'"},
        {"announced body over the limit", "-H 'Content-Length: 20000000' -d 'x' '" + url("/a") + "'"},
        {"multipart without a usable length",
         "-H 'Content-Type: multipart/form-data; boundary=XY' -H 'Content-Length:' '" + url("/a") + "'"},
    };
    for (const Case& c : cases) {
        CurlResult r = curl(c.arguments);
        EXPECT_EQ(r.code, 400) << c.name;
        EXPECT_EQ(r.body, "Bad Request") << c.name;
    }
    EXPECT_EQ(curl("'" + url("/still/here") + "'").code, 200);
    EXPECT_TRUE(allClosed());
}

TEST_F(DruHttpServerFacadeTest, ParallelClients)
{
    std::string urls;
    // Each URL gets its own output option, because curl pairs them one to one; otherwise bodies
    // would mix with the status lines.
    for (int i = 0; i < 24; ++i) urls += " -o /dev/null '" + url("/n/" + std::to_string(i)) + "'";
    const std::string command =
        "curl -sk --no-progress-meter --http1.1 --max-time 30 -Z --parallel-max 24 -w '%{http_code}\\n'" + urls +
        " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> chunk;
        while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
        pclose(pipe);
    }
    std::istringstream lines(out);
    int ok = 0;
    // Counts the transfers that printed exactly 200, so a failed one lowers the total and does not
    // end the loop.
    for (std::string line; std::getline(lines, line);) ok += line == "200";
    EXPECT_EQ(ok, 24) << out;
    EXPECT_TRUE(allClosed());
    EXPECT_EQ(_facade->requests, 24);
}
