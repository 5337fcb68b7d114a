/*
 * Checks values on their way into statements, builds statements with keys bound, and runs reads
 * whose rows go to a callback. readFirst() is built on readRows(), which holds a lease on a
 * database channel for the whole read. Statement texts are shared through a table per thread
 * backed by one table for the process, and only the latter needs a lock.
 */
#include "VekDbAccessSupport.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>

#include "DBResultSet.h"
#include "JsonReport.h"
#include "VekAgentNumber.h"
#include "VekBackEndDbManager.h"
#include "VekRowReader.h"
#include "VekSecretProtector.h"

namespace Uvra::dbaccess {

namespace {

// Texts looked up by their view, without a copy of the text for the lookup.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>()(text); }
};
using SharedTexts = std::unordered_map<std::u16string, std::shared_ptr<const DruString>, TextHash, std::equal_to<>>;

}  // namespace

std::shared_ptr<const DruString> sharedText(std::u16string_view sql) {
    // The shapes are few (one per statement builder and column set); a cap keeps a mistake from
    // growing the tables without end (such texts are then not shared). Each thread looks in a
    // table of its own first, so that building statements on many threads takes no lock.
    constexpr size_t MAX_SHAPES = 4096;
    // A hit here returns without touching the lock. A miss goes to the process table and is then
    // remembered here, so a thread normally locks once per text.
    thread_local SharedTexts known;
    if (auto it = known.find(sql); it != known.end()) return it->second;
    static std::mutex lock;
    static SharedTexts texts;  // guarded by lock
    std::shared_ptr<const DruString> text;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = texts.find(sql); it != texts.end()) {
            text = it->second;
        } else {
            // Built while the lock is held, so two threads that miss the same text at once still
            // end up with one object.
            text = std::make_shared<const DruString>(sql);
            if (texts.size() < MAX_SHAPES) texts.emplace(std::u16string(sql), text);
        }
    }
    if (known.size() < MAX_SHAPES) known.emplace(std::u16string(sql), text);
    return text;
}


bool storableText(const DruString& text) {
    // Checked apart from the encoding below, because a NUL has a valid UTF-8 form and would pass
    // it.
    if (text.view().find(u'\0') != std::u16string_view::npos) return false;
    std::string utf8;
    return DruString::encodeUtf8(utf8, text.data(), text.length());
}

bool decimalKey(const DruString& text, uint64_t& key) {
    // The sign is refused before the conversion, so "-1" can never come out as a huge unsigned
    // key.
    if (text.isEmpty() || text[0] == u'-' || !isNumericText(text)) return false;
    try {
        key = text.toUint64();
        return true;
    } catch (...) {
        return false;
    }
}

bool decimalKey(const FlatJsonMap& body, const char16_t* name, uint64_t& key) {
    auto it = body.find(DruString(name));
    return it != body.end() && decimalKey(it->second, key);
}

DruString flatText(const FlatJsonMap& body, const char16_t* name) {
    auto it = body.find(DruString(name));
    return it == body.end() ? DruString() : it->second;
}

Query keyed(const char16_t* sql, uint64_t key) {
    Query query{DruString(sql)};
    query.bindUint64(key);
    return query;
}

Query keyPair(const char16_t* sql, uint64_t first, uint64_t second) {
    Query query{DruString(sql)};
    query.bindUint64(first).bindUint64(second);
    return query;
}

bool readRows(VekBackEndDbManager& manager, const Query& query,
              const std::function<void(const DBRecord&)>& each) {
    // Held until the function returns, so the callback runs with the channel still leased; keep
    // callbacks short.
    VekAgentNumber lease(manager.distributor());
    DBResultSet rows;
    if (!manager.executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) each(*row);
    return true;
}

bool readFirst(VekBackEndDbManager& manager, const Query& query,
               const std::function<void(const DBRecord&)>& fill, bool* found) {
    bool seen = false;
    bool ran = readRows(manager, query, [&](const DBRecord& row) {
        // Later rows are still walked but dropped, so a query that can match many rows should
        // limit itself.
        if (!seen) fill(row);
        seen = true;
    });
    if (found) *found = seen;
    return ran;
}

bool flagOf(const DBRecord& row, size_t column) { return VekRowReader::number(row, column, -1) != 0; }

DruString decimalOf(const DBRecord& row, size_t column) {
    return DruString::withFormat(u"%I64u", VekRowReader::key(row, column));
}

DruString secretOf(const VekBackEndDbManager& manager, const DBRecord& row, size_t column,
                   const VekSecretProtector::Place& place) {
    DruString clear;
    std::shared_ptr<const VekSecretProtector> protector = manager.credentialProtector();
    // Without a protector the result is empty too, so a caller cannot tell that case, a failed
    // reveal and an empty secret apart.
    if (!protector || !protector->reveal(VekRowReader::text(row, column), place, clear)) return DruString();
    return clear;
}

}  // namespace Uvra::dbaccess
