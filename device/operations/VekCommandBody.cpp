/*
 * Parses one request's flat JSON into a member map, which the number reader then searches, so
 * `parse` must succeed before any member is read.
 */
#include "VekCommandBody.h"

#include "DruDecimal.h"

#include <limits>

namespace Uvra {

bool VekCommandBody::parse(JsonBody body)
{
    _members.clear();
    return parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), _members);
}

bool VekCommandBody::unsignedMember(const char16_t* name, uint64_t& value) const
{
    auto it = _members.find(DruString(name));
    return it != _members.end() && DruDecimal::parse(it->second.view(), std::numeric_limits<uint64_t>::max(), value);
}

} // namespace Uvra
