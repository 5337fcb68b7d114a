#pragma once

#include <openssl/ssl.h>

#include <string>

namespace Uvra::test {

// A self-signed RSA certificate and its private key written as PEM files into a fresh temporary
// folder that the destructor removes.
class TestCertificate {
public:
    explicit TestCertificate(int bits = 2048);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::string& certificateFile() const { return _certificateFile; }
    const std::string& keyFile() const { return _keyFile; }
    // A second, unrelated key (for mismatch tests).
    const std::string& otherKeyFile() const { return _otherKeyFile; }
    const std::string& folder() const { return _folder; }

private:
    std::string _folder;
    std::string _certificateFile;
    std::string _keyFile;
    std::string _otherKeyFile;
};

// A TLS client context that trusts everything (tests talk to their own self-signed server),
// limited to the given protocol range (0 = library default).
SSL_CTX* newTrustingClientContext(int minVersion = 0, int maxVersion = 0);

} // namespace Uvra::test
