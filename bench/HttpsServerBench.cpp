// Load driver: 128 concurrent HTTPS clients, each making a fresh connection (full TLS handshake),
// sending one GET, reading the reply until the server closes, and starting over. Run against our
// HTTPS facade (the web front end's configuration: 128 channels, replies then a draining close)
// and against a Boost.Beast server over asio::ssl on one thread and on N threads, one after the
// other in one run; each server runs in a child process of its own. Both sides use the same
// certificate (RSA 2048) and TLS 1.2 or later; clients never resume sessions.
//
// Reports requests per second and failed attempts per server, then the ratios ours / Beast.
//
// Usage: HttpsServerBench [seconds] [clients] [beastThreads]
#include "DruHttpRequest.h"
#include "DruHttpResponse.h"
#include "DruHttpServerFacade.h"
#include "IOCPDispatcher.h"
#include "SendQueueConfig.h"
#include "SslApiWrapper.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Uvra;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Both servers send this body and oneRequest() looks for it in the reply, so a change here reaches
// all three.
const char* const kBody = "{\"result\":\"OK\"}";

struct Files {
    std::string folder, certificate, key;
};

// Writes a self-signed certificate and its key into a fresh temporary folder, which main() removes
// at the end. A folder that cannot be made ends the program with code 2.
Files makeCertificate()
{
    char pattern[] = "/tmp/vek-https-bench.XXXXXX";
    if (!mkdtemp(pattern)) std::exit(2);
    Files files{pattern, std::string(pattern) + "/cert.crt", std::string(pattern) + "/key.key"};
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    // Issuer equals subject, which makes the certificate self-signed. Signing comes last because
    // the signature covers the names, dates and public key set before it.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(files.certificate.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(files.key.c_str(), "w");
    // No cipher is given, so the key is stored unencrypted and both servers can load it without a
    // passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

// ---- our server: parse, answer, close with drain (what the web front end does per request)

class BenchFacade : public DruHttpServerFacade {
public:
    using DruHttpServerFacade::DruHttpServerFacade;
    // Answers 200 when the request parses and 400 otherwise. The disconnect after the reply
    // matters to the client, which keeps reading until the connection ends.
    void httpRequestReceived(int32_t handle, const uint8_t* bytes, int32_t length) override
    {
        DruHttpRequest request;
        DruHttpResponse response;
        response._status = request.parse(bytes, length) ? 200 : 400;
        response._contentType = u"application/json";
        response.setBody(DruString(kBody));
        sendHttpResponse(handle, response, false);
        disconnect(handle, true, false);
    }
};

// Runs in the forked child and never returns. Leaving through _exit skips the flush of stdio
// buffers copied from the parent, so text still waiting there is not printed twice.
[[noreturn]] void runOurs(const Files& files, int portPipe)
{
    SslApiWrapper::initialize();
    if (!SslApiWrapper::createServerContext(true, nullptr, files.certificate.c_str(), files.key.c_str())) _exit(3);
    IOCPDispatcher dispatcher(128, 1, SendQueueConfig::webFrontEndMain(), SendQueueConfig::webFrontEndPriority(),
                              0, "bench");
    BenchFacade facade(128, &dispatcher, 120000);
    // Port 0 lets the system pick a free port, which is read back afterwards. It goes into the
    // pipe only once the server listens, so clients cannot connect too early.
    facade.listen(0, 3, htonl(INADDR_LOOPBACK));
    int port = dispatcher.listeningPort();
    if (write(portPipe, &port, sizeof port) != sizeof port) _exit(4);
    // Keeps the child alive while the dispatcher serves, until the parent kills it.
    pause();
    _exit(0);
}

// ---- Boost.Beast over asio::ssl

class BeastSession : public std::enable_shared_from_this<BeastSession> {
public:
    BeastSession(asio::ip::tcp::socket socket, asio::ssl::context& context) : _stream(std::move(socket), context) {}

    // Needs a session already owned by a shared_ptr, because shared_from_this() fails without one.
    // That is why the handshake is not started in the constructor.
    void run()
    {
        auto self = shared_from_this();
        _stream.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
            if (!ec) self->read();
        });
    }

private:
    void read()
    {
        auto self = shared_from_this();
        http::async_read(_stream, _buffer, _request, [self](beast::error_code ec, size_t) {
            if (!ec) self->reply();
        });
    }
    void reply()
    {
        _response.result(http::status::ok);
        _response.version(11);
        _response.set(http::field::content_type, "application/json");
        _response.keep_alive(false);
        _response.body() = kBody;
        // Sets Content-Length from the body, so it must follow the body assignment: the 15
        // characters of kBody give a length of 15.
        _response.prepare_payload();
        auto self = shared_from_this();
        http::async_write(_stream, _response, [self](beast::error_code ec, size_t) {
            if (ec) return;
            self->_stream.async_shutdown([self](beast::error_code) {});
        });
    }

    beast::ssl_stream<beast::tcp_stream> _stream;
    beast::flat_buffer _buffer;
    http::request<http::string_body> _request;
    // Request, buffer and response are members because the asynchronous calls keep references to
    // them after read() and reply() have returned.
    http::response<http::string_body> _response;
};

