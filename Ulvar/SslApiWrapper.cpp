/*
 * Sets up OpenSSL for the process and runs TLS on single channels. The order is initialize, then a
 * server or client context, then attach, handshake steps until one finishes, reads and writes, and
 * shutdown before the socket closes. Contexts live in process-wide variables under stateLock,
 * while each connection's TLS object lives in its SocketChannel and is used under that channel's
 * mutex. The two locks are never held together here. Raw steps take an SSL pointer and no lock;
 * the channel versions lock, check the channel's state and call them.
 */
#include "SslApiWrapper.h"

#include "DruLockGuard.h"
#include "Packet.h"
#include "SocketChannel.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace Uvra {

namespace {

// Process-wide TLS state; every field guarded by stateLock.
std::mutex stateLock;
bool initialized = false;
SSL_CTX* serverCtx = nullptr;
SSL_CTX* clientCtx = nullptr;
// The server context takes its own references to the generated pair, so these two are separate
// references that releaseServerLocked drops.
EVP_PKEY* generatedKey = nullptr;
X509* generatedCertificate = nullptr;

// Validity of a generated certificate: 7300 days.
constexpr long GENERATED_VALIDITY_SECONDS = 630720000L;
// Public exponent of a generated key.
constexpr unsigned long GENERATED_EXPONENT = 113;
// OpenSSL 3 on this platform refuses RSA keys below 2048 bits at its default security level.
constexpr int GENERATED_KEY_BITS = 2048;

// Printing also empties the calling thread's error queue.
void printErrors() { ERR_print_errors_fp(stderr); }

// Information callback that does nothing: installed so that no default callback is used.
void ignoreInfo(const SSL*, int, int) {}

// The caller holds stateLock, which is not recursive, so no lock is taken here. It copes with a
// half-built state, and the nulls let createServerContext run again. Freeing the context drops one
// reference; each TLS object made from it holds another.
void releaseServerLocked()
{
    if (serverCtx) SSL_CTX_free(serverCtx);
    if (generatedKey) EVP_PKEY_free(generatedKey);
    if (generatedCertificate) X509_free(generatedCertificate);
    serverCtx = nullptr;
    generatedKey = nullptr;
    generatedCertificate = nullptr;
}

SSL_CTX* newContext(const SSL_METHOD* method)
{
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (!ctx) {
        printErrors();
        return nullptr;
    }
    SSL_CTX_set_info_callback(ctx, ignoreInfo);
    return ctx;
}

EVP_PKEY* generateRsaKey()
{
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM* exponent = BN_new();
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failing step, so later calls never see a null context or
    // exponent. The exponent is copied by the set1 call and therefore still has to be freed below.
    bool ok = kctx && exponent && BN_set_word(exponent, GENERATED_EXPONENT) == 1 &&
              EVP_PKEY_keygen_init(kctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(kctx, GENERATED_KEY_BITS) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(kctx, exponent) == 1 && EVP_PKEY_keygen(kctx, &key) == 1;
    if (ok) {
        // Tests the finished pair for consistency before anything is signed with it.
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key, nullptr);
        ok = check && EVP_PKEY_check(check) == 1;
        EVP_PKEY_CTX_free(check);
    }
    BN_free(exponent);
    EVP_PKEY_CTX_free(kctx);
    if (!ok) {
        // The key is null if generation failed and set if only the check failed; the free call
        // accepts both.
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

X509* selfSign(EVP_PKEY* key)
{
    X509* certificate = X509_new();
    if (!certificate) return nullptr;
    // Version numbers count from zero, so 2 means X.509 v3. Signing comes last because the
    // signature covers the fields set before it, and it returns the signature's length, hence the
    // test for more than 0.
    bool ok = X509_set_version(certificate, 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate), GENERATED_VALIDITY_SECONDS) != nullptr &&
              X509_set_pubkey(certificate, key) == 1 && X509_sign(certificate, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

} // namespace

void SslApiWrapper::initialize()
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (initialized) return;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    initialized = true;
}

bool SslApiWrapper::isInitialized()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return initialized;
}

// A null list keeps the library's defaults and counts as success. The list governs TLS 1.2 and
// below; TLS 1.3 suites are configured separately in OpenSSL.
bool SslApiWrapper::applyCipherList(SSL_CTX* context, const char* cipherList, bool report)
{
    if (!cipherList) return true;
    if (SSL_CTX_set_cipher_list(context, cipherList) == 1) return true;
    if (report) std::fputs("Can not set cipher list!", stderr);
    return false;
}

SSL_CTX* SslApiWrapper::newServerContextFromFiles(const char* certificateFile, const char* keyFile)
{
    SSL_CTX* ctx = newContext(TLS_server_method());
    if (!ctx) return nullptr;
    // The certificate goes in first, so that loading the key can be checked against it. Only the
    // first certificate in the PEM file is used.
    if (SSL_CTX_use_certificate_file(ctx, certificateFile, SSL_FILETYPE_PEM) <= 0 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) <= 0) {
        printErrors();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Runs under stateLock and stores the pair straight into the process-wide fields. Early returns
// leave them set; createServerContext sees the null result and releases them.
SSL_CTX* SslApiWrapper::newServerContextGenerated()
{
    generatedKey = generateRsaKey();
    if (!generatedKey) return nullptr;
    generatedCertificate = selfSign(generatedKey);
    if (!generatedCertificate) return nullptr;
    SSL_CTX* ctx = newContext(TLS_server_method());
    if (!ctx) return nullptr;
    if (SSL_CTX_use_certificate(ctx, generatedCertificate) <= 0 ||
        SSL_CTX_use_PrivateKey(ctx, generatedKey) <= 0) {
        printErrors();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

bool SslApiWrapper::createServerContext(bool useFiles, const char* cipherList, const char* certificateFile,
                                        const char* keyFile)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (!initialized || serverCtx) return false;
    if (useFiles && (!certificateFile || !keyFile)) return false;
    // Stored before the remaining checks, so that one releaseServerLocked call undoes whatever was
    // built, whichever step fails.
    serverCtx = useFiles ? newServerContextFromFiles(certificateFile, keyFile) : newServerContextGenerated();
    // A rejected cipher list fails both variants, but its message is written only when files are
    // used, as useFiles is passed for report.
    bool ok = serverCtx != nullptr && SSL_CTX_check_private_key(serverCtx) == 1 &&
              SSL_CTX_set_min_proto_version(serverCtx, TLS1_2_VERSION) == 1 &&
              applyCipherList(serverCtx, cipherList, useFiles);
    if (!ok) releaseServerLocked();
    return ok;
}

bool SslApiWrapper::createClientContext(bool useFiles, const char* certificateFile, const char* keyFile,
                                        const char* cipherList)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (!initialized || clientCtx) return false;
    // Kept in a local until complete, so clientContext never hands out a half-configured context
    // and a failure only has to free this one.
    SSL_CTX* ctx = newContext(TLS_client_method());
    if (!ctx) return false;
    bool ok = true;
    if (useFiles) {
        if (!certificateFile || !keyFile || SSL_CTX_use_certificate_file(ctx, certificateFile, SSL_FILETYPE_PEM) <= 0 ||
            SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) < 1) {
            printErrors();
            ok = false;
        } else {
            ok = SSL_CTX_check_private_key(ctx) == 1;
        }
    }
    // A peer is trusted only when its chain leads to the system's trusted store.
    ok = ok && SSL_CTX_set_default_verify_paths(ctx) == 1 && applyCipherList(ctx, cipherList, false);
    if (!ok) {
        SSL_CTX_free(ctx);
        return false;
    }
    // TLS objects copy the verify mode when they are created, so it is set before the context is
    // published.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    clientCtx = ctx;
    return true;
}

void SslApiWrapper::releaseServerContext()
{
    std::lock_guard<std::mutex> guard(stateLock);
    releaseServerLocked();
}

void SslApiWrapper::releaseClientContext()
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (clientCtx) SSL_CTX_free(clientCtx);
    clientCtx = nullptr;
}

