/*
 * Compares each table definition with what the database holds, then leaves the table alone,
 * creates it, upgrades it or fails the check. The stored version row and CREATE text are read
 * first, and the outcome becomes a list of queries handed to the agent. An upgrade either drops
 * and recreates the table or, when the definition asks for migration, carries its rows over
 * through a temporary table. The columns to carry come from cutting both CREATE texts in the same
 * simple way, so the two texts must share one shape.
 */
#include "TableMaker.h"

#include "DBAgent.h"
#include "DBResultSet.h"
#include "QueryMaker.h"

namespace Uvra {

namespace {

DruString fromUtf8(const std::string& text) {
    DruString s;
    s.setUtf8(text);
    return s;
}

Query queryOf(const std::string& utf8) { return Query(fromUtf8(utf8)); }

// The names A and B give "A,B"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + names[i];
    return text;
}

// Index and post-create texts are optional and empty by default; skipping them keeps empty
// statements out of the list.
void appendIfNotEmpty(std::vector<Query>& queries, const DruString& sql) {
    if (sql.length() != 0) queries.emplace_back(sql);
}

// The old table bears this name while its rows are copied. A migration drops any table called so
// beforehand, so no definition may use the name.
const char* const TEMP_TABLE = "temp_table";

}  // namespace

// A null agent is accepted: the query maker is then null too, and hasMaker makes the checks return
// false.
TableMaker::TableMaker(DBAgent* agent)
    : _agent(agent), _queryMaker(agent ? agent->queryMaker() : nullptr) {}

TableMaker::~TableMaker() = default;

bool TableMaker::hasMaker() const { return _agent && _queryMaker; }

bool TableMaker::checkAllTables(const DBChannelConfig& config) {
    if (!hasMaker()) return false;
    // Order matters: createTable writes to TB_TABLE_VERSION, so if that table is itself in the
    // list it has to come before the others. Tables handled before a failure keep their changes.
    for (const TableDefinition& definition : config.tables)
        if (!checkTableVersion(definition)) return false;
    return true;
}

bool TableMaker::checkTableVersion(const TableDefinition& definition) {
    if (!hasMaker()) return false;
    TableDefinition stored;
    DruString name = definition.tableName();
    // readTableVersion only sets this flag to true, so without the reset a row found for the
    // previous table would count for this one.
    _versionRowFound = false;
    // A count of 0 skips the reads, since an empty database has no version table to ask; -1 still
    // goes on to them. A version row whose table has no CREATE text also gives false here, and the
    // table is created.
    bool haveState = countTables() != 0 && readTableState(name, stored);
    if (haveState && stored.version.major != 0) {
        if (stored.version.sameNumbers(definition.version) &&
            stored.version.description == definition.version.description)
            return true;
        if (TableVersion::isOlderThan(stored.version, definition.version))
            return upgradeTable(stored, definition);
        return false;  // newer, or the same numbers with another description
    }
    // An empty table with no version row at all was left by a creation that stopped before
    // its version was recorded: it is made again instead of failing every later start.
    if (haveState && !_versionRowFound && isEmptyTable(name)) {
        Query drop = queryOf("DROP TABLE " + name.toUtf8() + ";");
        if (!_agent->executeQueries({drop})) return false;
    }
    // A stored major of 0 counts as no version and leads here as well.
    return createTable(definition);
}

int64_t TableMaker::countTables() {
    if (!hasMaker()) return 0;
    Query query;
    if (!_queryMaker->makeCountTables(query)) return 0;
    DBResultSet rows;
    if (!_agent->executeTypeResultQuery(query, rows)) return 0;
    DBRecord* first = rows.first();
    if (!first) return 0;
    if (first->cellType(0) != DBData::TYPE_INT) return -1;
    return first->int64Value(0);
}

