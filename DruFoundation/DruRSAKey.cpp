/*
 * Keeps one OpenSSL RSA key and moves it in and out of PKCS#1 DER, either as plain bytes or
 * through a memory stream. Both ways of filling the holder, generating and decoding, first empty
 * it and then hand their result to reset, so a failed attempt leaves it empty and not with the old
 * key. The stream versions only work out the byte range and pass it to the byte versions. Marking
 * for sharing comes after loading, because reset clears the mark.
 */
#include "DruRSAKey.h"

#include <atomic>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "DruMemoryStream.h"

namespace Uvra {

DruRSAKey::~DruRSAKey() {
    reset();
}

void DruRSAKey::reset(EVP_PKEY* key) {
    if (_key != nullptr) EVP_PKEY_free(_key);
    _key = key;
    // Per-thread copies are looked up by this number, so keeping it would let threads go on using
    // copies of the key just freed.
    _shareId = 0;
}

void DruRSAKey::shareBetweenThreads() {
    // Numbering starts at 1 because 0 means not shared. A second call on the same key gives it a
    // new number, and with it new per-thread copies.
    static std::atomic<uint64_t> nextShareId{1};
    if (_key != nullptr) _shareId = nextShareId.fetch_add(1);
}

int32_t DruRSAKey::size() const {
    return _key == nullptr ? 0 : EVP_PKEY_get_size(_key);
}

void DruRSAKey::generate(int32_t bits) {
    reset();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* exponent = BN_new();
    EVP_PKEY* key = nullptr;
    if (ctx != nullptr && exponent != nullptr && BN_set_word(exponent, 3) == 1 &&
        EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1) {
        if (EVP_PKEY_generate(ctx, &key) != 1) key = nullptr;
    }
    // The set1 call copied the exponent, so it is still ours to free; both free functions accept
    // null.
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    reset(key);
}

bool DruRSAKey::readDerBytes(int kind, const uint8_t* der, size_t length) {
    reset();
    if (der == nullptr || length == 0) return true;
    // d2i moves the pointer it is given past the bytes it read, so it gets a local one.
    const unsigned char* p = der;
    EVP_PKEY* key = kind == PRIVATE_KEY
                        ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length))
                        : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length));
    if (key != nullptr && !EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    reset(key);
    return true;
}

bool DruRSAKey::readDer(int kind, DruMemoryStream& stream) {
    uint32_t position = stream.position();
    // The bound is the stream's capacity, not its length, and the position is not advanced by the
    // read.
    if (stream.buffer() == nullptr || position >= stream.capacity()) {
        reset();
        return true;
    }
    return readDerBytes(kind, stream.buffer() + position, stream.capacity() - position);
}

bool DruRSAKey::derBytes(int kind, std::vector<uint8_t>& out) const {
    out.clear();
    if (_key == nullptr) return false;
    unsigned char* der = nullptr;
    // With a null target the library allocates the buffer itself, so it must be freed here; it is
    // wiped as well, since it may hold the private key.
    int length = kind == PRIVATE_KEY ? i2d_PrivateKey(_key, &der) : i2d_PublicKey(_key, &der);
    if (length <= 0 || der == nullptr) return false;
    out.assign(der, der + length);
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return true;
}

bool DruRSAKey::writeDer(int kind, DruMemoryStream& stream) const {
    std::vector<uint8_t> der;
    if (!derBytes(kind, der)) return false;
    stream.write(der.data(), static_cast<uint32_t>(der.size()));
    return true;
}

} // namespace Uvra
