/*
 * Turns the bytes of one multipart part into a header map and a shared data array. parse calls
 * readHeaderBlock first, since the index it returns is where the data starts, then reads the
 * header lines and stores the rest through one of the two setters. A part can also take over an
 * existing array through shareData without copying it, so _size, not the array's own size, tells
 * how much of it belongs to the part.
 */
#include "DruHttpPart.h"

#include <string_view>

#include "DruHttpConstants.h"

namespace Uvra {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

}  // namespace

DruHttpPart::DruHttpPart() = default;
DruHttpPart::~DruHttpPart() = default;

DruHttpPart DruHttpPart::parse(const uint8_t* bytes, uint32_t length, bool stripLineEnds)
{
    DruHttpPart part;
    if (!bytes) length = 0;
    DruString headerText;
    // Without a header block start is 0 and the whole input becomes data.
    const uint32_t start = readHeaderBlock(bytes, length, headerText);
    part.readHeaderLines(headerText);
    if (stripLineEnds) {
        part.setData(bytes + start, length - start);
    } else {
        part.setExactData(bytes + start, length - start);
    }
    return part;
}

uint32_t DruHttpPart::readHeaderBlock(const uint8_t* bytes, uint32_t length, DruString& out)
{
    out.clear();
    if (!bytes || length < kHeaderEnd.size()) return 0;
    std::string_view all(reinterpret_cast<const char*>(bytes), length);
    const size_t found = all.find(kHeaderEnd);
    if (found == std::string_view::npos) return 0;
    const size_t end = found + kHeaderEnd.size();
    // The returned index counts bytes, not decoded units, so the data still starts in the right
    // place if the text decodes to something shorter.
    out.setUtf8(all.data(), end);
    return static_cast<uint32_t>(end);
}

// Each non-empty line "Name: value" gives Name -> value without its leading white space; the
// value runs to the end of the line, so colons inside it (a quoted file name) stay.
void DruHttpPart::readHeaderLines(const DruString& text)
{
    const std::u16string_view all = text.view();
    size_t pos = 0;
    uint32_t lines = 0;
    while (pos < all.size() && lines < DruHttpConstants::MAX_PART_HEADER_LINES) {
        size_t end = all.find_first_of(u"\r\n", pos);
        if (end == std::u16string_view::npos) end = all.size();
        const std::u16string_view line = all.substr(pos, end - pos);
        // Steps over one character only; the "\n" of a "\r\n" pair then yields an empty line,
        // which is skipped.
        pos = end + 1;
        const size_t colon = line.find(DruHttpConstants::COLON);
        if (line.empty() || colon == std::u16string_view::npos) continue;
        ++lines;
        DruString value(line.substr(colon + 1));
        // A repeated name replaces the earlier value.
        _headers[DruString(line.substr(0, colon))] = value.trimLeft();
    }
}

// "abc\r\n\r\n" shrinks from 7 to 5 to 3 bytes; a lone "\n" at the end stays.
uint32_t DruHttpPart::lengthWithoutLineEnds(const uint8_t* bytes, uint32_t length)
{
    while (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n') length -= 2;
    return length;
}

void DruHttpPart::setData(const uint8_t* bytes, uint32_t length)
{
    setExactData(bytes, bytes ? lengthWithoutLineEnds(bytes, length) : 0);
}

void DruHttpPart::setExactData(const uint8_t* bytes, uint32_t length)
{
    if (!bytes) length = 0;
    // A new array is made rather than the old one changed, so copies of this part keep their data.
    _data = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
    _size = static_cast<int32_t>(length);
}

void DruHttpPart::shareData(Bytes data, uint32_t size)
{
    // Must come before the move below, which leaves data null.
    _size = data ? static_cast<int32_t>(std::min<size_t>(size, data->size())) : 0;
    _data = std::move(data);
}

DruString DruHttpPart::header(const DruString& name) const
{
    auto it = _headers.find(name);
    return it == _headers.end() ? DruString() : it->second;
}

}  // namespace Uvra