bool TableMaker::readTableVersion(const DruString& tableName, TableDefinition& stored) {
    if (!hasMaker()) return false;
    Query query;
    if (!_queryMaker->makeSelectTableVersion(query, tableName)) return false;
    DBResultSet rows;
    if (!_agent->executeTypeResultQuery(query, rows)) return false;
    DBRecord* first = rows.first();
    // A missing row is still a successful read: the version stays as passed in and
    // _versionRowFound is not set, which lets checkTableVersion tell it from a failed query.
    if (!first) return true;
    _versionRowFound = true;
    // Keeps the low eight bits, so 256 would read as 0. A cell that is not an integer gives 255;
    // as the major it ranks above any lower defined one, so the check fails instead of upgrading.
    auto byteOf = [first](size_t column) -> uint8_t {
        return first->cellType(column) == DBData::TYPE_INT
                   ? static_cast<uint8_t>(first->int64Value(column) & 0xFF)
                   : uint8_t(255);
    };
    // Columns are taken by position, so the select must keep its column order.
    stored.version.major = byteOf(1);
    stored.version.minor = byteOf(2);
    stored.version.reserve1 = byteOf(3);
    stored.version.reserve2 = byteOf(4);
    stored.version.description = first->textValue(5);
    return true;
}

bool TableMaker::readCreateStatement(const DruString& tableName, DruString& createSql) {
    if (!hasMaker()) return false;
    Query query;
    if (!_queryMaker->makeSelectCreateStatement(query, tableName)) return false;
    DBResultSet rows;
    if (!_agent->executeTypeResultQuery(query, rows)) return false;
    DBRecord* first = rows.first();
    if (!first) return false;
    std::string text = first->textValue(0).toUtf8();
    if (text.empty()) return false;
    // Without the backquotes a quoted column name compares equal to the plain one in a definition.
    // SQLite stores the text without its final ";", which is added because columnNames cuts two
    // characters off the end.
    std::string cleaned;
    for (char c : text)
        if (c != '`') cleaned += c;
    createSql = fromUtf8(cleaned + ";");
    return true;
}

bool TableMaker::readTableState(const DruString& tableName, TableDefinition& stored) {
    return readTableVersion(tableName, stored) && readCreateStatement(tableName, stored.createSql);
}

