#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Uvra {

// MD5 message digest (RFC 1321, computed by OpenSSL) for the SMTP challenge-response logins.
// Feed bytes with update(), close with finalize(), then read the digest. Misuse (update after finalize, finalize twice, a
// digest before finalize) writes one line to standard error and is otherwise ignored.
class MD5 {
public:
    MD5();
    MD5(const void* bytes, size_t length);  // update and finalize at once
    explicit MD5(const std::string& bytes) : MD5(bytes.data(), bytes.size()) {}

    void update(const void* bytes, size_t length);
    void update(const std::string& text) { update(text.data(), text.size()); }
    void finalize();

    // The 16 raw digest bytes; empty before finalize().
    std::string rawDigest() const;
    // 32 lower-case hexadecimal digits; empty before finalize().
    std::string hexDigest() const;

private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> _context;  // null when OpenSSL could not start one
    uint8_t _digest[16] = {};
    bool _finalized = false;
};

} // namespace Uvra
