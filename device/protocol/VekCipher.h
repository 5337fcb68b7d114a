#pragma once

#include "DruString.h"

#include <cstdint>
#include <vector>

namespace Uvra {

// A session cipher of the device protocol: the key is chosen by the server during the handshake
// and every JSON body of the session passes through it. Implementations keep no state between
// calls, so one object may be used from several threads at once without a lock.
class VekCipher {
public:
    virtual ~VekCipher();
    // Takes the key material as text; the base ignores it.
    virtual void setKey(const DruString& keyText);
    virtual void encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) = 0;
    virtual void decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) = 0;
};

// A fresh key text for a ChaCha session cipher: 64 lower-case hex digits of key, ":", 16 of
// nonce, taken from the texts of three new random UUIDs with their dashes removed.
DruString makeCipherKeyText();

} // namespace Uvra
