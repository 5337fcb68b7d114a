#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// Unsigned integers as little-endian bytes, lowest byte first (the printers' byte order, and
// ChaCha's). Readers take as many bytes as the width; the caller has checked they are there.
class DruLittleEndian {
public:
    static constexpr uint32_t read32(const uint8_t* p)
    {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static constexpr uint64_t read64(const uint8_t* p) { return uint64_t(read32(p)) | uint64_t(read32(p + 4)) << 32; }

    static constexpr void write32(uint8_t* p, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    }

    static void append32(std::vector<uint8_t>& out, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    static void append64(std::vector<uint8_t>& out, uint64_t value)
    {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
};

} // namespace Uvra
