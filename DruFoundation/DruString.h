#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <locale>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "DruFormat.h"
#include "DruObject.h"

namespace Uvra {

// The system's text type: UTF-16 code units. Positions, counts and lengths
// count code units; npos (all bits set) means "none" or "up to the end".
// Narrow text is UTF-8 everywhere; text outside the Basic Multilingual Plane
// converts as surrogate pairs. Not synchronised: one thread at a time.
class DruString : public DruObject {
public:
    static constexpr uint32_t npos = 0xFFFFFFFFu;

    DruString() = default;
    DruString(const DruString& other) = default;
    DruString(DruString&& other) noexcept = default;
    DruString& operator=(const DruString& other) = default;
    DruString& operator=(DruString&& other) noexcept = default;
    ~DruString() override;

    DruString(const char16_t* text);                  // NUL-terminated UTF-16; null gives ""
    DruString(const char16_t* text, uint32_t length); // exactly length units
    DruString(const std::u16string& text);
    DruString(std::u16string&& text) noexcept;
    DruString(std::u16string_view text);
    DruString(const char* utf8);                      // NUL-terminated UTF-8; null gives ""
    DruString(const std::string& utf8);

    // Replace the text by decoded UTF-8; invalid UTF-8 gives the empty text and
    // an embedded NUL ends the text.
    DruString& setUtf8(const char* utf8);
    DruString& setUtf8(const std::string& utf8);
    DruString& setUtf8(const char* utf8, size_t length);
    // Replace the text by narrow text decoded with the locale's conversion facet.
    DruString& fromMultiByte(const std::string& text, const std::locale& locale);

    std::string toUtf8() const;
    std::string toMultiByte(const std::locale& locale) const;

    // The locale used for case mapping and case-insensitive search: the user's
    // default locale with a UTF-8 conversion facet.
    static const std::locale& utf8Locale();
    static const std::locale& serializationLocale();

    // Access
    uint32_t length() const { return static_cast<uint32_t>(_text.size()); }
    bool isEmpty() const { return _text.empty(); }
    const char16_t* data() const { return _text.c_str(); } // always NUL-terminated
    const char16_t* c_str() const { return _text.c_str(); }
    const std::u16string& text() const { return _text; }
    std::u16string_view view() const { return _text; }
    char16_t operator[](uint32_t index) const { return _text[index]; }
    void clear() { _text.clear(); }

    // Comparison, code unit by code unit.
    bool operator==(const DruString& other) const { return _text == other._text; }
    bool operator==(const char16_t* other) const;
    bool operator<(const DruString& other) const { return _text < other._text; }
    // ASCII case-insensitive equality (keys of JSON documents and headers).
    bool equalsIgnoreCase(const DruString& other) const;
    bool startsWith(const DruString& prefix) const;
    bool endsWith(const DruString& suffix) const;

    // Search; results are positions or -1.
    int32_t indexOf(const DruString& needle, uint32_t start = 0) const;
    int32_t indexOfIgnoreCase(const DruString& needle) const;
    int32_t findFirstOf(const DruString& set, uint32_t start = 0) const;
    int32_t findLastOf(const DruString& set, uint32_t start = npos) const;
    uint32_t occurrences(const DruString& needle) const;

    // Editing in place. insert/replace throw DruRangeException for position >= length.
    DruString& insert(uint32_t position, const DruString& text);
    DruString& replace(uint32_t position, uint32_t count, const DruString& text);
    // An empty needle replaces nothing.
    DruString& replaceOccurrences(const DruString& needle, const DruString& replacement, bool all);
    DruString& toLower(const std::locale& locale = utf8Locale());
    DruString& toUpper(const std::locale& locale = utf8Locale());
    DruString& trimLeft();  // white space of the classic locale
    DruString& trimRight();
    DruString& trim();
    DruString& append(const DruString& text);
    DruString& append(const char16_t* text);
    DruString& append(char16_t unit);
    DruString& operator+=(const DruString& text) { return append(text); }
    DruString& operator+=(const char16_t* text) { return append(text); }
    DruString& operator+=(char16_t unit) { return append(unit); }

