/*
 * Runs SslApiWrapper's contexts and connection calls against OpenSSL peers inside one process. The
 * server and client contexts are reached through static calls and shared by the tests, so the
 * fixture releases both after each one. A connection test first builds the server context, then
 * makes a TlsPair, which joins a server and a client TLS object by a socket pair, and steps both
 * ends in turn on the test's own thread. The checks then follow data, the close notification or a
 * refusal from one end to the other.
 */
#include "SslApiWrapper.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace Uvra;

namespace {

class SslApiWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the
        // whole test process; ignored, the write just fails with an error.
        signal(SIGPIPE, SIG_IGN);
        SslApiWrapper::initialize();
    }
    void TearDown() override
    {
        // Building a context returns false while one exists, so a leftover here would fail the
        // next test. Both releases also run after tests that built only one context or released it
        // themselves.
        SslApiWrapper::releaseClientContext();
        SslApiWrapper::releaseServerContext();
    }
    test::TestCertificate cert;
};

// A non-blocking socket pair; the server end gets a TLS object of our server context, the client
// end one of a test client context.
struct TlsPair {
    int fds[2] = {-1, -1};
    SSL* server = nullptr;
    SSL* client = nullptr;
    SSL_CTX* clientCtx = nullptr;

    // Needs a server context built beforehand and takes over clientContext, which the destructor
    // frees. Bytes written to fds[1] reach the server, which is how a test can send it something
    // other than TLS.
    explicit TlsPair(SSL_CTX* clientContext) : clientCtx(clientContext)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
        server = SslApiWrapper::attach(SslApiWrapper::serverContext(), fds[0]);
        client = SSL_new(clientCtx);
        // SSL_set_fd leaves the descriptor's ownership with the caller: SSL_free does not close
        // it, so the destructor closes both ends itself.
        SSL_set_fd(client, fds[1]);
    }
    ~TlsPair()
    {
        // Comes before the closes so that the close notification still has a socket to go out on.
        // The pointer is already null here after a refused handshake or an explicit shutdown.
        SslApiWrapper::shutdownAndFree(server);
        if (client) SSL_free(client);
        SSL_CTX_free(clientCtx);
        close(fds[0]);
        close(fds[1]);
    }
    // Steps both sides until neither makes progress; returns the server's last result.
    int handshake()
    {
        int s = SslApiWrapper::HANDSHAKE_UNFINISHED;
        bool clientDone = false;
        // Both ends share one thread, so neither may block: each turn lets one end consume what
        // the other just sent. The limit of 200 turns makes a stuck handshake return
        // HANDSHAKE_UNFINISHED instead of hanging the test.
        for (int i = 0; i < 200 && s == SslApiWrapper::HANDSHAKE_UNFINISHED; ++i) {
            if (!clientDone) {
                // OpenSSL's error queue belongs to the thread, and both ends run on this one; an
                // old entry could be taken for a failure of the next call.
                ERR_clear_error();
                clientDone = SSL_connect(client) == 1;
            }
            // A failed step sets server to null, and its result also ends the loop, so the null
            // pointer is not stepped again.
            s = SslApiWrapper::handshakeStep(server, true);
        }
        // In a full TLS 1.2 handshake the server sends the last message, so it can finish while
        // the client still has to read it. Without these extra steps the client's first write or
        // read would have to complete the handshake.
        while (!clientDone && s == SslApiWrapper::HANDSHAKE_FINISHED) {
            int r = SSL_connect(client);
            clientDone = r == 1;
            if (r <= 0 && !SslApiWrapper::isRetry(SSL_get_error(client, r))) break;
        }
        return s;
    }
};

} // namespace

TEST_F(SslApiWrapperTest, ServerContextLifecycleFromFiles)
{
    SslApiWrapper::initialize(); // a second call is harmless
    EXPECT_TRUE(SslApiWrapper::isInitialized());
    ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, cert.certificateFile().c_str(),
                                                   cert.keyFile().c_str()));
    SSL_CTX* first = SslApiWrapper::serverContext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(first), TLS1_2_VERSION);

    // A second build keeps the existing context.
    EXPECT_FALSE(SslApiWrapper::createServerContext(true, nullptr, cert.certificateFile().c_str(),
                                                    cert.keyFile().c_str()));
    // The false above means that nothing new was built, not that there is no context: the pointer
    // is still the first one.
    EXPECT_EQ(SslApiWrapper::serverContext(), first);
    SslApiWrapper::releaseServerContext();
    EXPECT_EQ(SslApiWrapper::serverContext(), nullptr);
}

