#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DruHttpPart.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// One parsed HTTP request: method, URL as received and decoded, header lines and the body (raw
// bytes and as parts). Copies share the byte arrays. One thread at a time.
class DruHttpRequest : public DruObject {
public:
    static constexpr int32_t METHOD_OTHER = 0;
    static constexpr int32_t METHOD_GET = 2;
    static constexpr int32_t METHOD_POST = 4;

    using Headers = std::map<DruString, DruString>;

    // The empty request: method 0, no URL, no headers, no body.
    DruHttpRequest();
    // Parses the bytes of one complete request (they need not end with a NUL; nothing is kept
    // pointing into them). A multipart body without a readable Content-Length throws
    // DruBadCastException "DruString::toUint64()".
    DruHttpRequest(const uint8_t* bytes, int32_t length);
    DruHttpRequest(const DruHttpRequest&) = default;
    DruHttpRequest& operator=(const DruHttpRequest&) = default;
    ~DruHttpRequest() override;

    // Replaces this record by the parsed bytes; never throws for any input. False for a
    // malformed request (no complete header block, a header block that is not UTF-8 text, a
    // multipart body without a readable Content-Length, more header lines or parts than the
    // bounds of DruHttpConstants): the record is then the empty request. The constructor keeps
    // what lies within those bounds.
    bool parse(const uint8_t* bytes, int32_t length);

    bool isOnvif() const { return _onvif; }
    int32_t method() const { return _method; }
    const DruString& url() const { return _url; }
    const DruString& rawUrl() const { return _rawUrl; }
    const Headers& headers() const { return _headers; }
    // The value of the header with exactly that name, or the empty text.
    DruString header(const DruString& name) const;
    // The first header whose name matches without regard to ASCII case; null when none.
    const DruString* findHeaderIgnoreCase(const DruString& name) const;
    const std::vector<DruHttpPart>& parts() const { return _parts; }
    // Every byte received after the header block.
    int32_t bodySize() const { return _bodySize; }
    const uint8_t* bodyData() const { return _body ? _body->data() : nullptr; }

    // Decodes a URL in place: the escape table first, then every "%XY" as one byte, the result
    // read as UTF-8 up to the first zero byte.
    static void decodeUrl(DruString& text);
    // The text after key in the first ";"-separated piece of value that contains key (exact
    // case, untrimmed); empty when none; an empty key gives the whole value.
    static DruString headerParameter(const DruString& value, const DruString& key);

private:
    enum class Outcome { Parsed, NoHeaderBlock, BadHeaderText, BadContentLength, OverLimits };

    Outcome parseInto(const uint8_t* bytes, uint32_t length);
    // False when lines past MAX_HEADER_LINES were dropped.
    bool readHeaderLines(const DruString& text);
    void readRequestLine(const DruString& line);
    // False when the Content-Length is missing or unreadable; overLimits is set when parts
    // were dropped.
    bool readMultipart(const DruString& boundary, bool& overLimits);
    // False when parts past MAX_PARTS were dropped.
    bool splitMultipart(const uint8_t* body, uint32_t length, const std::string& boundary);

    bool _onvif = false;
    int32_t _method = METHOD_OTHER;
    DruString _url;
    DruString _rawUrl;
    Headers _headers;
    std::vector<DruHttpPart> _parts;
    int32_t _bodySize = 0;
    DruHttpPart::Bytes _body;
};

}  // namespace Uvra
