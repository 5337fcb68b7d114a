/*
 * Runs DBManager against a MariaDB server: startup, transactions, direct and callback queries,
 * fatal assertions and recovery from a server restart. Tests hand startup one channel whose table
 * definitions create TB_A in a database named for that test, then read results back through the
 * manager or through a separate admin connection. Assertions are observed by swapping in a handler
 * that throws. Callback events arrive on the executer thread, so their recorder guards them with a
 * lock and the test polls for them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DBManager.h"
#include "DruAssert.h"
#include "QueryCallback.h"
#include "TestDatabase.h"
#include "TestDbManager.h"

using namespace Uvra;
using Uvra::test::TestDatabase;
using Uvra::test::TestDbManager;

namespace {

Query sql(const std::string& text) { return Query(DruString(text)); }

// Fatal assertions are turned into a catchable report, so a test can see which one fired.
struct AssertFired {
    std::string expression, message, function;
};

void throwingHandler(const DruString& expression, const DruString& message, const DruString& function,
                     const DruString&, int32_t) {
    // Throwing leaves the asserting function at once, so it does not go on to use the null pointer
    // or bad index it has just reported.
    throw AssertFired{expression.toUtf8(), message.toUtf8(), function.toUtf8()};
}

class AssertCapture {
public:
    AssertCapture() { _previous = DruAssert::setHandler(&throwingHandler); }
    // Runs during unwinding too, so the throwing handler does not stay installed after the call
    // under test.
    ~AssertCapture() { DruAssert::setHandler(_previous); }

private:
    DruAssertHandler _previous;
};

template <class F>
AssertFired assertionOf(F&& call) {
    AssertCapture capture;
    try {
        call();
    } catch (const AssertFired& fired) {
        return fired;
    }
    // Reached when no assertion fired: the fields are empty and match none of the expected texts.
    // Exceptions of other types pass through to the test.
    return AssertFired{};
}

class DBManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_TEST_DB();
        ASSERT_TRUE(db.connected()) << db.lastError();
        name = db.newDatabaseName("manager");
    }

    // Builds a single channel, so 0 is the only valid index after startup. The fixture merely
    // picks the database name; the tables come from the definitions passed here.
    std::vector<DBChannelConfig> channel(const std::string& socket) {
        return {test::mariaDbConfig(socket, name,
                                    {test::tableVersionDefinition(), test::tableDefinition("TB_A", "V int")})};
    }

    // Names the table together with its database, so an admin connection can reach it without
    // having selected that database.
    std::string q(const std::string& table) { return "`" + name + "`." + table; }

    TestDatabase db;
    std::string name;
};

TEST_F(DBManagerTest, StartupOnceThenAtOnce) {
    TestDbManager manager;
    ASSERT_TRUE(manager.startup(channel(db.socket())));
    EXPECT_TRUE(manager.isStarted());
    EXPECT_EQ(manager.agentCount(), 1);
    EXPECT_EQ(manager.checkChannelsCalls, 1);
    QueryMaker* maker = manager.queryMaker(0);
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->databaseName(), DruString(name));

    // A repeated startup reports success but does no work: the schema check count stays at 1 and
    // the query maker is the same object.
    EXPECT_TRUE(manager.startup(channel(db.socket())));
    EXPECT_EQ(manager.checkChannelsCalls, 1);
    EXPECT_EQ(manager.queryMaker(0), maker);  // the agents' makers stay valid
    EXPECT_EQ(manager.agentValue(0), -1);
}

TEST_F(DBManagerTest, StartupFailsWhenTheServerCannotBeReached) {
    TestDbManager manager;
    EXPECT_FALSE(manager.startup(channel("/nonexistent/mysqld.sock")));
    EXPECT_FALSE(manager.isStarted());
    EXPECT_FALSE(manager.executerRunning());
    // The connection fails first, so the schema check is not reached. The queries below then
    // return false rather than assert, since their arguments are valid.
    EXPECT_EQ(manager.checkChannelsCalls, 0);
    DBResultSet rows;
    EXPECT_FALSE(manager.executeDirectTypeResultQuery(0, sql("SELECT 1;"), &rows));
    EXPECT_FALSE(manager.executeTransaction(0, {sql("SELECT 1;")}));

    TestDbManager unknownType;
    std::vector<DBChannelConfig> configs = channel(db.socket());
    // The server is reachable here, so the channel type alone makes startup fail.
    configs[0].type = 1;
    EXPECT_FALSE(unknownType.startup(configs));
}

TEST_F(DBManagerTest, TransactionsCommitWholeOrLeaveNothing) {
    TestDbManager manager;
    ASSERT_TRUE(manager.startup(channel(db.socket())));
    EXPECT_FALSE(manager.executeTransaction(0, {}));

    Query hostile = sql("INSERT INTO TB_A VALUES (?);");
    // Bound as a value, the text is not parsed as SQL. It is no number for the int column, so the
    // statement fails and takes the already inserted row 1 with it.
    hostile.bindText(DruString("1); DROP TABLE TB_A; --"));
    EXPECT_FALSE(manager.executeTransaction(0, {sql("INSERT INTO TB_A VALUES (1);"), hostile}));
    EXPECT_FALSE(manager.executeTransaction(0, {sql("INSERT INTO TB_A VALUES (2);"), sql("INSERT INTO TB_NONE VALUES (3);")}));
    // Read over another connection, which sees what was committed. Zero rows shows that rows 1 and
    // 2 were rolled back, and that TB_A still exists shows the bound DROP did not run.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_A")), "0");

    ASSERT_TRUE(manager.executeTransaction(0, {sql("INSERT INTO TB_A VALUES (4);"), sql("INSERT INTO TB_A VALUES (5);")}));
    DBResultSet rows;
    ASSERT_TRUE(manager.executeDirectTypeResultQuery(0, sql("SELECT SUM(V), COUNT(*) FROM TB_A;"), &rows));
    // The rows 4 and 5 add up to 9.
    EXPECT_EQ(rows.first()->int64Value(0), 9);
    EXPECT_EQ(rows.first()->int64Value(1), 2);
    DBStringRows strings;
    ASSERT_TRUE(manager.executeDirectStringResultQuery(0, sql("SELECT V FROM TB_A ORDER BY V;"), &strings));
    EXPECT_EQ(strings, (DBStringRows{{"4"}, {"5"}}));
}

TEST_F(DBManagerTest, ProgrammingErrorsAreFatalAssertions) {
    TestDbManager stopped;  // not started: the target check comes before any connection check
    Query q = sql("SELECT 1;");
    struct Case {
        std::function<void()> call;
        const char* expression;
        const char* message;
        const char* function;
    } cases[] = {
        {[&] { stopped.executeDirectTypeResultQuery(0, q, nullptr); }, "dbResultSet != 0",
         "executeDirectTypeResultQuery", "Uvra::DBManager::executeDirectTypeResultQuery"},
        {[&] { stopped.executeDirectStringResultQuery(0, q, nullptr); }, "stringResultSet != 0",
         "executeDirectStringResultQuery", "Uvra::DBManager::executeDirectStringResultQuery"},
        {[&] { stopped.executeDirectResultPointerQuery(0, q, nullptr); }, "resultPointer != 0",
         "executeDirectResultPointerQuery", "Uvra::DBManager::executeDirectResultPointerQuery"},
        {[&] { stopped.restart(0); }, "channel < _agentCount", "channel value is out of bound",
         "Uvra::DBManager::restart"},
        {[&] { stopped.executeCallbackQuery(0, q, nullptr); }, "0 != dbAgent", "executeQuery Assert",
         "Uvra::CallbackQueryExecuter::addQuery"},
    };
    // The calls run here one at a time, each under its own handler. All three texts are compared,
    // so a different assertion firing first in the same call would be noticed.
    for (const Case& c : cases) {
        AssertFired fired = assertionOf(c.call);
        EXPECT_EQ(fired.expression, c.expression);
        EXPECT_EQ(fired.message, c.message);
        EXPECT_EQ(fired.function, c.function);
    }

    TestDbManager started;
    ASSERT_TRUE(started.startup(channel(db.socket())));
    // With one agent running, 1 is the first index out of range, as 1 < 1 is false.
    EXPECT_EQ(assertionOf([&] { started.restart(1); }).expression, "channel < _agentCount");
}

// Records what the executer thread reports.
class RecordingCallback : public QueryCallback {
public:
    void queryStarted(int32_t channel) override { add("started", channel); }
    void querySucceeded(int32_t channel) override { add("succeeded", channel); }
    void queryFailed(int32_t channel) override { add("failed", channel); }
    void queryFailedCode9(int32_t channel) override { add("failed9", channel); }

    std::vector<std::string> events() {
        // Returns a copy made under the lock, so the test can examine it while the executer thread
        // adds more.
        std::lock_guard<std::mutex> guard(_lock);
        return _events;
    }

private:
    void add(const char* what, int32_t channel) {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back(std::string(what) + ":" + std::to_string(channel));
    }
    std::mutex _lock;
    std::vector<std::string> _events;  // guarded by _lock
};

TEST_F(DBManagerTest, CallbackQueriesRunOnTheExecuterThread) {
    // Declared outside the manager's scope so that it outlives the executer thread, which calls it
    // until the manager's destructor has joined that thread.
    RecordingCallback callback;
    {
        TestDbManager manager;
        ASSERT_TRUE(manager.startup(channel(db.socket())));
        EXPECT_TRUE(manager.executerRunning());
        EXPECT_TRUE(manager.executeCallbackQuery(0, sql("SELECT 1;"), &callback));
        // Waits for both events in steps of 10 ms, at most 500 of them, so a lost event fails the
        // comparison after about 5 seconds instead of hanging.
        for (int i = 0; i < 500 && callback.events().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The MariaDB agent runs no callback queries: each one is reported failed.
        EXPECT_EQ(callback.events(), (std::vector<std::string>{"started:0", "failed:0"}));
    }  // the destructor stops and joins the waiting executer
}

TEST_F(DBManagerTest, ServerRestartIsSurvivedByReconnectingAndRecheckingTheSchema) {
    // The test stops and restarts its server, so it uses a private one and leaves the server of
    // the other tests running.
    test::PrivateMariaDb server(VEK_SOURCE_DIR "/scripts/mariadb.sh");
    ASSERT_TRUE(server.start()) << server.lastError();
    TestDatabase admin(server.socket());
    ASSERT_TRUE(admin.connected()) << admin.lastError();

    TestDbManager manager;
    ASSERT_TRUE(manager.startup(channel(server.socket())));
    ASSERT_TRUE(manager.executeTransaction(0, {sql("INSERT INTO TB_A VALUES (1);")}));
    int checksBefore = manager.checkChannelsCalls;

    ASSERT_TRUE(server.stop()) << server.lastError();
    // A transaction that fails while the server is down is not kept for later: row 2 is missing
    // from the final result.
    EXPECT_FALSE(manager.executeTransaction(0, {sql("INSERT INTO TB_A VALUES (2);")}));
    DBResultSet rows;
    EXPECT_FALSE(manager.executeDirectTypeResultQuery(0, sql("SELECT 1;"), &rows));

    ASSERT_TRUE(server.start()) << server.lastError();
    // Stopping the server ended the first admin connection, so the table is dropped over a new
    // one.
    TestDatabase adminAgain(server.socket());
    ASSERT_TRUE(adminAgain.connected());
    // While it was down, TB_A lost its table; the reconnect's schema check makes it again.
    ASSERT_TRUE(adminAgain.exec("DROP TABLE " + q("TB_A")));

    // This one call has to reconnect, recheck the schema and then insert, because TB_A does not
    // exist when it starts.
    ASSERT_TRUE(manager.executeTransaction(0, {sql("INSERT INTO TB_A VALUES (3);")}));
    EXPECT_GT(manager.checkChannelsCalls, checksBefore);
    ASSERT_TRUE(manager.executeDirectTypeResultQuery(0, sql("SELECT GROUP_CONCAT(V) FROM TB_A;"), &rows));
    // Row 1 went with the dropped table and row 2 was refused, which leaves 3 alone.
    EXPECT_EQ(rows.first()->textValue(0), DruString(u"3"));
}

}  // namespace
