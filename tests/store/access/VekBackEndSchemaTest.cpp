/*
 * Checks the back end's table definitions first as plain data, without a server, and then by
 * letting a TestDbManager create them in a new MariaDB database and reading the result back from
 * INFORMATION_SCHEMA and TB_TABLE_VERSION. Names, creation order and version numbers are held
 * against the two constants below, so a schema change has to be entered there as well. Further
 * tests start the manager again over tables that already exist, with the stored version equal,
 * older, newer or otherwise different. The last fixture deals with pooled copies of the schema: a
 * test spoils a copy, gives it up, takes it again and expects it to be as new.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "TestDatabase.h"
#include "TestDbManager.h"
#include "TestSchema.h"
#include "VekBackEndSchema.h"
#include "VekTables.h"

using namespace Uvra;
using Uvra::test::TestDatabase;
using Uvra::test::TestDbManager;

namespace {

// The position counts: entry i is compared with definition i and with row i of TB_TABLE_VERSION. A
// new table has to be entered at the place where it is created, and the count of 42 in the tests
// below goes up with it.
const char* const CREATION_ORDER[] = {
    "TB_TABLE_VERSION", "TB_PRINTER_BASE", "TB_PRINTER_BLUETOOTH", "TB_PRINTER_NETWORK",
    "TB_PRINTER_POWER", "TB_PRINTER_SERIAL", "TB_PRINTER_STATISTIC", "TB_PRINTER_FLASHMEMORY",
    "TB_PRINTER_SNMP", "TB_HOX_PERIPHERAL", "TB_HOX_SERIALPORT", "TB_HOX_CUSTOM", "TB_BATTERY",
    "TB_BATTERY_HISTORY", "TB_PRINTER_DIPSWITCH", "TB_RESOURCE", "TB_PROFILE", "TB_PRINTER", "TB_TAG",
    "TB_TAG_PRINTER", "TB_TAG_SCHEDULE", "TB_PROFILE_RESOURCE", "TB_SCHEDULE", "TB_SCHEDULE_RESOURCE",
    "TB_SCHEDULE_PROFILE", "TB_SCHEDULE_POWERON", "TB_SCHEDULE_SUSPEND", "TB_USER", "TB_USER_INVITE",
    "TB_USER_DELETE", "TB_LOG", "TB_EMAILQUEUE", "TB_MAINCODE", "TB_SUBCODE", "TB_SMTP", "TB_USER_LOGIN",
    "TB_LOG_POLICY", "TB_SSL", "TB_IPLOCATION", "TB_MAILSTATUS", "TB_USER_TAG_NOTIFY", "TB_ADINFO",
};

const std::map<std::string, int> RAISED_VERSIONS = {
    {"TB_PRINTER", 6}, {"TB_BATTERY", 4}, {"TB_BATTERY_HISTORY", 4}, {"TB_PRINTER_SNMP", 4},
    {"TB_PROFILE", 3}, {"TB_PRINTER_NETWORK", 3}, {"TB_RESOURCE", 2}, {"TB_PRINTER_BLUETOOTH", 2},
    {"TB_PRINTER_SERIAL", 1}, {"TB_PRINTER_STATISTIC", 1}, {"TB_PRINTER_FLASHMEMORY", 1},
    {"TB_HOX_SERIALPORT", 1}, {"TB_PRINTER_DIPSWITCH", 1}, {"TB_USER_DELETE", 1}, {"TB_LOG", 1},
    {"TB_USER_LOGIN", 1}, {"TB_SMTP", 1},
};

class VekBackEndSchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_TEST_DB();
        ASSERT_TRUE(db.connected()) << db.lastError();
        name = db.newDatabaseName("schema");
    }

    // Each call builds a new manager on the same database name, so a second call plays a restart
    // over the tables the first one left. The assignment destroys the earlier manager before
    // startup() of the new one runs, and the new one stays in place when startup() fails, so a
    // test can still ask for its state.
    bool start() {
        manager = std::make_unique<TestDbManager>();
        return manager->startup({test::mariaDbConfig(db.socket(), name, VekBackEndSchema::tableDefinitions())});
    }

    std::string q(const std::string& table) { return "`" + name + "`." + table; }
    // The condition is put in brackets so that an OR inside it stays within this database. Without
    // them, the collation check below would also count tables of other databases on the server. A
    // condition of 1 takes every row.
    std::string info(const std::string& select, const std::string& from, const std::string& where) {
        return db.scalar("SELECT " + select + " FROM INFORMATION_SCHEMA." + from + " WHERE TABLE_SCHEMA = '" +
                         name + "' AND (" + where + ")");
    }
    // Gives the columns in table order as one text, such as "NAME type,NAME type", so that a
    // moved, renamed or retyped column shows in a single comparison.
    std::string columnsOf(const std::string& table) {
        return info("GROUP_CONCAT(CONCAT(COLUMN_NAME, ' ', COLUMN_TYPE) ORDER BY ORDINAL_POSITION)", "COLUMNS",
                    "TABLE_NAME = '" + table + "'");
    }
    std::string printerVersion() {
        return db.scalar("SELECT GROUP_CONCAT(CONCAT_WS('.', MAJOR, MINOR, RESERVE1, RESERVE2)) FROM " +
                         q("TB_TABLE_VERSION") + " WHERE TABLE_NAME = 'TB_PRINTER'");
    }

    // Members are destroyed in reverse order, so the manager goes before this connection does.
    TestDatabase db;
    std::string name;
    std::unique_ptr<TestDbManager> manager;
};

TEST(VekBackEndSchemaDefinitionsTest, FortyTwoTablesInCreationOrder) {
    const auto& tables = VekBackEndSchema::tableDefinitions();
    ASSERT_EQ(tables.size(), VekBackEndSchema::TABLE_COUNT);
    for (size_t i = 0; i < tables.size(); ++i) {
        const TableDefinition& t = tables[i];
        std::string table = CREATION_ORDER[i];
        EXPECT_EQ(t.tableName().toUtf8(), table);
        auto raised = RAISED_VERSIONS.find(table);
        // The default of 0 makes the check work both ways: a version raised in the definitions but
        // not entered in RAISED_VERSIONS fails as well.
        EXPECT_TRUE(t.version.sameNumbers(TableVersion(1, 0, 0, raised == RAISED_VERSIONS.end() ? 0 : raised->second)))
            << table << " " << t.version.toString();
        EXPECT_TRUE(t.version.description.isEmpty());
        // Indexes stand inside the CREATE statements and no table brings a migration step. This
        // fits the restart test below, where an outdated table is rebuilt and loses its rows.
        EXPECT_TRUE(t.indexColumns.isEmpty() && t.postCreateSql.isEmpty() && !t.migrate);
        std::string sql = t.createSql.toUtf8();
        // rfind with position 0 can match only at the start, so this means "begins with". The
        // blank and bracket after the name keep TB_PRINTER from matching the statement of
        // TB_PRINTER_BASE.
        EXPECT_EQ(sql.rfind("CREATE TABLE " + table + " (", 0), 0u) << sql;
        EXPECT_EQ(sql.back(), ';');
    }
    EXPECT_EQ(tables[0].createSql.toUtf8(),
              "CREATE TABLE TB_TABLE_VERSION (TABLE_NAME varchar(128) CHARACTER SET utf8 DEFAULT NULL,"
              "MAJOR int(11) NOT NULL,MINOR int(11) NOT NULL DEFAULT '0',RESERVE1 int(11) DEFAULT '0',"
              "RESERVE2 int(11) DEFAULT '0',DECRIPTION varchar(256) CHARACTER SET utf8 DEFAULT NULL) "
              "ENGINE = InnoDB DEFAULT CHARSET = utf8 COLLATE = UTF8_UNICODE_CI;");
    // 39 is the place of TB_MAILSTATUS in CREATION_ORDER, counted from 0, and it moves when a
    // table is added before it. Key is a reserved word in SQL, hence the backquotes in the
    // statement.
    EXPECT_EQ(tables[39].createSql.toUtf8(),
              "CREATE TABLE TB_MAILSTATUS (`Key` int(11) NOT NULL,printer_status varchar(30) NOT NULL COLLATE "
              "UTF8_UNICODE_CI,status_flag varchar(1) NOT NULL DEFAULT 'N' COLLATE UTF8_UNICODE_CI,"
              "INDEX `Key` (`Key`)) COLLATE = UTF8_UNICODE_CI ENGINE = INNODB;");
}

// Readers of "SELECT *" rows take positions from the descriptions: the server must agree.
TEST_F(VekBackEndSchemaTest, EveryColumnStandsWhereItsTableDescriptionPutsIt) {
    ASSERT_TRUE(start());
    tables::forEachTable([&](const auto& table) {
        std::string described;
        for (const VekColumn& column : table.columns) {
            std::string name(column.name);
            // INFORMATION_SCHEMA gives names without backquotes. For Key in backquotes, 5
            // characters long, substr(1, 3) leaves Key. The local name hides the fixture's
            // database name here, but info() still uses the member.
            if (name.front() == '`') name = name.substr(1, name.size() - 2);
            described += (described.empty() ? "" : ",") + name;
        }
        EXPECT_EQ(info("GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION)", "COLUMNS",
                       "TABLE_NAME = '" + std::string(table.name) + "'"),
                  described);
    });
}

TEST_F(VekBackEndSchemaTest, FreshDatabaseGetsEveryTableWithItsColumnsKeysAndVersion) {
    ASSERT_TRUE(start());
    EXPECT_EQ(info("COUNT(*)", "TABLES", "1"), "42");

    // There is no ORDER BY: the table has no key, so InnoDB reads its rows in the order they were
    // inserted, which is the order the tables were created in.
    std::vector<test::SqlRow> rows = db.query("SELECT * FROM " + q("TB_TABLE_VERSION"));
    ASSERT_EQ(rows.size(), 42u);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string table = CREATION_ORDER[i];
        auto raised = RAISED_VERSIONS.find(table);
        test::SqlRow expected{table, "1", "0", "0", std::to_string(raised == RAISED_VERSIONS.end() ? 0 : raised->second), ""};
        EXPECT_EQ(rows[i], expected) << i;
    }

    // Counts the tables that break the rule, so 0 is the good result. The server reports the utf8
    // of the CREATE statements as utf8mb3.
    EXPECT_EQ(info("COUNT(*)", "TABLES", "TABLE_COLLATION <> 'utf8mb3_unicode_ci' OR ENGINE <> 'InnoDB'"), "0");
    // Takes the text after the last comma, which is the last column with its type.
    EXPECT_EQ(columnsOf("TB_BATTERY").substr(columnsOf("TB_BATTERY").rfind(',') + 1), "RECORD_KEY bigint(20) unsigned");
    EXPECT_EQ(columnsOf("TB_USER_DELETE"), columnsOf("TB_USER"));
    EXPECT_EQ(columnsOf("TB_PRINTER_DIPSWITCH").rfind("RECORD_KEY bigint(20) unsigned,1_1 varchar(4),1_2 varchar(4),", 0), 0u);
    // MariaDB reports a text default as an SQL literal, so the single quotes belong to the
    // expected value.
    EXPECT_EQ(info("COLUMN_DEFAULT", "COLUMNS", "TABLE_NAME = 'TB_PRINTER_NETWORK' AND COLUMN_NAME = 'NETWORK_TYPE'"),
              "'ethernet'");
    EXPECT_EQ(info("EXTRA", "COLUMNS", "TABLE_NAME = 'TB_PROFILE' AND COLUMN_NAME = 'LAST_MODIFY_DATE'"),
              "on update current_timestamp()");
    EXPECT_EQ(info("TABLE_COMMENT", "TABLES", "TABLE_NAME = 'TB_IPLOCATION'"), "ip & printer location mapping");

    struct Index {
        const char* table;
        const char* index;
        const char* columns;
        const char* unique;
    } indexes[] = {
        {"TB_PRINTER", "PRIMARY", "RECORD_KEY", "1"},
        {"TB_PRINTER", "SERIAL_NUMBER", "SERIAL_NUMBER", "1"},
        {"TB_PRINTER_FLASHMEMORY", "PRIMARY", "RECORD_KEY,ITEM_TYPE,ITEM_NUMBER", "1"},
        {"TB_BATTERY_HISTORY", "IDX_BATTERY_LOG", "UPDATE_DATE,BAT_SERIAL_NUMBER", "0"},
        {"TB_USER", "EMAIL_ADDRESS", "EMAIL_ADDRESS", "1"},
        {"TB_USER_DELETE", "PRIMARY", "USER_KEY,LOGIN_ID,EMAIL_ADDRESS", "1"},
        {"TB_LOG", "IDX_TB_LOG", "LOG_TIME,LOG_TYPE", "0"},
        {"TB_TAG", "NAME", "NAME", "1"},
        {"TB_MAILSTATUS", "Key", "Key", "0"},
        {"TB_USER_LOGIN", "USER_KEY", "USER_KEY", "0"},
    };
    // STATISTICS has one row for each column of an index. The names are joined in index order, and
    // MIN folds the repeated flag into one value; 1 - NON_UNIQUE turns it round, so 1 means
    // unique. IDX_TB_LOG gives "LOG_TIME,LOG_TYPE 0".
    for (const Index& i : indexes)
        EXPECT_EQ(info("CONCAT(GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX), ' ', MIN(1 - NON_UNIQUE))",
                       "STATISTICS", std::string("TABLE_NAME = '") + i.table + "' AND INDEX_NAME = '" + i.index + "'"),
                  std::string(i.columns) + " " + i.unique)
            << i.table << "." << i.index;
    for (const char* keyless : {"TB_TABLE_VERSION", "TB_HOX_CUSTOM", "TB_SSL", "TB_IPLOCATION", "TB_USER_TAG_NOTIFY", "TB_ADINFO"})
        EXPECT_EQ(info("COUNT(*)", "STATISTICS", std::string("TABLE_NAME = '") + keyless + "'"), "0") << keyless;
}

TEST_F(VekBackEndSchemaTest, SecondStartChangesNothingAndAnOlderPrinterTableIsRebuilt) {
    ASSERT_TRUE(start());
    // The key is 2^64 - 1, the largest value of an unsigned bigint, and would be lost if it passed
    // through a signed type. TB_PRINTER_BASE gets the same key to show later that rebuilding
    // TB_PRINTER leaves other tables alone.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER") + " (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY) VALUES "
                        "(18446744073709551615, 'SN1', 'K1'); INSERT INTO " + q("TB_PRINTER_BASE") +
                        " (RECORD_KEY) VALUES (18446744073709551615)"));
    // With equal versions the rows stay and no second set of version rows is added, which would
    // make 84.
    ASSERT_TRUE(start());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_TABLE_VERSION")), "42");
    EXPECT_EQ(db.scalar("SELECT SERIAL_NUMBER FROM " + q("TB_PRINTER")), "SN1");

    // 5 is below the defined 6, so the next start takes the table for an older one, creates it
    // again without rows and stores 6.
    ASSERT_TRUE(db.exec("UPDATE " + q("TB_TABLE_VERSION") + " SET RESERVE2 = 5 WHERE TABLE_NAME = 'TB_PRINTER'"));
    ASSERT_TRUE(start());
    EXPECT_EQ(printerVersion(), "1.0.0.6");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_PRINTER")), "0");
    EXPECT_EQ(db.scalar("SELECT RECORD_KEY FROM " + q("TB_PRINTER_BASE")), "18446744073709551615");
}

TEST_F(VekBackEndSchemaTest, NewerOrDifferentPrinterVersionStopsTheStart) {
    ASSERT_TRUE(start());
    for (const char* change : {"RESERVE2 = 7", "DECRIPTION = 'x'"}) {
        // Puts the row back to the defined state before each change. Otherwise the 7 of the first
        // round would stop the second start too, and the differing description would never be
        // tested by itself.
        ASSERT_TRUE(db.exec("UPDATE " + q("TB_TABLE_VERSION") + " SET RESERVE2 = 6, DECRIPTION = '' WHERE TABLE_NAME = 'TB_PRINTER'"));
        ASSERT_TRUE(db.exec("UPDATE " + q("TB_TABLE_VERSION") + " SET " + change + " WHERE TABLE_NAME = 'TB_PRINTER'"));
        EXPECT_FALSE(start()) << change;
        EXPECT_FALSE(manager->isStarted());
    }
}

}  // namespace

// The database tests' copies of the schema come from a pool on the test server: whatever the last
// user of a copy left behind, the next one gets the template's tables, rows and counters.
class TestSchemaPoolTest : public ::testing::Test {
protected:
    void SetUp() override { VEK_REQUIRE_TEST_DB(); }

    // Spoils a copy with `spoil`, lets it go and takes it back; a parallel test may take it in
    // between, so until the same copy comes back it starts again with the copy it was given.
    template <class Spoil>
    void spoilAndTakeBack(const Spoil& spoil) {
        std::string error;
        auto user = std::make_unique<TestDatabase>();
        std::string copy = test::TestSchema::takeCopy(*user, error);
        ASSERT_FALSE(copy.empty()) << error;
        for (int attempt = 0; attempt < 20; ++attempt) {
            spoil(*user, copy);
            // The new connection is made first, then the assignment destroys the old one. That has
            // to happen before takeCopy() below, or the copy would still be in use and could not
            // come back.
            user = std::make_unique<TestDatabase>();  // the copy is free again
            std::string again = test::TestSchema::takeCopy(*user, error);
            ASSERT_FALSE(again.empty()) << error;
            if (again == copy) break;
            copy = again;
        }
        next = std::move(user);
        name = copy;
    }
    std::string q(const std::string& table) { return "`" + name + "`." + table; }

    // Keeps the copy taken while the test looks at it; if it were let go, a parallel test could be
    // given the same copy.
    std::unique_ptr<TestDatabase> next;
    std::string name;
};

TEST_F(TestSchemaPoolTest, RowsCountersAndLingeringConnectionsOfTheLastUserAreGone) {
    // Declared outside the lambda so that it outlives the user connection, which ends while this
    // one still has its transaction open.
    std::unique_ptr<TestDatabase> lingering;
    spoilAndTakeBack([&](TestDatabase& user, const std::string& copy) {
        const std::string in = "`" + copy + "`.";
        // Two rows move the counter of TB_TAG on to 3, so the ID of 1 expected at the end shows
        // that the counter was reset and not just the rows deleted.
        ASSERT_TRUE(user.exec("INSERT INTO " + in + "TB_TAG (NAME) VALUES ('a'), ('b')"));
        ASSERT_TRUE(user.exec("INSERT INTO " + in + "TB_LOG (LOG_TYPE, LOG_CONTENT) VALUES (1, 'x')"));
        ASSERT_TRUE(user.exec("DELETE FROM " + in + "TB_TABLE_VERSION WHERE TABLE_NAME = 'TB_TAG'"));
        // A connection that outlives the user and holds a row lock that would stop the emptying.
        lingering = std::make_unique<TestDatabase>();
        ASSERT_TRUE(lingering->exec("USE `" + copy + "`"));
        ASSERT_TRUE(lingering->exec("START TRANSACTION; INSERT INTO TB_LOG (LOG_TYPE, LOG_CONTENT) VALUES (2, 'y')"));
    });
    EXPECT_EQ(next->scalar("SELECT COUNT(*) FROM " + q("TB_TAG")), "0");
    EXPECT_EQ(next->scalar("SELECT COUNT(*) FROM " + q("TB_LOG")), "0");
    EXPECT_EQ(next->scalar("SELECT COUNT(*) FROM " + q("TB_TABLE_VERSION")), "42");
    ASSERT_TRUE(next->exec("INSERT INTO " + q("TB_TAG") + " (NAME) VALUES ('c')"));
    EXPECT_EQ(next->scalar("SELECT ID FROM " + q("TB_TAG")), "1") << "the counter starts afresh";
    EXPECT_FALSE(lingering->exec("SELECT 1")) << "the lingering connection was ended";
}

TEST_F(TestSchemaPoolTest, AChangedSchemaIsMadeAnew) {
    spoilAndTakeBack([&](TestDatabase& user, const std::string& copy) {
        const std::string in = "`" + copy + "`.";
        // Three kinds of change: an added column, a table missing under its name and a table too
        // many. The rename keeps the count at 42 and TB_STRAY makes it 43.
        ASSERT_TRUE(user.exec("ALTER TABLE " + in + "TB_TAG ADD COLUMN EXTRA_COLUMN int"));
        ASSERT_TRUE(user.exec("RENAME TABLE " + in + "TB_PRINTER TO " + in + "TB_PRINTER_AWAY"));
        ASSERT_TRUE(user.exec("CREATE TABLE " + in + "TB_STRAY (A int)"));
    });
    // Unlike info(), this puts no brackets around the condition, so one with an OR has to bring
    // its own.
    auto count = [&](const std::string& view, const std::string& where) {
        return next->scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA." + view + " WHERE TABLE_SCHEMA = '" + name +
                            "' AND " + where);
    };
    EXPECT_EQ(count("TABLES", "1"), "42");
    EXPECT_EQ(count("TABLES", "TABLE_NAME = 'TB_PRINTER'"), "1");
    EXPECT_EQ(count("COLUMNS", "COLUMN_NAME = 'EXTRA_COLUMN'"), "0");
    EXPECT_EQ(next->scalar("SELECT COUNT(*) FROM " + q("TB_TABLE_VERSION")), "42");
}
