#include "GroupWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "TestDatabase.h"
#include "TestDbManager.h"

using namespace Uvra;
using Uvra::test::TestDatabase;

namespace {

Query sql(const std::string& text) { return Query(DruString(text)); }

class GroupWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_TEST_DB();
        ASSERT_TRUE(db.connected()) << db.lastError();
        name = db.newDatabaseName("writer");
        ASSERT_TRUE(db.exec("CREATE DATABASE " + name));
        ASSERT_TRUE(db.exec("CREATE TABLE " + name + ".T (ID int PRIMARY KEY, V varchar(8)) ENGINE = InnoDB"));
        ASSERT_TRUE(db.exec("CREATE TABLE " + name + ".L (N int AUTO_INCREMENT PRIMARY KEY, TXT varchar(32)) ENGINE = InnoDB"));
    }

    // A unit that inserts row `id` and logs "id ok" or "id failed" by its outcome.
    GroupWriter::Unit unit(int id, const std::string& value = "v") {
        GroupWriter::Unit u;
        u.work.push_back(sql("INSERT INTO T VALUES (" + std::to_string(id) + ", '" + value + "');"));
        u.onSuccess.push_back(sql("INSERT INTO L (TXT) VALUES ('" + std::to_string(id) + " ok');"));
        u.onFailure.push_back(sql("INSERT INTO L (TXT) VALUES ('" + std::to_string(id) + " failed');"));
        u.done = [this, id](bool stored) {
            std::lock_guard<std::mutex> guard(mutex);
            outcomes.push_back(std::to_string(id) + (stored ? "+" : "-"));
        };
        return u;
    }
    std::vector<std::string> column(TestDatabase& admin, const std::string& query) {
        std::vector<std::string> out;
        for (const test::SqlRow& row : admin.query(query)) out.push_back(row[0].value_or("NULL"));
        return out;
    }

    TestDatabase db;
    std::string name;
    std::mutex mutex;
    std::vector<std::string> outcomes;  // guarded by mutex, in completion order
};

TEST_F(GroupWriterTest, UnitsCommitInOrderAndABadOneLosesNothingElse) {
    GroupWriter::Settings settings;
    settings.groupDelayMs = 50;  // so that the units below share groups
    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [] { return true; }, settings);
    ASSERT_TRUE(writer.run(true));
    for (int id = 1; id <= 300; ++id) {
        // Row 150 breaks its group: its value does not fit the column (strict mode).
        ASSERT_TRUE(writer.submit(unit(id, id == 150 ? "far too long" : "v")));
    }
    writer.flush();

    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + name + ".T"), "299");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + name + ".T WHERE ID = 150"), "0");
    std::vector<std::string> logs = column(db, "SELECT TXT FROM " + name + ".L ORDER BY N");
    ASSERT_EQ(logs.size(), 300u);
    std::vector<std::string> expected;
    for (int id = 1; id <= 300; ++id) expected.push_back(std::to_string(id) + (id == 150 ? " failed" : " ok"));
    EXPECT_EQ(logs, expected) << "follow-ups in submission order";
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(outcomes.size(), 300u);
        for (int id = 1; id <= 300; ++id)
            EXPECT_EQ(outcomes[size_t(id - 1)], std::to_string(id) + (id == 150 ? "-" : "+"));
    }
    GroupWriter::Counters counters = writer.counters();
    EXPECT_LT(counters.groups + counters.groupsSplit, 300u) << "units shared transactions";
    EXPECT_GE(counters.groupsSplit, 1u);
    EXPECT_EQ(counters.unitsFailed, 1u);
    writer.quit();
    writer.join();
}

