#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Uvra {

// Standard base64 (RFC 4648 section 4, '=' padding).
class DruBase64 {
public:
    // Characters encode() writes for length bytes, the terminating NUL excluded.
    static constexpr size_t encodedLength(size_t length) { return (length + 2) / 3 * 4; }

    // Writes encodedLength(length) characters and a NUL into out; the caller
    // supplies encodedLength(length) + 1 bytes.
    static void encode(char* out, const uint8_t* in, uint32_t length);
    static std::string encode(const void* in, size_t length);
    static std::string encode(const std::string& bytes) { return encode(bytes.data(), bytes.size()); }

    // Decodes text (white space is not allowed; padding is required) into at
    // most capacity bytes. Returns the number of bytes written, or -1 for bad
    // input or too little room.
    static int64_t decode(uint8_t* out, size_t capacity, const char* text, size_t length);
    static bool decode(std::vector<uint8_t>& out, const std::string& text);

    // The forgiving decoding of SMTP challenges: decodes up to the first "=" or the first
    // character outside the alphabet (so a trailing CR LF ends it); a final group of two or
    // three characters gives one or two bytes, a lone character nothing.
    static std::string decodeLoose(const char* text, size_t length);
    static std::string decodeLoose(const std::string& text) { return decodeLoose(text.data(), text.size()); }
};

} // namespace Uvra
