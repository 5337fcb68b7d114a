#pragma once

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"
#include "Query.h"

namespace Uvra {

// The statements that differ between database kinds. Each operation writes its statement
// into the query and returns true, or returns false when the kind has no such statement.
class QueryMaker : public DruObject {
public:
    enum DatabaseType : int32_t { TYPE_SQLITE = 0, TYPE_MARIADB = 3 };

    QueryMaker(int32_t type, const DruString& databaseName);
    ~QueryMaker() override;

    int32_t type() const { return _type; }
    const DruString& databaseName() const { return _databaseName; }

    // Empty on MariaDB, where autocommit is off and each statement list is one transaction.
    virtual bool makeBeginQuery(Query& query);
    virtual bool makeCommitQuery(Query& query);
    virtual bool makeRollbackQuery(Query& query);

    virtual bool makeSelectTableVersion(Query& query, const DruString& tableName);
    // Tables of the configured database only.
    virtual bool makeCountTables(Query& query);
    // The table's columns as one "CREATE TABLE `T` col type extra,..." text, read from the
    // configured database only; a missing table gives no text.
    virtual bool makeSelectCreateStatement(Query& query, const DruString& tableName);
    virtual bool makeSelectIndexNames(Query& query, const DruString& tableName);

    DruString toString() const override;

private:
    int32_t _type;
    DruString _databaseName;
};

}  // namespace Uvra
