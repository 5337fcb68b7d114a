/*
 * Checks splitting at a set of delimiter characters by pulling tokens with nextToken until it
 * returns false. Where empty tokens are skipped, pieces() must give the same list. The other tests
 * cover what the caller may rely on once the tokens run out or its own string is gone.
 */
#include "DruStringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Uvra {
namespace {

std::vector<std::string> split(const char* text, const char* delimiters, bool skipEmpty) {
    DruStringTokenizer tokenizer(DruString(text), DruString(delimiters), skipEmpty);
    std::vector<std::string> tokens;
    DruString token;
    while (tokenizer.nextToken(token)) tokens.push_back(token.toUtf8());
    return tokens;
}

using Tokens = std::vector<std::string>;

TEST(DruStringTokenizerTest, Splits) {
    struct Case {
        const char* text;
        const char* delimiters;
        bool skipEmpty;
        Tokens expected;
    };
    // Each delimiter character splits by itself, so "- :" cuts at a dash, a space or a colon. When
    // empty tokens are kept, one delimiter makes two tokens, so "," gives two empty ones, yet an
    // empty text gives none.
    const Case cases[] = {
        {"2024-03-07 09:05:00", "- :", true, {"2024", "03", "07", "09", "05", "00"}},
        {"a,,b", ",", true, {"a", "b"}},
        {",,a,b,,", ",", true, {"a", "b"}},
        {",,,", ",", true, {}},
        {"", ",", true, {}},
        {"word", "", true, {"word"}},
        {"a,,b", ",", false, {"a", "", "b"}},
        {",a", ",", false, {"", "a"}},
        {"a,", ",", false, {"a", ""}},
        {",", ",", false, {"", ""}},
        {"", ",", false, {}},
        {"GET /api/x HTTP/1.1", " ", true, {"GET", "/api/x", "HTTP/1.1"}},
        {"ä;ö;ü", ";", true, {"ä", "ö", "ü"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.text, c.delimiters, c.skipEmpty), c.expected)
            << "'" << c.text << "' skipEmpty=" << c.skipEmpty;
        // pieces() has no such flag and drops empty tokens, so only these rows can be compared.
        if (c.skipEmpty) {
            Tokens pieces;
            for (const DruString& piece : DruStringTokenizer::pieces(DruString(c.text), DruString(c.delimiters)))
                pieces.push_back(piece.toUtf8());
            EXPECT_EQ(pieces, c.expected) << "'" << c.text << "' as pieces";
        }
    }
}

TEST(DruStringTokenizerTest, ExhaustedTokenizerLeavesOutUntouched) {
    DruStringTokenizer tokenizer(DruString("x"), DruString(","), true);
    DruString token;
    ASSERT_TRUE(tokenizer.nextToken(token));
    // The single token has been taken, so a later change to this value could only come from a
    // failing call.
    token = DruString("kept");
    EXPECT_FALSE(tokenizer.nextToken(token));
    EXPECT_FALSE(tokenizer.nextToken(token));
    EXPECT_EQ(token.toUtf8(), "kept");
}

TEST(DruStringTokenizerTest, OutlivesTheCallersString) {
    auto* text = new DruString("a b");
    DruStringTokenizer tokenizer(*text, DruString(" "), true);
    // Deleted before the first token is asked for, so the tokenizer cannot depend on the caller's
    // object while it scans.
    delete text;
    DruString token;
    ASSERT_TRUE(tokenizer.nextToken(token));
    EXPECT_EQ(token.toUtf8(), "a");
}

}  // namespace
}  // namespace Uvra