TEST_F(SslApiWrapperTest, ServerContextFailuresLeaveNoContext)
{
    struct Case {
        const char* name;
        std::string certificate;
        std::string key;
        const char* ciphers;
        // Tells a refused cipher list, which prints its own message, from the failures of the
        // files, which must not print it.
        bool expectCipherText;
    };
    const Case cases[] = {
        {"key of another pair", cert.certificateFile(), cert.otherKeyFile(), nullptr, false},
        {"missing certificate", cert.folder() + "/none.crt", cert.keyFile(), nullptr, false},
        {"missing key", cert.certificateFile(), cert.folder() + "/none.key", nullptr, false},
        {"cipher list refused", cert.certificateFile(), cert.keyFile(), "NO-SUCH-CIPHER", true},
    };
    // The cases depend on each other: a context left by one would by itself make the next build
    // return false, so the null check in each round also keeps the following round meaningful.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SslApiWrapper::createServerContext(true, c.ciphers, c.certificate.c_str(), c.key.c_str()))
            << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(SslApiWrapper::serverContext(), nullptr) << c.name;
        EXPECT_EQ(err.find("Can not set cipher list!") != std::string::npos, c.expectCipherText) << c.name;
    }
    // An accepted cipher list builds the context.
    EXPECT_TRUE(SslApiWrapper::createServerContext(true, "HIGH", cert.certificateFile().c_str(),
                                                   cert.keyFile().c_str()));
}

TEST_F(SslApiWrapperTest, GeneratedServerCertificateHasExponent113AndLongValidity)
{
    ASSERT_TRUE(SslApiWrapper::createServerContext(false, nullptr, nullptr, nullptr));
    X509* x = SSL_CTX_get0_certificate(SslApiWrapper::serverContext());
    ASSERT_NE(x, nullptr);
    // X.509 numbers its versions from zero, so 2 stands for version 3.
    EXPECT_EQ(X509_get_version(x), 2);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
    // ASN1_TIME_diff splits the span into whole days and a rest in seconds: 7300 days of 86400
    // seconds, or 20 years of 365 days, give 630720000.
    EXPECT_EQ(static_cast<long>(days) * 86400 + seconds, 630720000L);
    EVP_PKEY* key = X509_get0_pubkey(x);
    // Starting from null makes OpenSSL allocate the number, which the test then has to free; the
    // certificate and its key are borrowed from the context and must not be freed.
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_get_word(e), 113u);
    BN_free(e);
}

TEST_F(SslApiWrapperTest, ClientContextLifecycle)
{
    EXPECT_TRUE(SslApiWrapper::createClientContext(false, nullptr, nullptr, nullptr));
    SSL_CTX* first = SslApiWrapper::clientContext();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(SSL_CTX_get_verify_mode(first), SSL_VERIFY_PEER);
    EXPECT_FALSE(SslApiWrapper::createClientContext(false, nullptr, nullptr, nullptr));
    EXPECT_EQ(SslApiWrapper::clientContext(), first);
    // Without this release the next build would return false because of the existing context, and
    // the mismatched key would not be tested at all.
    SslApiWrapper::releaseClientContext();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SslApiWrapper::createClientContext(true, cert.certificateFile().c_str(),
                                                    cert.otherKeyFile().c_str(), nullptr));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(SslApiWrapper::clientContext(), nullptr);
}

