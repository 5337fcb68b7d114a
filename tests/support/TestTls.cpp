/*
 * Makes short-lived TLS material for tests with OpenSSL. The constructor generates two independent
 * RSA keys, signs a localhost certificate with the first and writes all three as PEM files, so a
 * test can pick a matching or a mismatched pair. The client context uses none of these files, and
 * its caller frees it.
 */
#include "TestTls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace Uvra::test {

namespace {

EVP_PKEY* newKey(int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

void writeKey(EVP_PKEY* key, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    // No cipher and no passphrase: the key is stored unencrypted, so loading it never prompts.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

} // namespace

TestCertificate::TestCertificate(int bits)
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/vek-tls.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    _folder = pattern;
    _certificateFile = _folder + "/cert.crt";
    _keyFile = _folder + "/key.key";
    _otherKeyFile = _folder + "/other.key";

    EVP_PKEY* key = newKey(bits);
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from now for 3600 * 24 = 86400 seconds, one day.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Signed last, because the signature covers every field set above.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(_certificateFile.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write certificate");
    PEM_write_X509(f, cert);
    std::fclose(f);
    writeKey(key, _keyFile);
    X509_free(cert);
    EVP_PKEY_free(key);

    EVP_PKEY* other = newKey(bits);
    writeKey(other, _otherKeyFile);
    EVP_PKEY_free(other);
}

TestCertificate::~TestCertificate()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
}

SSL_CTX* newTrustingClientContext(int minVersion, int maxVersion)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (minVersion) {
        // Old protocol versions need the lowest security level to be offered at all.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, minVersion);
    }
    if (maxVersion) SSL_CTX_set_max_proto_version(ctx, maxVersion);
    return ctx;
}

} // namespace Uvra::test
