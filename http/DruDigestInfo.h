#pragma once

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// The fields of a Digest authentication exchange. The response writer reads only the nonce and
// the realm, which fill the challenge of a 401 reply; all fields start empty.
class DruDigestInfo : public DruObject {
public:
    DruDigestInfo();
    DruDigestInfo(const DruDigestInfo&) = default;
    DruDigestInfo& operator=(const DruDigestInfo&) = default;
    ~DruDigestInfo() override;

    // The first five fields and the realm, joined by ", ".
    DruString toString() const override;

    DruString _userName;
    DruString _uri;
    DruString _response;
    DruString _algorithm;
    DruString _nonce;
    DruString _cnonce;
    DruString _realm;
    DruString _qop;
    DruString _nonceCount;
    DruString _opaque;
};

}  // namespace Uvra