TEST_F(SslApiWrapperTest, HandshakeReadWriteAndCloseNotify)
{
    ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, cert.certificateFile().c_str(),
                                                   cert.keyFile().c_str()));
    TlsPair pair(test::newTrustingClientContext());
    ASSERT_NE(pair.server, nullptr);
    // Nothing from the client yet: the step is unfinished and keeps its TLS object.
    EXPECT_EQ(SslApiWrapper::handshakeStep(pair.server, true), SslApiWrapper::HANDSHAKE_UNFINISHED);
    EXPECT_NE(pair.server, nullptr);

    ASSERT_EQ(pair.handshake(), SslApiWrapper::HANDSHAKE_FINISHED);
    EXPECT_GE(SSL_version(pair.server), TLS1_2_VERSION);

    ASSERT_EQ(SSL_write(pair.client, "hello", 5), 5);
    char buf[16] = {};
    EXPECT_EQ(SslApiWrapper::read(pair.server, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The five bytes were the only data sent, so this read finds the socket empty. It has to
    // report a retryable error, as a caller would otherwise drop a healthy connection.
    int r = SslApiWrapper::read(pair.server, buf, sizeof buf);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(SslApiWrapper::isRetry(SslApiWrapper::error(pair.server, r)));

    EXPECT_EQ(SslApiWrapper::write(pair.server, "world", 5), 5);
    EXPECT_EQ(SSL_read(pair.client, buf, sizeof buf), 5);

    // Shutdown before the socket closes: the client sees a clean close notification.
    SslApiWrapper::shutdownAndFree(pair.server);
    EXPECT_EQ(pair.server, nullptr);
    // The server's descriptor is still open, so the end seen here can come only from the close
    // notification. SSL_ERROR_ZERO_RETURN is the code for that, as opposed to a connection that
    // was merely cut.
    r = SSL_read(pair.client, buf, sizeof buf);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(SSL_get_error(pair.client, r), SSL_ERROR_ZERO_RETURN);
}

TEST_F(SslApiWrapperTest, HandshakeRefusesTls11AndGarbageWithOneRateLimitedLogLineEach)
{
    ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, cert.certificateFile().c_str(),
                                                   cert.keyFile().c_str()));
    DruRateLimitedLog& log = SslApiWrapper::refusalLog();
    // The log is shared by the whole process and may have counted refusals before this test, so
    // only the differences are checked.
    const uint64_t writtenBefore = log.linesWritten();
    const uint64_t leftOutBefore = log.linesLeftOut();
    testing::internal::CaptureStderr();
    {
        // The client offers at most TLS 1.1, below the server context's minimum of TLS 1.2, so the
        // two share no version.
        TlsPair pair(test::newTrustingClientContext(TLS1_VERSION, TLS1_1_VERSION));
        EXPECT_EQ(pair.handshake(), SslApiWrapper::HANDSHAKE_FAILED);
        EXPECT_EQ(pair.server, nullptr);
        EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left queued on this thread
    }
    for (int i = 0; i < 3; ++i) {
        TlsPair pair(test::newTrustingClientContext());
        const char junk[] = "GET / HTTP/1.1\r\n\r\n";
        // The size less one leaves out the string's terminating zero, so 18 bytes are sent. They
        // form no TLS record, and a single step is enough to refuse them.
        ASSERT_EQ(write(pair.fds[1], junk, sizeof junk - 1), static_cast<ssize_t>(sizeof junk - 1));
        EXPECT_EQ(SslApiWrapper::handshakeStep(pair.server, true, "192.0.2.7"), SslApiWrapper::HANDSHAKE_FAILED);
        EXPECT_EQ(pair.server, nullptr);
        EXPECT_EQ(ERR_peek_error(), 0u);
        // Reads and writes without a TLS object fail.
        char b[4];
        EXPECT_EQ(SslApiWrapper::read(nullptr, b, 4), -1);
        EXPECT_EQ(SslApiWrapper::write(nullptr, b, 4), -1);
    }
    const std::string written = testing::internal::GetCapturedStderr();
    // Four refusals: each one line or one left out, and within the quiet time at most one line.
    const uint64_t lines = log.linesWritten() - writtenBefore;
    // With one line written, three must be left out; with none, because an earlier refusal began
    // the quiet time, all four are.
    EXPECT_EQ(lines + log.linesLeftOut() - leftOutBefore, 4u);
    EXPECT_LE(lines, 1u);
    EXPECT_EQ(uint64_t(std::count(written.begin(), written.end(), '\n')), lines) << written;
    if (lines == 1) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix.
        EXPECT_EQ(written.rfind("TLS handshake from ", 0), 0u) << written;
    }
}

