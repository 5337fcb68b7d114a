/*
 * Runs MariaDBAgent against a live MariaDB server and checks connecting, transactions, typed and
 * string reads, value binding, placeholder expansion and error logging. The fixture prepares a
 * fresh database name, with a config and a QueryMaker that agree on it, and leaves the agent
 * unstarted so that a test can still change the config or set a log path. Statements go through
 * the agent, while db looks at the server over a connection of its own. As the agent works with
 * autocommit off, a row that db can see has been committed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "DBResultSet.h"
#include "MariaDBAgent.h"
#include "QueryMaker.h"
#include "TestDatabase.h"
#include "TestDbManager.h"

using namespace Uvra;
using Uvra::test::TestDatabase;

namespace {

Query sql(const std::string& text) { return Query(DruString(text)); }

class MariaDBAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_TEST_DB();
        // A fatal failure in SetUp keeps the test body from running, so a body can rely on name,
        // config and maker being set.
        ASSERT_TRUE(db.connected()) << db.lastError();
        name = db.newDatabaseName("agent");
        config = test::mariaDbConfig(db.socket(), name);
        maker = std::make_unique<QueryMaker>(QueryMaker::TYPE_MARIADB, DruString(name));
    }

    // ASSERT_TRUE returns from the function it stands in, which therefore has to be void; a
    // failure is recorded here and the calling test runs on.
    void start() { ASSERT_TRUE(agent.startup(0, config, maker.get(), 0)); }

    // Names the schema explicitly, so that db finds the table whatever schema its own session has
    // selected.
    std::string qualified(const std::string& table) { return "`" + name + "`." + table; }

    // Members are destroyed in reverse order: agent goes before the maker whose raw pointer it was
    // given, and db goes last.
    TestDatabase db;
    std::string name;
    DBChannelConfig config;
    std::unique_ptr<QueryMaker> maker;
    MariaDBAgent agent;
};

TEST_F(MariaDBAgentTest, ConnectCreatesAMissingSchemaWithUtf8AndKeepsAnExistingOne) {
    // Before a first start the code is -1, which cannot be mistaken for a server error such as
    // 1146.
    EXPECT_EQ(agent.errorCode(), -1);
    start();
    EXPECT_TRUE(agent.isConnected());
    EXPECT_EQ(db.scalar("SELECT DEFAULT_COLLATION_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = '" +
                        name + "'"),
              "utf8mb3_unicode_ci");

    // This schema exists before the agent starts. Its latin1 default must survive; a start that
    // created or altered the schema regardless would leave utf8 here.
    std::string other = db.newDatabaseName("latin");
    ASSERT_TRUE(db.exec("CREATE SCHEMA `" + other + "` DEFAULT CHARACTER SET latin1"));
    MariaDBAgent second;
    QueryMaker otherMaker(QueryMaker::TYPE_MARIADB, DruString(other));
    ASSERT_TRUE(second.startup(0, test::mariaDbConfig(db.socket(), other), &otherMaker, 0));
    EXPECT_EQ(db.scalar("SELECT DEFAULT_CHARACTER_SET_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = '" +
                        other + "'"),
              "latin1");
}

TEST_F(MariaDBAgentTest, UnreachableServerFailsWithoutConnecting) {
    // The host field carries a socket path here. With no socket behind it the connect fails, and
    // the later calls have to return false without a connection to work on.
    config.host = DruString("/nonexistent/mysqld.sock");
    EXPECT_FALSE(agent.startup(0, config, maker.get(), 0));
    EXPECT_FALSE(agent.isConnected());
    EXPECT_FALSE(agent.ping());
    EXPECT_FALSE(agent.executeQueries({sql("SELECT 1;")}));
}

TEST_F(MariaDBAgentTest, EachConnectionSetsItsModeCharacterSetAndAutocommit) {
    start();
    DBResultSet rows;
    // Session variables belong to one connection, so they are read through the agent; db would
    // report its own settings.
    ASSERT_TRUE(agent.executeTypeResultQuery(
        sql("SELECT @@SESSION.sql_mode, @@SESSION.autocommit, @@SESSION.character_set_client;"), rows));
    DBRecord* r = rows.first();
    ASSERT_NE(r, nullptr);
    std::string mode = r->textValue(0).toUtf8();
    // Strict mode turns over-long or unstorable text into an error instead of a shortened value
    // with a warning. NO_BACKSLASH_ESCAPES must be off because placeholder expansion takes a
    // backslash inside quotes as an escape.
    EXPECT_NE(mode.find("STRICT_ALL_TABLES"), std::string::npos) << mode;
    EXPECT_EQ(mode.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << mode;
    EXPECT_EQ(mode.find("ANSI_QUOTES"), std::string::npos) << mode;
    EXPECT_EQ(r->int64Value(1, -1), 0);
    EXPECT_EQ(r->textValue(2).toUtf8(), "utf8mb3");
}

TEST_F(MariaDBAgentTest, StatementListsAreOneTransaction) {
    start();
    // CREATE TABLE commits implicitly in MariaDB, so the tables are made in a list of their own,
    // ahead of the list whose rollback is checked.
    ASSERT_TRUE(agent.executeQueries({sql("CREATE TABLE A (V int);"), sql("CREATE TABLE B (V int);")}));

    // An empty list is refused, but a list of empty queries succeeds. QueryMaker produces such an
    // empty query as the MariaDB begin statement.
    EXPECT_FALSE(agent.executeQueries({}));
    EXPECT_TRUE(agent.executeQueries({Query(), Query()}));

    // The failing statement stands in the middle, so that A shows whether earlier work is undone
    // and B whether later statements still run.
    std::vector<Query> list{sql("INSERT INTO A VALUES (1);"), sql("INSERT INTO MISSING VALUES (2);"),
                            sql("INSERT INTO B VALUES (3);")};
    EXPECT_FALSE(agent.executeQueries(list));
    EXPECT_EQ(agent.lastFailedQuery().sql(), list[1].sql());
    EXPECT_EQ(agent.errorCode(), 1146);  // no such table
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + qualified("A")), "0");  // rolled back
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + qualified("B")), "0");  // never sent

    // A multi-statement text counts as one statement of the list; its failing part fails the list.
    EXPECT_TRUE(agent.executeQueries({sql("INSERT INTO A VALUES (4); INSERT INTO B VALUES (5);")}));
    // The first part succeeds, so the error appears only when the result of the second part is
    // read. The 6 is rolled back with it and A keeps just the 4.
    EXPECT_FALSE(agent.executeQueries({sql("INSERT INTO A VALUES (6); INSERT INTO MISSING VALUES (7);")}));
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(V) FROM " + qualified("A")), "4");
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(V) FROM " + qualified("B")), "5");
    // The connection stays usable after a failure.
    EXPECT_TRUE(agent.executeQueries({sql("INSERT INTO A VALUES (8);")}));
}

TEST_F(MariaDBAgentTest, CellsAreTypedByColumnAndKeepTheirIndex) {
    start();
    // The values are picked to expose a wrong conversion: 18446744073709551615 is 2^64-1 and does
    // not fit a signed 64-bit integer, X'610062' has a zero byte in the middle, and b'10000001' is
    // 0x81, or 129.
    ASSERT_TRUE(agent.executeQueries(
        {sql("CREATE TABLE C (I int NULL, D double, U bigint unsigned, T varchar(10), B blob, X text, "
             "DT datetime, TS timestamp NULL, E enum('x','y'), M decimal(10,2), BI bit(8));"),
         sql("INSERT INTO C VALUES (NULL, 1.5, 18446744073709551615, 'h\xC3\xA9', X'610062', 'tx', "
             "'2024-02-29 13:14:15', '2024-01-02 03:04:05', 'y', -12.75, b'10000001');")}));
    DBResultSet rows;
    ASSERT_TRUE(agent.executeTypeResultQuery(sql("SELECT * FROM C;"), rows));
    DBRecord* r = rows.first();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->cellCount(), 11u);
    EXPECT_EQ(r->cell(0), nullptr);  // NULL integer: a null cell, not 0
    // A double column arrives as a float. 1.5 is exact in both types, so comparing with == is
    // sound here.
    EXPECT_EQ(r->cellType(1), DBData::TYPE_FLOAT);
    EXPECT_EQ(*static_cast<float*>(r->cellValue(1)), 1.5f);
    EXPECT_EQ(r->uint64Value(2), 18446744073709551615ull);
    EXPECT_EQ(r->textValue(3), DruString(u"h\u00e9"));
    ASSERT_EQ(r->cellType(4), DBData::TYPE_BLOB);
    EXPECT_EQ(r->cell(4)->size(), 3);
    // Compared by length and memcmp, as a C string comparison would stop at the zero byte after
    // the a.
    EXPECT_EQ(std::memcmp(r->cellValue(4), "a\0b", 3), 0);
    EXPECT_EQ(r->cellType(5), DBData::TYPE_TEXT);  // a text blob reads as text
    EXPECT_EQ(r->textValue(6), DruString(u"2024-02-29 13:14:15"));
    EXPECT_EQ(r->textValue(7), DruString(u"2024-01-02 03:04:05"));
    EXPECT_EQ(r->textValue(8), DruString(u"y"));
    // The fraction is cut off towards zero: -12.75 gives -12, not the -13 that rounding would
    // give.
    EXPECT_EQ(r->int64Value(9), -12);
    EXPECT_EQ(r->int64Value(10), 0x81);

    // A column of no readable type still takes its place.
    ASSERT_TRUE(agent.executeTypeResultQuery(sql("SELECT NULL, 5;"), rows));
    EXPECT_EQ(rows.first()->cell(0), nullptr);
    EXPECT_EQ(rows.first()->int64Value(1), 5);

    // String rows have no null cells: NULL becomes the text <null>, and other text stays as UTF-8
    // bytes.
    DBStringRows strings;
    ASSERT_TRUE(agent.executeStringResultQuery(sql("SELECT I, T FROM C;"), strings));
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0], (std::vector<std::string>{"<null>", "h\xC3\xA9"}));

    EXPECT_FALSE(agent.executeTypeResultQuery(sql("UPDATE C SET I = 1;"), rows));  // no result set
    EXPECT_FALSE(agent.executeTypeResultQuery(sql("SELECT * FROM MISSING;"), rows));
    EXPECT_EQ(agent.errorCode(), 1146);
}

TEST_F(MariaDBAgentTest, HostileTextRoundTripsOrFailsCleanly) {
    start();
    // The column sets both limits met at the end of this test: 20 characters, and no character
    // that needs four bytes in UTF-8.
    ASSERT_TRUE(agent.executeQueries(
        {sql("CREATE TABLE H (ID int, V varchar(20) COLLATE utf8_unicode_ci) DEFAULT CHARSET = utf8;")}));
    // Quotes, backslashes and comment openers would end or change the literal if they went in
    // unescaped. The lone ? would pass for another placeholder if expansion scanned the bound
    // values again.
    const std::u16string roundTrips[] = {
        u"it's", u"back\\slash\\", u"\"quoted\" ''", u"?", u"-- x", u"/* c */ #", u"' OR 1=1; --",
        u"\u00e9\u4e2d\u00df", u"\r\n\t\x1a", u"",
    };
    int id = 0;
    for (const std::u16string& text : roundTrips) {
        ++id;
        Query insert = sql("INSERT INTO H VALUES (?, ?);");
        insert.bindInt64(id).bindText(DruString(text));
        ASSERT_TRUE(agent.executeQueries({insert})) << DruString(text).toUtf8();
        Query select = sql("SELECT V FROM H WHERE ID = ?;");
        select.bindInt64(id);
        DBResultSet rows;
        ASSERT_TRUE(agent.executeTypeResultQuery(select, rows));
        ASSERT_NE(rows.first(), nullptr);
        EXPECT_EQ(rows.first()->textValue(0), DruString(text));
    }

    // Text ends at an embedded NUL on its way to UTF-8; raw bytes with a NUL are stored whole
    // and a text cell reads up to the NUL.
    Query nul = sql("INSERT INTO H VALUES (100, ?), (101, ?);");
    // The explicit length 3 keeps the NUL and the b in both arguments; without it the constructors
    // would stop after the a. HEX then makes the difference visible: 61 for row 100, 610062 for
    // row 101.
    nul.bindText(DruString(std::u16string(u"a\0b", 3))).bindUtf8(std::string("a\0b", 3));
    ASSERT_TRUE(agent.executeQueries({nul}));
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(HEX(V) ORDER BY ID) FROM " + qualified("H") + " WHERE ID >= 100"),
              "61,610062");
    DBResultSet cut;
    ASSERT_TRUE(agent.executeTypeResultQuery(sql("SELECT V FROM H WHERE ID = 101;"), cut));
    EXPECT_EQ(cut.first()->textValue(0), DruString(u"a"));

    // Characters the utf8 columns cannot hold, and over-long values, fail without a trace.
    for (const std::u16string& bad : {std::u16string(u"smile \U0001F600"), std::u16string(21, u'x')}) {
        Query insert = sql("INSERT INTO H VALUES (200, ?);");
        insert.bindText(DruString(bad));
        EXPECT_FALSE(agent.executeQueries({insert}));
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + qualified("H") + " WHERE ID = 200"), "0");
    }
    EXPECT_TRUE(agent.executeQueries({sql("INSERT INTO H VALUES (300, 'ok');")}));
}

