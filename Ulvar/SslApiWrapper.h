#pragma once

#include <openssl/ssl.h>

namespace Uvra {

// The socket library's TLS support: process-wide library set-up, one server context and one
// client context, and the per-connection steps (attach, one handshake step, read, write, shutdown)
// that a dispatcher's close and TLS thread performs on a non-blocking socket.
//
// The process-wide state is guarded by an internal mutex; the contexts stay valid from their
// creation until the matching release call, which callers make only after every connection that
// uses them has ended. Per-connection operations are not locked: the caller (the socket channel)
// serialises them under its own mutex.
class SslApiWrapper {
public:
    // Handshake step results.
    static constexpr int HANDSHAKE_FINISHED = 1;
    static constexpr int HANDSHAKE_UNFINISHED = 0;
    static constexpr int HANDSHAKE_FAILED = -1;

    // Loads the library's error strings once per process. OpenSSL 3 locks internally, so there is
    // no lock table to install.
    static void initialize();
    static bool isInitialized();

    // Server context from PEM files (useFiles) or from a freshly generated self-signed pair.
    // False when not initialised, when a server context exists already, or when a step fails (the
    // library's error queue goes to stderr where the step says so). The context accepts TLS 1.2
    // and later only.
    static bool createServerContext(bool useFiles, const char* cipherList, const char* certificateFile,
                                    const char* keyFile);
    // Client context, optionally with a client certificate and key from PEM files.
    static bool createClientContext(bool useFiles, const char* certificateFile, const char* keyFile,
                                    const char* cipherList);
    static void releaseServerContext();
    static void releaseClientContext();
    // Drops the library's per-thread error state and clears the initialised flag. The library's
    // global state itself is freed by OpenSSL at process exit.
    static void cleanup();

    // The process-wide contexts, or null. Valid until the matching release call.
    static SSL_CTX* serverContext();
    static SSL_CTX* clientContext();

    // A new TLS object for the socket fd, in the mode that lets a retried write use a moved
    // buffer. Null when the library refuses.
    static SSL* attach(SSL_CTX* context, int fd);
    // One non-blocking handshake step (accept for a server, connect for a client). A failed step
    // prints the error queue, frees the TLS object and sets tls to null.
    static int handshakeStep(SSL*& tls, bool server);
    // One read or write; the library's result (bytes, 0 or negative). Use error() to tell a retry
    // from a failure.
    static int read(SSL* tls, void* bytes, int length);
    static int write(SSL* tls, const void* bytes, int length);
    static int error(SSL* tls, int result);
    // True for the results after which the same operation is tried again when the socket is ready.
    static bool isRetry(int sslError);
    // Sends the close notification (best effort, never blocks) and frees the object; tls := null.
    // Called before the socket is closed.
    static void shutdownAndFree(SSL*& tls);

private:
    static SSL_CTX* newServerContextFromFiles(const char* certificateFile, const char* keyFile);
    static SSL_CTX* newServerContextGenerated();
    static bool applyCipherList(SSL_CTX* context, const char* cipherList, bool report);
};

} // namespace Uvra
