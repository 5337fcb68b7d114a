#pragma once

#include <openssl/ssl.h>

#include "DruRateLimitedLog.h"

namespace Uvra {

class Packet;
class SocketChannel;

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
    // frees the TLS object, sets tls to null, clears the thread's error queue and writes at most
    // one line, naming the peer and the first error, to the refused-handshake log.
    static int handshakeStep(SSL*& tls, bool server, const char* peer = nullptr);
    // The log of refused handshakes: at most one line every kRefusalQuietMs.
    static constexpr int64_t kRefusalQuietMs = 10000;
    static DruRateLimitedLog& refusalLog();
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

    // The TLS operations of a stream channel, each under the channel's mutex; they refuse to start
    // while the channel is closing or not open.
    // Attaches a TLS object of the context (null: the process-wide one of that side).
    static bool attachServer(SocketChannel& channel, SSL_CTX* context);
    static bool attachClient(SocketChannel& channel, SSL_CTX* context);
    // One handshake step; a finished step marks the channel established.
    static int serverHandshakeStep(SocketChannel& channel);
    // True when the channel's TLS object has read any byte from its socket.
    static bool hasReadAny(SocketChannel& channel);
    static int clientHandshakeStep(SocketChannel& channel);
    // Reads at most `length` bytes into the packet at its position (-1 before the handshake has
    // finished); the position advances by what was read.
    static int readInto(SocketChannel& channel, Packet& packet, uint32_t length);
    // Writes the packet's remaining bytes; the position advances by what was written.
    static int writeFrom(SocketChannel& channel, Packet& packet);
    static int channelError(SocketChannel& channel, int result);
    // True when OpenSSL holds decrypted bytes that the socket will not signal again.
    static bool hasPending(SocketChannel& channel);
    // Sends the close notification and frees the TLS object; called before the socket closes.
    static void shutdownChannel(SocketChannel& channel);

private:
    static bool attachChannel(SocketChannel& channel, SSL_CTX* context);
    static int channelHandshakeStep(SocketChannel& channel, bool server);
    static SSL_CTX* newServerContextFromFiles(const char* certificateFile, const char* keyFile);
    static SSL_CTX* newServerContextGenerated();
    static bool applyCipherList(SSL_CTX* context, const char* cipherList, bool report);
};

} // namespace Uvra
