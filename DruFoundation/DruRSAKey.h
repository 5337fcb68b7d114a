#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <openssl/types.h>

#include "DruObject.h"

namespace Uvra {

class DruMemoryStream;

// Holds one RSA key, a private pair or a public half. Owns the key; empty (null)
// when made. Loading or generating changes it. A loaded key may be used read-only
// by many threads at once (e.g. through a shared_ptr<const DruRSAKey>); once it is
// marked with shareBetweenThreads, DruRSAKeyManager works on a copy of it per thread,
// so that the threads do not wait on each other inside the library.
class DruRSAKey : public DruObject {
public:
    enum Kind : int { PRIVATE_KEY = 0, PUBLIC_KEY = 1 };

    DruRSAKey() = default;
    DruRSAKey(const DruRSAKey&) = delete;
    DruRSAKey& operator=(const DruRSAKey&) = delete;
    ~DruRSAKey() override;

    // Replaces the held key by a new pair of `bits` with public exponent 3 (the
    // device handshake's key); the holder stays empty when generation fails.
    void generate(int32_t bits);

    // Decodes PKCS#1 DER (RSAPrivateKey for PRIVATE_KEY, RSAPublicKey for
    // PUBLIC_KEY) from the stream's buffer at its position; the DER's own length
    // decides what is read. Always true: bytes that do not decode leave the holder
    // empty.
    bool readDer(int kind, DruMemoryStream& stream);
    // Writes the PKCS#1 DER of the chosen half at the stream's position and
    // advances it; false when the holder is empty.
    bool writeDer(int kind, DruMemoryStream& stream) const;

    // The same two over plain bytes.
    bool readDerBytes(int kind, const uint8_t* der, size_t length);
    bool derBytes(int kind, std::vector<uint8_t>& out) const;

    bool isEmpty() const { return _key == nullptr; }
    // The modulus length in bytes, 0 when empty.
    int32_t size() const;
    // The held key, still owned by the holder.
    EVP_PKEY* key() const { return _key; }
    // Frees the held key and takes ownership of `key` (may be null).
    void reset(EVP_PKEY* key = nullptr);

    // Gives the loaded key a name by which each thread keeps its own copy of it; call
    // before the key is shared. Nothing for an empty holder. Loading again clears it.
    void shareBetweenThreads();
    // 0 unless shareBetweenThreads was called on the key now held; unique in the process.
    uint64_t shareId() const { return _shareId; }

private:
    EVP_PKEY* _key = nullptr; // owned
    uint64_t _shareId = 0;
};

} // namespace Uvra
