#pragma once

// A small scripted SMTP server on loopback for the mail tests: each accepted connection runs the
// test's script on the server thread with a Conversation (plain or TLS after startTls()), and
// everything the client sent is kept as the transcript. Sockets carry receive time-outs so that a
// script waiting for a client that never writes ends by itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Uvra::test {

// A self-signed certificate for the given subject-alternative names ("IP:127.0.0.1,DNS:localhost"),
// written as PEM files into a temporary folder removed by the destructor.
class SmtpTestCertificate {
public:
    explicit SmtpTestCertificate(const std::string& altNames = "IP:127.0.0.1,DNS:localhost")
    {
        char pattern[] = "/tmp/vek-smtp-tls.XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        _folder = pattern;
        _certificateFile = _folder + "/cert.pem";
        _keyFile = _folder + "/key.pem";
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("smtp test"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames.c_str());
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_EXTENSION* basic = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(cert, basic, -1);
        X509_EXTENSION_free(basic);
        X509_sign(cert, key, EVP_sha256());
        FILE* f = std::fopen(_certificateFile.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(_keyFile.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~SmtpTestCertificate()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }
    const std::string& certificateFile() const { return _certificateFile; }
    const std::string& keyFile() const { return _keyFile; }

private:
    std::string _folder, _certificateFile, _keyFile;
};

class Conversation {
public:
    Conversation(int fd, SSL_CTX* tlsContext, std::string& transcript, std::mutex& lock)
        : _fd(fd), _tlsContext(tlsContext), _transcript(transcript), _lock(lock) {}
    ~Conversation()
    {
        if (_tls) {
            SSL_shutdown(_tls);
            SSL_free(_tls);
        }
    }

    void send(const std::string& text)
    {
        size_t sent = 0;
        while (sent < text.size()) {
            int n = _tls ? SSL_write(_tls, text.data() + sent, int(text.size() - sent))
                         : int(::send(_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL));
            if (n <= 0) return;
            sent += size_t(n);
        }
    }
    // One line with its CR LF; empty when the client closed or went quiet.
    std::string readLine() { return readUntil("\r\n"); }
    std::string readUntil(const std::string& end)
    {
        while (_pending.find(end) == std::string::npos) {
            char buffer[4096];
            int n = _tls ? SSL_read(_tls, buffer, sizeof buffer) : int(::recv(_fd, buffer, sizeof buffer, 0));
            if (n <= 0) return {};
            _pending.append(buffer, size_t(n));
            std::lock_guard<std::mutex> guard(_lock);
            _transcript.append(buffer, size_t(n));
        }
        size_t at = _pending.find(end) + end.size();
        std::string text = _pending.substr(0, at);
        _pending.erase(0, at);
        return text;
    }
    // Sends the reply and reads the next command line.
    std::string reply(const std::string& text)
    {
        send(text);
        return readLine();
    }
    bool startTls()
    {
        _tls = SSL_new(_tlsContext);
        SSL_set_fd(_tls, _fd);
        bool ok = SSL_accept(_tls) == 1;
        if (!ok) ERR_clear_error();
        return ok;
    }
    void close() { ::shutdown(_fd, SHUT_RDWR); }

private:
    int _fd;
    SSL_CTX* _tlsContext;
    SSL* _tls = nullptr;
    std::string _pending;
    std::string& _transcript;
    std::mutex& _lock;
};

class FakeSmtpServer {
public:
    using Script = std::function<void(Conversation&)>;

    // Runs the scripts in turn, one per accepted connection (the last one again when there are
    // more connections than scripts). A certificate enables startTls() and implicit TLS.
    explicit FakeSmtpServer(std::vector<Script> scripts, const SmtpTestCertificate* certificate = nullptr,
                            bool implicitTls = false)
        : FakeSmtpServer(std::move(scripts), 0, certificate, implicitTls) {}
    // A server on a free port below 32768 (the stored SMTP settings keep the port in a signed
    // 16-bit column): ports from a random start are tried until one binds.
    static std::unique_ptr<FakeSmtpServer> belowPort32768(std::vector<Script> scripts)
    {
        constexpr unsigned first = 20000, count = 32768 - first;
        const unsigned start = std::random_device()() % count;
        for (unsigned i = 0; i < count; ++i) {
            try {
                const uint16_t port = uint16_t(first + (start + i) % count);
                return std::unique_ptr<FakeSmtpServer>(new FakeSmtpServer(scripts, port, nullptr, false));
            } catch (const std::runtime_error&) {
            }
        }
        throw std::runtime_error("no free port below 32768");
    }

private:
    FakeSmtpServer(std::vector<Script> scripts, uint16_t port, const SmtpTestCertificate* certificate, bool implicitTls)
        : _scripts(std::move(scripts)), _implicitTls(implicitTls)
    {
        if (certificate) {
            _tlsContext = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(_tlsContext, certificate->certificateFile().c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(_tlsContext, certificate->keyFile().c_str(), SSL_FILETYPE_PEM);
        }
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listener, 8) != 0) {
            ::close(_listener);
            if (_tlsContext) SSL_CTX_free(_tlsContext);
            throw std::runtime_error("listen failed");
        }
        socklen_t size = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }

public:
    ~FakeSmtpServer()
    {
        _stopping = true;
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
        if (_tlsContext) SSL_CTX_free(_tlsContext);
    }

    uint16_t port() const { return _port; }
    std::string transcript()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _transcript;
    }
    // Transcripts of each connection, in the order accepted.
    std::vector<std::string> sessions()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _sessions;
    }
    int connections() const { return _connections.load(); }

