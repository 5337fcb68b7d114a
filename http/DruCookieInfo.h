#pragma once

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// The session cookie a response may set. Each attribute is left out while its field holds its
// initial value (0 or the empty text).
class DruCookieInfo : public DruObject {
public:
    DruCookieInfo();
    DruCookieInfo(const DruCookieInfo&) = default;
    DruCookieInfo& operator=(const DruCookieInfo&) = default;
    ~DruCookieInfo() override;

    // The Set-Cookie value: "SID=v;", "expires=...;" (expiry + 300000 s, in UTC) and "max-Age=n;".
    DruString setCookieValue() const;
    bool isEmpty() const { return setCookieValue().isEmpty(); }
    DruString toString() const override { return setCookieValue(); }

    int32_t _expiry = 0;  // seconds since 1970-01-01 00:00 UTC; 0: no expires attribute
    int32_t _maxAge = 0;  // seconds; 0: no max-Age attribute
    DruString _value;     // session id; empty: no SID attribute
};

}  // namespace Uvra
