#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace Uvra::test {

// One HTTP reply as a raw client read it.
struct HttpsReply {
    bool closed = false;  // the server ended the connection after the reply
    int status = 0;
    std::string headers;  // status line and header lines, each ending in CR LF
    std::string body;     // Content-Length bytes after the header block

    // The value of the first header line with exactly that name; "<none>" when there is none.
    std::string header(const std::string& name) const;
};

// Connects to 127.0.0.1:port over TLS with the client context, sends the bytes as they are and
// reads until the server closes the connection (at most 10 s of silence). The connection comes
// from the given loopback address (host order), 127.0.0.1 unless told otherwise. Without
// `awaitReply` the connection is closed once the bytes are sent, as a client that gives up does.
HttpsReply httpsExchange(SSL_CTX* client, int port, const std::string& bytes, uint32_t fromAddress = 0x7F000001,
                         bool awaitReply = true);

// "Basic " and the Base64 form of the credential text.
std::string basicAuthorization(const std::string& credential);

}  // namespace Uvra::test