// Accepts one connection and then arms itself again, also after a failed accept. Each connection
// gets its own strand, so its handlers never overlap even when several threads run the io_context.
// The arguments are captured by reference and must outlive the loop.
void acceptLoop(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, asio::ssl::context& context)
{
    acceptor.async_accept(asio::make_strand(io), [&](beast::error_code ec, asio::ip::tcp::socket socket) {
        if (!ec) std::make_shared<BeastSession>(std::move(socket), context)->run();
        acceptLoop(io, acceptor, context);
    });
}

[[noreturn]] void runBeast(const Files& files, int threads, int portPipe)
{
    asio::io_context io(threads);
    asio::ssl::context context(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.use_certificate_chain_file(files.certificate);
    context.use_private_key_file(files.key, asio::ssl::context::pem);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen(1024);
    int port = acceptor.local_endpoint().port();
    if (write(portPipe, &port, sizeof port) != sizeof port) _exit(4);
    // The first accept must be queued before run(), which returns at once when there is no work.
    acceptLoop(io, acceptor, context);
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread also runs the io_context: 4 threads means 3 in the
    // pool plus this one.
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
    io.run();
    _exit(0);
}

// ---- the clients

struct Totals {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> failed{0};
};

// One request on a fresh connection; true when a 200 reply came back whole.
bool oneRequest(SSL_CTX* context, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* tls = SSL_new(context);
        SSL_set_fd(tls, fd);
        static const char request[] = "GET /info/printer HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YTpi\r\n\r\n";
        // The length leaves out the terminating zero of the string literal.
        if (SSL_connect(tls) == 1 && SSL_write(tls, request, int(sizeof request - 1)) > 0) {
            std::string reply;
            char chunk[4096];
            int n;
            while ((n = SSL_read(tls, chunk, sizeof chunk)) > 0) reply.append(chunk, size_t(n));
            ok = reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && reply.find(kBody) != std::string::npos;
            SSL_shutdown(tls);
        }
        SSL_free(tls);
    }
    close(fd);
    // OpenSSL's error queue belongs to the thread, and errors left by a failed attempt could
    // distort the outcome of this thread's next one.
    ERR_clear_error();
    return ok;
}

// Requests per second over `seconds` after a one-second warm-up.
double measure(int port, int clients, int seconds, uint64_t& failed)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // With no cached sessions, each connection pays for a full handshake.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    Totals totals;
    std::atomic<bool> counting{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                bool ok = oneRequest(context, port);
                // Results from the warm-up are dropped. A request begun in the warm-up but
                // finished after it still counts.
                if (!counting.load()) continue;
                (ok ? totals.done : totals.failed).fetch_add(1);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    counting = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Totals are read before the clients are told to stop, so requests that finish during the
    // joins do not inflate the rate. For example, 10000 done in 5.0 s gives 2000 per second.
    const uint64_t done = totals.done.load();
    failed = totals.failed.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    // The context is shared by all clients, so it is freed only after they have ended.
    for (auto& t : threads) t.join();
    SSL_CTX_free(context);
    return double(done) / elapsed;
}

struct Result {
    std::string name;
    double rate = 0;
    uint64_t failed = 0;
};

// Forks a child that runs start with the pipe's write end, waits for its port, measures it and
// kills it. start must not return, or the child would go on into the parent's code below.
template <class Start>
Result runServer(const std::string& name, Start start, int clients, int seconds)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        start(fds[1]);
    }
    // With the parent's copy closed, a child that dies before sending its port ends the pipe; the
    // read then comes up short and the program exits instead of hanging.
    close(fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) std::exit(5);
    close(fds[0]);
    Result result{name};
    result.rate = measure(port, clients, seconds, result.failed);
    // The servers have no way to stop by themselves. waitpid then collects the child, so it is
    // gone before the next server is measured.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("%-28s %10.0f requests/s  %8llu failed\n", name.c_str(), result.rate,
                static_cast<unsigned long long>(result.failed));
    std::fflush(stdout);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 128;
    // Half the processors by default, leaving room for the clients, but at least 2: 16 processors
    // give 8 threads.
    const int beastThreads = argc > 3 ? std::atoi(argv[3]) : std::max(2, get_nprocs() / 2);
    // Writing to a connection the peer has closed would otherwise end the process. The forked
    // servers inherit this setting.
    signal(SIGPIPE, SIG_IGN);
    const Files files = makeCertificate();

    std::printf("HTTPS, %d clients, one request per connection, %d s per server\n", clients, seconds);
    Result ours = runServer("ours (DruHttpServerFacade)", [&](int fd) { runOurs(files, fd); }, clients, seconds);
    Result one = runServer("Beast, 1 thread", [&](int fd) { runBeast(files, 1, fd); }, clients, seconds);
    Result many = runServer("Beast, " + std::to_string(beastThreads) + " threads",
                            [&](int fd) { runBeast(files, beastThreads, fd); }, clients, seconds);
    // A server that completed nothing has rate 0; the ratio is then printed as 0.00 rather than
    // dividing by zero.
    std::printf("ratio ours / Beast 1 thread:   %.2f\n", one.rate > 0 ? ours.rate / one.rate : 0.0);
    std::printf("ratio ours / Beast %d threads: %.2f\n", beastThreads, many.rate > 0 ? ours.rate / many.rate : 0.0);
    // The error_code overload keeps a failed clean-up from throwing after the results are printed.
    std::error_code ignored;
    std::filesystem::remove_all(files.folder, ignored);
    return 0;
}
