#pragma once

#include <cstdint>
#include <map>

#include "DruString.h"

namespace Uvra {

// The process-wide string table: message numbers to the texts that the system
// shows to users, writes to the event log and sends by mail. Filled once at
// start-up (JodJsonParser<98>), before any reader thread exists; afterwards only
// read, from any thread, without a lock.
extern std::map<uint32_t, DruString> stringTable;

// The text of the number in stringTable; a number the table lacks gives the same
// empty text on every call, and the table is not changed. The reference stays
// valid while the table is not refilled.
const DruString& stringTableText(uint32_t number);

// The numeric-text test shared by the string-table reader and the request handlers.
class VekStringTable {
public:
    // True when the text is an optional single "-" followed by one or more
    // decimal digits, and nothing else.
    static bool isNumber(const DruString& text);
    // The unsigned 32-bit value of such a text ("-n" as 2^32 - n); false when the
    // text is no number or its magnitude exceeds 4294967295.
    static bool toUint32(const DruString& text, uint32_t& value);
};

} // namespace Uvra
