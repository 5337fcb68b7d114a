#include "GroupWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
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
        return GroupWriter::Unit::of({sql("INSERT INTO T VALUES (" + std::to_string(id) + ", '" + value + "');")},
                                     {log(std::to_string(id) + " ok")}, {log(std::to_string(id) + " failed")},
                                     [this, id](bool stored) {
                                         std::lock_guard<std::mutex> guard(mutex);
                                         outcomes.push_back(std::to_string(id) + (stored ? "+" : "-"));
                                     });
    }
    static Query log(const std::string& text) { return sql("INSERT INTO L (TXT) VALUES ('" + text + "');"); }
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

// A report's unit: a first store, rows that follow its outcome, a second store that follows the
// first, and rows that follow the second's; the same rows and outcomes whether the unit commits
// within a group or alone, after its group failed.
TEST_F(GroupWriterTest, AUnitsStepsFollowTheOutcomesOfTheStepsBeforeThemInAGroupAndAlone) {
    using When = GroupWriter::When;
    using Outcome = GroupWriter::Outcome;
    GroupWriter::Settings settings;
    settings.groupDelayMs = 50;
    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [] { return true; }, settings);
    ASSERT_TRUE(writer.run(true));
    struct Case {
        int id;
        const char* first;   // the first store's value ("far too long" does not fit)
        const char* second;  // the second store's value; null: it cannot be built
        const char* rows;    // the log rows the unit leaves
        const char* outcomes;  // per step: S stored, F failed, K skipped
    };
    const Case cases[] = {
        {1, "v", "v", "first", "SSKSKK"},
        {2, "far too long", "v", "not first,none", "FKSKKS"},
        {3, "v", "far too long", "first,not stored,none", "SSKFSS"},
        {4, "v", nullptr, "first,not stored,none", "SSKFSS"},
    };
    std::vector<std::string> seen(std::size(cases));
    for (bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "alone" : "in a group");
        ASSERT_TRUE(db.exec("DELETE FROM " + name + ".T"));
        ASSERT_TRUE(db.exec("DELETE FROM " + name + ".L"));
        // A unit whose store fails first makes its group run unit by unit.
        if (alone) {
            ASSERT_TRUE(writer.submit(unit(99, "far too long")));
        }
        for (size_t c = 0; c < std::size(cases); ++c) {
            const Case& k = cases[c];
            const std::string id = std::to_string(k.id);
            GroupWriter::Unit u;
            const int32_t first = u.add({sql("INSERT INTO T VALUES (" + id + ", '" + k.first + "');")});
            u.add({log(id + " first")}, first, When::STORED);
            u.add({log(id + " not first")}, first, When::FAILED);
            const int32_t second =
                k.second ? u.add({sql("INSERT INTO T VALUES (" + std::to_string(k.id + 10) + ", '" + k.second + "');")},
                                 first, When::STORED)
                         : u.addRefused(first, When::STORED);
            u.add({log(id + " not stored")}, second, When::FAILED);
            u.add({log(id + " none")}, second, When::NOT_STORED);
            u.done = [&seen, c](const GroupWriter::Outcomes& outcomes) {
                std::string letters;
                for (Outcome o : outcomes) letters += o == Outcome::STORED ? 'S' : o == Outcome::FAILED ? 'F' : 'K';
                seen[c] = letters;
            };
            ASSERT_TRUE(writer.submit(std::move(u)));
        }
        writer.flush();
        for (size_t c = 0; c < std::size(cases); ++c) {
            const Case& k = cases[c];
            SCOPED_TRACE(k.id);
            std::string rows;
            for (const std::string& row : column(db, "SELECT SUBSTRING(TXT, 3) FROM " + name + ".L WHERE TXT LIKE '" +
                                                         std::to_string(k.id) + " %' ORDER BY N"))
                rows += (rows.empty() ? "" : ",") + row;
            EXPECT_EQ(rows, k.rows);
            EXPECT_EQ(seen[c], k.outcomes);
        }
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + name + ".T"), "4") << "rows 1, 11, 3 and 4";
    }
    writer.quit();
    writer.join();
}

// What a completion keeps counts with the statements; a unit beyond the bound is refused, and
// one line says how many were.
TEST_F(GroupWriterTest, WhatACompletionKeepsCountsAgainstTheBound) {
    GroupWriter::Settings settings;
    settings.retryDelayMs = 50;
    std::atomic<bool> ready{false};
    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [&] { return ready.load(); }, settings);
    writer.setBounds(1000, 256 * 1024);
    ASSERT_TRUE(writer.run(true));
    testing::internal::CaptureStderr();
    int accepted = 0;
    for (int id = 1; id <= 40; ++id) {
        GroupWriter::Unit u = unit(id);
        u.heldBytes = 32 * 1024;  // a small statement, a large completion
        if (writer.submit(std::move(u))) ++accepted;
        EXPECT_LE(writer.heldBytes(), size_t(256 * 1024));
    }
    EXPECT_GE(accepted, 6);
    EXPECT_LE(accepted, 8);

    ready = true;
    writer.flush();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + name + ".T"), std::to_string(accepted));
    EXPECT_EQ(writer.heldBytes(), 0u);
    writer.quit();
    writer.join();
    // The first refusal is reported at once, the rest (at most a line every 10 s) by the end.
    std::istringstream lines(testing::internal::GetCapturedStderr());
    const std::regex refusal("GroupWriter: ([0-9]+) database writes refused.*");
    int reported = 0, count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, refusal)) continue;
        reported += std::stoi(match[1]);
        ++count;
    }
    EXPECT_EQ(reported, 40 - accepted);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 3);
}

