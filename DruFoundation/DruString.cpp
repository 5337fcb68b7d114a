/*
 * Stores text as UTF-16 units in one string member and converts it at the edges: UTF-8, locale
 * multibyte text, numbers, hex, archives and streams. The UTF-8 paths all run through decodeUtf8()
 * and encodeUtf8(), which stop at the first NUL and empty their output on malformed input, so a
 * failed conversion shows up as empty text. Case mapping and case-insensitive search work unit by
 * unit with the ctype facet of a locale. Editing methods change the string in place and return it,
 * so calls can be chained. Number parsing and position checks report failure by throwing, searches
 * by returning -1.
 */
#include "DruString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>

#include <boost/lexical_cast.hpp>
#include <boost/locale/utf8_codecvt.hpp>

#include "DruArchive.h"
#include "DruBadCastException.h"
#include "DruRangeException.h"
#include "DruStream.h"

namespace Uvra {

namespace {

std::locale makeUtf8Locale() {
    std::locale base;
    try {
        base = std::locale("");
    } catch (const std::runtime_error&) {
        base = std::locale::classic(); // the user's locale is not installed
    }
    // The new locale takes ownership of the facet and deletes it with its last copy, so the bare
    // new needs no matching delete. Only the conversion facet is replaced; case mapping still
    // comes from base.
    return std::locale(base, new boost::locale::utf8_codecvt<wchar_t>());
}

// The reference belongs to the locale and is valid only while some locale object still holds that
// facet, so callers keep the locale alive while they use it.
const std::ctype<wchar_t>& ctypeOf(const std::locale& locale) {
    return std::use_facet<std::ctype<wchar_t>>(locale);
}

// Maps exactly one unit to one unit, so text length and positions never change. A mapping that
// falls outside 16 bits cannot be stored in a unit, and the original unit is kept instead.
char16_t upperUnit(const std::ctype<wchar_t>& ct, char16_t c) {
    wchar_t w = ct.toupper(static_cast<wchar_t>(c));
    return (w >= 0 && w <= 0xFFFF) ? static_cast<char16_t>(w) : c;
}

char16_t lowerUnit(const std::ctype<wchar_t>& ct, char16_t c) {
    wchar_t w = ct.tolower(static_cast<wchar_t>(c));
    return (w >= 0 && w <= 0xFFFF) ? static_cast<char16_t>(w) : c;
}

bool isClassicSpace(char16_t c) {
    // Looked up once and kept: the classic locale lives as long as the program, so the reference
    // cannot dangle. Trimming therefore does not depend on the user's locale.
    static const std::ctype<wchar_t>& ct = ctypeOf(std::locale::classic());
    return ct.is(std::ctype_base::space, static_cast<wchar_t>(c));
}

bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code points <-> UTF-16 (for locale facets that work on 32-bit wchar_t).
bool utf16ToCodePoints(std::wstring& out, std::u16string_view in) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (isHighSurrogate(c)) {
            // A high surrogate needs its low partner right behind it. The bounds test comes first
            // so that a high surrogate at the very end is refused without reading past the view.
            if (i + 1 >= in.size() || !isLowSurrogate(in[i + 1])) return false;
            // Each half carries 10 bits above the 0x10000 offset. D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600. The extra ++i then steps over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (isLowSurrogate(c)) {
            return false;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return true;
}

bool codePointsToUtf16(std::u16string& out, std::wstring_view in) {
    out.clear();
    for (wchar_t w : in) {
        uint32_t c = static_cast<uint32_t>(w);
        // The cast to unsigned turns a negative wchar_t into a huge value, so this one upper limit
        // catches it too. Surrogate values are refused because they are not characters on their
        // own.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

// The narrow form of the text for lexical_cast; non-ASCII never forms a number.
bool asciiOf(const std::u16string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == 0 || c > 0x7F) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// Parses the whole text or throws; lexical_cast skips no white space and allows no leftovers, so
// "", " 12" and "12x" all fail, as does "2147483648" for int32_t. Both kinds of failure, non-ASCII
// text and a bad cast, fall through to the single throw at the end, so callers see one exception
// type that names the operation.
template <class T>
T castOrThrow(const std::u16string& text, const char16_t* operation) {
    std::string narrow;
    if (asciiOf(text, narrow)) {
        try {
            return boost::lexical_cast<T>(narrow);
        } catch (const boost::bad_lexical_cast&) {
        }
    }
    throw DruBadCastException(DruString(operation));
}

// Returns 0 to 15, or -1 for any other unit; u'b' gives 1 + 10 = 11. Callers must test for the
// negative value before combining digits.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

} // namespace

DruString::~DruString() = default;

DruString::DruString(const char16_t* text) {
    // Assigning a null pointer to the string would be undefined, so null leaves the text empty.
    if (text) _text = text;
}

DruString::DruString(const char16_t* text, uint32_t length) : _text(text, length) {}
DruString::DruString(const std::u16string& text) : _text(text) {}
DruString::DruString(std::u16string&& text) noexcept : _text(std::move(text)) {}
DruString::DruString(std::u16string_view text) : _text(text) {}

DruString::DruString(const char* utf8) { setUtf8(utf8); }
DruString::DruString(const std::string& utf8) { setUtf8(utf8); }

// ---- UTF-8 codec -----------------------------------------------------------

bool DruString::decodeUtf8(std::u16string& out, const char* utf8, size_t length) {
    out.clear();
    // The byte count is an upper bound for the units: one to three bytes give one unit and four
    // bytes give two, so the loop never has to reallocate.
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    size_t i = 0;
    while (i < length) {
        uint32_t c = s[i];
        if (c == 0) break; // an embedded NUL ends the text
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        // The lead byte fixes how many continuation bytes follow and the smallest code point that
        // form may carry; masking leaves just its payload bits. A stray continuation byte or a
        // lead of 0xF8 and above matches no form and fails the whole text.
        int extra;
        uint32_t minimum;
        if ((c & 0xE0) == 0xC0) {
            extra = 1; minimum = 0x80; c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2; minimum = 0x800; c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3; minimum = 0x10000; c &= 0x07;
        } else {
            out.clear();
            return false;
        }
        // A sequence takes extra + 1 bytes, so extra must be less than what is left. Since i <
        // length here, the subtraction cannot wrap. The check keeps the loop below inside the
        // buffer.
        if (static_cast<size_t>(extra) >= length - i) { // truncated sequence
            out.clear();
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            uint32_t b = s[i + static_cast<size_t>(k)];
            if ((b & 0xC0) != 0x80) {
                out.clear();
                return false;
            }
            // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x02 to 0x82 and
            // then to 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        // Refuses overlong forms, values beyond Unicode and encoded surrogates. C0 80 decodes to
        // 0, which is below the minimum 0x80, so a NUL cannot be smuggled in as two bytes.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.clear();
            return false;
        }
        if (c >= 0x10000) {
            // Above 0xFFFF the 20 bits left after the offset are split into halves: 0x1F600
            // becomes 0xF600, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Mirror of decodeUtf8(). An unpaired surrogate has no UTF-8 form, so it fails the whole text and
// empties out; callers that ignore the result, such as toUtf8(), then hand on an empty string
// rather than a partial one.
bool DruString::encodeUtf8(std::string& out, const char16_t* text, size_t length) {
    out.clear();
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c == 0) break;
        if (isHighSurrogate(c)) {
            if (i + 1 >= length || !isLowSurrogate(text[i + 1])) {
                out.clear();
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isLowSurrogate(c)) {
            out.clear();
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // The lead byte carries the top bits and every following byte six more. U+00E9 gives
            // 0xC0 | 3 = C3 and 0x80 | 0x29 = A9; the longer forms below work the same way.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

DruString& DruString::setUtf8(const char* utf8) {
    // std::strlen() must not be given null, so null is handled here as the empty text.
    if (!utf8) {
        _text.clear();
        return *this;
    }
    return setUtf8(utf8, std::strlen(utf8));
}

DruString& DruString::setUtf8(const std::string& utf8) { return setUtf8(utf8.data(), utf8.size()); }

DruString& DruString::setUtf8(const char* utf8, size_t length) {
    // The result can be ignored because a failed decode has already emptied _text.
    decodeUtf8(_text, utf8, length);
    return *this;
}

std::string DruString::toUtf8() const {
    std::string out;
    encodeUtf8(out, _text.data(), _text.size());
    return out;
}

// Decodes in two steps, bytes to wide characters with the locale's facet, then wide characters to
// UTF-16. An invalid or incomplete sequence in either step leaves the text empty, not cut short.
DruString& DruString::fromMultiByte(const std::string& text, const std::locale& locale) {
    _text.clear();
    const auto& cvt = std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(locale);
    // One wide character per byte is the most this conversion is given room for; the extra element
    // keeps the buffer non-empty for empty input.
    std::wstring wide(text.size() + 1, L'\0');
    std::mbstate_t state{};
    const char* from = text.data();
    const char* fromNext = nullptr;
    wchar_t* toNext = nullptr;
    auto r = cvt.in(state, from, from + text.size(), fromNext, wide.data(), wide.data() + wide.size(), toNext);
    if (r != std::codecvt_base::ok && r != std::codecvt_base::noconv) return *this;
    if (r == std::codecvt_base::noconv) {
        // noconv means the facet wrote nothing to the buffer, so the bytes are taken over
        // directly. Going through unsigned char keeps bytes from 0x80 up from being sign-extended
        // into 0xFFxx units.
        for (char c : text) _text.push_back(static_cast<unsigned char>(c));
    } else {
        wide.resize(static_cast<size_t>(toNext - wide.data()));
        // Cuts the text at an embedded NUL, as the UTF-8 decoder does.
        wide.resize(std::wcslen(wide.c_str()));
        if (!codePointsToUtf16(_text, wide)) _text.clear();
    }
    return *this;
}

std::string DruString::toMultiByte(const std::locale& locale) const {
    std::wstring wide;
    // Building a view from data() measures up to the first NUL, so just that part is converted. An
    // unpaired surrogate yields an empty result.
    if (!utf16ToCodePoints(wide, view().substr(0, std::u16string_view(data()).size()))) return {};
    const auto& cvt = std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(locale);
    // Sized for the facet's longest sequence per character, with at least one byte each should
    // max_length() report less. The final + 1 keeps the buffer non-empty.
    std::string out(wide.size() * static_cast<size_t>(std::max(cvt.max_length(), 1)) + 1, '\0');
    std::mbstate_t state{};
    const wchar_t* fromNext = nullptr;
    char* toNext = nullptr;
    auto r = cvt.out(state, wide.data(), wide.data() + wide.size(), fromNext, out.data(), out.data() + out.size(),
                     toNext);
    if (r == std::codecvt_base::noconv) {
        out.clear();
        for (wchar_t w : wide) out.push_back(static_cast<char>(w));
        return out;
    }
    if (r != std::codecvt_base::ok) return {};
    out.resize(static_cast<size_t>(toNext - out.data()));
    return out;
}

const std::locale& DruString::utf8Locale() {
    // Built on the first call and then shared; initialising a function-local static is
    // thread-safe, and the returned reference stays valid until static destruction.
    static const std::locale locale = makeUtf8Locale();
    return locale;
}

const std::locale& DruString::serializationLocale() {
    static const std::locale locale = makeUtf8Locale();
    return locale;
}

// ---- comparison and search -------------------------------------------------

bool DruString::operator==(const char16_t* other) const {
    // Null counts as the empty text, matching the constructor that takes a pointer.
    if (!other) return _text.empty();
    return _text == std::u16string_view(other);
}

// Folds just A to Z, without a locale, so the answer is the same on every machine; accented
// letters must match exactly.
bool DruString::equalsIgnoreCase(const DruString& other) const {
    if (_text.size() != other._text.size()) return false;
    for (size_t i = 0; i < _text.size(); ++i) {
        char16_t a = _text[i], b = other._text[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

bool DruString::startsWith(const DruString& prefix) const { return view().starts_with(prefix.view()); }
bool DruString::endsWith(const DruString& suffix) const { return view().ends_with(suffix.view()); }

int32_t DruString::indexOf(const DruString& needle, uint32_t start) const {
    // start may equal the length: an empty needle is then found at the end, so "abc" searched for
    // "" from 3 gives 3.
    if (start > _text.size()) return -1;
    size_t p = _text.find(needle._text, start);
    return p == std::u16string::npos ? -1 : static_cast<int32_t>(p);
}

// Upper-cases copies of both texts and searches those. As upperUnit() keeps the length, a position
// found in the copy is also valid in this string.
int32_t DruString::indexOfIgnoreCase(const DruString& needle) const {
    const auto& ct = ctypeOf(utf8Locale());
    std::u16string hay(_text), pin(needle._text);
    for (auto& c : hay) c = upperUnit(ct, c);
    for (auto& c : pin) c = upperUnit(ct, c);
    size_t p = hay.find(pin);
    return p == std::u16string::npos ? -1 : static_cast<int32_t>(p);
}

int32_t DruString::findFirstOf(const DruString& set, uint32_t start) const {
    if (set._text.empty() || start >= _text.size()) return -1;
    size_t p = _text.find_first_of(set._text, start);
    return p == std::u16string::npos ? -1 : static_cast<int32_t>(p);
}

int32_t DruString::findLastOf(const DruString& set, uint32_t start) const {
    if (set._text.empty() || _text.empty()) return -1;
    // start is the last position looked at, and the search runs backwards from it. Values past the
    // end, npos included, are clamped to the last unit. In "a/b/c" with set "/", start 2 gives 1.
    size_t from = start >= _text.size() ? _text.size() - 1 : start;
    size_t p = _text.find_last_of(set._text, from);
    return p == std::u16string::npos ? -1 : static_cast<int32_t>(p);
}

uint32_t DruString::occurrences(const DruString& needle) const {
    // An empty needle would match without moving pos forward, and the loop would never end.
    if (_text.empty() || needle._text.empty()) return 0;
    uint32_t count = 0;
    size_t pos = 0;
    while ((pos = _text.find(needle._text, pos)) != std::u16string::npos) {
        ++count;
        // Continues behind the match, so overlapping matches are not counted: "aa" occurs twice in
        // "aaaa".
        pos += needle._text.size();
    }
    return count;
}

// ---- editing ---------------------------------------------------------------

DruString& DruString::insert(uint32_t position, const DruString& text) {
    // The length itself is refused as a position, so text cannot be added at the end this way and
    // an empty string accepts no position; append() serves both cases.
    if (position >= _text.size()) {
        throw DruRangeException(u"DruString::insert()", 0, static_cast<int32_t>(_text.size()) - 1,
                                static_cast<int32_t>(position));
    }
    _text.insert(position, text._text);
    return *this;
}

DruString& DruString::replace(uint32_t position, uint32_t count, const DruString& text) {
    if (position >= _text.size()) {
        throw DruRangeException(u"DruString::replace()", 0, static_cast<int32_t>(_text.size()) - 1,
                                static_cast<int32_t>(position));
    }
    // A count that reaches past the end is cut to what is left, so npos replaces the whole tail.
    // Only position is checked.
    _text.replace(position, count, text._text);
    return *this;
}

DruString& DruString::replaceOccurrences(const DruString& needle, const DruString& replacement, bool all) {
    if (needle._text.empty()) return *this;
    size_t pos = 0;
    while ((pos = _text.find(needle._text, pos)) != std::u16string::npos) {
        _text.replace(pos, needle._text.size(), replacement._text);
        // Resumes behind the inserted text, which is never searched again; replacing "a" by "aa"
        // would otherwise not finish.
        pos += replacement._text.size();
        if (!all) break;
    }
    return *this;
}

DruString& DruString::toLower(const std::locale& locale) {
    const auto& ct = ctypeOf(locale);
    for (auto& c : _text) c = lowerUnit(ct, c);
    return *this;
}

DruString& DruString::toUpper(const std::locale& locale) {
    const auto& ct = ctypeOf(locale);
    for (auto& c : _text) c = upperUnit(ct, c);
    return *this;
}

DruString& DruString::trimLeft() {
    size_t n = 0;
    while (n < _text.size() && isClassicSpace(_text[n])) ++n;
    _text.erase(0, n);
    return *this;
}

DruString& DruString::trimRight() {
    size_t n = _text.size();
    while (n > 0 && isClassicSpace(_text[n - 1])) --n;
    _text.resize(n);
    return *this;
}

// The right end goes first because trimLeft() moves the remaining units to the front, and fewer
// are then left to move.
DruString& DruString::trim() { return trimRight().trimLeft(); }

DruString& DruString::append(const DruString& text) {
    _text.append(text._text);
    return *this;
}

DruString& DruString::append(const char16_t* text) {
    if (text) _text.append(text);
    return *this;
}

DruString& DruString::append(char16_t unit) {
    // A character outside the Basic Multilingual Plane takes two calls, high surrogate first;
    // between them the text cannot be encoded as UTF-8.
    _text.push_back(unit);
    return *this;
}

// ---- extraction ------------------------------------------------------------

DruString DruString::substring(uint32_t position, uint32_t count) const {
    const int32_t max = static_cast<int32_t>(_text.size()) - 1;
    if (position >= _text.size()) {
        throw DruRangeException(u"DruString::substring()", 0, max, static_cast<int32_t>(position));
    }
    // Added in 64 bits because the 32-bit sum can wrap: 5 + 0xFFFFFFFE would become 3 and pass the
    // check.
    if (count != npos && static_cast<uint64_t>(position) + count > _text.size()) {
        throw DruRangeException(u"DruString::substring()", 0, max, static_cast<int32_t>(position + count));
    }
    std::u16string_view part = view().substr(position, count == npos ? std::u16string_view::npos : count);
    size_t nul = part.find(u'\0');
    if (nul != std::u16string_view::npos) part = part.substr(0, nul);
    return DruString(part);
}

DruString DruString::lastPathComponent(const DruString& path) {
    std::u16string_view p = path.view();
    // A single unit is returned as it is, so "/" stays "/" instead of becoming empty.
    if (p.size() <= 1) return path;
    // Drops one trailing separator at most: "a/b/" gives "b", while "a//" gives the empty text.
    if (p.back() == u'/' || p.back() == u'\\') p.remove_suffix(1);
    size_t sep = p.find_last_of(u"/\\");
    if (sep == std::u16string_view::npos) return DruString(p);
    return DruString(p.substr(sep + 1));
}

DruString operator+(const DruString& a, const DruString& b) {
    DruString r(a);
    return r.append(b);
}

DruString operator+(const DruString& a, const char16_t* b) {
    DruString r(a);
    return r.append(b);
}

DruString operator+(const char16_t* a, const DruString& b) {
    DruString r(a);
    return r.append(b);
}

std::ostream& operator<<(std::ostream& os, const DruString& s) { return os << s.toUtf8(); }

// ---- numbers ---------------------------------------------------------------

int32_t DruString::toInt32() const { return castOrThrow<int32_t>(_text, u"DruString::toInt32()"); }
int64_t DruString::toInt64() const { return castOrThrow<int64_t>(_text, u"DruString::toInt64()"); }

uint8_t DruString::toUint8() const {
    // Parsed as uint32_t because lexical_cast treats uint8_t as a character: "7" would give the
    // character code 55 and "42" would fail. The range is then checked by hand.
    const uint32_t v = castOrThrow<uint32_t>(_text, u"DruString::toUint8()");
    if (v > 255) throw DruBadCastException(u"DruString::toUint8()");
    return static_cast<uint8_t>(v);
}

uint16_t DruString::toUint16() const { return castOrThrow<uint16_t>(_text, u"DruString::toUint16()"); }
uint32_t DruString::toUint32() const { return castOrThrow<uint32_t>(_text, u"DruString::toUint32()"); }
uint64_t DruString::toUint64() const { return castOrThrow<uint64_t>(_text, u"DruString::toUint64()"); }
float DruString::toFloat32() const { return castOrThrow<float>(_text, u"DruString::toFloat32()"); }

// ---- hex -------------------------------------------------------------------

DruString& DruString::setHexOf(const uint8_t* bytes, int32_t length) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    _text.clear();
    if (length <= 0 || !bytes) return *this;
    _text.reserve(static_cast<size_t>(length) * 2);
    for (int32_t i = 0; i < length; ++i) {
        // High half first, so 0x3C becomes "3C".
        _text.push_back(digits[bytes[i] >> 4]);
        _text.push_back(digits[bytes[i] & 0x0F]);
    }
    return *this;
}

int32_t DruString::hexToBytes(uint8_t* out, uint32_t capacity, const DruString& hex) {
    const size_t n = hex._text.size();
    // The last test keeps the returned byte count within int32_t. Empty text passes and returns 0,
    // which is a success.
    if (n % 2 != 0 || n / 2 > capacity || n / 2 > 0x7FFFFFFF) return -1;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hexValue(hex._text[i]);
        int lo = hexValue(hex._text[i + 1]);
        if (hi < 0 || lo < 0) return -1;
        // Bytes are written as they are decoded, so a bad digit later on leaves the earlier ones
        // in out. "1F" gives 1 * 16 + 15 = 31.
        out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return static_cast<int32_t>(n / 2);
}

bool DruString::hexToBytes(std::vector<uint8_t>& out, const DruString& hex) {
    // An odd length is rounded down here and then refused by the other overload, so it needs no
    // check of its own. On failure out is emptied, hiding partly decoded bytes.
    out.resize(hex._text.size() / 2);
    int32_t n = hexToBytes(out.data(), static_cast<uint32_t>(out.size()), hex);
    if (n < 0) {
        out.clear();
        return false;
    }
    return true;
}

// ---- DruObject -------------------------------------------------------------

DruObject* DruString::clone() const { return new DruString(*this); }

uint64_t DruString::hash() const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char16_t c : _text) {
        // Splitting the unit by mask and shift, not by reading memory, makes the hash independent
        // of the machine's byte order. Equal texts give equal hashes, as the std::hash
        // specialisation needs.
        h = (h ^ static_cast<uint8_t>(c & 0xFF)) * 0x100000001b3ull;
        h = (h ^ static_cast<uint8_t>(c >> 8)) * 0x100000001b3ull;
    }
    return h;
}

DruString DruString::toString() const { return *this; }

// Archive form: key 1 the UTF-8 length as UINT16, key 2 the bytes as BINARY (absent when empty).
void DruString::writeToArchive(DruArchive& archive) {
    std::string utf8;
    encodeUtf8(utf8, _text.data(), _text.size());
    archive.writeUInt16(1, static_cast<uint16_t>(utf8.size()));
    if (!utf8.empty()) archive.writeBinary(2, utf8.data(), static_cast<uint32_t>(utf8.size()));
}

void DruString::readFromArchive(DruArchive& archive) {
    uint16_t length = 0;
    // Without key 1 the current text is kept. With key 1 but no key 2 the text becomes empty,
    // which is how writeToArchive() stores an empty string. The length value itself is not used.
    if (!archive.readUInt16(1, length)) return;
    // The bytes item holds the whole text even when the length field wrapped at 65536.
    std::vector<uint8_t> bytes;
    _text.clear();
    if (!archive.readBinary(2, bytes)) return;
    decodeUtf8(_text, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void DruString::writeToStream(DruStream& stream) {
    std::string utf8;
    encodeUtf8(utf8, _text.data(), _text.size());
    // Checked before the first write, so a text that is too long throws without leaving a partial
    // record in the stream.
    if (utf8.size() > 0xFFFF) {
        // The length field holds 16 bits; a wrapped length would corrupt the stream.
        throw DruRangeException(u"DruString::writeToStream()", 0, 0xFFFF, static_cast<int32_t>(std::min<size_t>(utf8.size(), INT32_MAX)));
    }
    stream.writeUint16(static_cast<uint16_t>(utf8.size()));
    if (!utf8.empty()) stream.writeBytes(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

void DruString::readFromStream(DruStream& stream) {
    uint16_t n = 0;
    stream.readUint16(n);
    _text.clear();
    // The writer puts no bytes behind a zero length, so nothing more may be read here.
    if (n == 0) return;
    std::string bytes(n, '\0'); // bounded by the 16-bit length
    stream.readBytes(bytes.data(), n);
    decodeUtf8(_text, bytes.data(), n);
}

} // namespace Uvra
