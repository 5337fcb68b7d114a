/*
 * Loads the texts of one language from a JSON document into a map keyed by message number.
 * parseJson parses the whole document before it stores anything, then hands the matching root
 * members to readLanguage, which filters their entries. The map is not cleared first, so old
 * entries stay unless a new text has the same number.
 */
#include "JodJsonParser.h"

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "VekStringTable.h"

namespace Uvra {

namespace {

// Folds only the bytes A to Z, so "EN" equals "en", while the bytes of non-ASCII letters must be
// identical.
bool equalsIgnoreAsciiCase(const char* a, size_t aLength, const std::string& b) {
    if (aLength != b.size()) return false;
    for (size_t i = 0; i < aLength; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void readLanguage(const rapidjson::Value& language, std::map<uint32_t, DruString>& table) {
    for (auto member = language.MemberBegin(); member != language.MemberEnd(); ++member) {
        if (!member->value.IsString()) continue;
        DruString name(member->name.GetString());
        uint32_t number = 0;
        if (!VekStringTable::toUint32(name, number)) continue;
        // Different spellings can share a key: "007" and "7" both store under 7, and the later one
        // stays.
        table[number] = DruString(member->value.GetString());
    }
}

} // namespace

bool JodJsonParser<98>::parseJson(const char* bytes, size_t length, const DruString& language,
                                  std::map<uint32_t, DruString>& table) {
    // The parser reads up to the first zero byte, as the file's text ends there.
    std::vector<char> text(bytes, bytes + length);
    // Parse takes no length, so the copy needs its own end mark. Empty input becomes an empty
    // text, which is a parse error.
    text.push_back('\0');
    rapidjson::Document document;
    document.Parse(text.data());
    if (document.HasParseError()) return false;
    // Valid JSON with another kind of root, such as an array, counts as success and stores
    // nothing.
    if (!document.IsObject()) return true;

    const std::string wanted = language.toUtf8();
    if (wanted.empty()) return true; // no language configured: no texts
    for (rapidjson::SizeType index = 0; index < document.MemberCount(); ++index) {
        auto member = document.MemberBegin() + index;
        if (!member->value.IsObject()) continue;
        if (!equalsIgnoreAsciiCase(member->name.GetString(), member->name.GetStringLength(), wanted)) {
            continue;
        }
        readLanguage(member->value, table);
    }
    return true;
}

} // namespace Uvra
