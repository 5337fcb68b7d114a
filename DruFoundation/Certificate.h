#pragma once

#include <cstdint>

#include <openssl/types.h>

#include "DruString.h"

namespace Uvra {

// The HTTPS front end's self-signed X.509 certificate with its RSA private key:
// created new, or loaded from and saved to PEM files. Used on the service's
// start-up thread only. Owns the four OpenSSL objects below; each is null until set.
class Certificate {
public:
    // Empty; initialises the TLS library and makes a TLS 1.2-or-later server
    // context with passphraseCallback as its default password callback.
    Certificate();
    // Creates a new self-signed certificate: RSA key of `bits` (exponent 65537),
    // X.509 v3, serial 0x01 followed by six random bytes, valid from now for
    // `days` days, subject = issuer = C "KR", O "QUORVEL Co., Ltd.", OU (only when
    // not empty), CN "QUORVEL Self Signed CA", signed with SHA-256. No TLS context.
    // On any failure the certificate field stays null.
    Certificate(int bits, int days, const DruString& organisationalUnit);
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate();

    // Reads one PEM "CERTIFICATE"; its public key becomes the key and the RSA
    // key. True when a certificate with a public key was read.
    bool loadCertificate(const DruString& path);
    // Reads a PEM RSA private key, decrypting it with `password` when that is
    // not empty (never asking on a terminal). False when nothing was read, when
    // the key is not RSA, or when it does not match the loaded certificate.
    bool loadPrivateKey(const DruString& path, const DruString& password);
    // Replaces the file with the certificate as PEM "CERTIFICATE".
    bool saveCertificate(const DruString& path);
    // Replaces the file, owner-only, with the key as PEM "RSA PRIVATE KEY"
    // (PKCS#1), AES-256-CBC encrypted under `password` when that is not empty.
    // The key's folder is created or tightened to owner-only first.
    bool savePrivateKey(const DruString& path, const DruString& password);

    // OpenSSL's password callback: copies at most `size` bytes of the UTF-8
    // password in `userData` into `buffer`, forces the buffer's last byte to zero
    // and returns the length of the resulting text.
    static int passphraseCallback(char* buffer, int size, int rwflag, void* userData);

    X509* certificate() const { return _certificate; }
    EVP_PKEY* key() const { return _key; }
    EVP_PKEY* rsaKey() const { return _rsaKey; }
    SSL_CTX* tlsContext() const { return _tlsContext; }

private:
    void create(int bits, int days, const DruString& organisationalUnit);

    X509* _certificate = nullptr;   // owned
    EVP_PKEY* _key = nullptr;       // owned reference: the certificate's public key
    EVP_PKEY* _rsaKey = nullptr;    // owned reference: the private key, or the public key
    SSL_CTX* _tlsContext = nullptr; // owned; made only by the empty constructor
};

} // namespace Uvra
