#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DBChannelConfig.h"
#include "DBManager.h"
#include "QueryMaker.h"
#include "QueryMakerFactory.h"
#include "TableDefinition.h"

namespace Uvra::test {

// A factory that makes one plain `QueryMaker` per (type, database) asked for.
class TestQueryMakerFactory : public QueryMakerFactory {
public:
    QueryMaker* createQueryMaker(int32_t type, const DruString& databaseName) override;

private:
    std::vector<std::unique_ptr<QueryMaker>> _makers;
};

// A `DBManager` whose channel check is "channel 0 answers", as the product's is.
class TestDbManager : public DBManager {
public:
    bool checkChannels() override;
    std::unique_ptr<QueryMakerFactory> createQueryMakerFactory() override;

    int checkChannelsCalls = 0;
};

// A MariaDB channel configuration for the server at `socket` and the database `name`.
DBChannelConfig mariaDbConfig(const std::string& socket, const std::string& name,
                              const std::vector<TableDefinition>& tables = {});

// A definition at version 1.0.0.<reserve2> of "CREATE TABLE <name> (<columns>) ENGINE = InnoDB;".
TableDefinition tableDefinition(const std::string& name, const std::string& columns,
                                uint8_t reserve2 = 0, const std::string& indexColumns = "");

// The versioning table as the back end defines it.
TableDefinition tableVersionDefinition();

}  // namespace Uvra::test
