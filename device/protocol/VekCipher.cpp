/*
 * Supplies the cipher base's default members and joins random UUID digits into key texts of 64 + 1
 * + 16 = 81 characters.
 */
#include "VekCipher.h"

#include "DruUuid.h"

namespace Uvra {

VekCipher::~VekCipher() = default;

void VekCipher::setKey(const DruString&) {}

namespace {

DruString uuidDigits()
{
    DruString text = DruUuid(true).toString();
    text.replaceOccurrences(DruString(u"-"), DruString(), true);
    return text;
}

} // namespace

DruString makeCipherKeyText()
{
    DruString text = uuidDigits();
    text.append(uuidDigits());
    text.append(u':');
    // Sixteen hex digits decode to the 8 nonce bytes VekChaCha holds.
    text.append(uuidDigits().substring(0, 16));
    return text;
}

} // namespace Uvra
