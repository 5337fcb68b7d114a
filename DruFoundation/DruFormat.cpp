/*
 * Expands a printf-like UTF-16 format with typed arguments. append() copies literal text, finds
 * each conversion letter, parses what stands before it and hands the next argument to the helper
 * for that letter. The argument's own kind decides how it is read, so a mismatch with the letter
 * is converted instead of misreading memory. Numbers mostly go through snprintf with a rebuilt
 * narrow specification; texts are padded here.
 */
#include "DruFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "DruString.h"

namespace Uvra {

namespace {

// One conversion's output is cut to this many characters, except long text
// arguments of 's' and 'S', which are appended whole.
constexpr size_t kConversionLimit = 255;

// Flags, width, precision and size prefix between '%' and the letter.
struct Spec {
    // parseSpec() stores at most five flags, which leaves the array NUL-terminated and bounds the
    // rebuilt specification.
    char flags[8] = {};
    int flagCount = 0;
    int width = -1;
    // -1 means absent for width and precision alike; a '.' without digits means precision 0.
    int precision = -1;
    bool is64 = false;
    int shortCount = 0; // "h" or "hh"
    bool leftAlign = false;
};

Spec parseSpec(const char16_t* begin, const char16_t* letter) {
    Spec s;
    const char16_t* p = begin;
    while (p < letter && (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')) {
        // Noted even when the flag array is already full, since text padding reads this field and
        // not the array.
        if (*p == u'-') s.leftAlign = true;
        if (s.flagCount < 5) s.flags[s.flagCount++] = static_cast<char>(*p);
        ++p;
    }
    auto readNumber = [&](int& target) {
        if (p < letter && *p >= u'0' && *p <= u'9') {
            long v = 0;
            while (p < letter && *p >= u'0' && *p <= u'9') {
                // Stops growing at six digits (at most 999999) but still consumes the rest, so the
                // value cannot overflow and parsing stays in step.
                if (v < 100000) v = v * 10 + (*p - u'0');
                ++p;
            }
            target = static_cast<int>(v);
        }
    };
    readNumber(s.width);
    if (p < letter && *p == u'.') {
        ++p;
        s.precision = 0;
        readNumber(s.precision);
    }
    // Each test on k keeps the look-back from reading before the '%'. For "%I64d" k is 4, just
    // enough for letter[-3]. A single 'l' sets nothing, so the value is then taken as 32 bits.
    const size_t k = static_cast<size_t>(letter - begin) + 1; // '%' included, letter excluded
    if (k >= 4 && letter[-3] == u'I' && letter[-2] == u'6' && letter[-1] == u'4') {
        s.is64 = true;
    } else if (k >= 3 && letter[-2] == u'l' && letter[-1] == u'l') {
        s.is64 = true;
    } else if (k >= 3 && letter[-2] == u'h' && letter[-1] == u'h') {
        s.shortCount = 2;
    } else if (k >= 2 && letter[-1] == u'h') {
        s.shortCount = 1;
    }
    return s;
}

// Builds "%<flags><width>.<precision><size><letter>" for snprintf.
void buildNarrowSpec(char* out, const Spec& s, const char* size, char letter) {
    // The longest result is '%', five flags, six width digits, '.' with six digits, two size
    // letters, the letter and the NUL: 23 characters, within the callers' 48.
    char* p = out;
    *p++ = '%';
    for (int i = 0; i < s.flagCount; ++i) *p++ = s.flags[i];
    if (s.width >= 0) p += std::snprintf(p, 12, "%d", s.width);
    if (s.precision >= 0) p += std::snprintf(p, 13, ".%d", s.precision);
    for (const char* z = size; *z; ++z) *p++ = *z;
    *p++ = letter;
    *p = '\0';
}

void appendNarrowBytes(std::u16string& out, const char* text, size_t n) {
    // The cast prevents sign extension: byte 0xE9 becomes unit 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(text[i]));
}

// Appends the cut output of one snprintf conversion.
template <class... V>
void appendPrintf(std::u16string& out, const char* spec, V... values) {
    char buffer[kConversionLimit + 1];
    // snprintf cuts the output at 255 characters; n serves only to detect failure, because it
    // reports the uncut length.
    int n = std::snprintf(buffer, sizeof buffer, spec, values...);
    if (n < 0) return;
    size_t len = std::strlen(buffer); // up to the first NUL ("%c" of 0)
    appendNarrowBytes(out, buffer, len);
}

// Width and precision applied to a text argument ('s', 'S', 'C').
void appendPadded(std::u16string& out, const char16_t* text, size_t length, const Spec& s, size_t limit) {
    // Precision shortens the text first, then width pads what is left: "%-6.3S" with "abcdef"
    // gives "abc" and three blanks.
    if (s.precision >= 0 && static_cast<size_t>(s.precision) < length) length = static_cast<size_t>(s.precision);
    size_t pad = (s.width > 0 && static_cast<size_t>(s.width) > length) ? static_cast<size_t>(s.width) - length : 0;
    // Blanks and text share one budget, used up from left to right, so whatever exceeds the limit
    // is lost at the right end.
    size_t room = limit;
    auto put = [&](const char16_t* t, size_t n) {
        n = std::min(n, room);
        out.append(t, n);
        room -= n;
    };
    const std::u16string blanks(std::min(pad, limit), u' ');
    if (!s.leftAlign) put(blanks.data(), blanks.size());
    put(text, length);
    if (s.leftAlign) put(blanks.data(), blanks.size());
}

size_t wideLength(const char16_t* t) {
    size_t n = 0;
    while (t[n]) ++n;
    return n;
}

// The text an argument shows where text is expected.
std::u16string argumentText(const DruFormat::Arg& a, bool narrowAsBytes) {
    using K = DruFormat::Arg::Kind;
    switch (a.kind) {
    case K::Object:
        if (!a.object) return u"(null)";
        // An exact DruString is read directly; any other class, subclasses of DruString included,
        // goes through its virtual toString().
        if (typeid(*a.object) == typeid(DruString)) return static_cast<const DruString*>(a.object)->text();
        return a.object->toString().text();
    case K::Wide:
        if (!a.wide) return u"(null)";
        // npos marks NUL-terminated text. An explicit length is taken as it is, so such text may
        // contain NULs.
        return std::u16string(a.wide, a.length == DruFormat::Arg::npos ? wideLength(a.wide) : a.length);
    case K::Narrow: {
        if (!a.narrow) return u"(null)";
        size_t n = a.length == DruFormat::Arg::npos ? std::strlen(a.narrow) : a.length;
        std::u16string r;
        // "%s" widens each byte on its own, while the other uses decode the bytes as UTF-8.
        if (narrowAsBytes) {
            appendNarrowBytes(r, a.narrow, n);
        } else {
            DruString::decodeUtf8(r, a.narrow, n);
        }
        return r;
    }
    case K::Int: {
        char b[32];
        if (a.isSigned) {
            std::snprintf(b, sizeof b, "%lld", static_cast<long long>(a.bits));
        } else {
            std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(a.bits));
        }
        std::u16string r;
        appendNarrowBytes(r, b, std::strlen(b));
        return r;
    }
    case K::Double: {
        char b[64];
        std::snprintf(b, sizeof b, "%g", a.real);
        std::u16string r;
        appendNarrowBytes(r, b, std::strlen(b));
        return r;
    }
    case K::Pointer: {
        char b[32];
        std::snprintf(b, sizeof b, "%p", a.pointer);
        std::u16string r;
        appendNarrowBytes(r, b, std::strlen(b));
        return r;
    }
    }
    return {};
}

void appendObject(std::u16string& out, const DruFormat::Arg* a) {
    if (!a) {
        out.append(u"(null)");
        return;
    }
    // Appends the text directly, without the temporary string that argumentText() would return.
    if (a->kind == DruFormat::Arg::Kind::Object && a->object &&
        typeid(*a->object) == typeid(DruString)) {
        out.append(static_cast<const DruString*>(a->object)->text());
        return;
    }
    // "%@" accepts non-object arguments as well; a number then appears in its default decimal
    // form.
    out.append(argumentText(*a, false));
}

// The common plain "%d", "%u", "%I64d" without flags or width.
void appendDecimal(std::u16string& out, uint64_t bits, bool isSigned) {
    // Enough for the 20 digits of the largest 64-bit value; they are produced last digit first and
    // appended in reverse.
    char16_t digits[24];
    int n = 0;
    const bool negative = isSigned && static_cast<int64_t>(bits) < 0;
    // Unsigned negation gives the right magnitude even for the smallest int64_t.
    uint64_t v = negative ? 0 - bits : bits;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) out.push_back(u'-');
    while (n > 0) out.push_back(digits[--n]);
}

void appendInteger(std::u16string& out, const Spec& s, char letter, const DruFormat::Arg* a) {
    using K = DruFormat::Arg::Kind;
    // A missing argument prints as 0.
    uint64_t bits = 0;
    if (a) {
        if (a->kind == K::Int) {
            bits = a->bits;
        } else if (a->kind == K::Double) {
            bits = static_cast<uint64_t>(static_cast<int64_t>(a->real));
        } else {
            // Text, object and pointer arguments are shown as text, with the width and precision
            // of the specification.
            std::u16string t = argumentText(*a, false);
            appendPadded(out, t.c_str(), t.size(), s, kConversionLimit);
            return;
        }
    }
    const bool isSignedLetter = letter == 'd' || letter == 'i';
    if (s.flagCount == 0 && s.width < 0 && s.precision < 0 && s.shortCount == 0 &&
        (isSignedLetter || letter == 'u')) {
        // Without a 64-bit prefix only the low 32 bits count: 0xFFFFFFFF prints as -1 for "%d" and
        // as 4294967295 for "%u".
        appendDecimal(out, s.is64 ? bits : (isSignedLetter ? uint64_t(int64_t(int32_t(uint32_t(bits))))
                                                           : uint64_t(uint32_t(bits))),
                      isSignedLetter);
        return;
    }
    char spec[48];
    if (s.is64) {
        buildNarrowSpec(spec, s, "ll", letter);
        if (isSignedLetter) {
            appendPrintf(out, spec, static_cast<long long>(bits));
        } else {
            appendPrintf(out, spec, static_cast<unsigned long long>(bits));
        }
        return;
    }
    // With "h" or "hh" snprintf does the narrowing itself: 300 under "%hhd" prints 44.
    buildNarrowSpec(spec, s, s.shortCount == 2 ? "hh" : s.shortCount == 1 ? "h" : "", letter);
    const uint32_t low = static_cast<uint32_t>(bits);
    if (isSignedLetter) {
        appendPrintf(out, spec, static_cast<int>(static_cast<int32_t>(low)));
    } else {
        appendPrintf(out, spec, static_cast<unsigned>(low));
    }
}

void appendReal(std::u16string& out, const Spec& s, char letter, const DruFormat::Arg* a) {
    using K = DruFormat::Arg::Kind;
    double value = 0.0;
    if (a) {
        if (a->kind == K::Double) {
            value = a->real;
        } else if (a->kind == K::Int) {
            // The signedness of the argument matters here: the same all-ones bits are -1 or about
            // 1.8e19.
            value = a->isSigned ? static_cast<double>(static_cast<int64_t>(a->bits)) : static_cast<double>(a->bits);
        } else {
            std::u16string t = argumentText(*a, false);
            appendPadded(out, t.c_str(), t.size(), s, kConversionLimit);
            return;
        }
    }
    char spec[48];
    buildNarrowSpec(spec, s, "", letter);
    // The 255-character cut can apply to reals: 1e300 under "%f" needs 308 characters and loses
    // its tail.
    appendPrintf(out, spec, value);
}

// 'c': one narrow character code shown as the unit of the same value.
void appendNarrowChar(std::u16string& out, const Spec& s, const DruFormat::Arg* a) {
    // A missing or non-integer argument counts as code 0, which ends the output at the NUL below.
    uint64_t bits = (a && a->kind == DruFormat::Arg::Kind::Int) ? a->bits : 0;
    char16_t unit = static_cast<unsigned char>(bits & 0xFF);
    size_t before = out.size();
    // Precision is left out on purpose of the new Spec, as "%.0c" would otherwise cut the
    // character away.
    appendPadded(out, &unit, 1, Spec{.width = s.width, .leftAlign = s.leftAlign}, kConversionLimit);
    // The search starts at this conversion's output, so NULs appended earlier survive. Code 0 with
    // width 5 leaves four blanks, or nothing when left-aligned.
    size_t nul = out.find(u'\0', before);
    if (nul != std::u16string::npos) out.resize(nul);
}

// 'C': one UTF-16 code unit.
void appendWideChar(std::u16string& out, const Spec& s, const DruFormat::Arg* a) {
    uint64_t bits = (a && a->kind == DruFormat::Arg::Kind::Int) ? a->bits : 0;
    // A character above U+FFFF does not fit one unit; it takes two "%C" conversions, one for each
    // surrogate.
    char16_t unit = static_cast<char16_t>(bits & 0xFFFF);
    size_t before = out.size();
    appendPadded(out, &unit, 1, Spec{.width = s.width, .leftAlign = s.leftAlign}, kConversionLimit);
    size_t nul = out.find(u'\0', before);
    if (nul != std::u16string::npos) out.resize(nul);
}

// 's' (narrow, bytes widened one by one) and 'S' (UTF-16). A text of 256 or
// more characters is not cut; shorter output is cut to 255 characters.
void appendText(std::u16string& out, const Spec& s, bool wide, const DruFormat::Arg* a) {
    if (!a) {
        appendPadded(out, u"(null)", 6, s, kConversionLimit);
        return;
    }
    using K = DruFormat::Arg::Kind;
    if (!wide && a->kind == K::Narrow && a->narrow) {
        size_t n = a->length == DruFormat::Arg::npos ? std::strlen(a->narrow) : a->length;
        std::u16string t;
        appendNarrowBytes(t, a->narrow, n);
        // The limit grows with the text, so a long text without padding is appended whole, while
        // ten characters under width 300 still end at 255.
        appendPadded(out, t.data(), t.size(), s, std::max(kConversionLimit, n));
        return;
    }
    if (a->kind == K::Wide && a->wide) {
        size_t n = a->length == DruFormat::Arg::npos ? wideLength(a->wide) : a->length;
        // Reads the caller's buffer directly, without a temporary copy.
        appendPadded(out, a->wide, n, s, std::max(kConversionLimit, n));
        return;
    }
    // Reached by null texts, which show "(null)", and by kinds that do not match the letter. The
    // flag keeps byte widening for "%s" and UTF-8 decoding for "%S".
    std::u16string t = argumentText(*a, !wide);
    appendPadded(out, t.data(), t.size(), s, std::max(kConversionLimit, t.size()));
}

void appendPointer(std::u16string& out, const Spec& s, const DruFormat::Arg* a) {
    // Stays null for a missing argument and for a real number, which has no address to show.
    const void* p = nullptr;
    if (a) {
        switch (a->kind) {
        case DruFormat::Arg::Kind::Pointer: p = a->pointer; break;
        case DruFormat::Arg::Kind::Object: p = a->object; break;
        case DruFormat::Arg::Kind::Narrow: p = a->narrow; break;
        case DruFormat::Arg::Kind::Wide: p = a->wide; break;
        case DruFormat::Arg::Kind::Int: p = reinterpret_cast<const void*>(static_cast<uintptr_t>(a->bits)); break;
        case DruFormat::Arg::Kind::Double: break;
        }
    }
    // Only width and '-' are carried over, because C leaves precision and the other flags
    // undefined for "%p".
    Spec ps;
    ps.width = s.width;
    if (s.leftAlign) {
        ps.flags[ps.flagCount++] = '-';
        ps.leftAlign = true;
    }
    char spec[48];
    buildNarrowSpec(spec, ps, "", 'p');
    appendPrintf(out, spec, p);
}

[[noreturn]] void unknownConversion(char16_t following) {
    std::string shown;
    // A zero unit means the format ended right after '%', and the message then shows the bare
    // sign.
    if (following != 0) DruString::encodeUtf8(shown, &following, 1);
    std::fprintf(stderr, "Uvra::_dru_wstring_vformat(): Unknown type \"%%%s\"\n", shown.c_str());
    // abort() need not flush streams, so the message is pushed out first. The SIGABRT it raises
    // also produces a dump when DruCrashDump's handlers are installed.
    std::fflush(stderr);
    std::abort();
}

} // namespace

