/*
 * Performs one HTTPS exchange with blocking calls: connect, handshake, send, read until the end,
 * then cut the raw text into status, headers and body. A failed connect, handshake or send leaves
 * the reply at its defaults, so a test sees status 0 when no full header block arrived.
 */
#include "TestHttpsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "DruBase64.h"

namespace Uvra::test {

std::string HttpsReply::header(const std::string& name) const
{
    // The leading CR LF ties the match to the start of a line, so "Length" does not find
    // "Content-Length", and the status line is not searched. Upper and lower case must match.
    const std::string key = "\r\n" + name + ": ";
    size_t at = headers.find(key);
    if (at == std::string::npos) return "<none>";
    at += key.size();
    return headers.substr(at, headers.find("\r\n", at) - at);
}

namespace {

// Reads until the peer closes; true when it closed (rather than timing out).
bool readAll(SSL* ssl, std::string& raw)
{
    char chunk[4096];
    for (;;) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n > 0) {
            raw.append(chunk, size_t(n));
            continue;
        }
        int error = SSL_get_error(ssl, n);
        // ZERO_RETURN is an orderly TLS close; a connection dropped without one may show as
        // SYSCALL and counts as closed too. A receive time-out leaves EAGAIN in errno and gives
        // false.
        return error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno != EAGAIN);
    }
}

}  // namespace

HttpsReply httpsExchange(SSL_CTX* client, int port, const std::string& bytes, uint32_t fromAddress, bool awaitReply)
{
    HttpsReply reply;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(fromAddress);
    if (fromAddress != INADDR_LOOPBACK) bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(client);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size()) &&
            awaitReply)
            reply.closed = readAll(ssl, raw);
        SSL_free(ssl);
    }
    close(fd);
    const size_t end = raw.find("\r\n\r\n");
    // In "HTTP/1.1 404 Not Found" the code starts at offset 9 and ends at 12; atoi stops at the
    // blank after it.
    if (raw.size() > 12 && end != std::string::npos) {
        reply.status = std::atoi(raw.c_str() + 9);
        // end + 2 keeps the CR LF of the last header line, which header() needs to find where that
        // value ends.
        reply.headers = raw.substr(0, end + 2);
        const int length = std::atoi(reply.header("Content-Length").c_str());
        reply.body = raw.substr(end + 4, size_t(length));
    }
    return reply;
}

std::string basicAuthorization(const std::string& credential)
{
    return "Basic " + DruBase64::encode(credential.data(), credential.size());
}

}  // namespace Uvra::test
