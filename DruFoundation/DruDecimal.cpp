/*
 * Parses unsigned decimal text through one template shared by the UTF-16 and narrow overloads.
 */
#include "DruDecimal.h"

namespace Uvra {

namespace {

template <typename Unit>
bool parseDigits(std::basic_string_view<Unit> text, uint64_t maximum, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (Unit unit : text) {
        if (unit < Unit('0') || unit > Unit('9')) return false;
        const uint64_t digit = static_cast<uint64_t>(unit - Unit('0'));
        // Checks before multiplying. With maximum 255 and result 25, digit 5 passes because 250 /
        // 10 is 25, while digit 6 fails because 249 / 10 is 24.
        if (digit > maximum || result > (maximum - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

} // namespace

bool DruDecimal::parse(std::u16string_view text, uint64_t maximum, uint64_t& value) {
    return parseDigits(text, maximum, value);
}

bool DruDecimal::parse(std::string_view text, uint64_t maximum, uint64_t& value) {
    return parseDigits(text, maximum, value);
}

} // namespace Uvra
