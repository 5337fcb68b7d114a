/*
 * Packs three bytes into a 24-bit group written as four 6-bit characters, and reverses this.
 * Neither direction reports an error: decoding returns what it had before the character that
 * stopped it.
 */
#include "SmtpBase64.h"

#include <cstdint>

namespace Uvra {

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string base64Encode(const void* bytes, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        // Absent bytes stay zero bits: "M" (0x4d) gives 0x4d0000, indices 19 and 16, so "TQ==".
        uint32_t group = uint32_t(in[i]) << 16;
        if (i + 1 < length) group |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < length) group |= in[i + 2];
        out += ALPHABET[group >> 18 & 63];
        out += ALPHABET[group >> 12 & 63];
        out += i + 1 < length ? ALPHABET[group >> 6 & 63] : '=';
        out += i + 2 < length ? ALPHABET[group & 63] : '=';
    }
    return out;
}

std::string base64Decode(const char* text, size_t length)
{
    std::string out;
    uint32_t group = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        int value = valueOf(text[i]);
        if (value < 0) break;
        group = group << 6 | uint32_t(value);
        if (++count == 4) {
            out += char(group >> 16 & 0xff);
            out += char(group >> 8 & 0xff);
            out += char(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, the low 4 being filler: "TQ" is 19 << 6 | 16 = 1232, and 1232
    // >> 4 = 77, "M".
    if (count == 2) out += char(group >> 4 & 0xff);
    // Three characters hold 18 bits: two bytes and 2 filler bits.
    if (count == 3) {
        out += char(group >> 10 & 0xff);
        out += char(group >> 2 & 0xff);
    }
    return out;
}

} // namespace Uvra
