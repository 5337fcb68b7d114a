/*
 * Wraps OpenSSL to make, load and save an RSA certificate and its key, and to hold a TLS server
 * context. A load parses into local objects first and replaces the fields only once they are
 * accepted, so a failed load leaves the earlier state alone. Loading a certificate resets both key
 * fields to its public key, so the private key has to be loaded after it. Both save methods go
 * through savePem, which builds the PEM text in memory before the file is written.
 */
#include "Certificate.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "DruAtomicFile.h"

namespace Uvra {

namespace {

constexpr size_t SERIAL_RANDOM_BYTES = 6;

// Stands in for OpenSSL's default callback, which would prompt on a terminal.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

// Length -1 makes OpenSSL measure the value up to its terminating zero. Position -1 with set 0
// appends it as a new component, so the order of calls is the order in the name.
bool addNameEntry(X509_NAME* name, const char* field, int type, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, type,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                      -1, 0) == 1;
}

bool setRandomSerial(X509* certificate) {
    // The leading 0x01 keeps the serial positive and exactly seven bytes long, even when the
    // random bytes begin with zeros or a high bit.
    unsigned char bytes[1 + SERIAL_RANDOM_BYTES] = {0x01};
    if (RAND_bytes(bytes + 1, SERIAL_RANDOM_BYTES) != 1) return false;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    ASN1_INTEGER* serial = number ? BN_to_ASN1_INTEGER(number, nullptr) : nullptr;
    bool ok = serial != nullptr && X509_set_serialNumber(certificate, serial) == 1;
    ASN1_INTEGER_free(serial);
    BN_free(number);
    return ok;
}

bool setSubjectAndIssuer(X509* certificate, const std::string& organisationalUnit) {
    // This is the certificate's own name object, not a copy, so adding an entry changes the
    // subject directly. The issuer is copied from it last, once it is complete.
    X509_NAME* name = X509_get_subject_name(certificate);
    bool ok = addNameEntry(name, "C", MBSTRING_ASC, "KR") &&
              addNameEntry(name, "O", MBSTRING_ASC, "QUORVEL Co., Ltd.");
    if (ok && !organisationalUnit.empty()) {
        ok = addNameEntry(name, "OU", MBSTRING_UTF8, organisationalUnit);
    }
    ok = ok && addNameEntry(name, "CN", MBSTRING_ASC, "QUORVEL Self Signed CA");
    return ok && X509_set_issuer_name(certificate, name) == 1;
}

// Replaces the file at `path` with the PEM text that `write` puts into a memory BIO.
template <class Writer>
bool savePem(const DruString& path, mode_t mode, Writer write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return false;
    bool ok = write(bio);
    // The pointer refers to the BIO's own buffer, so the write and the wipe both have to come
    // before BIO_free.
    char* data = nullptr;
    long length = ok ? BIO_get_mem_data(bio, &data) : 0;
    ok = ok && length > 0 &&
         DruAtomicFile::write(path.toUtf8(), data, static_cast<size_t>(length), mode, false);
    // The text may be a private key, so it is wiped even when the file write failed.
    if (data != nullptr && length > 0) OPENSSL_cleanse(data, static_cast<size_t>(length));
    BIO_free(bio);
    return ok;
}

} // namespace

Certificate::Certificate() {
    OPENSSL_init_ssl(0, nullptr);
    _tlsContext = SSL_CTX_new(TLS_server_method());
    if (_tlsContext != nullptr) {
        SSL_CTX_set_min_proto_version(_tlsContext, TLS1_2_VERSION);
        SSL_CTX_set_default_passwd_cb(_tlsContext, &Certificate::passphraseCallback);
    }
}

Certificate::Certificate(int bits, int days, const DruString& organisationalUnit) {
    create(bits, days, organisationalUnit);
}

Certificate::~Certificate() {
    X509_free(_certificate);
    EVP_PKEY_free(_key);
    EVP_PKEY_free(_rsaKey);
    SSL_CTX_free(_tlsContext);
}

// The key fields are set before the certificate is built, so they stay set when a later step fails
// and only the certificate is dropped.
void Certificate::create(int bits, int days, const DruString& organisationalUnit) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(std::max(bits, 0)));
    if (key == nullptr) return;
    _key = key;
    if (EVP_PKEY_up_ref(key) == 1) _rsaKey = key;

    X509* certificate = X509_new();
    if (certificate == nullptr) return;
    time_t now = time(nullptr);
    // Both dates count from the same moment, so the validity is exactly the given number of days.
    // Signing comes last because the signature covers the fields set before it.
    bool ok = X509_set_version(certificate, X509_VERSION_3) == 1 && setRandomSerial(certificate) &&
              X509_time_adj_ex(X509_getm_notBefore(certificate), 0, 0, &now) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(certificate), days, 0, &now) != nullptr &&
              X509_set_pubkey(certificate, key) == 1 &&
              setSubjectAndIssuer(certificate, organisationalUnit.toUtf8()) &&
              X509_sign(certificate, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(certificate);
        return;
    }
    _certificate = certificate;
}

