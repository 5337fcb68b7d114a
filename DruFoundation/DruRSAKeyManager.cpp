/*
 * Makes a key pair as hexadecimal text, turns such texts back into keys, and encrypts or decrypts
 * text block by block with PKCS#1 v1.5 padding. Both operations check their sizes first, then take
 * a library context from OperationContext and run every block through it. For a key marked as
 * shared, that context comes from a small cache owned by the calling thread; otherwise, or when
 * the cache cannot supply one, it is made for the one operation and freed after it. The output
 * string is set only once all blocks have succeeded.
 */
#include "DruRSAKeyManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace Uvra {

namespace {

// The padding takes at least 11 bytes of each block: two leading bytes, eight or more random
// non-zero bytes and a zero separator. A 256-byte modulus thus leaves 245 bytes for text.
constexpr int PKCS1_OVERHEAD = 11;

// An encryption or decryption context with PKCS#1 v1.5 padding; null on failure.
EVP_PKEY_CTX* makeContext(EVP_PKEY* key, bool forEncryption) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (ctx == nullptr) return nullptr;
    int ok = forEncryption ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx);
    // The padding can be set only after the init call, which fixes the operation the context is
    // for.
    if (ok == 1) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // Newer libraries answer bad padding with random bytes; the handshake needs the error.
    if (ok == 1 && !forEncryption) {
        unsigned int off = 0;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
            OSSL_PARAM_construct_end()};
        ok = EVP_PKEY_CTX_set_params(ctx, params);
    }
#endif
    if (ok != 1) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Each thread's own copies of the shared keys it used last, with their contexts made once:
// threads sharing one key would wait on each other inside the library, which locks a key's
// blinding state for every private-key operation.
class ThreadKeys {
public:
    ThreadKeys() = default;
    ThreadKeys(const ThreadKeys&) = delete;
    ThreadKeys& operator=(const ThreadKeys&) = delete;
    // Runs when the thread ends, as the only instance is thread_local.
    ~ThreadKeys() {
        for (Entry& entry : _entries) entry.release();
    }

    // This thread's context for the shared key; null when no copy or context could be made.
    EVP_PKEY_CTX* context(const DruRSAKey& key, bool forEncryption) {
        // Unused entries have id 0 and cannot match, because only keys with a non-zero share id
        // are looked up here.
        Entry* entry = nullptr;
        for (Entry& candidate : _entries)
            if (candidate.id == key.shareId()) entry = &candidate;
        if (entry == nullptr) {
            // Entries are replaced in the order they were filled, not by last use: with four
            // slots, a fifth key takes the place of the first even if that one was just used. The
            // contexts released here must no longer be in use by this thread.
            entry = &_entries[_next++ % _entries.size()];
            entry->release();
            entry->id = key.shareId();
            // A failed copy stays recorded as null under this id, so the copy is not tried again
            // while the entry lasts and the caller falls back to a context of its own.
            entry->copy = EVP_PKEY_dup(key.key());
        }
        if (entry->copy == nullptr) return nullptr;
        // A reference, so that a newly made context is stored in the entry. A failed one stays
        // null and is tried again at the next call.
        EVP_PKEY_CTX*& ctx = forEncryption ? entry->encryption : entry->decryption;
        if (ctx == nullptr) ctx = makeContext(entry->copy, forEncryption);
        return ctx;
    }

private:
    struct Entry {
        uint64_t id = 0;
        EVP_PKEY* copy = nullptr;
        EVP_PKEY_CTX* encryption = nullptr;
        EVP_PKEY_CTX* decryption = nullptr;

        void release() {
            EVP_PKEY_CTX_free(encryption);
            EVP_PKEY_CTX_free(decryption);
            EVP_PKEY_free(copy);
            *this = Entry();
        }
    };

    std::array<Entry, 4> _entries;
    size_t _next = 0;
};

// The context of one encryption or decryption: this thread's own for a shared key (kept for
// the next operation), else one made for this operation alone.
class OperationContext {
public:
    OperationContext(const DruRSAKey& key, bool forEncryption) {
        if (key.shareId() != 0) {
            thread_local ThreadKeys threadKeys;
            _ctx = threadKeys.context(key, forEncryption);
        }
        // Reached with null for an unshared key and also when the thread's cache failed; the
        // shared key itself is then used directly. Only a context made here is owned, since a
        // cached one must outlive this object.
        if (_ctx == nullptr) {
            _ctx = makeContext(key.key(), forEncryption);
            _owned = true;
        }
    }
    OperationContext(const OperationContext&) = delete;
    OperationContext& operator=(const OperationContext&) = delete;
    ~OperationContext() {
        if (_owned) EVP_PKEY_CTX_free(_ctx);
    }

    EVP_PKEY_CTX* get() const { return _ctx; }

private:
    EVP_PKEY_CTX* _ctx = nullptr;
    bool _owned = false;
};

} // namespace

// When generation fails, derBytes returns false for both halves and neither text is set.
DruRSAKeyManager::DruRSAKeyManager(int32_t bits) : _keySize(bits) {
    DruRSAKey key;
    key.generate(bits);
    std::vector<uint8_t> der;
    if (key.derBytes(DruRSAKey::PRIVATE_KEY, der)) {
        _privateKey.setHexOf(der.data(), static_cast<int32_t>(der.size()));
        // Wipes the private DER before the buffer is used again for the public half.
        OPENSSL_cleanse(der.data(), der.size());
    }
    if (key.derBytes(DruRSAKey::PUBLIC_KEY, der)) {
        _publicKey.setHexOf(der.data(), static_cast<int32_t>(der.size()));
    }
}

