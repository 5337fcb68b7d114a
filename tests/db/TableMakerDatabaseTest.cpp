/*
 * Starts agents with lists of table definitions on a real server and checks what the start does to
 * the schema. Between starts, db changes tables or version rows, and afterwards it reads the
 * outcome. TB_TABLE_VERSION records a version for a table, and its comparison with the definition
 * decides: equal leaves the table alone, older rebuilds it empty, newer or differently described
 * refuses the start. The version table comes first in the lists, as the tables after it are
 * recorded there.
 */
#include <gtest/gtest.h>

#include <string>

#include "MariaDBAgent.h"
#include "QueryMaker.h"
#include "TableMaker.h"
#include "TestDatabase.h"
#include "TestDbManager.h"

using namespace Uvra;
using Uvra::test::TestDatabase;

namespace {

// Schema checks against a real server: each test has its own database.
class TableMakerDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_TEST_DB();
        ASSERT_TRUE(db.connected()) << db.lastError();
        name = db.newDatabaseName("tables");
        maker = std::make_unique<QueryMaker>(QueryMaker::TYPE_MARIADB, DruString(name));
    }

    // A fresh connection whose start-up checks `tables`, as at a service start.
    bool startWith(const std::vector<TableDefinition>& tables) {
        // The assignment destroys the previous agent before the new one starts. The new agent is
        // kept even if its start fails, so that a test can still ask for its state.
        agent = std::make_unique<MariaDBAgent>();
        return agent->startup(0, test::mariaDbConfig(db.socket(), name, tables), maker.get(), 0);
    }

    std::string q(const std::string& table) { return "`" + name + "`." + table; }
    // Gives entries such as TB_A.1.0.0.4, separated by spaces. A duplicate row would show up as a
    // second entry, so comparing the whole text also checks that there is one row for a table.
    std::string versionRows(const std::string& table = "") {
        return db.scalar("SELECT GROUP_CONCAT(CONCAT_WS('.', TABLE_NAME, MAJOR, MINOR, RESERVE1, RESERVE2)"
                         " SEPARATOR ' ') FROM " + q("TB_TABLE_VERSION") +
                         (table.empty() ? "" : " WHERE TABLE_NAME = '" + table + "'"));
    }
    bool exists(const std::string& table) {
        // INFORMATION_SCHEMA covers the whole server, so without the schema condition a table of
        // the same name in another database would count.
        return db.scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + name +
                         "' AND TABLE_NAME = '" + table + "'") == "1";
    }

    TableDefinition versions = test::tableVersionDefinition();
    // The number is the last part of the version, so a4 is 1.0.0.4. The fourth argument used for b
    // asks for two indexes, one on X and one on X and Y.
    TableDefinition a4 = test::tableDefinition("TB_A", "ID int,NAME varchar(10)", 4);
    TableDefinition b = test::tableDefinition("TB_B", "X int,Y int", 0, "X X,Y");

    TestDatabase db;
    std::string name;
    std::unique_ptr<QueryMaker> maker;
    std::unique_ptr<MariaDBAgent> agent;
};

TEST_F(TableMakerDatabaseTest, FreshDatabaseGetsEveryTableInOrderAndASecondStartChangesNothing) {
    ASSERT_TRUE(startWith({versions, a4, b}));
    EXPECT_EQ(versionRows(), "TB_TABLE_VERSION.1.0.0.0 TB_A.1.0.0.4 TB_B.1.0.0.0");
    // STATISTICS has a row for each column of an index, so IDX_X_Y appears twice; DISTINCT reduces
    // it to one name.
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(DISTINCT INDEX_NAME ORDER BY INDEX_NAME) FROM "
                        "INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = '" + name + "' AND TABLE_NAME = 'TB_B'"),
              "IDX_X,IDX_X_Y");

    // The row is a marker: if the second start rebuilt the table, it would be gone.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_A") + " VALUES (1, 'kept')"));
    ASSERT_TRUE(startWith({versions, a4, b}));
    EXPECT_EQ(versionRows(), "TB_TABLE_VERSION.1.0.0.0 TB_A.1.0.0.4 TB_B.1.0.0.0");
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_A")), "kept");
}

