/*
 * Chooses statement text by the stored type and writes it over the caller's query. Table and
 * schema names go in as bound values, so they need no quoting here. Where a kind is refused, the
 * false return comes before the query is touched.
 */
#include "QueryMaker.h"

namespace Uvra {

namespace {

Query queryOf(const char* utf8) {
    DruString text;
    text.setUtf8(utf8);
    return Query(text);
}

}  // namespace

QueryMaker::QueryMaker(int32_t type, const DruString& databaseName)
    : _type(type), _databaseName(databaseName) {}

QueryMaker::~QueryMaker() = default;

bool QueryMaker::makeBeginQuery(Query& query) {
    // For other types the query stays as it was passed in and the result is still true, so pass an
    // empty one: it then remains the no-op that statement runners skip.
    if (_type == TYPE_SQLITE) query = queryOf("BEGIN;");
    return true;
}

bool QueryMaker::makeCommitQuery(Query& query) {
    if (_type == TYPE_SQLITE) query = queryOf("COMMIT;");
    return true;
}

bool QueryMaker::makeRollbackQuery(Query& query) {
    if (_type == TYPE_SQLITE) query = queryOf("ROLLBACK;");
    return true;
}

bool QueryMaker::makeSelectTableVersion(Query& query, const DruString& tableName) {
    query = queryOf("SELECT * FROM TB_TABLE_VERSION WHERE TABLE_NAME = ?;");
    query.bindText(tableName);
    return true;
}

bool QueryMaker::makeCountTables(Query& query) {
    if (_type == TYPE_SQLITE) {
        query = queryOf("SELECT count(*) FROM SQLITE_MASTER;");
        return true;
    }
    if (_type != TYPE_MARIADB) return false;
    query = queryOf("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ?;");
    query.bindText(_databaseName);
    return true;
}

// SQLite hands back the text it stored, while MariaDB rebuilds one from the column list. Columns
// ID int(11) auto_increment and N int(11) of table T give "CREATE TABLE `T` ID int(11)
// auto_increment,N int(11) ", the last space coming from an empty EXTRA.
bool QueryMaker::makeSelectCreateStatement(Query& query, const DruString& tableName) {
    if (_type == TYPE_SQLITE) {
        query = queryOf("SELECT SQL FROM SQLITE_MASTER WHERE TYPE = 'table' AND NAME = ? ;");
        query.bindText(tableName);
        return true;
    }
    if (_type != TYPE_MARIADB) return false;
    // The schema and table are compared as constants on the columns view itself: the server then
    // reads that one table's definition instead of every table of every database it holds.
    query = queryOf(
        "SELECT CONCAT('CREATE TABLE `', c.TABLE_NAME, '` ', GROUP_CONCAT("
        "CONCAT(c.COLUMN_NAME,' ',c.COLUMN_TYPE,' ',c.EXTRA) ORDER BY c.ORDINAL_POSITION "
        "SEPARATOR ',')) AS CreateStatement "
        "FROM information_schema.columns c WHERE c.TABLE_SCHEMA = ? AND c.TABLE_NAME = ?;");
    // The order matters: the schema fills the first placeholder and the table the second.
    query.bindText(_databaseName).bindText(tableName);
    return true;
}

bool QueryMaker::makeSelectIndexNames(Query& query, const DruString& tableName) {
    if (_type != TYPE_SQLITE) return false;
    query = queryOf("SELECT NAME FROM SQLITE_MASTER WHERE TYPE = 'index' AND TBL_NAME = ? ;");
    query.bindText(tableName);
    return true;
}

DruString QueryMaker::toString() const { return _databaseName; }

}  // namespace Uvra
