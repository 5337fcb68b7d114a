/*
 * Computes and compares HMAC-SHA256 tags over two strings. The first tag request builds a keyed
 * context that lives as long as the process, and each tag is computed on a duplicate of it, so
 * threads share the key without sharing any changing state. If that setup fails it is not tried
 * again, and every later request returns false.
 */
#include "VekCredentialMac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace Uvra {

namespace {

// A MAC context initialised with the process key; every tag is made on a copy of
// it, so the template itself is only read after start.
class KeyedTemplate {
public:
    KeyedTemplate() {
        uint8_t key[32];
        if (RAND_bytes(key, sizeof key) != 1) return;
        _mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (_mac) _ctx = EVP_MAC_CTX_new(_mac);
        char digest[] = "SHA256";
        // The digest name has to be in a writable array because the constructor takes a char
        // pointer; length 0 makes it measure the string.
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (_ctx && EVP_MAC_init(_ctx, key, sizeof key, params) != 1) {
            EVP_MAC_CTX_free(_ctx);
            _ctx = nullptr;
        }
        OPENSSL_cleanse(key, sizeof key);
    }
    ~KeyedTemplate() {
        EVP_MAC_CTX_free(_ctx);
        EVP_MAC_free(_mac);
    }
    // The destructor frees both raw pointers, so a copied object would free them twice.
    KeyedTemplate(const KeyedTemplate&) = delete;
    KeyedTemplate& operator=(const KeyedTemplate&) = delete;

    // The caller owns the duplicate and must free it.
    EVP_MAC_CTX* copy() const { return _ctx ? EVP_MAC_CTX_dup(_ctx) : nullptr; }

private:
    EVP_MAC* _mac = nullptr;
    EVP_MAC_CTX* _ctx = nullptr;
};

const KeyedTemplate& processTemplate() {
    static const KeyedTemplate keyed;
    return keyed;
}

bool updateWithPart(EVP_MAC_CTX* ctx, const std::string& part) {
    const uint64_t length = part.size();
    uint8_t prefix[8];
    // Writes the length lowest byte first: 300 becomes 0x2C, 0x01 and six zeros. With lengths
    // included, "ab" + "c" and "a" + "bc" give different input.
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<uint8_t>(length >> (8 * i));
    return EVP_MAC_update(ctx, prefix, sizeof prefix) == 1 &&
           EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
}

} // namespace

bool VekCredentialMac::tagOf(const std::string& first, const std::string& second, Tag& tag) {
    EVP_MAC_CTX* ctx = processTemplate().copy();
    if (!ctx) return false;
    size_t written = 0;
    const bool ok = updateWithPart(ctx, first) && updateWithPart(ctx, second) &&
                    EVP_MAC_final(ctx, tag.data(), &written, tag.size()) == 1 && written == tag.size();
    // Reached whether or not a step failed, so the duplicate does not leak.
    EVP_MAC_CTX_free(ctx);
    return ok;
}

bool VekCredentialMac::sameTag(const Tag& a, const Tag& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace Uvra
