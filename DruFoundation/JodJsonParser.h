#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "DruString.h"

namespace Uvra {

// JSON readers of the service, one specialisation per kind of document.
template <int Kind>
class JodJsonParser;

// The string-table file: one root object whose members are languages, each an
// object of decimal message numbers to texts.
template <>
class JodJsonParser<98> {
public:
    // Parses the text (UTF-8, strict: no comments, no trailing commas, no
    // byte-order mark) and stores, for every root member whose name equals
    // `language` ignoring ASCII letter case and whose value is an object, each
    // member with a decimal name (VekStringTable::isNumber; "-5" is 4294967291)
    // and a string value under that number; a later member wins. Names that are
    // not numbers or do not fit 32 bits, and values that are not strings, are
    // skipped; an empty language matches nothing. False on a parse error, with
    // the table untouched.
    static bool parseJson(const char* bytes, size_t length, const DruString& language,
                          std::map<uint32_t, DruString>& table);
};

} // namespace Uvra
