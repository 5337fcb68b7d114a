/*
 * Turns the string members of a parsed JSON body into typed field values and keeps one failure
 * flag for the whole body. A number passes three stages: the value must be a string, its text must
 * be numeric under the reader's minus rule, and it must convert in the field's width. A value of
 * another type is skipped, while broken text or a failed conversion sets the flag, which nothing
 * here clears again. Callers have to look at the flag after the visit, since the text methods
 * return nothing.
 */
#include "RequestFieldReader.h"

#include "DruException.h"

namespace Uvra {

namespace {

// Several leading "-" followed by one or more digits.
bool hasRepeatedMinus(const DruString& text) {
    std::u16string_view rest = text.view();
    size_t minus = 0;
    while (minus < rest.size() && rest[minus] == u'-') ++minus;
    // Keeps only the last minus and gives the rest to the ordinary test: "---5" has three, so
    // substr(2) leaves "-5". A single minus is turned away because isNumeric has already put that
    // text to isNumericText.
    return minus > 1 && isNumericText(DruString(rest.substr(minus - 1)));
}

}  // namespace

const DruString* RequestFieldReader::stringOf(const JsonMember& m) {
    if (!m.isString()) return nullptr;
    if (m.isWholeText()) return &m.text();
    // Broken text fails the body, whereas a value of another type only yields null.
    _failed = true;
    return nullptr;
}

void RequestFieldReader::text(const JsonMember& m, DruString& field) {
    if (const DruString* value = stringOf(m)) field = *value;
}

void RequestFieldReader::nonEmptyText(const JsonMember& m, DruString& field) {
    const DruString* value = stringOf(m);
    // An empty string leaves the field's earlier value, where text() would overwrite it.
    if (value != nullptr && !value->isEmpty()) field = *value;
}

bool RequestFieldReader::isNumeric(const DruString& text) const {
    return isNumericText(text) || (_minus == Minus::ManyMinus && hasRepeatedMinus(text));
}

template <class T>
bool RequestFieldReader::convertWith(const DruString& text, T& out, T (DruString::*conversion)() const) {
    try {
        // If the conversion throws, the assignment does not happen and out keeps its value.
        out = (text.*conversion)();
        return true;
    } catch (const DruException&) {
        _failed = true;  // numeric, but not a value of this width
        return false;
    }
}

bool RequestFieldReader::convert(const DruString& text, uint64_t& out) { return convertWith(text, out, &DruString::toUint64); }
bool RequestFieldReader::convert(const DruString& text, uint32_t& out) { return convertWith(text, out, &DruString::toUint32); }
bool RequestFieldReader::convert(const DruString& text, int32_t& out) { return convertWith(text, out, &DruString::toInt32); }
bool RequestFieldReader::convert(const DruString& text, uint16_t& out) { return convertWith(text, out, &DruString::toUint16); }
bool RequestFieldReader::convert(const DruString& text, uint8_t& out) { return convertWith(text, out, &DruString::toUint8); }

const DruString* RequestFieldReader::numericText(const JsonMember& m, NotNumeric onBad) {
    const DruString* text = stringOf(m);
    // Empty counts as absent even under NotNumeric::Fail, so it does not set the flag.
    if (text == nullptr || text->isEmpty()) return nullptr;
    if (isNumeric(*text)) return text;
    if (onBad == NotNumeric::Fail) _failed = true;
    return nullptr;
}

template <class T>
bool RequestFieldReader::takeNumber(const JsonMember& m, T& field, NotNumeric onBad) {
    const DruString* text = numericText(m, onBad);
    // Converts into a local so that field changes only on success. T also selects the convert
    // overload, and with it the accepted range.
    T value{};
    if (text == nullptr || !convert(*text, value)) return false;
    field = value;
    return true;
}

bool RequestFieldReader::number(const JsonMember& m, uint64_t& field, NotNumeric onBad) { return takeNumber(m, field, onBad); }
bool RequestFieldReader::number(const JsonMember& m, uint32_t& field, NotNumeric onBad) { return takeNumber(m, field, onBad); }
bool RequestFieldReader::number(const JsonMember& m, int32_t& field, NotNumeric onBad) { return takeNumber(m, field, onBad); }
bool RequestFieldReader::number(const JsonMember& m, uint16_t& field, NotNumeric onBad) { return takeNumber(m, field, onBad); }

bool RequestFieldReader::flag(const JsonMember& m, bool& field, NotNumeric onBad) {
    // Read in 8 bits: "0" gives false, "2" gives true, and "256" fails the body instead of
    // wrapping to 0.
    uint8_t value = 0;
    if (!takeNumber(m, value, onBad)) return false;
    field = value != 0;
    return true;
}

template <class T>
void RequestFieldReader::appendAll(const JsonMember& m, std::vector<T>& list) {
    m.visitElements([&](const JsonMember& element) {
        T value{};
        // The visit runs on after a failure, so the flag is tested for each element. From "7",
        // "x", "9" the list gets 7 and 9. A number too wide fails the body but leaves earlier
        // elements in the list, which is why readBody works on a copy.
        const DruString* text = _failed ? nullptr : stringOf(element);
        if (text != nullptr && isNumeric(*text) && convert(*text, value)) list.push_back(value);
    });
}

void RequestFieldReader::appendNumbers(const JsonMember& m, std::vector<uint32_t>& list) { appendAll(m, list); }
void RequestFieldReader::appendNumbers(const JsonMember& m, std::vector<uint64_t>& list) { appendAll(m, list); }

}  // namespace Uvra
