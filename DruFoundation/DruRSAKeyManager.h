#pragma once

#include <cstdint>
#include <memory>

#include "DruRSAKey.h"
#include "DruString.h"

namespace Uvra {

// The RSA key pair of the device handshake, made fresh at construction and kept
// as hexadecimal text (two upper-case digits per byte) of PKCS#1 DER. The texts
// are written once at start-up and only read afterwards, from any thread.
//
// The class-level operations work on caller-owned holders and may run on many
// threads at once: load a key text into a holder, then encrypt or decrypt. A key
// marked with DruRSAKey::shareBetweenThreads is worked on through a copy and
// contexts kept per thread; any other key gets a context per operation.
class DruRSAKeyManager {
public:
    // Load refuses a key text that decodes to more bytes than this.
    static constexpr uint32_t MAX_KEY_BYTES = 4096;
    // decrypt refuses cipher text of more blocks than this (device input is small:
    // a serial number, a nonce, a key text).
    static constexpr uint32_t MAX_CIPHER_BLOCKS = 16;

    explicit DruRSAKeyManager(int32_t bits);

    const DruString& publicKey() const { return _publicKey; }
    const DruString& privateKey() const { return _privateKey; }
    int32_t keySize() const { return _keySize; }

    // The hexadecimal text as a private (RSAPrivateKey) or public (RSAPublicKey)
    // key into the holder. False, holder empty, when the text is not hexadecimal
    // (odd length, a non-hex digit) or longer than MAX_KEY_BYTES; true otherwise,
    // with the holder empty when the bytes are not such a key.
    static bool loadPrivateKey(const DruString& hex, DruRSAKey& key);
    static bool loadPublicKey(const DruString& hex, DruRSAKey& key);
    // The private key text loaded once and marked for sharing between threads
    // (each thread then decrypts with a copy of its own, made at its first use);
    // null when the text does not load into a key.
    static std::shared_ptr<const DruRSAKey> loadSharedPrivateKey(const DruString& hex);

    // The text's UTF-8 bytes in blocks of (k - 11) bytes, each encrypted with
    // PKCS#1 v1.5 padding into k bytes (k = modulus bytes); out becomes the
    // hexadecimal text of all cipher blocks. An empty text gives one block.
    // False, out unchanged, on an empty holder or a block the library refuses.
    static bool encrypt(const DruRSAKey& key, const DruString& text, DruString& out);
    // The reverse: the hexadecimal text in blocks of k bytes, each decrypted with
    // PKCS#1 v1.5; out becomes the plain bytes up to the first zero byte, as
    // UTF-8. False, out unchanged, on an empty holder, text that is not
    // hexadecimal, a byte count that is not a whole number of blocks, more than
    // MAX_CIPHER_BLOCKS blocks, or a block that does not decrypt.
    static bool decrypt(const DruRSAKey& key, const DruString& hex, DruString& out);

private:
    static bool loadKey(int kind, const DruString& hex, DruRSAKey& key);

    DruString _publicKey;
    DruString _privateKey;
    int32_t _keySize;
};

} // namespace Uvra
