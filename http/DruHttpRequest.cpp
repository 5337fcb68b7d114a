#include "DruHttpRequest.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "DruBadCastException.h"
#include "DruHttpConstants.h"

namespace Uvra {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string_view viewOf(const uint8_t* bytes, uint32_t length)
{
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

// Splits text at any of the separator characters, dropping empty pieces.
std::vector<std::u16string_view> split(std::u16string_view text, std::u16string_view separators)
{
    std::vector<std::u16string_view> pieces;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(separators, pos);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > pos) pieces.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return pieces;
}

// A boundary parameter may be quoted and may carry white space from the header line.
DruString cleanBoundary(DruString boundary)
{
    boundary.trim();
    if (boundary.length() >= 2 && boundary[0] == u'"' && boundary[boundary.length() - 1] == u'"') {
        boundary = DruString(boundary.view().substr(1, boundary.length() - 2));
    }
    return boundary;
}

}  // namespace

DruHttpRequest::DruHttpRequest() = default;

DruHttpRequest::DruHttpRequest(const uint8_t* bytes, int32_t length)
{
    if (parseInto(bytes, length > 0 && bytes ? uint32_t(length) : 0) == Outcome::BadContentLength) {
        throw DruBadCastException(u"DruString::toUint64()");
    }
}

DruHttpRequest::~DruHttpRequest() = default;

bool DruHttpRequest::parse(const uint8_t* bytes, int32_t length)
{
    *this = DruHttpRequest();
    if (parseInto(bytes, length > 0 && bytes ? uint32_t(length) : 0) == Outcome::Parsed) return true;
    *this = DruHttpRequest();
    return false;
}

DruHttpRequest::Outcome DruHttpRequest::parseInto(const uint8_t* bytes, uint32_t length)
{
    const size_t found = viewOf(bytes, length).find(kHeaderEnd);
    if (length == 0 || found == std::string_view::npos) return Outcome::NoHeaderBlock;
    const uint32_t bodyStart = uint32_t(found + kHeaderEnd.size());

    DruString headerText;
    headerText.setUtf8(reinterpret_cast<const char*>(bytes), bodyStart);
    // Invalid UTF-8 decodes to nothing and a NUL cuts the text short: both lose the terminator.
    if (!headerText.endsWith(DruString(DruHttpConstants::HEADER_END))) return Outcome::BadHeaderText;
    bool overLimits = !readHeaderLines(headerText);

    if (bodyStart < length) {
        _body = std::make_shared<const std::vector<uint8_t>>(bytes + bodyStart, bytes + length);
        _bodySize = int32_t(length - bodyStart);
    }

    const DruString contentTypeName(DruHttpConstants::CONTENT_TYPE);
    const DruString* contentType = findHeaderIgnoreCase(contentTypeName);
    if (!contentType) contentType = &(_headers[contentTypeName] = DruString());
    const DruString boundary =
        cleanBoundary(headerParameter(*contentType, DruString(DruHttpConstants::BOUNDARY_KEY)));

    if (boundary.isEmpty()) {
        if (_body) {
            DruHttpPart part;
            part.shareData(_body, DruHttpPart::lengthWithoutLineEnds(_body->data(), uint32_t(_body->size())));
            _parts.push_back(std::move(part));
        }
    } else if (!readMultipart(boundary, overLimits)) {
        return Outcome::BadContentLength;
    }
    _onvif = _url.indexOfIgnoreCase(DruString(DruHttpConstants::DEVICE_SERVICE_PATH)) >= 0;
    return overLimits ? Outcome::OverLimits : Outcome::Parsed;
}

// The first line is the request line even when its URL holds a colon; any later line without a
// colon is read as a request line too and replaces the method and URLs.
bool DruHttpRequest::readHeaderLines(const DruString& text)
{
    const std::u16string_view all = text.view();
    bool first = true;
    uint32_t count = 0;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find_first_of(DruHttpConstants::LINE_END, pos);
        if (end == std::u16string_view::npos) end = all.size();
        const std::u16string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        if (++count > DruHttpConstants::MAX_HEADER_LINES) return false;
        const size_t colon = line.find(DruHttpConstants::COLON);
        if (first || colon == std::u16string_view::npos) {
            readRequestLine(DruString(line));
        } else {
            DruString value(line.substr(colon + 1));
            _headers[DruString(line.substr(0, colon))] = value.trimLeft();
        }
        first = false;
    }
    return true;
}