private:
    void serve()
    {
        while (!_stopping) {
            int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            size_t index = std::min(size_t(_connections.load()), _scripts.size() - 1);
            std::string transcript;
            {
                Conversation conversation(fd, _tlsContext, transcript, _lock);
                if (!_implicitTls || conversation.startTls()) _scripts[index](conversation);
            }
            ::close(fd);
            {
                std::lock_guard<std::mutex> guard(_lock);
                _transcript += transcript;
                _sessions.push_back(transcript);
            }
            ++_connections;
        }
    }

    std::vector<Script> _scripts;
    bool _implicitTls;
    SSL_CTX* _tlsContext = nullptr;
    int _listener = -1;
    uint16_t _port = 0;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    std::mutex _lock;
    std::string _transcript;  // guarded by _lock
    std::vector<std::string> _sessions;  // guarded by _lock
};

// A server that answers each command by its verb: "EHLO" with the given reply, "DATA" with 354
// and, after the end mark, the "." reply; everything else with the reply named for its verb or
// 250. QUIT is answered 221 and ends the session.
inline FakeSmtpServer::Script responder(std::string ehloReply, std::map<std::string, std::string> replies = {},
                                 bool greet = true)
{
    return [ehloReply, replies, greet](Conversation& c) {
        auto answer = [&](const std::string& verb, const std::string& fallback) {
            auto found = replies.find(verb);
            return found == replies.end() ? fallback : found->second;
        };
        std::string line = greet ? c.reply(answer("greeting", "220 mail.test ESMTP\r\n")) : c.readLine();
        while (!line.empty()) {
            std::string verb = line.substr(0, line.find_first_of(" :\r"));
            if (verb == "EHLO") {
                line = c.reply(ehloReply);
            } else if (verb == "DATA") {
                std::string data = answer("DATA", "354 go ahead\r\n");
                c.send(data);
                if (data.rfind("354", 0) == 0) {
                    c.readUntil("\r\n.\r\n");
                    line = c.reply(answer(".", "250 queued\r\n"));
                } else {
                    line = c.readLine();
                }
            } else if (verb == "QUIT") {
                c.send("221 bye\r\n");
                return;
            } else {
                line = c.reply(answer(verb, "250 ok\r\n"));
            }
        }
    };
}

} // namespace Uvra::test
