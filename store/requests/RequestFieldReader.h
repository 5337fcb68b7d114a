#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "DruString.h"
#include "JsonReport.h"

namespace Uvra {

// Takes the string values of a web request body's members into record fields and remembers
// whether the body must be refused. A member whose value is not of the type a field reads
// (a number, true, null, an object where a string is expected, a string where a list is) is
// treated as absent. Nothing here throws for bad input.
class RequestFieldReader {
public:
    // What a numeric text is. `OneMinus`: an optional single "-", then digits. `ManyMinus`:
    // any run of leading "-" passes the test, but more than one fails the conversion.
    enum class Minus { OneMinus, ManyMinus };
    // What a non-empty text that is not numeric does to the whole body.
    enum class NotNumeric { Skip, Fail };

    explicit RequestFieldReader(Minus minus) : _minus(minus) {}

    // Reads a body's root members with `visit(reader, member, record)` into a copy of `out`
    // that replaces `out` only when the body was one JSON object and nothing failed, so a
    // refused body changes nothing. Visits stop once the reader has failed.
    // Visits a group's members with `readMember(member, out)` until this reader fails; a value
    // that is no object sets nothing.
    template <class Record, class ReadMember>
    void readGroup(const JsonMember& group, Record& out, ReadMember readMember) {
        group.visitMembers([&](const JsonMember& m) {
            if (!_failed) readMember(m, out);
        });
    }

    template <class Record, class Visit>
    static bool readBody(const void* bytes, uint32_t length, Minus minus, Record& out, Visit visit) {
        Record copy = out;
        RequestFieldReader reader(minus);
        const bool parsed = JsonReport::readTree(JsonBody(bytes, length), [&](const JsonMember& m) {
            if (!reader.failed()) visit(reader, m, copy);
        });
        if (!parsed || reader.failed()) return false;
        out = std::move(copy);
        return true;
    }

    // True once a member has made the body unreadable; readers stop taking values then.
    bool failed() const { return _failed; }
    void fail() { _failed = true; }

    // The member's text, or null when its value is no string. A string that is not whole
    // UTF-8 text (see JsonMember::isWholeText) is a malformed body: null, and the reader fails.
    const DruString* stringOf(const JsonMember& m);
    void text(const JsonMember& m, DruString& field);
    void nonEmptyText(const JsonMember& m, DruString& field);

    // A non-empty numeric text converted in the field's width (a leading "-" negates in that
    // width); a numeric text the width cannot hold fails the body. Returns true when taken.
    bool number(const JsonMember& m, uint64_t& field, NotNumeric onBad = NotNumeric::Skip);
    bool number(const JsonMember& m, uint32_t& field, NotNumeric onBad = NotNumeric::Skip);
    bool number(const JsonMember& m, int32_t& field, NotNumeric onBad = NotNumeric::Skip);
    bool number(const JsonMember& m, uint16_t& field, NotNumeric onBad = NotNumeric::Skip);
    // An 8-bit number; the field becomes whether it is not 0.
    bool flag(const JsonMember& m, bool& field, NotNumeric onBad);

    // Appends each numeric string element of an array in order; other elements are skipped.
    void appendNumbers(const JsonMember& m, std::vector<uint32_t>& list);
    void appendNumbers(const JsonMember& m, std::vector<uint64_t>& list);

    // The test for a numeric text under this reader's rule on minus signs.
    bool isNumeric(const DruString& text) const;
    // Converts a numeric text; false (the body failed) when the width cannot hold it.
    bool convert(const DruString& text, uint64_t& out);
    bool convert(const DruString& text, uint32_t& out);
    bool convert(const DruString& text, int32_t& out);
    bool convert(const DruString& text, uint16_t& out);
    bool convert(const DruString& text, uint8_t& out);

private:
    // The numeric text of a member, or null when the member gives no number (the body fails
    // when `onBad` says so).
    const DruString* numericText(const JsonMember& m, NotNumeric onBad);
    template <class T>
    bool takeNumber(const JsonMember& m, T& field, NotNumeric onBad);
    template <class T>
    void appendAll(const JsonMember& m, std::vector<T>& list);
    template <class T>
    bool convertWith(const DruString& text, T& out, T (DruString::*conversion)() const);

    Minus _minus;
    bool _failed = false;
};

}  // namespace Uvra
