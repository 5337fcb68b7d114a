/*
 * Turns each table description into one CREATE TABLE text paired with its version. The first call
 * of tableDefinitions() starts the build, which walks the descriptions and has createStatement()
 * write each text.
 */
#include "VekBackEndSchema.h"

#include <span>
#include <string>
#include <string_view>

#include "VekTables.h"

namespace Uvra {

namespace {

// "CREATE TABLE name (col def,...,key,...) options;"
std::string createStatement(std::string_view name, std::span<const VekColumn> columns, std::string_view keys,
                            std::string_view options) {
    std::string sql = "CREATE TABLE " + std::string(name) + " (";
    bool first = true;
    for (const VekColumn& column : columns) {
        sql += (first ? "" : ",") + std::string(column.name) + " " + std::string(column.definition);
        first = false;
    }
    // The comma belongs to the keys: a table without any must not end its column list with one.
    if (!keys.empty()) sql += "," + std::string(keys);
    return sql + ") " + std::string(options) + ";";
}

std::vector<TableDefinition> makeDefinitions() {
    std::vector<TableDefinition> definitions;
    tables::forEachTable([&definitions](const auto& table) {
        DruString sql;
        sql.setUtf8(createStatement(table.name, table.columnList(), table.keys, table.options));
        definitions.emplace_back(TableVersion(1, 0, 0, table.reserve2), sql);
    });
    return definitions;
}

}  // namespace

const std::vector<TableDefinition>& VekBackEndSchema::tableDefinitions() {
    // Concurrent first callers wait for this one build, and the returned reference stays good
    // until the program exits.
    static const std::vector<TableDefinition> definitions = makeDefinitions();
    return definitions;
}

}  // namespace Uvra
