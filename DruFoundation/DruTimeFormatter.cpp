/*
 * Turns a time into text by walking a strftime-like format from left to right. formatTime copies
 * the literal stretches itself, hands conversions to the C library one at a time, and puts the
 * formatter's own marker in place of %p when it has one. Formats are UTF-16 while wcsftime works
 * on wchar_t, so a conversion is widened on the way in and its result narrowed on the way out. The
 * archive and stream methods carry the same three strings; writer and reader must keep the same
 * keys or order.
 */
#include "DruTimeFormatter.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>
#include <string_view>

#include "DruArchive.h"
#include "DruStream.h"
#include "DruTime.h"

namespace Uvra {

namespace {

// Letters that end a conversion; everything between the '%' and one of them belongs to it.
constexpr std::u16string_view kConversionLetters = u"@AaBbCcDdEeFGgHhIjklMmnOpRrSsTtUuVvWwXxYyZz";
// Room in wide characters, terminator included, for the result of one conversion, not of the whole
// text. wcsftime returns 0 when a result does not fit, so that conversion then adds nothing.
constexpr size_t kConversionRoom = 256;

void appendWide(std::u16string& out, const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        if (c > 0xFFFF) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600 here, which gives 0xD83D and
            // 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
}

// Runs one conversion ("%...X") through the C library's wcsftime.
void appendConversion(std::u16string& out, std::u16string_view spec, const std::tm& fields) {
    // The copy supplies the terminating zero that wcsftime needs and a view lacks.
    std::wstring wideSpec(spec.begin(), spec.end());
    wchar_t room[kConversionRoom];
    size_t written = std::wcsftime(room, kConversionRoom, wideSpec.c_str(), &fields);
    appendWide(out, room, written);
}

[[noreturn]] void unknownConversion(std::u16string_view rest) {
    std::string text = "Uvra::DruTimeFormatter::formatTime(): Unknown type \"%";
    // The text passed in starts at the '%', so its second character is the one to name; a '%' at
    // the very end has none.
    if (rest.size() > 1) {
        text += DruString(std::u16string(rest.substr(1, 1))).toUtf8();
    }
    text += "\"\n";
    // Written straight to the descriptor because abort need not flush buffered output.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
    std::abort();
}

}  // namespace

DruTimeFormatter::DruTimeFormatter(const DruString& format, const DruString& am, const DruString& pm)
    : _format(format), _am(am), _pm(pm) {}

DruTimeFormatter::~DruTimeFormatter() = default;

DruString DruTimeFormatter::formatTime(const DruTime& time) const {
    std::tm fields{};
    time.toTm(fields);
    // Hours 0 to 11 take the am text, 12 and later the pm text.
    const std::u16string& marker = (time.hour() < 12 ? _am : _pm).text();
    const std::u16string& format = _format.text();
    std::u16string_view rest(format);
    std::u16string out;
    for (;;) {
        size_t percent = rest.find(u'%');
        if (percent == std::u16string_view::npos) {
            out.append(rest);
            return DruString(out);
        }
        // Copies the first '%' along with the text before it and skips the second: "50%% %H" adds
        // "50%" and leaves " %H".
        if (percent + 1 < rest.size() && rest[percent + 1] == u'%') {
            out.append(rest.substr(0, percent + 1));
            rest.remove_prefix(percent + 2);
            continue;
        }
        // Flags and widths before the letter stay with the conversion, so "%-d" is passed on
        // whole.
        size_t letter = rest.find_first_of(kConversionLetters, percent + 1);
        if (letter == std::u16string_view::npos) unknownConversion(rest.substr(percent));
        out.append(rest.substr(0, percent));
        // With a marker of its own the formatter ignores flags between '%' and 'p'; without one
        // the C library's locale decides the text.
        if (rest[letter] == u'p' && !marker.empty()) {
            out.append(marker);
        } else {
            appendConversion(out, rest.substr(percent, letter - percent + 1), fields);
        }
        rest.remove_prefix(letter + 1);
    }
}

void DruTimeFormatter::writeToArchive(DruArchive& archive) {
    archive.writeObject(1, _format);
    archive.writeObject(2, _am);
    archive.writeObject(3, _pm);
}

void DruTimeFormatter::readFromArchive(DruArchive& archive) {
    archive.readObject(1, _format);
    archive.readObject(2, _am);
    archive.readObject(3, _pm);
}

void DruTimeFormatter::writeToStream(DruStream& stream) {
    _format.writeToStream(stream);
    _am.writeToStream(stream);
    _pm.writeToStream(stream);
}

void DruTimeFormatter::readFromStream(DruStream& stream) {
    _format.readFromStream(stream);
    _am.readFromStream(stream);
    _pm.readFromStream(stream);
}

DruString DruTimeFormatter::toString() const {
    std::u16string text = u"format=\"" + _format.text() + u"\", am=\"" + _am.text() + u"\", pm=\"" +
                          _pm.text() + u"\"";
    return DruString(text);
}

}  // namespace Uvra
