/*
 * Converts between bytes and base64 text. The string encoder feeds the raw encoder in chunks, and
 * the vector decoder sizes its buffer and then trims it to what the strict decoder wrote. The
 * loose decoder stands apart: it stops at the first foreign character instead of failing. Both
 * decoders share one character lookup, whose -1 marks a character outside the alphabet.
 */
#include "DruBase64.h"

#include <algorithm>

namespace Uvra {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

void DruBase64::encode(char* out, const uint8_t* in, uint32_t length) {
    uint32_t i = 0;
    char* p = out;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // One byte left gives two characters and two pads: 'M' (77) splits into 19 and 16, so "TQ==".
    // Two bytes left give three characters and one pad.
    if (length - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (length - i == 2) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    *p = '\0';
}

std::string DruBase64::encode(const void* in, size_t length) {
    // The extra byte takes the NUL that the raw encoder writes; the last resize drops it.
    std::string out(encodedLength(length) + 1, '\0');
    // Encode in chunks so lengths above 4 GiB stay correct.
    const auto* bytes = static_cast<const uint8_t*>(in);
    size_t done = 0;
    char* p = out.data();
    while (done < length) {
        // The chunk size is a multiple of three, so no padding appears before the last chunk, and
        // each chunk's NUL is overwritten by the next.
        const size_t chunk = std::min<size_t>(length - done, 3u * 0x10000000u);
        encode(p, bytes + done, static_cast<uint32_t>(chunk));
        p += encodedLength(chunk);
        done += chunk;
    }
    out.resize(encodedLength(length));
    return out;
}

int64_t DruBase64::decode(uint8_t* out, size_t capacity, const char* text, size_t length) {
    if (length % 4 != 0) return -1;
    size_t written = 0;
    for (size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<size_t>(k)];
            // Padding counts only in the last two places of the last group; elsewhere '=' falls
            // through to valueOf() and fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return -1; // data after padding
            v[k] = valueOf(c);
            if (v[k] < 0) return -1;
        }
        const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        const size_t n = static_cast<size_t>(3 - pad);
        // written never exceeds capacity, so the subtraction cannot wrap. On failure, groups
        // decoded earlier remain in out.
        if (capacity - written < n) return -1;
        out[written++] = static_cast<uint8_t>(bits >> 16);
        if (n > 1) out[written++] = static_cast<uint8_t>(bits >> 8);
        if (n > 2) out[written++] = static_cast<uint8_t>(bits);
    }
    return static_cast<int64_t>(written);
}

bool DruBase64::decode(std::vector<uint8_t>& out, const std::string& text) {
    // Three bytes per four characters is the upper bound; padding makes the real count up to two
    // smaller.
    out.resize(text.size() / 4 * 3);
    int64_t n = decode(out.data(), out.size(), text.data(), text.size());
    if (n < 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

std::string DruBase64::decodeLoose(const char* text, size_t length) {
    std::string out;
    uint32_t group = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        const int value = valueOf(text[i]);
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
    // Two characters carry 12 bits, of which the low 4 are dropped: "TQ" gives 1232, and 1232 >> 4
    // is 77, 'M'. Three carry 18 bits and lose the low 2.
    if (count == 2) out += char(group >> 4 & 0xff);
    if (count == 3) {
        out += char(group >> 10 & 0xff);
        out += char(group >> 2 & 0xff);
    }
    return out;
}

} // namespace Uvra
