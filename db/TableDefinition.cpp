/*
 * Derives a table's name from its CREATE text and builds from it the index statements and the rows
 * kept in TB_TABLE_VERSION. The name is parsed again on each call, so a changed `createSql` shows
 * at once in everything built later. These methods only build text and queries; running them is
 * left to the caller.
 */
#include "TableDefinition.h"

#include <sstream>
#include <vector>

namespace Uvra {

namespace {

DruString fromUtf8(const std::string& text) {
    DruString s;
    s.setUtf8(text);
    return s;
}

// Each character of `separators` splits on its own, and empty pieces are dropped, so "A  (B" split
// at " (" gives A and B.
std::vector<std::string> splitAt(const std::string& text, const std::string& separators) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

}  // namespace

TableDefinition::TableDefinition() = default;

// `migrate` is not a parameter: a definition built this way starts with it false.
TableDefinition::TableDefinition(const TableVersion& version_, const DruString& createSql_,
                                 const DruString& indexColumns_, const DruString& postCreateSql_,
                                 const TableVersion& oldestCarried_,
                                 const DruString& migrationSelect_)
    : version(version_), createSql(createSql_), indexColumns(indexColumns_), migrate(false),
      postCreateSql(postCreateSql_), oldestCarried(oldestCarried_),
      migrationSelect(migrationSelect_) {}

TableDefinition::TableDefinition(const TableDefinition&) = default;
TableDefinition& TableDefinition::operator=(const TableDefinition&) = default;
TableDefinition::~TableDefinition() = default;

// The name must be the third word: "CREATE TABLE 'T' (ID INT)" splits into CREATE, TABLE, 'T' and
// so on, giving T. Only single quotes are removed, and a text with fewer than three pieces gives
// an empty name.
std::string TableDefinition::tableNameUtf8() const {
    std::vector<std::string> pieces = splitAt(createSql.toUtf8(), " (");
    if (pieces.size() < 3) return std::string();
    std::string name;
    for (char c : pieces[2])
        if (c != '\'') name += c;
    return name;
}

DruString TableDefinition::tableName() const { return fromUtf8(tableNameUtf8()); }

// Spaces separate indexes and commas join the columns of one, so no space may follow a comma. For
// table T, "A,B C" gives "CREATE INDEX IDX_A_B ON T (A,B);CREATE INDEX IDX_C ON T (C);"; no
// columns give an empty text.
DruString TableDefinition::indexQueries() const {
    std::string table = tableNameUtf8();
    std::string text;
    for (const std::string& columns : splitAt(indexColumns.toUtf8(), " ")) {
        std::string suffix = columns;
        for (char& c : suffix)
            if (c == ',') c = '_';
        text += "CREATE INDEX IDX_" + suffix + " ON " + table + " (" + columns + ");";
    }
    return fromUtf8(text);
}

Query TableDefinition::makeInsertVersion() const {
    std::ostringstream sql;
    // With no column list, the values must follow the table's own column order. The int casts make
    // the stream print digits even for a character-sized number.
    sql << "INSERT INTO TB_TABLE_VERSION VALUES (?, " << int(version.major) << ", "
        << int(version.minor) << ", " << int(version.reserve1) << ", " << int(version.reserve2)
        << ", ?);";
    Query q(fromUtf8(sql.str()));
    q.bindUtf8(tableNameUtf8()).bindText(version.description);
    return q;
}

Query TableDefinition::makeUpdateVersion() const {
    std::ostringstream sql;
    sql << "UPDATE TB_TABLE_VERSION SET MAJOR = " << int(version.major)
        << ", MINOR = " << int(version.minor) << ", RESERVE1 = " << int(version.reserve1)
        << ", RESERVE2 = " << int(version.reserve2) << ", DECRIPTION = ? WHERE TABLE_NAME = ?;";
    Query q(fromUtf8(sql.str()));
    // The description is bound first here, the reverse of the insert, because the name stands in
    // the WHERE clause.
    q.bindText(version.description).bindUtf8(tableNameUtf8());
    return q;
}

DruString TableDefinition::toString() const { return tableName(); }

}  // namespace Uvra
