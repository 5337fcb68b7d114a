#pragma once

// A credential in the protector's earlier, unbound form (the same associated text for every
// column and row), as an older installation stored it. The service no longer makes this form,
// so tests make it themselves from the key file.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "DruBase64.h"
#include "VekSecretProtector.h"

namespace Uvra::test {

// The unbound protected form of `clear` under the key in `keyFile`; empty when the key file
// cannot be read.
inline std::string unboundSecret(const std::string& keyFile, const std::string& clear)
{
    std::ifstream in(keyFile);
    std::string header, encoded;
    in >> header >> encoded;
    std::vector<uint8_t> key;
    if (header != VekSecretProtector::KEY_FILE_HEADER || !DruBase64::decode(key, encoded) || key.size() != 32)
        return std::string();
    static const char aad[] = "vek-credential-column";
    std::vector<uint8_t> out(12 + clear.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = RAND_bytes(out.data(), 12) == 1 &&
              EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad), sizeof aad - 1) == 1 &&
              EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                                static_cast<int>(clear.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + 12 + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + clear.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? VekSecretProtector::UNBOUND_PREFIX + DruBase64::encode(out.data(), out.size()) : std::string();
}

}  // namespace Uvra::test
