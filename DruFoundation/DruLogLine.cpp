/*
 * Writes text to stderr as one line, with control characters made visible; the only real newline
 * is the one added after escaping.
 */
#include "DruLogLine.h"

#include <cstdio>

namespace Uvra {

namespace {

const char HEX[] = "0123456789abcdef";

}  // namespace

std::string DruLogLine::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a signed char would make 0xC2 negative, pass the c < 0x20 test and
        // index HEX out of range.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F (NEL and the 8-bit terminal controls).
            const unsigned char next = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += HEX[next >> 4];
            out += HEX[next & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void DruLogLine::write(std::string_view text) {
    std::string line = escaped(text);
    line += '\n';
    // Text and newline go out in one call, so other threads' stdio output cannot split them.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace Uvra
