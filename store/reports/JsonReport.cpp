#include "JsonReport.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include <rapidjson/document.h>

#include "DruException.h"

namespace Uvra {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// An optional single "-" followed by one or more characters that pass `accept`.
template <class Accept>
bool isSignedRun(const DruString& text, Accept accept) {
    std::u16string_view rest = text.view();
    if (!rest.empty() && rest.front() == u'-') rest.remove_prefix(1);
    if (rest.empty()) return false;
    for (char16_t c : rest) {
        if (!accept(c)) return false;
    }
    return true;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Numeric text converted with the DruString conversion of the field's type; false, leaving the
// field alone, when the text is not numeric or out of the type's range.
template <class T>
bool convertNumeric(const DruString& text, T& field, T (DruString::*convert)() const) {
    if (!isNumericText(text)) return false;
    try {
        field = (text.*convert)();
        return true;
    } catch (const DruException&) {
        return false;
    }
}

// Strict JSON (default rules) without recursion, so deep nesting cannot exhaust the stack.
constexpr unsigned PARSE_FLAGS = rapidjson::kParseIterativeFlag;

}  // namespace

bool isNumericText(const DruString& text) { return isSignedRun(text, isDigit); }

bool isDecimalText(const DruString& text) {
    return isSignedRun(text, [](char16_t c) { return isDigit(c) || c == u'.'; });
}

bool JsonMember::is(std::string_view key) const {
    if (_name.size() != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        if (upperAscii(_name[i]) != upperAscii(key[i])) return false;
    }
    return true;
}

void JsonMember::setNonEmptyText(DruString& field) const {
    if (!_text.isEmpty()) field = _text;
}

bool numericUint32(const DruString& text, uint32_t& value) { return convertNumeric(text, value, &DruString::toUint32); }

bool JsonMember::setNumber(uint32_t& field) const { return convertNumeric(_text, field, &DruString::toUint32); }
bool JsonMember::setNumber(int32_t& field) const { return convertNumeric(_text, field, &DruString::toInt32); }
bool JsonMember::setNumber(uint16_t& field) const { return convertNumeric(_text, field, &DruString::toUint16); }
bool JsonMember::setNumber(uint8_t& field) const { return convertNumeric(_text, field, &DruString::toUint8); }

bool JsonMember::setDecimal(uint32_t& field) const {
    if (!isDecimalText(_text)) return false;
    float value = 0;
    try {
        value = _text.toFloat32();
    } catch (const DruException&) {
        return false;  // more than one point, or a lone point
    }
    // Truncated toward zero; a negative result wraps as a negative number text does, and a
    // value no 32-bit number can hold leaves the field unchanged.
    const double whole = std::trunc(static_cast<double>(value));
    if (!std::isfinite(whole) || whole < -2147483648.0 || whole > 4294967295.0) return false;
    field = static_cast<uint32_t>(static_cast<int64_t>(whole));
    return true;
}

JsonMember::JsonMember(const char* name, size_t nameLength, const void* value) : _name(name, nameLength), _value(value) {
    const auto& v = *static_cast<const rapidjson::Value*>(value);
    if (v.IsString()) {
        _kind = Kind::String;
        const size_t length = v.GetStringLength();
        _text.setUtf8(v.GetString(), length);
        _wholeText = std::memchr(v.GetString(), 0, length) == nullptr && (length == 0 || !_text.isEmpty());
    } else if (v.IsObject()) {
        _kind = Kind::Object;
    } else if (v.IsArray()) {
        _kind = Kind::Array;
    } else {
        _kind = Kind::Other;
    }
}

bool JsonMember::visitMembers(const Visitor& visit) const {
    if (!isObject()) return false;
    const auto& v = *static_cast<const rapidjson::Value*>(_value);
    for (rapidjson::SizeType i = 0; i < v.MemberCount(); ++i) {
        const auto& member = v.MemberBegin()[i];
        visit(JsonMember(member.name.GetString(), member.name.GetStringLength(), &member.value));
    }
    return true;
}

bool JsonMember::visitElements(const Visitor& visit) const {
    if (!isArray()) return false;
    const auto& v = *static_cast<const rapidjson::Value*>(_value);
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) visit(JsonMember("", 0, &v[i]));
    return true;
}

namespace {

// Parses a copy of the body ended by a NUL (the text ends at the first NUL) into `document`;
// true when it holds one JSON object.
bool parseObject(JsonBody body, std::vector<char>& copy, rapidjson::Document& document) {
    if (body.length() > JsonReport::BODY_LIMIT || (body.length() > 0 && body.bytes() == nullptr)) return false;
    copy.assign(body.bytes(), body.bytes() + body.length());
    copy.push_back('\0');
    document.Parse<PARSE_FLAGS>(copy.data());
    return !document.HasParseError() && document.IsObject();
}

}  // namespace

bool JsonReport::readTree(JsonBody body, const Visitor& visit) {
    try {
        std::vector<char> copy;
        rapidjson::Document document;
        if (!parseObject(body, copy, document)) return false;
        const JsonMember root("", 0, static_cast<const rapidjson::Value*>(&document));
        root.visitMembers(visit);
        return true;
    } catch (const DruException&) {
    } catch (const std::exception&) {
    }
    return false;
}

bool JsonReport::read(JsonBody body, const Visitor& visit, const std::function<void()>& atStart) {
    bool parsed = false;
    try {
        std::vector<char> copy;
        rapidjson::Document document;
        if (!parseObject(body, copy, document)) return false;
        parsed = true;
        if (atStart) atStart();
        const rapidjson::Value& root = document;
        for (rapidjson::SizeType i = 0; i < root.MemberCount(); ++i) {
            const auto& member = root.MemberBegin()[i];
            if (!member.value.IsString()) continue;
            DruString text;
            text.setUtf8(member.value.GetString(), member.value.GetStringLength());
            visit(JsonMember(member.name.GetString(), member.name.GetStringLength(), std::move(text)));
        }
    } catch (const DruException&) {
    } catch (const std::exception&) {
    }
    return parsed;
}

}  // namespace Uvra