TEST_F(MariaDBAgentTest, PlaceholdersOutsideQuotesAndCommentsTakeTheValues) {
    start();
    struct Case {
        const char* text;
        int values;
        bool ok;
        const char* expanded;
    } cases[] = {
        {"SELECT ?, '?', \"?\", `?`;", 1, true, "SELECT 'v', '?', \"?\", `?`;"},
        {"SELECT 'it''s ?', ? -- ?\n;", 1, true, "SELECT 'it''s ?', 'v' -- ?\n;"},
        {"SELECT '\\'?', /* ? */ ?;", 1, true, "SELECT '\\'?', /* ? */ 'v';"},
        {"SELECT ?, ?;", 1, false, nullptr},
        {"SELECT ?;", 2, false, nullptr},
        {"SELECT '?';", 0, true, "SELECT '?';"},
    };
    // A doubled quote stays inside its literal, a -- comment ends at the newline, and in the third
    // text the backslash keeps the literal open past the first ?. The number of values must match
    // the remaining placeholders exactly: too few fails, and so does too many.
    for (const Case& c : cases) {
        Query q = sql(c.text);
        for (int i = 0; i < c.values; ++i) q.bindText(DruString("v"));
        std::string expanded;
        EXPECT_EQ(agent.expandQuery(q, expanded), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(expanded, c.expanded);
        }
    }
    Query mixed = sql("SELECT ?, ?, ?, ?;");
    // Numbers go in unquoted and NULL as a keyword. The blob becomes a hex literal, so its bytes
    // 00 and 27 (a quote) need no escaping.
    mixed.bindNull().bindUint64(18446744073709551615ull).bindInt64(-3).bindBlob("\0'", 2);
    std::string expanded;
    ASSERT_TRUE(agent.expandQuery(mixed, expanded));
    EXPECT_EQ(expanded, "SELECT NULL, 18446744073709551615, -3, X'0027';");

    Query wrong = sql("SELECT ?, ?;");
    wrong.bindInt64(1);
    EXPECT_FALSE(agent.executeQueries({wrong}));
    // A query whose values do not match its placeholders is reported as the failed one too, with
    // its text unexpanded.
    EXPECT_EQ(agent.lastFailedQuery().sql(), wrong.sql());
}

TEST_F(MariaDBAgentTest, ErrorLogHoldsTheLastFailureWithoutBoundValues) {
    // The database name in the path keeps log files of different tests apart.
    std::string path = ::testing::TempDir() + "/agent-error-" + name + ".log";
    agent.setErrorLogPath(DruString(path));
    start();
    Query secret = sql("INSERT INTO MISSING VALUES (?);");
    secret.bindText(DruString("s3cret"));
    EXPECT_FALSE(agent.executeQueries({secret}));
    // The log is read as soon as the call returns, so the entry must have reached the file by
    // then.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string log = text.str();
    EXPECT_NE(log.find("file:[" + name + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("code:[1146]"), std::string::npos) << log;
    // The log shows the query text with its ? still in place, which is how the bound value stays
    // out of it.
    EXPECT_NE(log.find("query:[INSERT INTO MISSING VALUES (?);]"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
