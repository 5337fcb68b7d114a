#pragma once

#include "ChaChaContext.h"
#include "VekCipher.h"

#include <openssl/crypto.h>

#include <array>

namespace Uvra {

// ChaCha in its first published form (256-bit key, 64-bit nonce, 64-bit block counter) with
// Rounds rounds, as the printers speak it: every call starts the keystream again at block 0 with
// the session's key and nonce, so encrypt and decrypt are the same operation. Holds no lock and
// no keystream between calls.
template <int Rounds>
class VekChaCha : public VekCipher {
public:
    static constexpr size_t KEY_BYTES = 32;
    static constexpr size_t NONCE_BYTES = 8;

    ~VekChaCha() override
    {
        OPENSSL_cleanse(_key.data(), _key.size());
        OPENSSL_cleanse(_nonce.data(), _nonce.size());
    }

    // "key hex:nonce hex" (either letter case); empty fields are skipped, a missing field leaves
    // its part unchanged, and decoding stops at the field's end, at a pair that is not hex, or
    // when the part is full.
    void setKey(const DruString& keyText) override
    {
        uint32_t start = 0;
        int field = 0;
        while (start <= keyText.length() && field < 2) {
            int32_t colon = keyText.indexOf(DruString(u":"), start);
            uint32_t end = colon < 0 ? keyText.length() : static_cast<uint32_t>(colon);
            if (end > start) {
                if (field == 0)
                    decodeField(keyText, start, end, _key.data(), _key.size());
                else
                    decodeField(keyText, start, end, _nonce.data(), _nonce.size());
                ++field;
            }
            if (colon < 0) break;
            start = end + 1;
        }
    }

    void encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) override { apply(input, output); }
    void decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) override { apply(input, output); }

    const std::array<uint8_t, KEY_BYTES>& key() const { return _key; }
    const std::array<uint8_t, NONCE_BYTES>& nonce() const { return _nonce; }

private:
    void apply(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const
    {
        output.resize(input.size());
        ChaChaContext context;
        chachaInit(context);
        chachaKeySetup(context, _key.data(), _key.size(), _nonce.data());
        chachaSetCounter(context, 0);
        chachaXor(context, output.data(), input.data(), input.size(), Rounds);
        chachaWipe(context);
    }

    static int hexValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    static void decodeField(const DruString& text, uint32_t start, uint32_t end, uint8_t* out, size_t capacity)
    {
        size_t written = 0;
        for (uint32_t i = start; i + 1 < end && written < capacity; i += 2) {
            int high = hexValue(text[i]);
            int low = hexValue(text[i + 1]);
            if (high < 0 || low < 0) break;
            out[written++] = static_cast<uint8_t>(high << 4 | low);
        }
    }

    std::array<uint8_t, KEY_BYTES> _key{};
    std::array<uint8_t, NONCE_BYTES> _nonce{};
};

} // namespace Uvra
