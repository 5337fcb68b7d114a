/*
 * Formats a log text from a printf-like format and a list of typed arguments. formatList() copies
 * plain text, parses each conversion into a Spec, and hands it with the next argument to
 * appendArgument(), which picks the text, character or integer form; pad() then applies the width.
 * The kind stored in the argument decides how its value is read, so a letter that does not match
 * it still gives readable output. The result is cut to the limit at the end.
 */
#include "VekLogText.h"

namespace Uvra {

namespace {

struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    int size = 32;  // 64 for "I64"/"ll", 16 for "h", 8 for "hh"
};

constexpr size_t MAX_FIELD = 512;  // bound on width and precision read from the format

size_t readNumber(std::u16string_view f, size_t& i) {
    size_t n = 0;
    while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
        // Once the bound is reached, further digits are skipped but not added, so n cannot
        // overflow: "99999" stops at 999 and returns 512.
        if (n < MAX_FIELD) n = n * 10 + static_cast<size_t>(f[i] - u'0');
        ++i;
    }
    return n < MAX_FIELD ? n : MAX_FIELD;
}

void readSize(std::u16string_view f, size_t& i, Spec& s) {
    // Longer prefixes are tested first: if a single "l" were taken from "lld", the second "l"
    // would be no conversion letter. "I32", "l" and "w" keep 32 bits, so "%ld" prints only the low
    // half of a 64-bit value.
    if (f.substr(i, 3) == u"I64") { s.size = 64; i += 3; return; }
    if (f.substr(i, 3) == u"I32") { i += 3; return; }
    if (f.substr(i, 2) == u"ll") { s.size = 64; i += 2; return; }
    if (f.substr(i, 2) == u"hh") { s.size = 8; i += 2; return; }
    if (i < f.size() && (f[i] == u'l' || f[i] == u'w')) { ++i; return; }
    if (i < f.size() && f[i] == u'h') { s.size = 16; ++i; }
}

uint64_t narrowed(uint64_t bits, int size, bool isSigned) {
    // Must return early, since shifting a 64-bit value by 64 below would be undefined.
    if (size == 64) return bits;
    uint64_t mask = (uint64_t(1) << size) - 1;
    uint64_t v = bits & mask;
    // Copies the sign bit upwards: 0xFF at size 8 becomes -1 when signed and stays 255 when not.
    if (isSigned && (v >> (size - 1)) & 1) v |= ~mask;
    return v;
}

std::u16string digitsOf(uint64_t magnitude, unsigned base, bool upper) {
    const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), set[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    return out;
}

void pad(std::u16string& out, const Spec& s, std::u16string_view body, std::u16string_view sign) {
    size_t used = body.size() + sign.size();
    // Zeros go between sign and digits, spaces outside both. With width 6, "-" and "42" leave a
    // fill of 3: "-42   " left, "-00042" with zeros, "   -42" otherwise.
    size_t fill = s.width > used ? s.width - used : 0;
    if (s.left) {
        out.append(sign).append(body).append(fill, u' ');
    } else if (s.zero) {
        out.append(sign).append(fill, u'0').append(body);
    } else {
        out.append(fill, u' ').append(sign).append(body);
    }
}

void appendInteger(std::u16string& out, const Spec& s, char16_t letter, const VekLogText::Arg& a) {
    // An unsigned argument stays unsigned even under "%d", so large values do not print as
    // negative.
    bool isSigned = (letter == u'd' || letter == u'i') && a.kind != VekLogText::Arg::Unsigned;
    uint64_t v = narrowed(a.bits, s.size, isSigned);
    bool negative = isSigned && static_cast<int64_t>(v) < 0;
    // Subtracting in unsigned arithmetic also gives the right magnitude for the smallest 64-bit
    // value, whose signed negation would overflow.
    uint64_t magnitude = negative ? uint64_t(0) - v : v;
    unsigned base = (letter == u'x' || letter == u'X') ? 16 : (letter == u'o' ? 8 : 10);
    std::u16string digits = digitsOf(magnitude, base, letter == u'X');
    if (s.hasPrecision && digits.size() < s.precision) digits.insert(0, s.precision - digits.size(), u'0');
    std::u16string sign = negative ? u"-" : (isSigned && s.plus ? u"+" : (isSigned && s.space ? u" " : u""));
    // The prefix travels with the sign so that zero padding lands after it: "%#06x" with 255 gives
    // "0x00ff".
    if (s.alt && base == 16 && magnitude != 0) sign += letter == u'X' ? u"0X" : u"0x";
    Spec spec = s;
    // A precision overrides the zero flag: "%08.3d" with 5 gives five spaces and "005".
    if (s.hasPrecision) spec.zero = false;
    pad(out, spec, digits, sign);
}

