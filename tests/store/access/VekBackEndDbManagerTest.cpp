/*
 * Covers what the other manager operations rest on: creating and checking the schema, loading
 * records, making keys, running transactions, locking and logging. Most tests put rows in with
 * direct SQL, call the manager, and compare either the records passed to a callback or the rows
 * left in the tables. The manager shares one connection between threads behind a call lock that
 * the same thread may take again, so callbacks and log writers can call back into it. Failure is
 * checked as closely as success: an unreachable server, a refused schema and a failing statement
 * must each give a false result without leaving partial data.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "PrinterRecord.h"
#include "ScheduleRecord.h"
#include "DruBase64.h"
#include "UserRecord.h"
#include "VekUserManager.h"
#include "VekDbAccessFixture.h"
#include "VekRowReader.h"
#include "VekStringTable.h"

using namespace Uvra;

namespace {

class VekBackEndDbManagerTest : public test::VekDbAccessFixture {
protected:
    // LOG_TYPE|SUB_ID|LOG_USER|LOG_CONTENT|RELATED_ID|PRINTER_ID|PROFILE_ID|SCHEDULE_ID|TAG_ID|RESOURCE_ID|BATTERY_ID
    std::vector<std::string> logRows() {
        // Each row ends with a twelfth field, LOG_IP. The two nullable columns are wrapped in
        // IFNULL because CONCAT_WS skips NULL, which would make later fields move up.
        std::vector<std::string> out;
        for (const test::SqlRow& row :
             db.query("SELECT CONCAT_WS('|', LOG_TYPE, SUB_ID, IFNULL(LOG_USER, 'NULL'), LOG_CONTENT, RELATED_ID, "
                      "PRINTER_ID, PROFILE_ID, SCHEDULE_ID, TAG_ID, RESOURCE_ID, BATTERY_ID, IFNULL(LOG_IP, 'NULL')) FROM " +
                      q("TB_LOG") + " ORDER BY ID"))
            out.push_back(row[0].value_or("?"));
        return out;
    }
};

TEST_F(VekBackEndDbManagerTest, StartCreatesTheSchemaAndAStartAgainKeepsIt) {
    // The fixture has already started a manager on this database. The schema has 42 tables and the
    // version table has one row for each, itself included, so a new table changes both numbers.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + name + "'"), "42");
    EXPECT_EQ(count("TB_TABLE_VERSION"), "42");
    // Comparing only the first four characters accepts the server's different names for the
    // character set, such as utf8mb3 and utf8mb4.
    EXPECT_EQ(db.scalar("SELECT DEFAULT_CHARACTER_SET_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = '" +
                        name + "'").substr(0, 4),
              "utf8");
    // A marker row: if the second start dropped and rebuilt the table, the count further down
    // would be 0.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (1, 2)"));

    VekBackEndDbManager again;
    again.setCredentialKeyFile(dir + "/bin/credential.key");
    ASSERT_TRUE(again.initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(name)));
    EXPECT_EQ(count("TB_TABLE_VERSION"), "42");
    EXPECT_EQ(count("TB_SCHEDULE_POWERON"), "1") << "an up-to-date table is not made again";
    EXPECT_NE(again.productQueryMaker(), nullptr);
}

TEST_F(VekBackEndDbManagerTest, ANewerTableVersionRefusesTheSchema) {
    EXPECT_FALSE(manager.schemaRefused());
    // RESERVE2 holds the version of the table. A stored value above the one the program knows
    // makes initialize fail, and schemaRefused tells this case apart from a server that cannot be
    // reached.
    ASSERT_TRUE(db.exec("UPDATE " + q("TB_TABLE_VERSION") + " SET RESERVE2 = 99 WHERE TABLE_NAME = 'TB_LOG'"));
    VekBackEndDbManager again;
    again.setCredentialKeyFile(dir + "/bin/credential.key");
    EXPECT_FALSE(again.initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(name)));
    EXPECT_TRUE(again.schemaRefused());
}

TEST_F(VekBackEndDbManagerTest, LoadsHandEveryRowOverWithTheFallbacksOfMissingCells) {
    // The first key is the largest unsigned 64-bit value, 2^64 - 1. It would come back changed if
    // it passed through a signed integer or a double. The second printer leaves most columns NULL
    // to show the fallbacks.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER") +
                        " (RECORD_KEY, NAME, LOCATION, MODEL, SERIAL_NUMBER, AUTH_KEY, PRINTER_STATUS, BATTERY_LEVEL, "
                        "NETWORK_STATUS, EMULATION, DEVICE_TYPE, CONNECTION_TYPE, BATTERY_TYPE, CASHDRAWER, LCD_OPTION) VALUES "
                        "(18446744073709551615, 'Front', 'Hall', 'QV-400', 'SN1', 'K1', 'normal', 80, 1, 48, 50, 49, "
                        "'li-ion', 'closed', 1),"
                        "(2, NULL, NULL, NULL, 'SN2', 'K2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_USER") +
                        " (USER_KEY, LOGIN_ID, USER_PWD, EMAIL_ADDRESS, USER_ROLE, LAST_LOGIN_FROM, FULL_NAME) VALUES "
                        "(7, 'ann', 'pw', 'ann@example.org', 2, '10.0.0.1', 'Ann'), (8, 'bob', NULL, 'b@x', 0, NULL, NULL)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE") +
                        " (SCHEDULE_KEY, NAME, SCHEDULE_REPEAT, FREQUENCY, SCHEDULE_TIME, SCHEDULE_START) VALUES "
                        "(11, 'nightly', 'repeat', 'daily', NULL, '2024-01-02 03:04:05')"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (11, 18446744073709551615), (12, 2)"));

    std::vector<PrinterRecord> printers;
    ASSERT_TRUE(manager.loadPrinters([&](const PrinterRecord& p) { printers.push_back(p); }));
    ASSERT_EQ(printers.size(), 2u);
    // The order of loaded printers is not assumed; key 2 identifies the sparse record, wherever it
    // arrives.
    const PrinterRecord& full = printers[0].RECORD_KEY == 2 ? printers[1] : printers[0];
    const PrinterRecord& empty = printers[0].RECORD_KEY == 2 ? printers[0] : printers[1];
    EXPECT_EQ(full.RECORD_KEY, 18446744073709551615ull);
    EXPECT_EQ(full.NAME, DruString(u"Front"));
    EXPECT_EQ(full.PRINTER_STATUS, DruString(u"normal"));
    EXPECT_EQ(full.BATTERY_LEVEL, 80u);
    EXPECT_EQ(full.EMULATION, 48);
    EXPECT_EQ(full.CONNECTION_TYPE, 49);
    EXPECT_EQ(full.BATTERY_TYPE, DruString(u"li-ion"));
    EXPECT_EQ(full.LCD_OPTION, 1u);
    // The session handle is not among the inserted columns; a loaded printer starts with -1 in it.
    EXPECT_EQ(full.sessionHandle, -1);
    EXPECT_TRUE(empty.NAME.isEmpty());
    EXPECT_EQ(empty.BATTERY_LEVEL, 0u);
    // For these three numeric fields a NULL reads as -1, while a NULL battery level reads as 0.
    // Code that uses them must not take -1 for a stored setting.
    EXPECT_EQ(empty.EMULATION, -1);
    EXPECT_EQ(empty.DEVICE_TYPE, -1);
    EXPECT_EQ(empty.CONNECTION_TYPE, -1);
    EXPECT_TRUE(empty.BATTERY_TYPE.isEmpty()) << "a NULL battery type reads as empty, not \"none\"";
    EXPECT_FALSE(empty.MANUFACTURE_DATE.isValid());

    std::vector<UserRecord> users;
    ASSERT_TRUE(manager.loadUsers([&](const UserRecord& u) { users.push_back(u); }));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].USER_KEY, 7u);
    EXPECT_EQ(users[0].LOGIN_ID, DruString(u"ann"));
    EXPECT_EQ(users[0].USER_PWD, DruString(u"pw"));
    EXPECT_EQ(users[0].USER_ROLE, 2);
    EXPECT_EQ(users[0].LAST_LOGIN_FROM, DruString(u"10.0.0.1"));
    EXPECT_EQ(users[0].FULL_NAME, DruString(u"Ann"));
    EXPECT_TRUE(users[1].FULL_NAME.isEmpty());
    EXPECT_TRUE(users[1].USER_PWD.isEmpty());

    std::vector<ScheduleRecord> schedules;
    ASSERT_TRUE(manager.loadSchedules([&](const ScheduleRecord& s) { schedules.push_back(s); }));
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].SCHEDULE_KEY, 11u);
    EXPECT_EQ(schedules[0].FREQUENCY, DruString(u"daily"));
    // A NULL date becomes an invalid DruTime and does not fail the load, so callers need to test
    // isValid before using it.
    EXPECT_FALSE(schedules[0].SCHEDULE_TIME.isValid());
    EXPECT_EQ(schedules[0].SCHEDULE_START.toString(), DruString(u"2024-01-02 03:04:05"));
    EXPECT_FALSE(schedules[0].SCHEDULE_END.isValid());

    // Collecting into a set makes the check independent of row order. Entry 12 has no matching
    // schedule row and is handed over anyway.
    std::set<std::pair<uint64_t, uint64_t>> powerOn;
    ASSERT_TRUE(manager.loadPowerOnEntries([&](uint64_t s, uint64_t p) { powerOn.insert({s, p}); }));
    EXPECT_EQ(powerOn, (std::set<std::pair<uint64_t, uint64_t>>{{11, 18446744073709551615ull}, {12, 2}}));
}

// Both users are loaded and can be looked up by login, so an inactive account still has a key. The
// difference appears only at the token check, which refuses bob although his password is right.
TEST_F(VekBackEndDbManagerTest, LoadedUsersLogInUnlessInactive) {
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_USER") +
                        " (USER_KEY, LOGIN_ID, USER_PWD, EMAIL_ADDRESS, USER_ROLE, ACTIVE) VALUES "
                        "(7, 'ann', 'pw-ann', 'ann@example.org', 1, 1), (8, 'bob', 'pw-bob', 'bob@example.org', 1, 0)"));
    VekUserManager users;
    ASSERT_TRUE(manager.loadUsers(users));
    EXPECT_EQ(users.userKeyOf(DruString(u"ann")), 7u);
    EXPECT_EQ(users.userKeyOf(DruString(u"bob")), 8u);
    // Builds the credentials part of HTTP Basic authentication: login and password joined by a
    // colon, then Base64.
    auto basic = [](const std::string& text) { return DruString(DruBase64::encode(text.data(), text.size())); };
    EXPECT_TRUE(users.isValidToken(basic("ann:pw-ann")));
    EXPECT_FALSE(users.isValidToken(basic("bob:pw-bob")));
}

// An empty table counts as a successful load. The return value reports whether the query ran, not
// whether it found rows.
TEST_F(VekBackEndDbManagerTest, EmptyTablesLoadTrueAndHandNothingOver) {
    int calls = 0;
    EXPECT_TRUE(manager.loadPrinters([&](const PrinterRecord&) { ++calls; }));
    EXPECT_TRUE(manager.loadUsers([&](const UserRecord&) { ++calls; }));
    EXPECT_TRUE(manager.loadSchedules([&](const ScheduleRecord&) { ++calls; }));
    EXPECT_TRUE(manager.loadPowerOnEntries([&](uint64_t, uint64_t) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

// A text is accepted only when six numbers are present and form a real date. A day or a time
// without seconds is too short, 30 February is refused instead of rolling over into March, and
// "0x" is not a month. The last second of 2033 is accepted and the first of 2034 is not, which
// sets the upper limit.
TEST(VekRowReaderTest, DateTextsNeedSixNumbersInRange) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;  // null: invalid
    } cases[] = {{u"2024-03-07 09:05:00", u"2024-03-07 09:05:00"},
                 {u"2033-12-31 23:59:59", u"2033-12-31 23:59:59"},
                 {u"", nullptr},
                 {u"2024-03-07", nullptr},
                 {u"2024-03-07 09:05", nullptr},
                 {u"2024-02-30 00:00:00", nullptr},
                 {u"2034-01-01 00:00:00", nullptr},
                 {u"2024-0x-07 09:05:00", nullptr}};
    for (const Case& c : cases) {
        DruTime t = timeFromDbText(DruString(c.text));
        if (c.expected) {
            EXPECT_EQ(t.toString(), DruString(c.expected)) << DruString(c.text);
        } else {
            EXPECT_FALSE(t.isValid()) << DruString(c.text);
        }
    }
}

// Zero is kept free because newRecordKey returns it on failure, as the offline test shows. A
// record stored under 0 could not be told from a failed call.
TEST_F(VekBackEndDbManagerTest, NewRecordKeysAreDistinctAndNonZero) {
    std::set<uint64_t> keys;
    for (int i = 0; i < 5; ++i) keys.insert(manager.newRecordKey());
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys.count(0), 0u);
}

// This test does not use the database fixture, so it makes and removes its own directory for the
// key file.
TEST(VekBackEndDbManagerOfflineTest, AnUnreachableServerFailsEveryCallCleanly) {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vek-offline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    VekBackEndDbManager manager;
    manager.setCredentialKeyFile(dir + "/credential.key");
    // The socket path lies in the new, empty directory, so nothing can be listening there and the
    // connection attempt must fail.
    EXPECT_FALSE(manager.initialize(DruString(dir + "/no.sock"), DruString(u"root"), DruString(), DruString(u"x")));
    EXPECT_EQ(manager.newRecordKey(), 0u);
    EXPECT_FALSE(manager.loadPrinters([](const PrinterRecord&) {}));
    EXPECT_FALSE(manager.loadUsers([](const UserRecord&) {}));
    EXPECT_FALSE(manager.insertLog({}, DruString(u"x")));
    EXPECT_FALSE(manager.schemaRefused()) << "an unreachable server does not stop the start-up";
    // Shutting down must also work on a manager whose initialize failed.
    manager.shutdown();
    std::filesystem::remove_all(dir);
}

// The first two statements are valid and the third repeats the first one's key. Since they run as
// one transaction, the failure must undo the power-on row and the log row together.
TEST_F(VekBackEndDbManagerTest, AWriteWithAFailingStatementLeavesNothing) {
    std::vector<Query> queries(3);
    queries[0] = Query(DruString(u"INSERT INTO TB_SCHEDULE_POWERON VALUES (1, 1);"));
    queries[1] = Query(DruString(u"INSERT INTO TB_LOG (LOG_TYPE, LOG_CONTENT) VALUES (1, ?);"));
    queries[1].bindText(DruString(u"part of the failed write"));
    queries[2] = Query(DruString(u"INSERT INTO TB_SCHEDULE_POWERON VALUES (1, 1);"));  // duplicate key
    EXPECT_FALSE(manager.executeTransaction(0, queries));
    EXPECT_EQ(count("TB_SCHEDULE_POWERON"), "0");
    EXPECT_EQ(count("TB_LOG"), "0");
    // The connection is usable afterwards and the next write commits.
    queries.pop_back();
    // The remaining two statements are those that ran before the failure, so their success also
    // shows that the earlier rows were really rolled back: otherwise the first would now hit the
    // duplicate key.
    EXPECT_TRUE(manager.executeTransaction(0, queries));
    EXPECT_EQ(count("TB_SCHEDULE_POWERON"), "1");
}

TEST_F(VekBackEndDbManagerTest, TheCallLockSerialisesThreadsAndNestsOnOne) {
    std::atomic<bool> finished{false};
    std::thread other;
    {
        // The lease takes the same lock as the manager's own calls and holds it until the block
        // ends. The thread is declared outside the block so that it can outlive the lease.
        VekAgentNumber lease(manager.distributor());
        EXPECT_NE(manager.newRecordKey(), 0u) << "a nested call on the holding thread does not wait";
        other = std::thread([&] {
            manager.newRecordKey();
            finished = true;
        });
        // The pause gives the second thread time to start and reach the lock. Without it, finished
        // could be false merely because the thread had not run yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(finished.load()) << "the second thread waits for the lease";
    }
    // Polls for at most 1000 times 10 ms, about ten seconds, and leaves the loop as soon as the
    // flag is set. The flag is atomic because two threads use it.
    for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(finished.load());
    other.join();
}

TEST_F(VekBackEndDbManagerTest, ConcurrentCallersShareTheOneConnection) {
    constexpr int threads = 4, rounds = 10;
    std::vector<std::thread> workers;
    // The outer vector gets its full size before any thread starts, and each thread appends only
    // to its own inner list, so the lists need no lock.
    std::vector<std::vector<uint64_t>> keys(threads);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                uint64_t key = manager.newRecordKey();
                keys[t].push_back(key);
                manager.insertLog({.related = key, .printer = key}, DruString(u"thread %d round %d"), t, i);
            }
        });
    // The keys may be read only after the joins; until then the workers can still be appending to
    // them.
    for (std::thread& w : workers) w.join();
    std::set<uint64_t> distinct;
    for (const auto& list : keys) distinct.insert(list.begin(), list.end());
    // Four threads with ten rounds give 40 keys. Fewer distinct values would mean that two callers
    // were given the same key.
    EXPECT_EQ(distinct.size(), size_t(threads * rounds));
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(count("TB_LOG"), std::to_string(threads * rounds));
    // Each log row was written with the key its thread had just received. Forty distinct related
    // ids show that no thread's values ended up in another's statement.
    EXPECT_EQ(db.scalar("SELECT COUNT(DISTINCT RELATED_ID) FROM " + q("TB_LOG")), std::to_string(threads * rounds));
}

TEST_F(VekBackEndDbManagerTest, LogWritersStoreTypeUserKeysAndText) {
    // The texts are printf-style formats, so the doubled percent sign in 125 comes out as one:
    // "Battery BAT-1 at 80%".
    test::ScopedStringTable texts{{51, DruString(u"Tag %s created")},
                                  {125, DruString(u"Battery %s at %d%%")},
                                  {999, DruString(u"Internal failure in %s (%d)")}};
    // A quote and a backslash in an argument must reach the log unchanged.
    const DruString tag(u"Floor 'B' \\ 2");
    ASSERT_TRUE(manager.insertTagLog({.user = 7, .related = 1, .tag = 12}, stringTableText(51), tag));
    ASSERT_TRUE(manager.insertTagUpdateLog({.related = 1, .tag = 12}, DruString(u"changed")));
    ASSERT_TRUE(manager.insertLog({.related = 5, .printer = 5}, DruString(u"printer")));
    ASSERT_TRUE(manager.insertResourceLog({.user = 7, .related = 3, .resource = 3}, DruString(u"resource")));
    ASSERT_TRUE(manager.insertScheduleLog({.user = 7, .related = 9, .schedule = 9}, stringTableText(999), DruString(u"run"), 42));
    ASSERT_TRUE(manager.insertUserLog({.user = 7, .related = 8}, DruString(u"user")));
    ASSERT_TRUE(manager.insertProfileLog({.user = 7, .related = 4, .profile = 4}, DruString(u"profile")));
    ASSERT_TRUE(manager.insertPrinterStatusLog({.related = 5, .printer = 5, .sub = 1}, DruString(u"status")));
    // This writer takes the user and the battery id directly instead of a set of named keys. The
    // expected row has 66 both as the related id and in the battery column.
    ASSERT_TRUE(manager.insertBatteryLog(7, 66, stringTableText(125), DruString(u"BAT-1"), 80));
    // No text is installed under 4242, so the log text is empty, but the row is still written,
    // with type 1 and no user.
    ASSERT_TRUE(manager.insertLog({}, stringTableText(4242)));
    // The first field depends on the writer: tag 6, tag update 0, printer 1, resource 2, schedule
    // 3, user 4, profile 5, battery 7. Printer status shares type 1 and is told apart by the sub
    // id in the second field. Keys left out of the call appear as 0, and a missing user as NULL.
    EXPECT_EQ(logRows(), (std::vector<std::string>{
                             "6|0|7|Tag Floor 'B' \\ 2 created|1|0|0|0|12|0|0|NULL",
                             "0|0|NULL|changed|1|0|0|0|12|0|0|NULL",
                             "1|0|NULL|printer|5|5|0|0|0|0|0|NULL",
                             "2|0|7|resource|3|0|0|0|0|3|0|NULL",
                             "3|0|7|Internal failure in run (42)|9|0|0|9|0|0|0|NULL",
                             "4|0|7|user|8|0|0|0|0|0|0|NULL",
                             "5|0|7|profile|4|0|4|0|0|0|0|NULL",
                             "1|1|NULL|status|5|5|0|0|0|0|0|NULL",
                             "7|0|7|Battery BAT-1 at 80%|66|0|0|0|0|0|66|NULL",
                             "1|0|NULL||0|0|0|0|0|0|0|NULL",
                         }));
}

TEST_F(VekBackEndDbManagerTest, LogTextsAreCutTo255AndAFailedRowIsOnlyMissing) {
    // The formatted text is 300 characters long and is cut to 255, so the insert succeeds with a
    // shortened text instead of failing.
    ASSERT_TRUE(manager.insertLog({}, DruString(u"%s"), DruString(std::u16string(300, u'x'))));
    EXPECT_EQ(db.scalar("SELECT CHAR_LENGTH(LOG_CONTENT) FROM " + q("TB_LOG")), "255");
    // The character in the format takes four bytes in UTF-8. The insert fails, the call returns
    // false, and the count below still shows only the first row.
    EXPECT_FALSE(manager.insertLog({}, DruString(u"\U0001F600 %s"), DruString(u"x")))
        << "a text the connection's character set cannot hold";
    EXPECT_EQ(count("TB_LOG"), "1");
    // A writer called while its caller holds the call lock completes.
    VekAgentNumber lease(manager.distributor());
    EXPECT_TRUE(manager.insertUserLog({.user = 1}, DruString(u"nested")));
}

TEST_F(VekBackEndDbManagerTest, StartUpMarksLoadedPrintersOfflineWithALogRow) {
    // Two formats for one event, one with a battery percentage and one without; the battery level
    // decides which is used.
    test::ScopedStringTable texts{{200, DruString(u"Status %s (%d%%)")}, {201, DruString(u"Status %s")}};
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER") +
                        " (RECORD_KEY, SERIAL_NUMBER, AUTH_KEY, PRINTER_STATUS, BATTERY_LEVEL, NETWORK_STATUS, CASHDRAWER) "
                        "VALUES (1, 'SN1', 'K1', 'normal', 0, 1, 'open'), (2, 'SN2', 'K2', 'printing', 60, 1, '')"));
    // What the printer list does with each loaded printer, nested inside the load.
    ASSERT_TRUE(manager.loadPrinters([&](const PrinterRecord& p) {
        // The update runs while loadPrinters is still active, so it depends on the nesting lock
        // and on the load leaving the one connection free for another statement. The final
        // argument asks for a log row.
        EXPECT_TRUE(manager.updatePrinterStatus(DruString(u"offline"), p.BATTERY_LEVEL, p.CASHDRAWER, p.RECORD_KEY, true));
    }));
    // Both printers had network status 1; the word "offline" sets it to 0. Battery level and cash
    // drawer are passed through from the loaded record and so stay as they were.
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', PRINTER_STATUS, NETWORK_STATUS, BATTERY_LEVEL, CASHDRAWER) "
                        "ORDER BY RECORD_KEY) FROM " + q("TB_PRINTER")),
              "offline/0/0/open,offline/0/60/");
    // Printer 1 has battery level 0 and gets the text without a percentage; printer 2 has 60 and
    // gets "(60%)".
    EXPECT_EQ(logRows(), (std::vector<std::string>{"1|1|NULL|Status offline|1|1|0|0|0|0|0|NULL",
                                                   "1|1|NULL|Status offline (60%)|2|2|0|0|0|0|0|NULL"}));

    // An empty word leaves the status alone; the word decides the network status.
    ASSERT_TRUE(manager.updatePrinterStatus(DruString(), 5, DruString(u"closed"), 1, false));
    // The stored word is still "offline", but the network status went from 0 to 2, because it is
    // worked out from the empty word that was passed and not from the stored one.
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('/', PRINTER_STATUS, NETWORK_STATUS, BATTERY_LEVEL, CASHDRAWER) FROM " +
                        q("TB_PRINTER") + " WHERE RECORD_KEY = 1"),
              "offline/2/5/closed");
    // The last update passed false for logging, so the two rows written during the load are still
    // the only ones.
    EXPECT_EQ(count("TB_LOG"), "2");
    struct Word {
        const char16_t* status;
        uint32_t network;
    } words[] = {{u"blackMark position", 1}, {u"feed key", 1}, {u"printing", 1}, {u"battery low", 3},
                 {u"standby", 3}, {u"authenticating", 0}, {u"preparing", 0}, {u"paper out", 2}, {u"Normal", 2}};
    // The words fall into four groups, 0 to 3. "paper out" and "Normal" give 2, the same value
    // that the empty word led to above.
    for (const Word& w : words) EXPECT_EQ(VekBackEndDbManager::networkStatusOf(DruString(w.status)), w.network);
}

}  // namespace
