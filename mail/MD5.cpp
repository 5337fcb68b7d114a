/*
 * Computes a digest through an OpenSSL context that lives only until finalize(), which leaves the
 * 16 result bytes in _digest. A null _context also marks failure: a failed start or update drops
 * it, later updates then do nothing, and finalize() still closes the object with _digest left at
 * zeros.
 */
#include "MD5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace Uvra {

namespace {

void misuse(const char* text) { std::fprintf(stderr, "%s\n", text); }

// The digest is fetched once for the process; null when OpenSSL does not offer it.
const EVP_MD* md5Digest()
{
    // The static is initialised once even when threads race here; a failed fetch is kept too, so
    // it is not tried again.
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return digest;
}

} // namespace

void MD5::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

MD5::MD5() : _context(EVP_MD_CTX_new())
{
    const EVP_MD* digest = md5Digest();
    if (_context && (!digest || EVP_DigestInit_ex2(_context.get(), digest, nullptr) != 1)) _context.reset();
    if (!_context) misuse("MD5::MD5:  OpenSSL could not start an MD5 digest!");
}

MD5::MD5(const void* bytes, size_t length) : MD5()
{
    update(bytes, length);
    finalize();
}

void MD5::update(const void* bytes, size_t length)
{
    if (_finalized) {
        misuse("MD5::update:  Can't update a finalized digest!");
        return;
    }
    // An empty input is skipped, so a null pointer with length 0 never reaches OpenSSL.
    if (_context && length > 0 && EVP_DigestUpdate(_context.get(), bytes, length) != 1) _context.reset();
}

void MD5::finalize()
{
    if (_finalized) {
        misuse("MD5::finalize:  Already finalized this digest!");
        return;
    }
    unsigned int length = 0;
    if (_context && (EVP_DigestFinal_ex(_context.get(), _digest, &length) != 1 || length != sizeof _digest)) {
        misuse("MD5::finalize:  OpenSSL could not finish the digest!");
        std::fill(std::begin(_digest), std::end(_digest), uint8_t(0));
    }
    _context.reset();
    // Set after a failure too, so rawDigest() then returns sixteen zero bytes, not an empty
    // string.
    _finalized = true;
}

std::string MD5::rawDigest() const
{
    if (!_finalized) {
        misuse("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
        return {};
    }
    return std::string(reinterpret_cast<const char*>(_digest), 16);
}

std::string MD5::hexDigest() const
{
    if (!_finalized) {
        misuse("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
        return {};
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : _digest) {
        // High half first: 0x3f becomes "3f".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace Uvra
