#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Uvra {

// Keyed HMAC-SHA256 under a key drawn once per process from RAND_bytes. Lets the
// user list remember a credential that verified without keeping the password:
// the tag is useless outside this process. Thread-safe.
class VekCredentialMac {
public:
    using Tag = std::array<uint8_t, 32>;

    // The tag of the parts, each length-prefixed so no two part lists collide.
    // False when no key could be drawn or the MAC failed; the caller then
    // remembers nothing.
    static bool tagOf(const std::string& first, const std::string& second, Tag& tag);

    // Constant-time tag comparison.
    static bool sameTag(const Tag& a, const Tag& b);
};

} // namespace Uvra
