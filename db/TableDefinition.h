#pragma once

#include <string>

#include "DruObject.h"
#include "DruString.h"
#include "Query.h"
#include "TableVersion.h"

namespace Uvra {

// One table of a channel's schema: the version it is created at, its CREATE TABLE text and
// what runs after creation. Copyable; the schema's definitions are constants.
class TableDefinition : public DruObject {
public:
    TableDefinition();
    TableDefinition(const TableVersion& version, const DruString& createSql,
                    const DruString& indexColumns = DruString(),
                    const DruString& postCreateSql = DruString(),
                    const TableVersion& oldestCarried = TableVersion(),
                    const DruString& migrationSelect = DruString());
    TableDefinition(const TableDefinition&);
    TableDefinition& operator=(const TableDefinition&);
    ~TableDefinition() override;

    // Third piece of createSql cut at blanks and "(", single quotes removed.
    DruString tableName() const;
    // "CREATE INDEX IDX_a_b ON T (a,b);" for each blank-separated list of indexColumns, in one text.
    DruString indexQueries() const;
    // The version row of this table; the name and description are bound values.
    Query makeInsertVersion() const;
    Query makeUpdateVersion() const;

    DruString toString() const override;

    TableVersion version;
    DruString createSql;
    DruString indexColumns;
    bool migrate = false;
    DruString postCreateSql;
    TableVersion oldestCarried;
    DruString migrationSelect;

private:
    std::string tableNameUtf8() const;
};

}  // namespace Uvra