void DruHttpRequest::readRequestLine(const DruString& line)
{
    const auto words = split(line.view(), DruHttpConstants::SPACE);
    _method = METHOD_OTHER;
    if (!words.empty() && words[0] == u"GET") _method = METHOD_GET;
    if (!words.empty() && words[0] == u"POST") _method = METHOD_POST;
    _url = words.size() > 1 ? DruString(words[1]) : DruString();
    _rawUrl = _url;
    decodeUrl(_url);
}

// The body is split at every "--boundary" and ends at "--boundary--". Each part runs from the
// line end of its boundary line to the next boundary; the one "\r\n" in front of that boundary
// belongs to the delimiter and is dropped, so data ending in line ends of its own stays whole.
bool DruHttpRequest::readMultipart(const DruString& boundary, bool& overLimits)
{
    const DruString* lengthText = findHeaderIgnoreCase(DruString(DruHttpConstants::CONTENT_LENGTH));
    uint64_t announced = 0;
    if (!lengthText || !DruHttpConstants::readLength(lengthText->view(), UINT64_MAX, announced)) {
        return false;
    }
    if (!_body) return true;
    const uint32_t bodyLength = uint32_t(std::min<uint64_t>(announced, _body->size()));
    if (!splitMultipart(_body->data(), bodyLength, (DruString(DruHttpConstants::DASHES) + boundary).toUtf8())) {
        overLimits = true;
    }
    return true;
}

bool DruHttpRequest::splitMultipart(const uint8_t* body, uint32_t length, const std::string& open)
{
    const std::string_view all = viewOf(body, length);
    size_t at = all.find(open);
    while (at != std::string_view::npos) {
        const size_t after = at + open.size();
        if (all.substr(after, 2) == "--") break;  // closing delimiter
        if (_parts.size() >= DruHttpConstants::MAX_PARTS) return false;
        const size_t lineEnd = all.find("\r\n", after);
        if (lineEnd == std::string_view::npos) break;
        const size_t next = all.find(open, lineEnd + 2);
        size_t end = next == std::string_view::npos ? all.size() : next;
        if (end - lineEnd >= 2 && all.substr(end - 2, 2) == "\r\n") end -= 2;
        // The part starts at the line end of its boundary line, so a part without headers still
        // shows its empty header block.
        _parts.push_back(DruHttpPart::parse(body + lineEnd, uint32_t(end - lineEnd), false));
        at = next;
    }
    return true;
}

DruString DruHttpRequest::header(const DruString& name) const
{
    auto it = _headers.find(name);
    return it == _headers.end() ? DruString() : it->second;
}

const DruString* DruHttpRequest::findHeaderIgnoreCase(const DruString& name) const
{
    auto exact = _headers.find(name);
    if (exact != _headers.end()) return &exact->second;
    for (const auto& [key, value] : _headers) {
        if (key.equalsIgnoreCase(name)) return &value;
    }
    return nullptr;
}

void DruHttpRequest::decodeUrl(DruString& text)
{
    // Every escape, and the only byte the walk treats specially, starts with '%'.
    if (text.indexOf(DruString(u"%")) < 0) return;
    for (const auto& row : DruHttpConstants::escapeTable()) {
        const DruString escape(row.escape);
        if (text.indexOf(escape) >= 0) text.replaceOccurrences(escape, DruString(row.text), true);
    }
    const std::string in = text.toUtf8();
    std::string out;
    out.reserve(in.size());
    for (size_t k = 0; k < in.size();) {
        if (in[k] != '%') {
            out.push_back(in[k++]);
            continue;
        }
        char digits[3] = {0, 0, 0};
        const size_t take = std::min<size_t>(2, in.size() - k - 1);
        std::copy_n(in.data() + k + 1, take, digits);
        out.push_back(char(std::strtol(digits, nullptr, 16) & 0xFF));
        k += 1 + take;
    }
    const size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    text.setUtf8(out);
}

DruString DruHttpRequest::headerParameter(const DruString& value, const DruString& key)
{
    if (key.isEmpty()) return value;
    for (std::u16string_view piece : split(value.view(), DruHttpConstants::SEMICOLON)) {
        const size_t at = piece.find(key.view());
        if (at != std::u16string_view::npos) return DruString(piece.substr(at + key.length()));
    }
    return DruString();
}

}  // namespace Uvra
