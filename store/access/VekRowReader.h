#pragma once

#include <cstddef>
#include <cstdint>

#include "DBRecord.h"
#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// A date text of the database ("YYYY-MM-DD hh:mm:ss", split at "-", blanks and ":") as a
// DruTime; the empty text, fewer than six numbers, a part that is no number or a value out
// of DruTime's range give the invalid time.
DruTime timeFromDbText(const DruString& text);

// The four ways the loads read a cell of a row by column position. A missing cell (SQL NULL,
// past the row's end) or a cell of another kind gives the rule's fallback.
class VekRowReader {
public:
    // The integer cell as an unsigned 64-bit key; 0 otherwise.
    static uint64_t key(const DBRecord& row, size_t column);
    // The low 32 bits of the integer cell; `fallback` otherwise.
    static int32_t number(const DBRecord& row, size_t column, int32_t fallback);
    static uint32_t unsignedNumber(const DBRecord& row, size_t column, uint32_t fallback);
    // The text cell's UTF-8 bytes as UTF-16; the empty text otherwise.
    static DruString text(const DBRecord& row, size_t column);
    // `timeFromDbText` of the text rule's result.
    static DruTime time(const DBRecord& row, size_t column);
};

}  // namespace Uvra
