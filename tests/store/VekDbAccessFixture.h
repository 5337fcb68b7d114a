#pragma once

#include <map>
#include <string>
#include <vector>

#include "VekDbManagerFixture.h"
#include "VekStringTable.h"

namespace Uvra::test {

// Sets string-table texts for one test and puts the table back afterwards.
class ScopedStringTable {
public:
    ScopedStringTable(std::initializer_list<std::pair<const uint32_t, DruString>> texts) : _saved(stringTable) {
        for (const auto& [number, text] : texts) stringTable[number] = text;
    }
    ~ScopedStringTable() { stringTable = _saved; }

private:
    std::map<uint32_t, DruString> _saved;
};

// The manager on a fresh database, with readers of whole tables through the admin connection.
class VekDbAccessFixture : public VekDbManagerFixture {
protected:
    std::string count(const std::string& table, const std::string& where = "") {
        return db.scalar("SELECT COUNT(*) FROM " + q(table) + (where.empty() ? "" : " WHERE " + where));
    }
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << db.lastError() << "\n" << sql; }
    // Every row of a query, its cells joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        for (const SqlRow& row : db.query(sql)) {
            std::string line;
            for (size_t i = 0; i < row.size(); ++i) {
                if (i) line += "|";
                line += row[i].value_or("NULL");
            }
            out.push_back(line);
        }
        return out;
    }
    // LOG_TYPE|LOG_USER|LOG_CONTENT|RELATED_ID|PRINTER_ID|PROFILE_ID|SCHEDULE_ID|TAG_ID|RESOURCE_ID|BATTERY_ID
    std::vector<std::string> logRows() {
        return rows("SELECT LOG_TYPE, LOG_USER, LOG_CONTENT, RELATED_ID, PRINTER_ID, PROFILE_ID, SCHEDULE_ID, "
                    "TAG_ID, RESOURCE_ID, BATTERY_ID FROM " + q("TB_LOG") + " ORDER BY ID");
    }
    // Text that breaks naive quoting, with non-ASCII characters.
    static std::string hostile() { return "O'Neil \"x\" \\ ; -- \xC3\xA9\xE2\x82\xAC"; }
    static DruString hostileText() { return DruString(hostile()); }
};

}  // namespace Uvra::test
