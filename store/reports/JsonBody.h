#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Uvra {

// A borrowed view of a report or request body (UTF-8 JSON, not NUL-terminated). It must not
// outlive the bytes it was made from.
class JsonBody {
public:
    JsonBody(const void* bytes, size_t length) : _bytes(static_cast<const char*>(bytes)), _length(length) {}
    JsonBody(const std::vector<uint8_t>& bytes) : JsonBody(bytes.data(), bytes.size()) {}
    JsonBody(const std::vector<char>& bytes) : JsonBody(bytes.data(), bytes.size()) {}
    JsonBody(const std::string& bytes) : JsonBody(bytes.data(), bytes.size()) {}

    const char* bytes() const { return _bytes; }
    size_t length() const { return _length; }

private:
    const char* _bytes;
    size_t _length;
};

}  // namespace Uvra