// Leaves both contexts in place; they have their own release calls. OPENSSL_thread_stop affects
// only the calling thread. Afterwards no context can be created until initialize runs again.
void SslApiWrapper::cleanup()
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (!initialized) return;
    ERR_clear_error();
    OPENSSL_thread_stop();
    initialized = false;
}

SSL_CTX* SslApiWrapper::serverContext()
{
    // The lock covers only reading the pointer. No reference is added for the caller.
    std::lock_guard<std::mutex> guard(stateLock);
    return serverCtx;
}

SSL_CTX* SslApiWrapper::clientContext()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return clientCtx;
}

SSL* SslApiWrapper::attach(SSL_CTX* context, int fd)
{
    if (!context || fd < 0) return nullptr;
    SSL* tls = SSL_new(context);
    if (!tls) return nullptr;
    // The TLS object does not own the descriptor: SSL_free leaves it open, and closing it stays
    // with the channel.
    if (SSL_set_fd(tls, fd) != 1) {
        SSL_free(tls);
        return nullptr;
    }
    // Without this mode, a write retried from a different buffer address fails as a bad retry.
    SSL_set_mode(tls, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return tls;
}

DruRateLimitedLog& SslApiWrapper::refusalLog()
{
    // Created on first use and shared by all connections, so the line limit holds for the whole
    // process.
    static DruRateLimitedLog log(kRefusalQuietMs);
    return log;
}

int SslApiWrapper::handshakeStep(SSL*& tls, bool server, const char* peer)
{
    if (!tls) return HANDSHAKE_FAILED;
    // SSL_get_error looks at the thread's error queue, so an error left by another connection
    // could make a plain retry look fatal.
    ERR_clear_error();
    int r = server ? SSL_accept(tls) : SSL_connect(tls);
    if (r > 0) return HANDSHAKE_FINISHED;
    // Has to follow the accept or connect call on the same thread, before other library calls
    // change the queue.
    int e = SSL_get_error(tls, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_X509_LOOKUP ||
        (server && e == SSL_ERROR_WANT_ACCEPT) || (!server && e == SSL_ERROR_WANT_CONNECT))
        return HANDSHAKE_UNFINISHED;
    // One line for the refusal, however many errors the library queued for it.
    const unsigned long first = ERR_peek_error();
    // With nothing queued, the reason comes from the error class. A server step with no peer name
    // whose connection drops logs "TLS handshake from a peer refused: connection ended".
    const char* reason = first != 0 ? ERR_reason_error_string(first) : nullptr;
    std::string line = std::string("TLS handshake ") + (server ? "from " : "to ") + (peer && *peer ? peer : "a peer") +
                       " refused: " +
                       (reason ? reason : e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN ? "connection ended"
                                                                                                : "protocol error");
    refusalLog().write(line);
    // After a fatal handshake error no close notification may be sent.
    SSL_free(tls);
    // The parameter is a reference, so the channel's own pointer becomes null and a later step
    // returns HANDSHAKE_FAILED at once.
    tls = nullptr;
    ERR_clear_error();
    return HANDSHAKE_FAILED;
}

int SslApiWrapper::read(SSL* tls, void* bytes, int length)
{
    if (!tls) return -1;
    // Clears old errors so that a following error() call judges this read alone.
    ERR_clear_error();
    return SSL_read(tls, bytes, length);
}

int SslApiWrapper::write(SSL* tls, const void* bytes, int length)
{
    if (!tls) return -1;
    ERR_clear_error();
    return SSL_write(tls, bytes, length);
}

// Without a TLS object the answer is SSL_ERROR_SSL, which isRetry rejects, so callers do not wait
// for a retry.
int SslApiWrapper::error(SSL* tls, int result) { return tls ? SSL_get_error(tls, result) : SSL_ERROR_SSL; }

bool SslApiWrapper::isRetry(int sslError)
{
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE ||
           sslError == SSL_ERROR_WANT_X509_LOOKUP;
}

void SslApiWrapper::shutdownAndFree(SSL*& tls)
{
    if (!tls) return;
    // Only a connection whose handshake finished gets a close notification; on a non-blocking
    // socket SSL_shutdown sends it and returns without waiting for the peer's.
    if (SSL_is_init_finished(tls)) {
        ERR_clear_error();
        SSL_shutdown(tls);
    }
    SSL_free(tls);
    tls = nullptr;
    ERR_clear_error();
}

// Replaces any earlier TLS object, freeing it without a close notification. The new one is stored
// in the channel, which owns it from then on; if attaching fails, the channel is left with null.
bool SslApiWrapper::attachChannel(SocketChannel& channel, SSL_CTX* context)
{
    DruLockGuard guard(channel.mutex());
    if (channel.isClosing() || !channel.isOpen() || !context) return false;
    SSL*& tls = channel.tls();
    if (tls) SSL_free(tls);
    tls = attach(context, channel.socket());
    return tls != nullptr;
}

bool SslApiWrapper::attachServer(SocketChannel& channel, SSL_CTX* context)
{
    // The default context is fetched, under stateLock, before attachChannel takes the channel's
    // mutex.
    return attachChannel(channel, context ? context : serverContext());
}

bool SslApiWrapper::attachClient(SocketChannel& channel, SSL_CTX* context)
{
    return attachChannel(channel, context ? context : clientContext());
}

// Passes the channel's pointer by reference, so a failed step also clears it there. Only a
// finished step marks the channel established, which opens readInto and writeFrom.
int SslApiWrapper::channelHandshakeStep(SocketChannel& channel, bool server)
{
    DruLockGuard guard(channel.mutex());
    if (channel.isClosing() || !channel.isOpen() || !channel.tls()) return HANDSHAKE_FAILED;
    const std::string peer = channel.peerAddress().address().toUtf8();
    int result = handshakeStep(channel.tls(), server, peer.c_str());
    if (result == HANDSHAKE_FINISHED) channel.setTlsEstablished(true);
    return result;
}

int SslApiWrapper::serverHandshakeStep(SocketChannel& channel) { return channelHandshakeStep(channel, true); }

bool SslApiWrapper::hasReadAny(SocketChannel& channel)
{
    DruLockGuard guard(channel.mutex());
    SSL* tls = channel.tls();
    BIO* in = tls ? SSL_get_rbio(tls) : nullptr;
    // The count covers raw bytes over the life of the object, handshake data included, so it tells
    // a peer that has sent something from a silent one.
    return in && BIO_number_read(in) > 0;
}

int SslApiWrapper::clientHandshakeStep(SocketChannel& channel) { return channelHandshakeStep(channel, false); }

// The caller must keep length within the packet's room, as it is not compared with the capacity
// here. The position moves only on a positive result, so after a retry result the same packet can
// be passed again.
int SslApiWrapper::readInto(SocketChannel& channel, Packet& packet, uint32_t length)
{
    DruLockGuard guard(channel.mutex());
    SSL* tls = channel.tls();
    if (!channel.isTlsEstablished() || !tls || length == 0) return -1;
    int n = read(tls, packet.buffer() + packet.position(), static_cast<int>(length));
    if (n > 0) packet.setPosition(packet.position() + static_cast<uint32_t>(n));
    return n;
}

int SslApiWrapper::writeFrom(SocketChannel& channel, Packet& packet)
{
    DruLockGuard guard(channel.mutex());
    SSL* tls = channel.tls();
    if (!channel.isTlsEstablished() || !tls || packet.remains() == 0) return -1;
    // Partial writes are not enabled, so a positive result covers all remaining bytes. After a
    // retry result, the next call must offer the same data, though its address may differ.
    int n = write(tls, packet.buffer() + packet.position(), static_cast<int>(packet.remains()));
    if (n > 0) packet.setPosition(packet.position() + static_cast<uint32_t>(n));
    return n;
}

// Call it on the thread that got the result, before that thread makes other OpenSSL calls: the
// error queue belongs to the thread, not to the channel.
int SslApiWrapper::channelError(SocketChannel& channel, int result)
{
    DruLockGuard guard(channel.mutex());
    return error(channel.tls(), result);
}

bool SslApiWrapper::hasPending(SocketChannel& channel)
{
    DruLockGuard guard(channel.mutex());
    SSL* tls = channel.tls();
    // Reading 400 bytes of a 1000-byte record leaves 600 decrypted inside OpenSSL. The socket may
    // show nothing more to read, so the caller has to read again without waiting for it.
    return tls && channel.isTlsEstablished() && SSL_pending(tls) > 0;
}

// A repeated call does nothing, because the first one leaves the channel's pointer null.
void SslApiWrapper::shutdownChannel(SocketChannel& channel)
{
    DruLockGuard guard(channel.mutex());
    shutdownAndFree(channel.tls());
}

} // namespace Uvra
