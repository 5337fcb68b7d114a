#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "DruString.h"

namespace Uvra {

class DruAdapterQuery;

// Class-level system queries: millisecond ticks and the local adapters' addresses.
class DruSystem {
public:
    DruSystem() = delete;

    // Milliseconds since boot, wrapping after about 49.7 days.
    static uint32_t tickCount();
    // now - start modulo 2^32: right across one wrap.
    static uint32_t tickDiff(uint32_t start, uint32_t now) { return now - start; }
    // Milliseconds of the steady clock (no wrap, not moved by clock changes).
    static int64_t monotonicMilliseconds();
    // Large blocks (a request of megabytes, the buffers it passed through) are taken from the
    // system and go back to it when freed, so the process shrinks again after large requests
    // instead of keeping the peak.
    static void returnLargeBlocksToTheSystem();

    // The adapters' IPv4 address texts in order. With firstValid the walk stops after the first
    // address that is not "0.0.0.0" (the list then ends with it). True when the list is not empty.
    static bool localAddresses(std::vector<DruString>& out, bool firstValid);
    // The adapters' hardware addresses (six bytes each); with firstOnly only the first adapter's.
    static bool macAddresses(std::vector<std::vector<uint8_t>>& out, bool firstOnly);
    // The first local IPv4 address that is not "0.0.0.0"; false (out untouched) when none.
    static bool localAddress(DruString& out);
    // The hardware address of the adapter that holds localAddress, else of the first adapter.
    static bool macAddress(uint8_t out[6]);

    // Replaces the adapter query (tests); null restores the system's own.
    static void setAdapterQuery(std::shared_ptr<DruAdapterQuery> query);
};

}  // namespace Uvra
