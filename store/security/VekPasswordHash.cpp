#include "VekPasswordHash.h"

#include <sodium.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace Uvra {

namespace {

constexpr char16_t kArgon2idPrefix[] = u"$argon2id$";

// libsodium must be set up once per process before its first use.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool sha256(const std::string& bytes, unsigned char (&digest)[32]) {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr); // fetched once, kept for the process
    unsigned int length = 0;
    return md && EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) == 1 &&
           length == sizeof digest;
}

} // namespace

bool VekPasswordHash::makeStoredForm(const std::string& passwordUtf8, DruString& out) {
    if (!sodiumReady()) return false;
    char text[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(text, passwordUtf8.data(), passwordUtf8.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    out = DruString(static_cast<const char*>(text));
    return true;
}

bool VekPasswordHash::makeStoredForm(const DruString& password, DruString& out) {
    return makeStoredForm(password.toUtf8(), out);
}

bool VekPasswordHash::isHashForm(const DruString& stored) {
    return stored.startsWith(DruString(kArgon2idPrefix));
}

bool VekPasswordHash::verify(const DruString& stored, const std::string& passwordUtf8) {
    if (!isHashForm(stored)) return equalInConstantTime(stored.toUtf8(), passwordUtf8);
    if (!sodiumReady()) return false;
    const std::string text = stored.toUtf8();
    if (text.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(text.c_str(), passwordUtf8.data(), passwordUtf8.size()) == 0;
}

bool VekPasswordHash::equalInConstantTime(const std::string& a, const std::string& b) {
    // Comparing digests keeps the time independent of where, and whether, the lengths differ.
    unsigned char da[32];
    unsigned char db[32];
    if (!sha256(a, da) || !sha256(b, db)) return false;
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

} // namespace Uvra