TEST_F(TableMakerDatabaseTest, OlderVersionsAreRebuiltEmpty) {
    struct Case {
        uint8_t stored, defined;
    } cases[] = {{4, 6}, {6, 10}};  // 1.0.0.6 is older than 1.0.0.10
    for (const Case& c : cases) {
        // Converted to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.defined));
        // Dropping the database makes the cases independent; the next start creates it again.
        ASSERT_TRUE(db.exec("DROP DATABASE IF EXISTS `" + name + "`"));
        TableDefinition stored = test::tableDefinition("TB_A", "ID int", c.stored);
        ASSERT_TRUE(startWith({versions, stored, b}));
        // Both tables get a row, so that a rebuild of TB_A can be told from a reset of the whole
        // database.
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_A") + " VALUES (1); INSERT INTO " + q("TB_B") + " VALUES (2, 3)"));

        TableDefinition defined = test::tableDefinition("TB_A", "ID int,ADDED int", c.defined);
        ASSERT_TRUE(startWith({versions, defined, b}));
        EXPECT_EQ(versionRows("TB_A"), "TB_A.1.0.0." + std::to_string(c.defined));
        // ID exists in both definitions, yet its row is not carried over: the rebuilt table starts
        // empty.
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_A")), "0");
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" + name +
                            "' AND TABLE_NAME = 'TB_A' AND COLUMN_NAME = 'ADDED'"),
                  "1");
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_B")), "1");  // other tables keep their rows
    }
}

TEST_F(TableMakerDatabaseTest, NewerOrDifferentlyDescribedVersionsStopTheStart) {
    ASSERT_TRUE(startWith({versions, a4, b}));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_A") + " VALUES (1, 'kept')"));
    struct Case {
        const char* update;
    } cases[] = {{"RESERVE2 = 5"}, {"DECRIPTION = 'other'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        // Puts the row back to its starting state first. Otherwise the RESERVE2 = 5 of the first
        // case would also stop the second start, and the description would go unchecked.
        ASSERT_TRUE(db.exec("UPDATE " + q("TB_TABLE_VERSION") + " SET RESERVE2 = 4, DECRIPTION = '' WHERE TABLE_NAME = 'TB_A'"));
        ASSERT_TRUE(db.exec("UPDATE " + q("TB_TABLE_VERSION") + " SET " + c.update + " WHERE TABLE_NAME = 'TB_A'"));
        EXPECT_FALSE(startWith({versions, a4, b}));
        EXPECT_FALSE(agent->isConnected());  // the channel is unusable until a check passes
        EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_A")), "kept");
    }
}

TEST_F(TableMakerDatabaseTest, MissingTablesAndMissingVersionRows) {
    ASSERT_TRUE(startWith({versions, a4, b}));

    // Dropped by hand while its version row stayed: made again, with one version row.
    ASSERT_TRUE(db.exec("DROP TABLE " + q("TB_A")));
    ASSERT_TRUE(startWith({versions, a4, b}));
    EXPECT_TRUE(exists("TB_A"));
    // A new version row added beside the old one would make this read TB_A.1.0.0.4 twice.
    EXPECT_EQ(versionRows("TB_A"), "TB_A.1.0.0.4");

    // Created but never recorded (a start that stopped half-way): an empty table is made again.
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_TABLE_VERSION") + " WHERE TABLE_NAME = 'TB_A'"));
    ASSERT_TRUE(startWith({versions, a4, b}));
    EXPECT_EQ(versionRows("TB_A"), "TB_A.1.0.0.4");

    // ...but a table that holds rows is never dropped on a guess.
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_TABLE_VERSION") + " WHERE TABLE_NAME = 'TB_A'"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_A") + " VALUES (1, 'kept')"));
    EXPECT_FALSE(startWith({versions, a4, b}));
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_A")), "kept");

    // A version row with MAJOR 0 counts as missing: the CREATE of the existing table fails.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TABLE_VERSION") + " VALUES ('TB_A', 0, 0, 0, 4, '')"));
    EXPECT_FALSE(startWith({versions, a4, b}));
}

TEST_F(TableMakerDatabaseTest, OnlyTheConfiguredDatabaseIsRead) {
    // Started without b, so that this database has no TB_B yet.
    ASSERT_TRUE(startWith({versions, a4}));
    // Another database holds a TB_B; ours has a version row for TB_B but no table.
    std::string other = db.newDatabaseName("other");
    ASSERT_TRUE(db.exec("CREATE DATABASE `" + other + "`"));
    ASSERT_TRUE(db.exec("CREATE TABLE `" + other + "`.TB_B (X int, Y int)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TABLE_VERSION") + " VALUES ('TB_B', 1, 0, 0, 0, '')"));
    ASSERT_TRUE(startWith({versions, a4, b}));
    EXPECT_TRUE(exists("TB_B"));

    TableMaker tableMaker(agent.get());
    // The three are TB_TABLE_VERSION, TB_A and TB_B; counting the other database's table would
    // give 4.
    EXPECT_EQ(tableMaker.countTables(), 3);
    DruString createSql;
    ASSERT_TRUE(tableMaker.readCreateStatement(DruString("TB_B"), createSql));
    // The text is a reduced form of the table's definition: no brackets around the columns, no
    // mention of the two indexes, and int with the display width 11 that the server adds.
    EXPECT_EQ(createSql, DruString(u"CREATE TABLE TB_B X int(11) ,Y int(11) ;"));
    EXPECT_FALSE(tableMaker.readCreateStatement(DruString("TB_NONE"), createSql));
}

}  // namespace
