#pragma once

#include <cstdint>
#include <string>

namespace Uvra {

// One value bound to a `Query`: the agent writes it into the statement as a literal escaped
// by the connection, so no bound text can ever end its literal.
struct DBValue {
    enum Kind : uint8_t { Null, Int64, Uint64, Text, Blob };

    Kind kind = Null;
    int64_t int64 = 0;
    uint64_t uint64 = 0;
    std::string bytes;  // UTF-8 text or raw bytes

    bool operator==(const DBValue&) const = default;
};

}  // namespace Uvra
