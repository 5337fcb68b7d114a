/*
 * Maps a resource type code to its string-table word.
 */
#include "ResourceRecord.h"

#include "VekStringTable.h"

namespace Uvra {

namespace {

constexpr uint32_t TEXT_TYPE_WORDS = 100;

}  // namespace

DruString resourceTypeName(int32_t type) {
    // Type 3 reads text 103, type 7 text 107; negative types stop here, before the unsigned cast.
    if (type < ResourceRecord::TYPE_FIRMWARE || type > ResourceRecord::TYPE_CONFIGURATION_FILE) return DruString();
    return stringTableText(TEXT_TYPE_WORDS + static_cast<uint32_t>(type));
}

}  // namespace Uvra
