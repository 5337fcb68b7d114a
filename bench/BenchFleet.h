#pragma once

// What the load drivers with many printers share: elapsed time and the printers' auth keys.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace Uvra::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The auth key the driver registers printer `index` with: 32 hexadecimal digits.
inline std::string authKeyOf(size_t index)
{
    char key[33];
    std::snprintf(key, sizeof key, "%032zx", index + 1);
    return key;
}

} // namespace Uvra::bench
