/*
 * Builds the Set-Cookie text by appending the fields that are set, in a fixed order.
 */
#include "DruCookieInfo.h"

#include "DruHttpResponse.h"

namespace Uvra {

DruCookieInfo::DruCookieInfo() = default;
DruCookieInfo::~DruCookieInfo() = default;

DruString DruCookieInfo::setCookieValue() const
{
    DruString value;
    if (!_value.isEmpty()) value.appendFormat(u"SID=%@;", _value);
    if (_expiry != 0) {
        // Widened before the addition, so that a late expiry does not overflow 32 bits.
        value.appendFormat(u"expires=%@;", DruHttpResponse::httpDate(std::time_t(_expiry) + 300000));
    }
    if (_maxAge != 0) value.appendFormat(u"max-Age=%d;", _maxAge);
    return value;
}

}  // namespace Uvra
