/*
 * Splits text at any unit of a delimiter set, working one token ahead: the constructor finds the
 * first token, and nextToken() hands out the stored one before looking for its successor. Empty
 * text yields no tokens in either mode.
 */
#include "DruStringTokenizer.h"

namespace Uvra {

DruStringTokenizer::DruStringTokenizer(const DruString& text, const DruString& delimiters,
                                       bool skipEmpty)
    : _text(text.text()), _delimiters(delimiters.text()), _skipEmpty(skipEmpty) {
    _valid = !_text.empty() && advance();
}

DruStringTokenizer::~DruStringTokenizer() = default;

bool DruStringTokenizer::nextToken(DruString& out) {
    if (!_valid) return false;
    out = DruString(_token);
    // Must follow the copy to out, because advance() overwrites _token. At the end out is left
    // untouched.
    _valid = advance();
    return true;
}

bool DruStringTokenizer::isDelimiter(char16_t c) const {
    return _delimiters.find(c) != std::u16string::npos;
}

// One step of the separator: finds the token after _next.
bool DruStringTokenizer::advance() {
    const size_t end = _text.size();
    if (_skipEmpty) {
        while (_next < end && isDelimiter(_text[_next])) ++_next;
        // Only delimiters were left, so no empty token is produced.
        if (_next == end) return false;
        size_t start = _next;
        while (_next < end && !isDelimiter(_text[_next])) ++_next;
        _token.assign(_text, start, _next - start);
        return true;
    }
    size_t start = _next;
    if (_next == end) {
        // A trailing delimiter leaves one empty token behind it.
        if (_outputDone) return false;
        _outputDone = true;
        _token.clear();
        return true;
    }
    if (!_outputDone && isDelimiter(_text[_next])) {
        _outputDone = true;  // a leading delimiter: an empty first token
    } else {
        // Steps over the delimiter that ended the previous token; "a,,b" gives "a", "" and "b".
        if (isDelimiter(_text[_next])) start = ++_next;
        while (_next < end && !isDelimiter(_text[_next])) ++_next;
        _outputDone = true;
    }
    _token.assign(_text, start, _next - start);
    return true;
}

std::vector<DruString> DruStringTokenizer::pieces(const DruString& text, const DruString& delimiters) {
    std::vector<DruString> out;
    // Empty pieces are skipped: "a,,b," gives "a" and "b".
    DruStringTokenizer tokenizer(text, delimiters, true);
    DruString piece;
    while (tokenizer.nextToken(piece)) out.push_back(piece);
    return out;
}

}  // namespace Uvra
