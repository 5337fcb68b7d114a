#pragma once

#include <cstdint>

namespace Uvra {

// What one event-log row is about, by name: the acting user and the ids of the things the row
// names (0: none; a user of 0 leaves LOG_USER NULL). Callers set only the fields they mean,
// e.g. `{.user = actingUser, .related = key, .printer = key}`.
struct LogEntry {
    uint64_t user = 0;
    uint64_t related = 0;
    uint64_t printer = 0;
    uint64_t profile = 0;
    uint64_t schedule = 0;
    uint32_t tag = 0;
    uint32_t resource = 0;
    uint64_t battery = 0;
    uint32_t sub = 0;  // SUB_ID: the kind of a printer-status row
};

}  // namespace Uvra