void DruFormat::append(std::u16string& out, const char16_t* format, const Arg* args, size_t count) {
    // Index of the next argument; it advances past count when the format asks for more than were
    // given.
    size_t next = 0;
    const char16_t* p = format;
    for (;;) {
        const char16_t* percent = p;
        while (*percent && *percent != u'%') ++percent;
        if (!*percent) {
            out.append(p, static_cast<size_t>(percent - p));
            return;
        }
        if (percent[1] == u'%') {
            // The extra unit copies the first '%' of the pair, and the scan resumes after the
            // second: "50%% off" gives "50% off".
            out.append(p, static_cast<size_t>(percent - p) + 1);
            p = percent + 2;
            continue;
        }
        const char16_t* letter = percent + 1;
        while (*letter && !isLetter(*letter)) ++letter;
        // No conversion letter remains before the end of the format, as in "100%"; this ends the
        // process.
        if (!*letter) unknownConversion(percent[1]);
        out.append(p, static_cast<size_t>(percent - p));
        p = letter + 1;

        const char16_t l = *letter;
        // Such a conversion disappears from the output and leaves the argument index where it was.
        if (!takesArgument(l)) continue;
        // Each helper receives null for a missing argument and picks its own substitute, such as 0
        // or "(null)".
        const Arg* a = next < count ? &args[next] : nullptr;
        ++next;
        // Handled before parsing, so flags, width and precision have no effect on "%@".
        if (l == u'@') {
            appendObject(out, a);
            continue;
        }
        const Spec spec = parseSpec(percent + 1, letter);
        switch (l) {
        case u'd': case u'i': case u'o': case u'u': case u'x': case u'X':
            appendInteger(out, spec, static_cast<char>(l), a);
            break;
        case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
            appendReal(out, spec, static_cast<char>(l), a);
            break;
        case u'c': appendNarrowChar(out, spec, a); break;
        case u'C': appendWideChar(out, spec, a); break;
        case u's': appendText(out, spec, false, a); break;
        case u'S': appendText(out, spec, true, a); break;
        case u'p': appendPointer(out, spec, a); break;
        // The argument has already been consumed, so later conversions keep their places although
        // nothing is printed.
        default: break;
        }
    }
}

void _dru_wstring_vformat(std::u16string& out, const char16_t* format, const DruFormat::Arg* args, size_t count) {
    // Discards the old text before formatting, so neither format nor arguments may point into out.
    out.clear();
    DruFormat::append(out, format, args, count);
}

} // namespace Uvra