bool DruRSAKeyManager::loadKey(int kind, const DruString& hex, DruRSAKey& key) {
    key.reset();
    // Two digits stand for one byte, so the limit is 8192 characters, tested before anything is
    // decoded.
    if (hex.length() > 2 * MAX_KEY_BYTES) return false;
    std::vector<uint8_t> der;
    if (!DruString::hexToBytes(der, hex)) return false;
    // This is true even when the bytes are not a key, so callers must also look at isEmpty(), as
    // loadSharedPrivateKey does.
    bool ok = key.readDerBytes(kind, der.data(), der.size());
    OPENSSL_cleanse(der.data(), der.size());
    return ok;
}

bool DruRSAKeyManager::loadPrivateKey(const DruString& hex, DruRSAKey& key) {
    return loadKey(DruRSAKey::PRIVATE_KEY, hex, key);
}

std::shared_ptr<const DruRSAKey> DruRSAKeyManager::loadSharedPrivateKey(const DruString& hex) {
    auto key = std::make_shared<DruRSAKey>();
    if (!loadPrivateKey(hex, *key) || key->isEmpty()) return nullptr;
    // Has to happen before the key is returned, because callers get it as const and cannot mark it
    // themselves.
    key->shareBetweenThreads();
    return key;
}

bool DruRSAKeyManager::loadPublicKey(const DruString& hex, DruRSAKey& key) {
    return loadKey(DruRSAKey::PUBLIC_KEY, hex, key);
}

bool DruRSAKeyManager::encrypt(const DruRSAKey& key, const DruString& text, DruString& out) {
    if (key.isEmpty()) return false;
    const int32_t k = key.size();
    if (k <= PKCS1_OVERHEAD) return false; // no room for a single byte per block
    const size_t blockLength = static_cast<size_t>(k - PKCS1_OVERHEAD);
    const std::string plain = text.toUtf8();
    // Rounds up to whole blocks. With k = 128 a block takes 117 bytes, so 200 bytes give (200 +
    // 116) / 117 = 2 blocks; an empty text gives 0, raised to 1.
    const size_t blocks = std::max<size_t>(1, (plain.size() + blockLength - 1) / blockLength);
    // The total is later passed to setHexOf as an int32_t.
    if (blocks * static_cast<size_t>(k) > static_cast<size_t>(INT32_MAX)) return false;

    OperationContext context(key, true);
    EVP_PKEY_CTX* ctx = context.get();
    if (ctx == nullptr) return false;
    std::vector<uint8_t> cipher(blocks * static_cast<size_t>(k));
    bool ok = true;
    for (size_t i = 0; ok && i < blocks; ++i) {
        size_t offset = i * blockLength;
        // The last block may be short: for 200 bytes in blocks of 117, the second starts at 117
        // and takes 83. An empty text encrypts 0 bytes. The inner min keeps the unsigned
        // subtraction from wrapping.
        size_t n = std::min(blockLength, plain.size() - std::min(offset, plain.size()));
        // Holds the room available on entry and the bytes written on return. Each block must fill
        // exactly k bytes, because decrypt cuts the cipher text at multiples of k.
        size_t outLength = static_cast<size_t>(k);
        const auto* in = reinterpret_cast<const unsigned char*>(plain.data()) + offset;
        ok = EVP_PKEY_encrypt(ctx, cipher.data() + i * k, &outLength, in, n) == 1 &&
             outLength == static_cast<size_t>(k);
    }
    if (!ok) return false;
    out.setHexOf(cipher.data(), static_cast<int32_t>(cipher.size()));
    return true;
}

bool DruRSAKeyManager::decrypt(const DruRSAKey& key, const DruString& hex, DruString& out) {
    if (key.isEmpty()) return false;
    const int32_t k = key.size();
    if (k <= 0) return false;
    const size_t blockBytes = static_cast<size_t>(k);
    // Bounds the work before decoding: with k = 256 at most 16 * 256 = 4096 bytes, or 8192 digits,
    // are accepted.
    if (hex.length() % 2 != 0 || hex.length() / 2 > MAX_CIPHER_BLOCKS * blockBytes) return false;
    std::vector<uint8_t> cipher;
    if (!DruString::hexToBytes(cipher, hex)) return false;
    if (cipher.size() % blockBytes != 0) return false;
    // Empty cipher text counts as success and gives an empty string, although encrypt writes a
    // full block even for an empty text.
    if (cipher.empty()) {
        out = DruString();
        return true;
    }

    OperationContext context(key, false);
    EVP_PKEY_CTX* ctx = context.get();
    if (ctx == nullptr) return false;
    std::vector<uint8_t> plain(cipher.size() + 1);
    size_t plainLength = 0;
    bool ok = true;
    for (size_t offset = 0; ok && offset < cipher.size(); offset += blockBytes) {
        // The room left always covers a full block, because every earlier block gave at least 11
        // bytes less than it took. For two blocks of 256, at least 513 - 245 = 268 bytes remain
        // for the second.
        size_t outLength = plain.size() - plainLength;
        ok = EVP_PKEY_decrypt(ctx, plain.data() + plainLength, &outLength, cipher.data() + offset,
                              blockBytes) == 1;
        if (ok) plainLength += outLength;
    }
    if (ok) {
        const char* bytes = reinterpret_cast<const char*>(plain.data());
        // Converted only after all blocks are joined, since encrypt cuts by byte count and may
        // split a UTF-8 character between two blocks.
        out.setUtf8(bytes, strnlen(bytes, plainLength));
    }
    // Done on failure too, when the blocks before the bad one have already left plain text here.
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

} // namespace Uvra
