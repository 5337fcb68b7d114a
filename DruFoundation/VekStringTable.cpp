/*
 * Holds the process-wide table of texts by message number and reads decimal numbers from text.
 * Nothing here locks the table.
 */
#include "VekStringTable.h"

namespace Uvra {

std::map<uint32_t, DruString> stringTable;

bool VekStringTable::isNumber(const DruString& text) {
    uint32_t start = (text.length() > 0 && text[0] == u'-') ? 1 : 0;
    // Refuses both an empty text and a lone "-".
    if (text.length() == start) return false;
    for (uint32_t i = start; i < text.length(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
    }
    return true;
}

bool VekStringTable::toUint32(const DruString& text, uint32_t& value) {
    if (!isNumber(text)) return false;
    bool negative = text[0] == u'-';
    uint64_t magnitude = 0;
    for (uint32_t i = negative ? 1 : 0; i < text.length(); ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - u'0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
        if (magnitude > UINT32_MAX) return false;
    }
    uint32_t low = static_cast<uint32_t>(magnitude);
    // Negative numbers wrap modulo 2^32: "-1" gives 4294967295.
    value = negative ? static_cast<uint32_t>(0u - low) : low;
    return true;
}

const DruString& stringTableText(uint32_t number) {
    // Static, so the returned reference stays valid after the call.
    static const DruString empty;
    auto found = stringTable.find(number);
    return found == stringTable.end() ? empty : found->second;
}

} // namespace Uvra
