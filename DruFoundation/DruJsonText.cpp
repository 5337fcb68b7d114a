/*
 * Walks UTF-16 text once, copying whole surrogate pairs, replacing stray halves and escaping the
 * other units where needed; the surrounding quotes are left to the caller.
 */
#include "DruJsonText.h"

namespace Uvra {

namespace {

void appendEscapedUnit(DruString& out, char16_t c) {
    if (c == u'"') out.append(u"\\\"");
    else if (c == u'\\') out.append(u"\\\\");
    else if (c < 0x20 || c == 0x7F) out.appendFormat(u"\\u%04X", uint32_t(c));
    else out.append(c);
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

DruString DruJsonText::escape(const DruString& text) {
    DruString out;
    const uint32_t n = text.length();
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(text[i + 1])) {
            // The increment consumes the low half, which would otherwise be taken for a lone one.
            out.append(c).append(text[++i]);
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            out.append(char16_t(0xFFFD));
        } else {
            appendEscapedUnit(out, c);
        }
    }
    return out;
}

} // namespace Uvra
