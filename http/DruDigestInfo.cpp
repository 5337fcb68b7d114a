/*
 * Joins six of the ten fields into one text, leaving out _cnonce, _qop, _nonceCount and _opaque.
 */
#include "DruDigestInfo.h"

namespace Uvra {

DruDigestInfo::DruDigestInfo() = default;
DruDigestInfo::~DruDigestInfo() = default;

DruString DruDigestInfo::toString() const
{
    return DruString::withFormat(u"%@, %@, %@, %@, %@, %@", _userName, _uri, _response, _algorithm, _nonce,
                                 _realm);
}

}  // namespace Uvra
