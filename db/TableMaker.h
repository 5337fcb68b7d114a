#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DBChannelConfig.h"
#include "DruObject.h"
#include "DruString.h"
#include "Query.h"
#include "TableDefinition.h"

namespace Uvra {

class DBAgent;
class QueryMaker;

// Brings each table of a channel to its defined version, recorded in TB_TABLE_VERSION: a
// missing table is created, a table at its version is left alone, an older one is dropped
// and created again (its rows are lost), and a newer or differently described one fails the
// check. Lives for one agent start-up; the agent must outlive it.
class TableMaker : public DruObject {
public:
    explicit TableMaker(DBAgent* agent);
    ~TableMaker() override;

    // Checks the definitions in list order and stops at the first failure.
    bool checkAllTables(const DBChannelConfig& config);
    bool checkTableVersion(const TableDefinition& definition);

    // Tables of the configured database: 0 when the query fails or gives no row, -1 when the
    // count is not an integer.
    int64_t countTables();
    bool readTableVersion(const DruString& tableName, TableDefinition& stored);
    bool readCreateStatement(const DruString& tableName, DruString& createSql);
    bool readTableState(const DruString& tableName, TableDefinition& stored);
    bool readIndexNames(const DruString& tableName, std::vector<DruString>& names);

    bool createTable(const TableDefinition& definition);
    bool upgradeTable(const TableDefinition& stored, const TableDefinition& definition);
    bool buildMigration(const TableDefinition& stored, const TableDefinition& definition,
                        std::vector<Query>& queries);
    void appendMigrationQueries(const TableDefinition& stored, const TableDefinition& definition,
                                std::vector<Query>& queries);

    // Column names of a CREATE text: the first word of each ","-piece between the first "("
    // and the text's last two characters.
    static std::vector<std::string> columnNames(const DruString& createSql);
    // The columns of `definitionSql` that also occur in `storedSql`, in the definition's order.
    static std::vector<std::string> commonColumns(const DruString& storedSql,
                                                  const DruString& definitionSql);

private:
    bool isEmptyTable(const DruString& tableName);
    bool hasMaker() const;

    DBAgent* _agent;          // not owned
    QueryMaker* _queryMaker;  // the agent's; not owned
    bool _versionRowFound = false;  // set by readTableVersion
};

}  // namespace Uvra
