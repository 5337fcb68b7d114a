#include "VekCommandBody.h"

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
    if (it == _members.end() || it->second.isEmpty()) return false;
    uint64_t result = 0;
    constexpr uint64_t limit = std::numeric_limits<uint64_t>::max();
    for (char16_t c : it->second.view()) {
        if (c < u'0' || c > u'9') return false;
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        if (result > (limit - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

} // namespace Uvra
