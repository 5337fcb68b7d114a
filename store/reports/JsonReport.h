#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "DruString.h"
#include "JsonBody.h"

namespace Uvra {

// True for an optional single "-" followed by one or more ASCII digits.
bool isNumericText(const DruString& text);
// True for an optional single "-" followed by one or more ASCII digits or "." (points not counted).
bool isDecimalText(const DruString& text);
// Numeric text converted as DruString::toUint32 converts it; false, leaving `value` alone, when
// the text is not numeric or out of range.
bool numericUint32(const DruString& text, uint32_t& value);

// One member of a report's root object whose value is a JSON string, and the conditions under
// which the report readers take its value into a field. A value that fails its test or its
// conversion leaves the field as it was; nothing here throws for bad input.
class JsonMember {
public:
    using Visitor = std::function<void(const JsonMember&)>;

    JsonMember(const char* name, size_t nameLength, DruString text)
        : _name(name, nameLength), _text(std::move(text)) {}
    // A member of any JSON type inside a document being read; `value` is the document's
    // rapidjson value and must outlive the member. Only a string value gets a text.
    JsonMember(const char* name, size_t nameLength, const void* value);

    // The value's JSON type; a member made from a text alone is a string.
    bool isString() const { return _kind == Kind::String; }
    bool isObject() const { return _kind == Kind::Object; }
    bool isArray() const { return _kind == Kind::Array; }
    // Visits an object value's members (of every type) in document order; false, visiting
    // nothing, when the value is no object.
    bool visitMembers(const Visitor& visit) const;
    // Visits an array value's elements in order, each as a member with an empty name; false,
    // visiting nothing, when the value is no array.
    bool visitElements(const Visitor& visit) const;

    // ASCII case-insensitive comparison of the whole name with a key.
    bool is(std::string_view key) const;
    // Case-sensitive prefix test.
    bool startsWith(std::string_view prefix) const { return _name.starts_with(prefix); }
    std::string_view name() const { return _name; }
    // The value's UTF-8 text up to its first NUL; empty when that is not valid UTF-8.
    const DruString& text() const { return _text; }
    // False when `text()` lost part of a string value: bytes that are not UTF-8, or a NUL
    // (written as an escape) that cut the text short.
    bool isWholeText() const { return _wholeText; }

    void setText(DruString& field) const { field = _text; }
    void setNonEmptyText(DruString& field) const;
    // "y" (exactly) gives true, anything else false.
    void setFlag(bool& field) const { field = (_text == u"y"); }
    // Numeric text converted with the DruString conversion of the field's type.
    bool setNumber(uint32_t& field) const;
    bool setNumber(int32_t& field) const;
    bool setNumber(uint16_t& field) const;
    bool setNumber(uint8_t& field) const;
    // Decimal text converted as a 32-bit float and truncated toward zero.
    bool setDecimal(uint32_t& field) const;

private:
    enum class Kind { String, Object, Array, Other };

    std::string_view _name;
    DruString _text;
    const void* _value = nullptr;  // rapidjson::Value of the document, or null for a bare text
    Kind _kind = Kind::String;
    bool _wholeText = true;
};

// The one way every report reader reads a body: copy it with a NUL after it, parse it as strict
// JSON, and when the root is an object visit its string-valued members in document order
// (nested values are never entered). Bodies over BODY_LIMIT bytes count as unreadable.
class JsonReport {
public:
    static constexpr size_t BODY_LIMIT = 0xA00000;  // the largest device-protocol packet

    using Visitor = std::function<void(const JsonMember&)>;

    // Returns false, having called nothing, when the body is not a JSON object. Otherwise calls
    // `atStart` (when given), then `visit` per member, and returns true. No exception escapes:
    // a failure while visiting ends the reading with the members read so far applied.
    static bool read(JsonBody body, const Visitor& visit, const std::function<void()>& atStart = {});

    // For request bodies with nested objects and arrays: like `read`, but visits the root's
    // members of every type (a non-string one has an empty text; `JsonMember::visitMembers`
    // and `visitElements` walk into it). Returns true only when the body is a JSON object and
    // every visit returned without an exception; no exception escapes.
    static bool readTree(JsonBody body, const Visitor& visit);
};

}  // namespace Uvra
