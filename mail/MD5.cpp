#include "MD5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Uvra {

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void misuse(const char* text) { std::fprintf(stderr, "%s\n", text); }

} // namespace

MD5::MD5()
{
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
    std::memset(_buffer, 0, sizeof _buffer);
    std::memset(_digest, 0, sizeof _digest);
}

MD5::MD5(const void* bytes, size_t length) : MD5()
{
    update(bytes, length);
    finalize();
}

void MD5::transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = d;
        d = c;
        c = b;
        b = b + rotateLeft(a + f + K[i] + m[g], SHIFT[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::update(const void* bytes, size_t length)
{
    if (_finalized) {
        misuse("MD5::update:  Can't update a finalized digest!");
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t used = size_t(_bitCount / 8 % 64);
    _bitCount += uint64_t(length) * 8;
    while (length > 0) {
        size_t take = std::min(length, 64 - used);
        std::memcpy(_buffer + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used == 64) {
            transform(_state, _buffer);
            used = 0;
        }
    }
}

void MD5::finalize()
{
    if (_finalized) {
        misuse("MD5::finalize:  Already finalized this digest!");
        return;
    }
    uint64_t bits = _bitCount;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    static const uint8_t padding[64] = {0x80};
    size_t used = size_t(bits / 8 % 64);
    update(padding, used < 56 ? 56 - used : 120 - used);
    update(length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) _digest[i * 4 + j] = uint8_t(_state[i] >> (8 * j));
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
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace Uvra
