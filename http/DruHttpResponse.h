#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "DruCookieInfo.h"
#include "DruDigestInfo.h"
#include "DruObject.h"
#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

class Packet;

// What a request handler fills to answer one HTTP request; write() turns it into the bytes of an
// HTTP/1.1 response. Filled and written by one thread.
class DruHttpResponse : public DruObject {
public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // The 32 hexadecimal digits that every Digest challenge carries as its opaque value.
    static constexpr const char16_t* DIGEST_OPAQUE = u"5ccc069c403ebaf9f0171e9517f40e41";

    DruHttpResponse();
    DruHttpResponse(const DruHttpResponse&) = default;
    DruHttpResponse& operator=(const DruHttpResponse&) = default;
    ~DruHttpResponse() override;

    // The body becomes the UTF-8 bytes of text; content length and body size their count.
    void setBody(const DruString& text);
    void setBody(const uint8_t* bytes, int32_t length);
    void clearBody();

    // The header block: status line, headers in their fixed order and, with a body, the blank line.
    void writeHeader(DruString& out) const;
    // Appends the header block, the body and, unless chunked, the trailer "\r\n" to the packet.
    void write(Packet& packet) const;

    // "DAY dd Mon yyyy hh:mm:ss GMT" for a moment given in seconds since 1970 (UTC).
    static DruString httpDate(std::time_t epoch);
    // The reason phrase of a status ("" for a status without one).
    static const char16_t* reasonPhrase(int32_t status, int32_t subStatus);

    bool _chunked = false;
    bool _keepAlive = false;
    int32_t _status = 0;
    int32_t _subStatus = 0;
    DruString _contentType;
    DruString _sessionId;
    int32_t _contentLength = 0;
    int32_t _bodySize = 0;
    Bytes _body;  // absent: the response has no body
    DruDigestInfo _digest;
    DruCookieInfo _cookie;
    DruTime _lastModified{DruTime::INVALID};

private:
    void writeStatusLine(DruString& out) const;
};

}  // namespace Uvra
