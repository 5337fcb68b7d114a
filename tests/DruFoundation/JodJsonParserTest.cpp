/*
 * Feeds JSON texts to the parser and checks the table of numbered strings it builds for one
 * language. The root object's members are matched by language name, and their numeric names become
 * the keys. The result flag tells only whether the text is valid JSON, so true with an empty table
 * is a normal outcome.
 */
#include "JodJsonParser.h"

#include <gtest/gtest.h>

#include <string>

namespace Uvra {
namespace {

std::map<uint32_t, DruString> parse(const std::string& json, const char16_t* language, bool* ok = nullptr) {
    std::map<uint32_t, DruString> table;
    bool result = JodJsonParser<98>::parseJson(json.data(), json.size(), DruString(language), table);
    if (ok != nullptr) *ok = result;
    return table;
}

TEST(JodJsonParserTest, ReadsTheLanguageMemberIgnoringLetterCase) {
    const std::string json = R"({
        "en": {"0": "english zero"},
        "KO": {"0": "zero", "2": "two \u00e9\ud83d\ude00", "600": "six hundred"},
        "ko": {"2": "second two wins"}
    })";
    bool ok = false;
    // Both "KO" and "ko" match and are merged in document order: 0 and 600 come from the first,
    // and 2 is overwritten by the second.
    std::map<uint32_t, DruString> table = parse(json, u"ko", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], DruString(u"zero"));
    EXPECT_EQ(table[2], DruString(u"second two wins"));
    EXPECT_EQ(table[600], DruString(u"six hundred"));

    table = parse(R"({"ko": {"2": "two \u00e9\ud83d\ude00"}})", u"KO");
    EXPECT_EQ(table[2], DruString(u"two \u00e9\U0001F600"));
}

TEST(JodJsonParserTest, KeepsOnlyNumericNamesWithStringValues) {
    const std::string json = R"({"lang": {
        "7": "first", "7": "later wins",
        "-5": "minus five", "-4294967295": "wraps to one", "4294967295": "largest",
        "4294967296": "too big", "-4294967296": "too small", "99999999999999999999": "huge",
        "5a": "x", "--5": "x", "-": "x", "": "x", "+5": "x", " 5": "x", "1.5": "x",
        "8": 8, "9": null, "10": ["x"], "11": {"x": "y"}
    }, "other": "not an object"})";
    std::map<uint32_t, DruString> table = parse(json, u"lang");
    // Negative names wrap modulo 2^32: -5 becomes 4294967296 - 5 = 4294967291 and -4294967295
    // becomes 1. Names whose digits exceed 4294967295 are dropped, not wrapped, and so are entries
    // whose value is not a string.
    std::map<uint32_t, DruString> expected = {{7, DruString(u"later wins")},
                                      {4294967291u, DruString(u"minus five")},
                                      {1, DruString(u"wraps to one")},
                                      {4294967295u, DruString(u"largest")}};
    EXPECT_EQ(table, expected);
    // A language value that is not an object gives nothing.
    EXPECT_TRUE(parse(json, u"other").empty());
}

TEST(JodJsonParserTest, StrictJsonOrNothing) {
    struct Case {
        const char* name;
        std::string json;
        bool parses;
        size_t entries;
    } cases[] = {
        {"plain", R"({"l": {"1": "a"}})", true, 1},
        {"byte-order mark", "\xEF\xBB\xBF" R"({"l": {"1": "a"}})", false, 0},
        {"comment", R"({"l": {"1": "a"} /* c */})", false, 0},
        {"trailing comma", R"({"l": {"1": "a",}})", false, 0},
        {"two roots", R"({"l": {"1": "a"}} {})", false, 0},
        {"empty file", "", false, 0},
        {"root is an array", R"([{"l": {"1": "a"}}])", true, 0},
        {"no such language", R"({"m": {"1": "a"}})", true, 0},
        {"trailing blanks", "{\"l\": {\"1\": \"a\"}}\r\n\t ", true, 1},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a flag left unset fails the check.
        bool ok = !c.parses;
        std::map<uint32_t, DruString> table = parse(c.json, u"l", &ok);
        EXPECT_EQ(ok, c.parses) << c.name;
        EXPECT_EQ(table.size(), c.entries) << c.name;
    }
    // An empty language matches no member, not even one with an empty name.
    EXPECT_TRUE(parse(R"({"": {"1": "a"}})", u"").empty());
    // The empty language must not act as a wildcard that takes the first member.
    EXPECT_TRUE(parse(R"({"l": {"1": "a"}})", u"").empty());
}

} // namespace
} // namespace Uvra
