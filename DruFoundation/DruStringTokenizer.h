#pragma once
#include <string>
#include <vector>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// Splits a text at any of a set of delimiter characters (the rules of Boost's char_separator
// with dropped delimiters only). With skipEmpty, runs of delimiters count as one and the ends
// give nothing; without it, every delimiter ends a token. The tokenizer keeps its own copy of
// the text, so the caller's string need not outlive it.
class DruStringTokenizer : public DruObject {
public:
    DruStringTokenizer(const DruString& text, const DruString& delimiters, bool skipEmpty);
    ~DruStringTokenizer() override;

    // Writes the next token to `out` and returns true; false (out untouched) when none is left.
    bool nextToken(DruString& out);
    // Every token of `text` with runs of delimiters counted as one (the skipEmpty tokens).
    static std::vector<DruString> pieces(const DruString& text, const DruString& delimiters);

private:
    bool isDelimiter(char16_t c) const;
    bool advance();

    std::u16string _text;
    std::u16string _delimiters;
    bool _skipEmpty;
    size_t _next = 0;           // scan position in _text
    bool _outputDone = false;   // empty-token bookkeeping of the keep-empty mode
    bool _valid = false;        // whether _token holds an unread token
    std::u16string _token;
};

}  // namespace Uvra