TEST_F(GroupWriterTest, AStatementLongerThanTheServerTakesFailsAloneAndTheUnitsAfterItAreStored) {
    // The server answers such a packet by closing the connection: sent, the unit would be run
    // again on every new connection and hold every unit after it.
    const size_t limit = std::stoul(db.scalar("SELECT @@max_allowed_packet"));
    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [] { return true; });
    ASSERT_TRUE(writer.run(true));
    ASSERT_TRUE(writer.submit(unit(1)));
    ASSERT_TRUE(writer.submit(unit(2, std::string(limit + 1, 'x'))));
    ASSERT_TRUE(writer.submit(unit(3)));
    writer.flush();

    EXPECT_EQ(column(db, "SELECT ID FROM " + name + ".T ORDER BY ID"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(column(db, "SELECT TXT FROM " + name + ".L ORDER BY N"),
              (std::vector<std::string>{"1 ok", "2 failed", "3 ok"}));
    EXPECT_EQ(writer.counters().unitsFailed, 1u);
    writer.quit();
    writer.join();
}

TEST_F(GroupWriterTest, UnitsWaitingForTheServerAreBoundedInBytes) {
    GroupWriter::Settings settings;
    settings.maxQueuedBytes = 64 * 1024;
    settings.retryDelayMs = 50;
    std::atomic<bool> ready{false};
    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [&] { return ready.load(); }, settings);
    ASSERT_TRUE(writer.run(true));
    // Units carrying 8 KiB each, as a large report's would, while the server is away: few units,
    // but their bytes reach the bound.
    auto large = [&](int id) {
        GroupWriter::Unit u = unit(id);
        u.work.front() = sql("INSERT INTO T (ID, V) SELECT " + std::to_string(id) + ", 'v' FROM DUAL WHERE ? <> '';");
        u.work.front().bindUtf8(std::string(8 * 1024, 'r'));
        return u;
    };
    int accepted = 0;
    for (int id = 1; id <= 20; ++id)
        if (writer.submit(large(id))) ++accepted;
    EXPECT_GE(accepted, 4);
    EXPECT_LE(accepted, 8);
    EXPECT_EQ(writer.counters().unitsRefused, uint64_t(20 - accepted));

    ready = true;
    writer.flush();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + name + ".T"), std::to_string(accepted));
    // Stored units give their bytes back.
    EXPECT_TRUE(writer.submit(large(100)));
    writer.flush();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + name + ".T WHERE ID = 100"), "1");
    writer.quit();
    writer.join();
}

TEST_F(GroupWriterTest, UnitsWaitForAServerThatIsAwayOrNotReady) {
    test::PrivateMariaDb server(VEK_SOURCE_DIR "/scripts/mariadb.sh");
    ASSERT_TRUE(server.start());
    {
        TestDatabase admin(server.socket());
        ASSERT_TRUE(admin.exec("CREATE DATABASE " + name));
        ASSERT_TRUE(admin.exec("CREATE TABLE " + name + ".T (ID int PRIMARY KEY, V varchar(8)) ENGINE = InnoDB"));
        ASSERT_TRUE(admin.exec("CREATE TABLE " + name + ".L (N int AUTO_INCREMENT PRIMARY KEY, TXT varchar(32))"));
    }
    std::atomic<bool> ready{false};
    GroupWriter::Settings settings;
    settings.retryDelayMs = 50;
    GroupWriter writer(test::mariaDbConfig(server.socket(), name), [&] { return ready.load(); }, settings);
    ASSERT_TRUE(writer.run(true));

    ASSERT_TRUE(writer.submit(unit(1)));  // held: the schema is not known to be ready
    ready = true;
    writer.flush();
    ASSERT_TRUE(server.stop());
    for (int id = 2; id <= 20; ++id) ASSERT_TRUE(writer.submit(unit(id)));
    ASSERT_TRUE(server.start());
    writer.flush();

    TestDatabase admin(server.socket());
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM " + name + ".T"), "20");
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM " + name + ".L WHERE TXT LIKE '% ok'"), "20");
    EXPECT_EQ(writer.counters().unitsFailed, 0u);
    writer.quit();
    writer.join();
}

}  // namespace