void appendArgument(std::u16string& out, const Spec& s, char16_t letter, const VekLogText::Arg& a) {
    if (letter == u's' || letter == u'S' || letter == u'@') {
        if (a.kind != VekLogText::Arg::Text) {
            appendInteger(out, s, a.kind == VekLogText::Arg::Signed ? u'd' : u'u', a);
            return;
        }
        std::u16string_view text = a.text;
        if (s.hasPrecision && text.size() > s.precision) text = text.substr(0, s.precision);
        Spec spec = s;
        spec.zero = false;
        pad(out, spec, text, u"");
    } else if (letter == u'c' || letter == u'C') {
        char16_t unit = a.kind == VekLogText::Arg::Text ? (a.text.empty() ? u'\0' : a.text[0])
                                                        : static_cast<char16_t>(a.bits);
        // A zero unit, or an empty text, writes nothing at all, not even the padding.
        if (unit != u'\0') pad(out, s, std::u16string_view(&unit, 1), u"");
    } else if (a.kind == VekLogText::Arg::Text) {
        pad(out, s, a.text, u"");
    } else {
        appendInteger(out, s, letter, a);
    }
}

bool isConversion(char16_t c) {
    return c == u'd' || c == u'i' || c == u'u' || c == u'x' || c == u'X' || c == u'o' ||
           c == u's' || c == u'S' || c == u'@' || c == u'c' || c == u'C';
}

// Cuts to `limit` units; a high surrogate left without its pair is dropped too.
void cut(std::u16string& text, size_t limit) {
    if (text.size() <= limit) return;
    text.resize(limit);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
}

}  // namespace

DruString VekLogText::formatList(const DruString& format, const Arg* args, size_t count, size_t limit) {
    std::u16string_view f = format.view();
    std::u16string out;
    size_t next = 0;
    // Runs until the text is longer than the limit, not just equal to it, so that cut() can see
    // when the limit falls inside a surrogate pair.
    for (size_t i = 0; i < f.size() && out.size() <= limit;) {
        if (f[i] != u'%') {
            out.push_back(f[i++]);
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == u'%') {
            out.push_back(u'%');
            i += 2;
            continue;
        }
        size_t start = i++;
        Spec s;
        // Flags may come in any order. A leading zero is taken here, so "%08d" reads as the zero
        // flag and width 8.
        for (; i < f.size(); ++i) {
            char16_t c = f[i];
            if (c == u'-') s.left = true;
            else if (c == u'+') s.plus = true;
            else if (c == u' ') s.space = true;
            else if (c == u'0') s.zero = true;
            else if (c == u'#') s.alt = true;
            else break;
        }
        s.width = readNumber(f, i);
        if (i < f.size() && f[i] == u'.') {
            ++i;
            s.hasPrecision = true;
            s.precision = readNumber(f, i);
        }
        readSize(f, i, s);
        // The offending character is left for the next pass and no argument is used up: "%5q"
        // comes out as "%5" and then "q".
        if (i >= f.size() || !isConversion(f[i])) {
            out.append(f.substr(start, i - start));  // not a conversion: kept as written
            continue;
        }
        char16_t letter = f[i++];
        // A conversion with no argument left prints nothing; surplus arguments are ignored.
        if (next < count) appendArgument(out, s, letter, args[next]);
        ++next;
    }
    cut(out, limit);
    return DruString(std::move(out));
}

}  // namespace Uvra
