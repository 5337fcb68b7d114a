/*
 * Fills in the two virtual functions a DBManager needs for tests and builds the channel and table
 * definitions that tests pass to it. The factory owns each QueryMaker it makes and hands out plain
 * pointers, which are valid only while the factory lives.
 */
#include "TestDbManager.h"

namespace Uvra::test {

QueryMaker* TestQueryMakerFactory::createQueryMaker(int32_t type, const DruString& databaseName) {
    // Asking again for the same type and database gives the same object. Growth of the vector
    // moves only the unique_ptrs, so pointers handed out earlier stay valid.
    for (auto& maker : _makers)
        if (maker->type() == type && maker->databaseName() == databaseName) return maker.get();
    _makers.push_back(std::make_unique<QueryMaker>(type, databaseName));
    return _makers.back().get();
}

bool TestDbManager::checkChannels() {
    // Counted before the check, so failed checks count too.
    ++checkChannelsCalls;
    return ensureConnected(0);
}

std::unique_ptr<QueryMakerFactory> TestDbManager::createQueryMakerFactory() {
    return std::make_unique<TestQueryMakerFactory>();
}

DBChannelConfig mariaDbConfig(const std::string& socket, const std::string& name,
                              const std::vector<TableDefinition>& tables) {
    DBChannelConfig config;
    config.type = QueryMaker::TYPE_MARIADB;
    // The socket path travels in the host field.
    config.host = DruString(socket);
    config.user = DruString("root");
    config.databaseName = DruString(name);
    config.tables = tables;
    return config;
}

TableDefinition tableDefinition(const std::string& name, const std::string& columns,
                                uint8_t reserve2, const std::string& indexColumns) {
    return TableDefinition(TableVersion(1, 0, 0, reserve2),
                           DruString("CREATE TABLE " + name + " (" + columns + ") ENGINE = InnoDB;"),
                           DruString(indexColumns));
}

TableDefinition tableVersionDefinition() {
    return TableDefinition(
        TableVersion(1, 0, 0, 0),
        DruString("CREATE TABLE TB_TABLE_VERSION (TABLE_NAME varchar(128) CHARACTER SET utf8 "
                  "DEFAULT NULL,MAJOR int(11) NOT NULL,MINOR int(11) NOT NULL DEFAULT '0',"
                  "RESERVE1 int(11) DEFAULT '0',RESERVE2 int(11) DEFAULT '0',DECRIPTION "
                  "varchar(256) CHARACTER SET utf8 DEFAULT NULL) ENGINE = InnoDB DEFAULT "
                  "CHARSET = utf8 COLLATE = UTF8_UNICODE_CI;"));
}

}  // namespace Uvra::test
