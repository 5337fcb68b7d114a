/*
 * Holds sixteen bytes as an identifier and moves them unchanged through archives and streams. The
 * bytes are stored in the order toString prints them, so no byte-order conversion is needed.
 */
#include "DruUuid.h"

#include <openssl/rand.h>

#include "DruArchive.h"
#include "DruAssert.h"
#include "DruStream.h"

namespace Uvra {

DruUuid::DruUuid(bool random) {
    if (random) generate();
}

DruUuid::~DruUuid() = default;

void DruUuid::generate() {
    // A failing system random generator leaves nothing safe to hand out as a key.
    int ok = RAND_bytes(_bytes.data(), static_cast<int>(_bytes.size()));
    DRUASSERT(ok == 1, "RAND_bytes failed");
    // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF, so the fourth printed
    // group starts with 8, 9, a or b.
    _bytes[8] = static_cast<uint8_t>((_bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 0xFF becomes 0x4F, so the third printed group starts with 4.
    _bytes[6] = static_cast<uint8_t>((_bytes[6] & 0x0F) | 0x40);  // version 4
}

bool DruUuid::isNil() const {
    for (uint8_t b : _bytes) {
        if (b != 0) return false;
    }
    return true;
}

void DruUuid::writeToArchive(DruArchive& archive) {
    archive.writeBinary(1, _bytes.data(), static_cast<uint32_t>(_bytes.size()));
}

void DruUuid::readFromArchive(DruArchive& archive) {
    archive.readBinary(1, _bytes.data(), static_cast<uint32_t>(_bytes.size()));
}

void DruUuid::writeToStream(DruStream& stream) {
    stream.writeBytes(_bytes.data(), static_cast<uint32_t>(_bytes.size()));
}

void DruUuid::readFromStream(DruStream& stream) {
    stream.readBytes(_bytes.data(), static_cast<uint32_t>(_bytes.size()));
}

uint64_t DruUuid::hash() const {
    uint64_t seed = 0;
    for (uint8_t b : _bytes) {
        // The constant keeps leading zero bytes from leaving the seed at 0, and the shifted seed
        // makes the order of the bytes count.
        seed ^= static_cast<uint64_t>(b) + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

DruString DruUuid::toString() const {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string text;
    // 32 digits and 4 hyphens.
    text.reserve(36);
    for (size_t i = 0; i < _bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
        text.push_back(kHex[_bytes[i] >> 4]);
        text.push_back(kHex[_bytes[i] & 0xF]);
    }
    return DruString(text);
}

}  // namespace Uvra
