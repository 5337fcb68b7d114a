/*
 * Turns the fields a request handler has filled in into the bytes of an HTTP/1.1 response. write()
 * lets writeHeader() build the header block as text, starting with writeStatusLine(), converts it
 * to UTF-8 and appends the raw body bytes behind it. The body functions keep the byte array and
 * its two counts in step, but the fields are public, so write() bounds the size by the array
 * again.
 */
#include "DruHttpResponse.h"

#include <algorithm>

#include "DruHttpConstants.h"
#include "Packet.h"

namespace Uvra {

DruHttpResponse::DruHttpResponse() = default;
DruHttpResponse::~DruHttpResponse() = default;

void DruHttpResponse::setBody(const DruString& text)
{
    const std::string bytes = text.toUtf8();
    setBody(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
}

void DruHttpResponse::setBody(const uint8_t* bytes, int32_t length)
{
    // A null pointer or a negative length gives an empty body, not an absent one: _body is set, so
    // Content-Length: 0 is still sent. Only clearBody() takes the body away.
    if (!bytes || length < 0) length = 0;
    _body = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
    _bodySize = length;
    _contentLength = length;
}

void DruHttpResponse::clearBody()
{
    _body.reset();
    _bodySize = 0;
    _contentLength = 0;
}

const char16_t* DruHttpResponse::reasonPhrase(int32_t status, int32_t subStatus)
{
    switch (status) {
    case 100: return u"Continue";
    case 101: return u"Switching Protocols";
    case 200: return u"OK";
    case 201: return u"Created";
    case 202: return u"Accepted";
    case 203: return u"Non Authoritative Information";
    case 204: return u"No Content";
    case 304: return u"Not Modified";
    case 400: return u"Bad Request";
    case 401: return u"Unauthorized";
    // The sub-status changes the phrase here alone: 403 gives "Forbidden", 403 with sub-status 4
    // gives "SSL required".
    case 403: return subStatus > 0 ? u"SSL required" : u"Forbidden";
    case 404: return u"Not Found";
    case 405: return u"Method Not Allowed";
    case 500: return u"Internal Server Error";
    default: return u"";
    }
}

DruString DruHttpResponse::httpDate(std::time_t epoch)
{
    std::tm utc{};
    gmtime_r(&epoch, &utc);
    // The remainders keep both table indexes in range. tm_year counts from 1900, so 70 is printed
    // as 1970.
    return DruString::withFormat(u"%@ %02d %@ %04d %02d:%02d:%02d GMT",
                                 DruString(DruHttpConstants::DAY_NAMES[size_t(utc.tm_wday) % 7]), utc.tm_mday,
                                 DruString(DruHttpConstants::MONTH_NAMES[size_t(utc.tm_mon) % 12]),
                                 utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

void DruHttpResponse::writeStatusLine(DruString& out) const
{
    if (_subStatus > 0) {
        out.appendFormat(u"HTTP/1.1 %d.%d ", _status, _subStatus);
    } else {
        out.appendFormat(u"HTTP/1.1 %d ", _status);
    }
    out.append(reasonPhrase(_status, _subStatus));
    out.append(u"\r\n");
    // The challenge is one header line built by four appends; only the last one ends it with a
    // line break.
    if (_status == 401) {
        out.appendFormat(u"WWW-Authenticate: Digest realm=\"%@\",", _digest._realm);
        out.append(u"qop=\"auth\",");
        out.appendFormat(u"nonce=\"%@\",", _digest._nonce);
        out.appendFormat(u"opaque=\"%S\"\r\n", DIGEST_OPAQUE);
    }
}

void DruHttpResponse::writeHeader(DruString& out) const
{
    out.clear();
    writeStatusLine(out);
    out.append(u"Cache-Control: no-cache\r\n");
    if (_chunked) out.append(u"Transfer-Encoding: chunked\r\n");
    out.append(u"Server: Web Server/1.0\r\n");
    // A content type set without a body is still announced, but a length is written only for a
    // body that is not chunked.
    if (_body || !_contentType.isEmpty()) {
        out.appendFormat(u"Content-Type: %@\r\n", _contentType);
        if (_body && !_chunked) out.appendFormat(u"Content-Length: %d\r\n", _contentLength);
    }
    if (!_sessionId.isEmpty()) out.appendFormat(u"SessionID: %@\r\n", _sessionId);
    out.appendFormat(u"Date: %@\r\n", httpDate(DruTime().toTimeT()));
    if (_lastModified.isValid()) out.appendFormat(u"Last-Modified: %@\r\n", httpDate(_lastModified.toTimeT()));
    const DruString cookie = _cookie.setCookieValue();
    if (!cookie.isEmpty()) out.appendFormat(u"Set-Cookie: %@\r\n", cookie);
    out.append(_keepAlive ? u"Connection: keep-alive\r\n" : u"Connection: close\r\n");
    // Without a body the blank line is left out here, and the "\r\n" that write() appends to an
    // unchunked response ends the header block instead.
    if (_body) out.append(u"\r\n");
}

void DruHttpResponse::write(Packet& packet) const
{
    DruString header;
    writeHeader(header);
    const std::string bytes = header.toUtf8();
    packet.write(bytes.data(), uint32_t(bytes.size()));
    if (_body) {
        // Never more than the array holds, whatever _bodySize says.
        const size_t size = std::min<size_t>(size_t(std::max(_bodySize, 0)), _body->size());
        if (size > 0) packet.write(_body->data(), uint32_t(size));
    }
    if (!_chunked) packet.write("\r\n", 2);
}

}  // namespace Uvra
