#pragma once

#include <cstdint>

namespace Uvra {

// Size of one send queue: the region never holds more than `capacity` bytes; a growable queue
// starts with `initialSize` bytes and grows on demand in steps of that size.
struct SendQueueConfig {
    uint32_t capacity = 1024;
    bool growable = false;
    uint32_t initialSize = 1024;

    // The queues of this system's servers. Queues that carry replies grow up to a stated bound, so
    // no reply is refused for its size; every queue stays bounded.
    static SendQueueConfig deviceServerMain() { return {102400000, true, 1024}; }
    static SendQueueConfig deviceServerPriority() { return {1024000, true, 1024}; }
    // Web replies (JSON lists of the whole fleet) can be far larger than one packet.
    static SendQueueConfig webFrontEndMain() { return {64u << 20, true, 10240}; }
    static SendQueueConfig webFrontEndPriority() { return {1024, false, 1024}; }
    static SendQueueConfig listening() { return {1024, false, 1024}; }
};

// Queue classes a sender names.
constexpr int32_t SEND_QUEUE_PRIORITY = 0;
constexpr int32_t SEND_QUEUE_MAIN = 1;

}  // namespace Uvra