    // Formatting ("%@" and printf conversions). The format is a literal checked
    // at compile time; the DruString overload is for formats built by the program.
    template <class... Args>
    DruString& format(DruFormatText<std::type_identity_t<Args>...> fmt, const Args&... args) {
        _text.clear();
        return appendArgs(fmt.text(), args...);
    }
    template <class F, class... Args>
        requires std::same_as<F, DruString>
    DruString& format(const F& fmt, const Args&... args) {
        DruString copy(fmt); // the format may be this string itself
        _text.clear();
        return appendArgs(copy.data(), args...);
    }
    template <class... Args>
    DruString& appendFormat(DruFormatText<std::type_identity_t<Args>...> fmt, const Args&... args) {
        return appendArgs(fmt.text(), args...);
    }
    template <class F, class... Args>
        requires std::same_as<F, DruString>
    DruString& appendFormat(const F& fmt, const Args&... args) {
        DruString copy(fmt);
        return appendArgs(copy.data(), args...);
    }
    // A new string holding the formatted text.
    template <class... Args>
    static DruString withFormat(DruFormatText<std::type_identity_t<Args>...> fmt, const Args&... args) {
        DruString s;
        s.appendArgs(fmt.text(), args...);
        return s;
    }

    // Extraction. substring throws DruRangeException unless position < length
    // and (count == npos or position + count <= length); stops at an embedded NUL.
    DruString substring(uint32_t position, uint32_t count = npos) const;
    // The text after the last '/' or '\\' (a trailing separator is dropped first).
    static DruString lastPathComponent(const DruString& path);

    // Numbers from the whole text; DruBadCastException naming the operation on failure.
    int32_t toInt32() const;
    int64_t toInt64() const;
    uint8_t toUint8() const;
    uint16_t toUint16() const;
    uint32_t toUint32() const;
    uint64_t toUint64() const;
    float toFloat32() const;

    // Hexadecimal text of bytes, two upper-case digits per byte; length <= 0 gives "".
    DruString& setHexOf(const uint8_t* bytes, int32_t length);
    // Decodes pairs of hex digits (either case) into out. Returns the number of
    // bytes written, or -1 (nothing promised about out) for an odd length, a
    // non-hex digit or more bytes than capacity.
    static int32_t hexToBytes(uint8_t* out, uint32_t capacity, const DruString& hex);
    static bool hexToBytes(std::vector<uint8_t>& out, const DruString& hex);

    // DruObject
    DruObject* clone() const override;
    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;
    // u16 UTF-8 byte count, then the bytes; over 65535 bytes: DruRangeException.
    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    uint64_t hash() const override; // FNV-1a over the UTF-16 bytes, low byte first
    DruString toString() const override;

    // Codecs shared with other classes.
    static bool decodeUtf8(std::u16string& out, const char* utf8, size_t length);
    static bool encodeUtf8(std::string& out, const char16_t* text, size_t length);

private:
    template <class... Args>
    DruString& appendArgs(const char16_t* fmt, const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            DruFormat::append(_text, fmt, nullptr, 0);
        } else {
            const DruFormat::Arg list[] = {DruFormat::makeArg(args)...};
            DruFormat::append(_text, fmt, list, sizeof...(Args));
        }
        return *this;
    }

    std::u16string _text;
};

DruString operator+(const DruString& a, const DruString& b);
DruString operator+(const DruString& a, const char16_t* b);
DruString operator+(const char16_t* a, const DruString& b);
// Writes the text as UTF-8.
std::ostream& operator<<(std::ostream& os, const DruString& s);

} // namespace Uvra

template <>
struct std::hash<Uvra::DruString> {
    size_t operator()(const Uvra::DruString& s) const noexcept { return static_cast<size_t>(s.hash()); }
};
