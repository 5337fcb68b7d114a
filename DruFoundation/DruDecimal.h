#pragma once

#include <cstdint>
#include <string_view>

namespace Uvra {

// Unsigned decimal numbers in text that comes from outside: console bodies, stored rows,
// schedule fields. Nothing here throws.
class DruDecimal {
public:
    // The value of a text made only of the digits 0-9 (no sign, no space; leading zeros allowed)
    // when it is at most `maximum`. False, with `value` untouched, for an empty text, any other
    // character (a NUL included) or a larger value; never overflows.
    static bool parse(std::u16string_view text, uint64_t maximum, uint64_t& value);
    static bool parse(std::string_view text, uint64_t maximum, uint64_t& value);
};

} // namespace Uvra
