/*
 * Builds the table of URL escapes once, on first use, and reads decimal lengths digit by digit
 * with a check before each step.
 */
#include "DruHttpConstants.h"

namespace Uvra {

namespace {

// The rows are views into chars and escapes of the same object, so a copied store would still
// point into its source.
struct EscapeStore {
    // Per row: the character (at most one unit) and its three-unit escape.
    std::array<char16_t, DruHttpConstants::ESCAPE_COUNT> chars{};
    std::array<std::array<char16_t, 3>, DruHttpConstants::ESCAPE_COUNT> escapes{};
    std::array<DruHttpConstants::Escape, DruHttpConstants::ESCAPE_COUNT> rows{};

    EscapeStore()
    {
        static constexpr char16_t hex[] = u"0123456789ABCDEF";
        size_t row = 0;
        auto add = [&](char16_t code, bool deletes) {
            chars[row] = code;
            escapes[row] = {u'%', hex[code >> 4], hex[code & 0xF]};
            rows[row].text = deletes ? std::u16string_view() : std::u16string_view(&chars[row], 1);
            rows[row].escape = std::u16string_view(escapes[row].data(), 3);
            ++row;
        };
        add(0x08, true);
        add(u'\t', false);
        add(u'\n', false);
        add(u'\r', false);
        // These 95 characters and the four rows above fill the 99 rows exactly; one more would
        // write past the arrays.
        for (char16_t c = 0x20; c <= 0x7E; ++c) add(c, false);
    }
};

}  // namespace

const std::array<DruHttpConstants::Escape, DruHttpConstants::ESCAPE_COUNT>& DruHttpConstants::escapeTable()
{
    static const EscapeStore store;
    return store.rows;
}

bool DruHttpConstants::readLength(std::u16string_view text, uint64_t maximum, uint64_t& out)
{
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        const uint64_t digit = uint64_t(c - u'0');
        // With maximum 100 and value 10, digit 0 passes (100 / 10 = 10) and gives 100, while digit
        // 1 fails (99 / 10 = 9).
        if (value > (maximum - digit) / 10) return false;  // checked before it could wrap
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace Uvra