bool Certificate::loadCertificate(const DruString& path) {
    BIO* bio = BIO_new_file(path.toUtf8().c_str(), "r");
    if (bio == nullptr) return false;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, &noPassphrase, nullptr);
    BIO_free(bio);
    if (certificate == nullptr) return false;
    // X509_get_pubkey returns a new reference, which _key takes over below; the up-ref gives
    // _rsaKey one of its own.
    EVP_PKEY* publicKey = X509_get_pubkey(certificate);
    if (publicKey == nullptr) {
        X509_free(certificate);
        return false;
    }
    X509_free(_certificate);
    _certificate = certificate;
    EVP_PKEY_free(_key);
    _key = publicKey;
    EVP_PKEY_free(_rsaKey);
    _rsaKey = EVP_PKEY_up_ref(publicKey) == 1 ? publicKey : nullptr;
    return true;
}

bool Certificate::loadPrivateKey(const DruString& path, const DruString& password) {
    BIO* bio = BIO_new_file(path.toUtf8().c_str(), "r");
    if (bio == nullptr) return false;
    std::string secret = password.toUtf8();
    EVP_PKEY* key = secret.empty()
                        ? PEM_read_bio_PrivateKey(bio, nullptr, &noPassphrase, nullptr)
                        : PEM_read_bio_PrivateKey(bio, nullptr, &Certificate::passphraseCallback,
                                                  secret.data());
    OPENSSL_cleanse(secret.data(), secret.size());
    BIO_free(bio);
    if (key == nullptr) return false;
    // X509_check_private_key compares the public parts, so a key for another certificate is turned
    // down and the current _rsaKey is kept. Without a loaded certificate just the RSA check
    // applies.
    bool usable = EVP_PKEY_is_a(key, "RSA") &&
                  (_certificate == nullptr || X509_check_private_key(_certificate, key) == 1);
    if (!usable) {
        EVP_PKEY_free(key);
        return false;
    }
    EVP_PKEY_free(_rsaKey);
    _rsaKey = key;
    return true;
}

bool Certificate::saveCertificate(const DruString& path) {
    if (_certificate == nullptr) return false;
    std::string file = path.toUtf8();
    if (!DruAtomicFile::makeOwnerOnlyFolder(DruAtomicFile::folderOf(file), false)) return false;
    return savePem(path, 0644, [this](BIO* bio) { return PEM_write_bio_X509(bio, _certificate) == 1; });
}

bool Certificate::savePrivateKey(const DruString& path, const DruString& password) {
    if (_rsaKey == nullptr) return false;
    std::string file = path.toUtf8();
    if (!DruAtomicFile::makeOwnerOnlyFolder(DruAtomicFile::folderOf(file), true)) return false;
    std::string secret = password.toUtf8();
    bool ok = savePem(path, 0600, [this, &secret](BIO* bio) {
        if (secret.empty()) {
            return PEM_write_bio_PrivateKey_traditional(bio, _rsaKey, nullptr, nullptr, 0, nullptr,
                                                        nullptr) == 1;
        }
        return PEM_write_bio_PrivateKey_traditional(bio, _rsaKey, EVP_aes_256_cbc(), nullptr, 0,
                                                    &Certificate::passphraseCallback,
                                                    secret.data()) == 1;
    });
    OPENSSL_cleanse(secret.data(), secret.size());
    return ok;
}

// A password of size bytes or more is cut to size - 1. With size 8 and a ten-byte password, eight
// bytes are copied, the last is overwritten with zero and 7 is returned. A three-byte password is
// copied whole, followed by a zero, and gives 3. A null password gives an empty text and 0.
int Certificate::passphraseCallback(char* buffer, int size, int, void* userData) {
    if (buffer == nullptr || size <= 0) return 0;
    const char* password = static_cast<const char*>(userData);
    size_t length = password == nullptr ? 0 : strnlen(password, static_cast<size_t>(size));
    memcpy(buffer, password == nullptr ? "" : password, length);
    if (length < static_cast<size_t>(size)) buffer[length] = '\0';
    buffer[size - 1] = '\0';
    return static_cast<int>(strlen(buffer));
}

} // namespace Uvra