// Runs of one INSERT text become one statement whose rows do what the statements did one by
// one, an upsert's repeated key included; anything between them stays where it is.
TEST_F(GroupWriterTest, ConsecutiveInsertsOfOneTextBecomeOneStatementWithTheSameRows) {
    auto upsert = [](int id, const char* value) {
        Query q = sql("INSERT INTO T (ID, V) VALUES (?, ?) ON DUPLICATE KEY UPDATE V = VALUES(V);");
        q.bindInt64(id).bindUtf8(value);
        return q;
    };
    auto logged = [](const char* text) {
        Query q = sql("INSERT INTO L (TXT) VALUES (?);");
        q.bindUtf8(text);
        return q;
    };
    const std::vector<Query> statements = {upsert(1, "a"), upsert(2, "b"), upsert(1, "c"), logged("x"), logged("y"),
                                           sql("UPDATE T SET V = CONCAT(V, '!') WHERE ID = 2;"), logged("z")};
    const std::vector<Query> merged = GroupWriter::mergeInserts(statements);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].sql().toUtf8(),
              "INSERT INTO T (ID, V) VALUES (?, ?), (?, ?), (?, ?) ON DUPLICATE KEY UPDATE V = VALUES(V);");
    EXPECT_EQ(merged[0].values().size(), 6u);
    EXPECT_EQ(merged[1].sql().toUtf8(), "INSERT INTO L (TXT) VALUES (?), (?);");
    EXPECT_EQ(GroupWriter::mergeInserts(statements, 2).size(), 5u) << "a run is cut at its number of rows";

    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [] { return true; });
    ASSERT_TRUE(writer.run(true));
    GroupWriter::Unit one;
    one.add(statements);
    ASSERT_TRUE(writer.submit(std::move(one)));
    writer.flush();
    EXPECT_EQ(column(db, "SELECT CONCAT(ID, V) FROM " + name + ".T ORDER BY ID"),
              (std::vector<std::string>{"1c", "2b!"}));
    EXPECT_EQ(column(db, "SELECT TXT FROM " + name + ".L ORDER BY N"), (std::vector<std::string>{"x", "y", "z"}));
    writer.quit();
    writer.join();
}

// A round that throws (here the readiness check; in the field, memory running out) gives up its
// units with one line, and the writer goes on: nothing escapes its thread.
TEST_F(GroupWriterTest, ARoundThatThrowsGivesUpItsUnitsAndTheWriterGoesOn) {
    std::atomic<int> asked{0};
    GroupWriter writer(test::mariaDbConfig(db.socket(), name), [&] {
        if (asked++ == 0) throw std::runtime_error("out of memory");
        return true;
    });
    ASSERT_TRUE(writer.run(true));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(writer.submit(unit(1)));
    writer.flush();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GroupWriter: 1 database writes given up: out of memory\n"), std::string::npos) << log;
    ASSERT_TRUE(writer.submit(unit(2)));
    writer.flush();
    EXPECT_EQ(column(db, "SELECT ID FROM " + name + ".T"), (std::vector<std::string>{"2"}));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(outcomes, (std::vector<std::string>{"1-", "2+"}));
    }
    EXPECT_EQ(writer.heldBytes(), 0u) << "the given-up unit's bytes are back";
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
        Query& insert = u.steps.front().work.front();
        insert = sql("INSERT INTO T (ID, V) SELECT " + std::to_string(id) + ", 'v' FROM DUAL WHERE ? <> '';");
        insert.bindUtf8(std::string(8 * 1024, 'r'));
        return u;
    };
    int accepted = 0, keptWhole = 0;
    for (int id = 1; id <= 20; ++id) {
        GroupWriter::Unit u = large(id);
        if (writer.submit(std::move(u))) ++accepted;
        // A refused unit stays with its caller, steps and completion, for the caller to complete.
        else if (u.done && u.steps.size() == 3 && u.steps.front().work.front().values().size() == 1) ++keptWhole;
    }
    EXPECT_GE(accepted, 4);
    EXPECT_LE(accepted, 8);
    EXPECT_EQ(writer.counters().unitsRefused, uint64_t(20 - accepted));
    EXPECT_EQ(keptWhole, 20 - accepted);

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
