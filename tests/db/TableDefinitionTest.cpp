/*
 * Checks, without a database, how table versions are ordered, how names and indexes are derived
 * from CREATE TABLE text, and which statements are built for version rows and database types.
 * Expected values are the exact generated texts, so a change in their wording or spacing fails
 * here.
 */
#include <gtest/gtest.h>

#include "MariaDBAgent.h"
#include "QueryMaker.h"
#include "TableDefinition.h"
#include "TableMaker.h"
#include "TableVersion.h"

using namespace Uvra;

TEST(TableVersionTest, OrdersByNumbers) {
    struct Case {
        TableVersion a, b;
        bool older;
    } cases[] = {
        {{1, 0, 0, 4}, {1, 0, 0, 6}, true},
        {{1, 0, 0, 6}, {1, 0, 0, 6}, false},
        {{1, 0, 0, 7}, {1, 0, 0, 6}, false},
        {{1, 0, 0, 6}, {1, 0, 0, 10}, true},  // "1006" against "10010": numbers, not texts
        {{1, 0, 0, 200}, {1, 1, 0, 0}, true},
        {{2, 0, 0, 0}, {1, 9, 9, 9}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TableVersion::isOlderThan(c.a, c.b), c.older) << c.a.toString() << " " << c.b.toString();
        // The two checks are exact opposites, so equal versions count as at least and not as
        // older.
        EXPECT_EQ(TableVersion::isAtLeast(c.a, c.b), !c.older);
    }
    EXPECT_EQ(TableVersion(1, 0, 0, 6).versionText(), DruString(u"1006"));
    // The numbers are joined without a separator. Compared as text, 10010 would sort before 1006,
    // so this form is no basis for ordering.
    EXPECT_EQ(TableVersion(1, 0, 0, 10).versionText(), DruString(u"10010"));
}

// Repeated spaces make no empty piece, an opening bracket ends the name, and quotes around it are
// removed. Text with fewer than three pieces gives an empty name.
TEST(TableDefinitionTest, TableNameIsTheThirdPiece) {
    struct Case {
        const char* sql;
        const char16_t* name;
    } cases[] = {
        {"CREATE TABLE TB_X (A int) ENGINE = InnoDB;", u"TB_X"},
        {"CREATE TABLE TB_X(A int);", u"TB_X"},
        {"CREATE  TABLE 'TB_Q' (A int);", u"TB_Q"},
        {"CREATE TABLE", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableDefinition(TableVersion(1, 0, 0, 0), DruString(c.sql)).tableName(),
                  DruString(c.name))
            << c.sql;
}

TEST(TableDefinitionTest, IndexQueriesOnePerList) {
    // In the index list a space separates indexes and a comma separates the columns of one index:
    // "A B,C" makes IDX_A and IDX_B_C.
    TableDefinition d(TableVersion(1, 0, 0, 0), DruString("CREATE TABLE T (A int, B int, C int);"),
                      DruString("A B,C"));
    EXPECT_EQ(d.indexQueries(),
              DruString(u"CREATE INDEX IDX_A ON T (A);CREATE INDEX IDX_B_C ON T (B,C);"));
    TableDefinition none(TableVersion(1, 0, 0, 0), DruString("CREATE TABLE T (A int);"));
    EXPECT_TRUE(none.indexQueries().isEmpty());
}

TEST(TableDefinitionTest, VersionStatementsBindNameAndDescription) {
    TableDefinition d(TableVersion(1, 2, 3, 4, DruString("it's")), DruString("CREATE TABLE T (A int);"));
    // The version numbers are written into the text, while name and description are bound. The
    // apostrophe in it's is therefore still unescaped here.
    Query insert = d.makeInsertVersion();
    EXPECT_EQ(insert.sql(), DruString(u"INSERT INTO TB_TABLE_VERSION VALUES (?, 1, 2, 3, 4, ?);"));
    ASSERT_EQ(insert.values().size(), 2u);
    EXPECT_EQ(insert.values()[0].bytes, "T");
    EXPECT_EQ(insert.values()[1].bytes, "it's");
    Query update = d.makeUpdateVersion();
    EXPECT_EQ(update.sql(), DruString(u"UPDATE TB_TABLE_VERSION SET MAJOR = 1, MINOR = 2, RESERVE1 = 3, "
                                      u"RESERVE2 = 4, DECRIPTION = ? WHERE TABLE_NAME = ?;"));
    ASSERT_EQ(update.values().size(), 2u);
    // The name comes second in the update, because the values follow the order of the placeholders
    // and the WHERE clause is last.
    EXPECT_EQ(update.values()[1].bytes, "T");
}

TEST(TableMakerTest, ColumnNamesAndCommonColumns) {
    DruString stored("CREATE TABLE T (A int,B varchar(3),C int);");
    DruString defined("CREATE TABLE T (C int,X int,A bigint);");
    EXPECT_EQ(TableMaker::columnNames(stored), (std::vector<std::string>{"A", "B", "C"}));
    // The result follows the column order of the second argument, and types are ignored: A counts
    // as common although int became bigint.
    EXPECT_EQ(TableMaker::commonColumns(stored, defined), (std::vector<std::string>{"C", "A"}));
}

TEST(QueryMakerTest, StatementsByDatabaseType) {
    QueryMaker maria(QueryMaker::TYPE_MARIADB, DruString("db"));
    QueryMaker sqlite(QueryMaker::TYPE_SQLITE, DruString("db"));
    QueryMaker other(7, DruString("db"));
    Query q;
    EXPECT_TRUE(maria.makeBeginQuery(q));
    // Success with an empty query means that nothing has to be sent: with autocommit off, MariaDB
    // opens a transaction by itself.
    EXPECT_TRUE(q.isEmpty());
    EXPECT_TRUE(sqlite.makeRollbackQuery(q));
    EXPECT_EQ(q.sql(), DruString(u"ROLLBACK;"));
    EXPECT_TRUE(maria.makeCountTables(q));
    EXPECT_EQ(q.values().size(), 1u);  // the database name, bound
    // Type 7 is neither of the two types above, and these makers refuse it by returning false.
    EXPECT_FALSE(other.makeCountTables(q));
    EXPECT_FALSE(other.makeSelectCreateStatement(q, DruString("T")));
    EXPECT_FALSE(maria.makeSelectIndexNames(q, DruString("T")));
    EXPECT_TRUE(sqlite.makeSelectIndexNames(q, DruString("T")));
}
