#pragma once

#include <cstddef>
#include <string>

namespace Uvra {

// Base64 of the SMTP logins: the standard alphabet with "=" padding and no line breaks.
std::string base64Encode(const void* bytes, size_t length);
inline std::string base64Encode(const std::string& bytes) { return base64Encode(bytes.data(), bytes.size()); }

// Decodes up to the first "=" or the first character outside the alphabet (so a trailing CR LF
// ends it); a final group of two or three characters gives one or two bytes, a lone character
// nothing.
std::string base64Decode(const char* text, size_t length);
inline std::string base64Decode(const std::string& text) { return base64Decode(text.data(), text.size()); }

} // namespace Uvra