bool TableMaker::readIndexNames(const DruString& tableName, std::vector<DruString>& names) {
    if (!hasMaker()) return false;
    Query query;
    if (!_queryMaker->makeSelectIndexNames(query, tableName)) return false;
    DBResultSet rows;
    if (!_agent->executeTypeResultQuery(query, rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) names.push_back(row->textValue(0));
    return true;
}

// A failed query gives false, so a table that could not be read is not taken for an empty one and
// dropped.
bool TableMaker::isEmptyTable(const DruString& tableName) {
    Query query = queryOf("SELECT 1 FROM " + tableName.toUtf8() + " LIMIT 1;");
    DBResultSet rows;
    return _agent->executeTypeResultQuery(query, rows) && rows.rowCount() == 0;
}

bool TableMaker::createTable(const TableDefinition& definition) {
    if (!hasMaker()) return false;
    std::vector<Query> queries;
    // The table is created before the version row is touched, so TB_TABLE_VERSION can record its
    // own creation.
    queries.emplace_back(definition.createSql);
    // One version row per table: a row left by an interrupted upgrade must not shadow the new one.
    Query forget = queryOf("DELETE FROM TB_TABLE_VERSION WHERE TABLE_NAME = ?;");
    forget.bindText(definition.tableName());
    queries.push_back(forget);
    queries.push_back(definition.makeInsertVersion());
    appendIfNotEmpty(queries, definition.indexQueries());
    appendIfNotEmpty(queries, definition.postCreateSql);
    return _agent->executeQueries(queries);
}

bool TableMaker::upgradeTable(const TableDefinition& stored, const TableDefinition& definition) {
    if (!hasMaker()) return false;
    std::vector<Query> queries;
    if (!buildMigration(stored, definition, queries)) return false;
    // The new version is recorded last, after the queries that rebuild the table.
    queries.push_back(definition.makeUpdateVersion());
    return _agent->executeQueries(queries);
}

bool TableMaker::buildMigration(const TableDefinition& stored, const TableDefinition& definition,
                                std::vector<Query>& queries) {
    if (!hasMaker()) return false;
    appendMigrationQueries(stored, definition, queries);
    return true;
}

void TableMaker::appendMigrationQueries(const TableDefinition& stored,
                                        const TableDefinition& definition,
                                        std::vector<Query>& queries) {
    DruString storedName = stored.tableName();
    if (storedName.length() == 0) storedName = definition.tableName();
    bool carried = definition.migrate &&
                   TableVersion::isAtLeast(stored.version, definition.oldestCarried);
    if (!carried) {
        queries.push_back(queryOf("DROP TABLE " + storedName.toUtf8() + ";"));
        queries.emplace_back(definition.createSql);
        appendIfNotEmpty(queries, definition.indexQueries());
        appendIfNotEmpty(queries, definition.postCreateSql);
        return;
    }

    std::vector<std::string> common = commonColumns(stored.createSql, definition.createSql);
    std::vector<DruString> indexNames;
    readIndexNames(storedName, indexNames);
    // In SQLite, indexes follow a renamed table and keep their names, which would block the CREATE
    // INDEX of the new one. Automatic indexes cannot be dropped by hand and go with their table.
    for (const DruString& index : indexNames) {
        std::string name = index.toUtf8();
        if (name.find("sqlite_autoindex") == std::string::npos)
            queries.push_back(queryOf("DROP INDEX " + name + ";"));
    }
    if (common.empty()) {
        appendIfNotEmpty(queries, definition.indexQueries());
        appendIfNotEmpty(queries, definition.postCreateSql);
        return;
    }
    // A table left over from an interrupted migration would make the rename fail.
    queries.push_back(queryOf(std::string("DROP TABLE IF EXISTS ") + TEMP_TABLE + ";"));
    queries.push_back(queryOf("ALTER TABLE " + storedName.toUtf8() + " RENAME TO " + TEMP_TABLE + ";"));
    queries.emplace_back(definition.createSql);
    appendIfNotEmpty(queries, definition.indexQueries());
    appendIfNotEmpty(queries, definition.postCreateSql);
    std::string copy = "INSERT INTO " + definition.tableName().toUtf8() + " ";
    std::string select = definition.migrationSelect.toUtf8();
    // "SELECT A FROM %@;" becomes "SELECT A FROM temp_table;"; only the first mark is replaced.
    // The INSERT names no columns here, so the select must deliver them all in the new table's
    // order.
    if (!select.empty()) {
        std::string::size_type at = select.find("%@");
        if (at != std::string::npos) select.replace(at, 2, TEMP_TABLE);
        copy += select;
    } else {
        // Naming the columns on both sides makes their order in the old table irrelevant; columns
        // new to the definition get their defaults.
        const std::string columns = joined(common);
        copy.append("(").append(columns).append(") SELECT ").append(columns).append(" FROM ").append(TEMP_TABLE).append(";");
    }
    queries.push_back(queryOf(copy));
    queries.push_back(queryOf(std::string("DROP TABLE ") + TEMP_TABLE + ";"));
}

std::vector<std::string> TableMaker::columnNames(const DruString& createSql) {
    std::string text = createSql.toUtf8();
    std::vector<std::string> names;
    std::string::size_type open = text.find('(');
    // The size is tested before the subtraction is used, because size() - 2 would wrap around on a
    // shorter text.
    if (open == std::string::npos || text.size() < 2 || open + 1 > text.size() - 2) return names;
    // "CREATE TABLE T (A INTEGER, B TEXT);" leaves "A INTEGER, B TEXT", which the loop turns into
    // "A" and "B".
    std::string body = text.substr(open + 1, text.size() - 2 - (open + 1));
    std::string::size_type start = 0;
    while (start <= body.size()) {
        std::string::size_type comma = body.find(',', start);
        std::string piece = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string::size_type b = piece.find_first_not_of(' ');
        if (b != std::string::npos) {
            std::string::size_type e = piece.find(' ', b);
            names.push_back(piece.substr(b, e == std::string::npos ? std::string::npos : e - b));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

std::vector<std::string> TableMaker::commonColumns(const DruString& storedSql,
                                                   const DruString& definitionSql) {
    std::vector<std::string> stored = columnNames(storedSql);
    std::vector<std::string> common;
    // Names must match exactly, including case: stored A,B,C and defined C,A,D give C,A.
    for (const std::string& name : columnNames(definitionSql))
        for (const std::string& s : stored)
            if (s == name) {
                common.push_back(name);
                break;
            }
    return common;
}

}  // namespace Uvra
