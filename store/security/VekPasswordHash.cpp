#include "VekPasswordHash.h"

#include <sodium.h>

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Uvra {

namespace {

constexpr char16_t kArgon2idPrefix[] = u"$argon2id$";

std::atomic<uint64_t> verifications{0};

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

bool hashText(const std::string& passwordUtf8, char (&text)[crypto_pwhash_STRBYTES]) {
    return sodiumReady() && crypto_pwhash_str(text, passwordUtf8.data(), passwordUtf8.size(), VekPasswordHash::kPasses,
                                              VekPasswordHash::kWorkAreaBytes) == 0;
}

// A stored form of a random password nobody knows, made once per process with the current
// parameters; empty when it could not be made.
const std::string& decoyText() {
    static const std::string decoy = [] {
        unsigned char secret[32];
        char text[crypto_pwhash_STRBYTES];
        std::string made;
        if (RAND_bytes(secret, sizeof secret) == 1 &&
            hashText(std::string(reinterpret_cast<const char*>(secret), sizeof secret), text))
            made = text;
        OPENSSL_cleanse(secret, sizeof secret);
        return made;
    }();
    return decoy;
}

} // namespace

bool VekPasswordHash::makeStoredForm(const std::string& passwordUtf8, DruString& out) {
    char text[crypto_pwhash_STRBYTES];
    if (!hashText(passwordUtf8, text)) return false;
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
    verifications.fetch_add(1);
    return crypto_pwhash_str_verify(text.c_str(), passwordUtf8.data(), passwordUtf8.size()) == 0;
}

bool VekPasswordHash::verifyNothing(const std::string& passwordUtf8) {
    const std::string& decoy = decoyText();
    verifications.fetch_add(1);
    if (!decoy.empty() && crypto_pwhash_str_verify(decoy.c_str(), passwordUtf8.data(), passwordUtf8.size()) == 0)
        return false;  // nobody knows the decoy's password; the result is the same either way
    return false;
}

uint64_t VekPasswordHash::hashVerifications() { return verifications.load(); }

bool VekPasswordHash::equalInConstantTime(const std::string& a, const std::string& b) {
    // Comparing digests keeps the time independent of where, and whether, the lengths differ.
    unsigned char da[32];
    unsigned char db[32];
    if (!sha256(a, da) || !sha256(b, db)) return false;
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

} // namespace Uvra
