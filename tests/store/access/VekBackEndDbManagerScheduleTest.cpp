/*
 * Runs the database manager's schedule operations and checks their effect by reading the tables
 * back with plain SQL. A test builds a ScheduleRecord or a JSON body, hands it to the fixture's
 * manager together with the acting user's key, and compares the rows, with columns joined by '|',
 * to literal text. One schedule is spread over a main row and link rows for resources, profile,
 * tags and power-on printers, so a single call is often checked against several tables. The log
 * table is read too, because successful changes leave a row there and refused ones must not. Some
 * tests clear rows midway so that later checks see only what the next call wrote.
 */
#include <gtest/gtest.h>

#include "ScheduleRecord.h"
#include "VekDbAccessFixture.h"

using namespace Uvra;

namespace {

constexpr uint64_t ACTING = 900;

class VekBackEndDbManagerScheduleTest : public test::VekDbAccessFixture {
protected:
    // The defaults carry meaning in the tests: the source is "resources" and the destination "or",
    // which lets one matching tag suffice for a power-on row. Resources, tags and profile key are
    // left for the test to fill in.
    static ScheduleRecord schedule(uint64_t key, const char16_t* repeat, const char16_t* src = u"resources") {
        ScheduleRecord s;
        s.SCHEDULE_KEY = key;
        s.NAME = DruString(u"nightly");
        s.SCHEDULE_SRC = DruString(src);
        s.SCHEDULE_DEST = DruString(u"or");
        s.SCHEDULE_REPEAT = DruString(repeat);
        s.SCHEDULE_TIME = DruTime(2024, 5, 6, 7, 8, 9);
        s.DESCRIPTION = DruString(u"desc");
        return s;
    }
    // Some operations are overloaded for records and for request bodies. The type of op selects
    // the overload that takes a buffer, its length and the user key, so callers can pass the plain
    // member name.
    bool flat(bool (VekBackEndDbManager::*op)(const void*, uint32_t, uint64_t), const std::string& json) {
        return (manager.*op)(json.data(), static_cast<uint32_t>(json.size()), ACTING);
    }
    std::vector<std::string> of(const std::string& table, const std::string& columns, const std::string& order) {
        // The order text goes into the SQL unchanged, so "1" or "1, 2" sorts by column position,
        // and with "*" it refers to the table's own column order. Without a sort the comparisons
        // would depend on the order in which the server returns rows.
        return rows("SELECT " + columns + " FROM " + q(table) + " ORDER BY " + order);
    }
    std::vector<std::string> powerOn() { return of("TB_SCHEDULE_POWERON", "SCHEDULE_ID, PRINTER_ID", "1, 2"); }

    // Fixed texts for the string ids that the schedule log rows use, so the expected rows can be
    // written out literally. The %s in 84 receives the new name of a renamed schedule.
    test::ScopedStringTable texts{{81, DruString(u"created with profile")}, {82, DruString(u"created")},
                                  {83, DruString(u"deleted")}, {84, DruString(u"renamed %s")},
                                  {85, DruString(u"suspended")}, {86, DruString(u"resumed")},
                                  {93, DruString(u"modified")}, {94, DruString(u"tagged")}};
};

TEST_F(VekBackEndDbManagerScheduleTest, CreateStoresTheScheduleItsContentAndTags) {
    ScheduleRecord once = schedule(42, u"once");
    once.NAME = hostileText();
    once.resourceIds = {9, 4};
    once.tagIds = {3, 1};
    ASSERT_TRUE(manager.insertSchedule(once, ACTING));
    EXPECT_EQ(of("TB_SCHEDULE", "SCHEDULE_KEY, NAME, SCHEDULE_REPEAT, SCHEDULE_TIME, DESCRIPTION", "1"),
              std::vector<std::string>{"42|" + hostile() + "|once|2024-05-06 07:08:09|desc"});
    EXPECT_EQ(of("TB_SCHEDULE_RESOURCE", "*", "2"), (std::vector<std::string>{"42|4", "42|9"}));
    EXPECT_EQ(of("TB_TAG_SCHEDULE", "TAG_ID, SCHEDULE_ID", "1"), (std::vector<std::string>{"1|42", "3|42"}));
    EXPECT_EQ(count("TB_SCHEDULE_PROFILE"), "0");
    // The row holds the log type of schedules, the acting user and the text, then the ids. The
    // schedule's key appears twice among them, and ids that play no part are 0.
    EXPECT_EQ(logRows(), std::vector<std::string>{"3|900|created|42|0|0|42|0|0|0"});

    // Without a key the schedule gets a fresh one; a profile schedule links its profile.
    ScheduleRecord profile = schedule(0, u"once", u"profiles");
    profile.profileKey = 77;
    profile.resourceIds = {5};
    ASSERT_TRUE(manager.insertSchedule(profile, ACTING));
    // The manager chose this key itself, so the test finds the second schedule as the one that is
    // not 42.
    std::string key = db.scalar("SELECT SCHEDULE_KEY FROM " + q("TB_SCHEDULE") + " WHERE SCHEDULE_KEY <> 42");
    EXPECT_NE(key, "");
    EXPECT_EQ(of("TB_SCHEDULE_PROFILE", "*", "1"), std::vector<std::string>{key + "|77"});
    // The two rows are 4 and 9 of schedule 42. Resource 5 was set on the profile schedule but is
    // not stored, because its source is "profiles".
    EXPECT_EQ(count("TB_SCHEDULE_RESOURCE"), "2") << "a profile schedule sends no resources";
    EXPECT_EQ(logRows().back(), "3|900|created with profile|" + key + "|0|0|" + key + "|0|0|0");
}

TEST_F(VekBackEndDbManagerScheduleTest, RequestBodiesAreReadIntoTheSameOperations) {
    using Op = bool (VekBackEndDbManager::*)(const void*, uint32_t, uint64_t);
    Op create = &VekBackEndDbManager::insertSchedule;
    // The entry "x" is not a number and is skipped without failing the call, so only 4 and 9 are
    // stored. The body names no source, and its resources are stored all the same.
    ASSERT_TRUE(flat(create, "{\"schedule_id\":\"42\",\"repeat\":\"once\",\"schedule_date\":\"2024-01-02 03:04:05\","
                             "\"resource_id\":[\"4\",\"x\",\"9\"],\"tag_id\":[\"1\"]}"));
    ASSERT_TRUE(flat(create, "{\"name\":\"fresh\",\"repeat\":\"once\"}"));
    EXPECT_EQ(of("TB_SCHEDULE_RESOURCE", "*", "2"), (std::vector<std::string>{"42|4", "42|9"}));
    // Excluding 0 as well as 42 shows that a body without an id received a newly made key instead
    // of being stored under zero.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_SCHEDULE") + " WHERE NAME = 'fresh' AND SCHEDULE_KEY NOT IN (0, 42)"), "1");
    // The day range runs backwards, from 7 to 3, and the create is refused. The count of 2 at the
    // end of the test confirms that neither this body nor the array below left a schedule.
    EXPECT_FALSE(flat(create, "{\"schedule_id\":\"43\",\"repeat\":\"repeat\",\"frequency\":\"monthly\","
                              "\"day_of_month\":\"7-3\"}"));
    EXPECT_FALSE(flat(create, "[]"));
    // The new list replaces the old one: tag 1 from the create is gone and only 2 and 5 remain.
    ASSERT_TRUE(flat(&VekBackEndDbManager::updateScheduleTags, "{\"schedule_id\":\"42\",\"tag_id\":[\"5\",\"2\"]}"));
    EXPECT_EQ(of("TB_TAG_SCHEDULE", "TAG_ID", "1"), (std::vector<std::string>{"2", "5"}));
    ASSERT_TRUE(flat(&VekBackEndDbManager::updateSchedule, "{\"schedule_id\":\"42\",\"src\":\"profiles\",\"profile_id\":\"8\"}"));
    EXPECT_EQ(of("TB_SCHEDULE_PROFILE", "*", "1"), std::vector<std::string>{"42|8"});
    EXPECT_EQ(count("TB_SCHEDULE"), "2");
}

// Creating does not drop repeats, unlike retagging: the second 7 makes the call fail. The
// schedule, its resource link and the log row belong to the same unit of work, so none of them may
// stay behind.
TEST_F(VekBackEndDbManagerScheduleTest, ARepeatedTagFailsTheWholeCreate) {
    ScheduleRecord s = schedule(42, u"once");
    s.resourceIds = {1};
    s.tagIds = {7, 7};
    EXPECT_FALSE(manager.insertSchedule(s, ACTING));
    for (const char* table : {"TB_SCHEDULE", "TB_SCHEDULE_RESOURCE", "TB_TAG_SCHEDULE", "TB_LOG"})
        EXPECT_EQ(count(table), "0") << table;
}

TEST_F(VekBackEndDbManagerScheduleTest, PowerOnRowsGoToThePrintersCarryingTheScheduleTags) {
    // Printer 100: tags 1 and 12; 200: tag 1; 300: tags 11 and 2 (same digits as 1 and 12 run together).
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TAG_PRINTER") +
                        " VALUES (1, 100), (12, 100), (1, 200), (11, 300), (2, 300), (12, 400)"));
    // A leftover row for key 5, present before that schedule exists. It is missing from the result
    // below, so creating a power-on schedule first clears the rows under its key.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_POWERON") + " VALUES (5, 999)"));
    ScheduleRecord all = schedule(5, u"poweron");
    // With "and" a printer needs both tags. Only 100 has 1 and 12; 200 lacks 12 and 400 lacks 1.
    // Printer 300 would match only if tag numbers were joined without a separator, as 1 with 12
    // and 11 with 2 both give 112.
    all.SCHEDULE_DEST = DruString(u"and");
    all.tagIds = {12, 1};
    ASSERT_TRUE(manager.insertSchedule(all, ACTING));
    EXPECT_EQ(powerOn(), std::vector<std::string>{"5|100"});

    // With the default "or" one tag is enough, so 100, 200 and 400 qualify. Printer 100 matches
    // twice but gets a single row.
    ScheduleRecord any = schedule(6, u"poweron");
    any.tagIds = {1, 12};
    ASSERT_TRUE(manager.insertSchedule(any, ACTING));
    EXPECT_EQ(powerOn(), (std::vector<std::string>{"5|100", "6|100", "6|200", "6|400"}));

    ASSERT_TRUE(manager.deletePowerOnOfPrinter(100));
    EXPECT_EQ(powerOn(), (std::vector<std::string>{"6|200", "6|400"}));
    EXPECT_EQ(count("TB_LOG"), "2") << "removing a printer's power-on rows writes no log row";
}

TEST_F(VekBackEndDbManagerScheduleTest, ModifyChangesOnlyWhatTheScheduleSends) {
    ScheduleRecord stored = schedule(42, u"poweron");
    stored.resourceIds = {1};
    stored.tagIds = {1};
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (1, 100)"));
    ASSERT_TRUE(manager.insertSchedule(stored, ACTING));
    // Creating the schedule already made the row 42|100. Removing it here means that finding it
    // again later proves the update rebuilt it.
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_SCHEDULE_POWERON")));
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));

    ScheduleRecord body = schedule(42, u"once");
    body.NAME = DruString(u"renamed by body");
    body.DESCRIPTION = hostileText();
    body.resourceIds = {5, 3, 5};
    ASSERT_TRUE(manager.updateSchedule(body, ACTING));
    // Only the description is taken from the body. Name and repeat keep their stored values, even
    // though the body carries different ones.
    EXPECT_EQ(of("TB_SCHEDULE", "NAME, SCHEDULE_REPEAT, DESCRIPTION", "1"),
              std::vector<std::string>{"nightly|poweron|" + hostile()});
    // The body listed 5, 3, 5; an update stores the repeated resource once instead of failing.
    EXPECT_EQ(of("TB_SCHEDULE_RESOURCE", "*", "2"), (std::vector<std::string>{"42|3", "42|5"}));
    EXPECT_EQ(of("TB_TAG_SCHEDULE", "TAG_ID", "1"), std::vector<std::string>{"1"}) << "tags stay";
    // The body says "once" and has no tags, yet the row returns: the stored repeat "poweron" and
    // the stored tag 1 decide, and tag 1 leads to printer 100.
    EXPECT_EQ(powerOn(), std::vector<std::string>{"42|100"}) << "power-on rows follow the stored tags";
    EXPECT_EQ(logRows(), std::vector<std::string>{"3|900|modified|42|0|0|42|0|0|0"});

    // Changing the source to a profile must remove the resource links as well as add the profile
    // link, or the schedule would have both kinds of content.
    ScheduleRecord toProfile = schedule(42, u"once", u"profiles");
    toProfile.profileKey = 8;
    ASSERT_TRUE(manager.updateSchedule(toProfile, ACTING));
    EXPECT_EQ(count("TB_SCHEDULE_RESOURCE"), "0");
    EXPECT_EQ(of("TB_SCHEDULE_PROFILE", "*", "1"), std::vector<std::string>{"42|8"});

    EXPECT_FALSE(manager.updateSchedule(schedule(43, u"once"), ACTING)) << "no stored schedule";
    EXPECT_FALSE(manager.updateScheduleTags(schedule(43, u"once"), ACTING));
    // The two rows come from the two successful updates; the refused calls for key 43 logged
    // nothing.
    EXPECT_EQ(count("TB_LOG"), "2");
}

TEST_F(VekBackEndDbManagerScheduleTest, RetaggingSortsAndDropsRepeatedTags) {
    ScheduleRecord s = schedule(42, u"once");
    s.tagIds = {4};
    ASSERT_TRUE(manager.insertSchedule(s, ACTING));
    s.tagIds = {9, 2, 9};
    ASSERT_TRUE(manager.updateScheduleTags(s, ACTING));
    EXPECT_EQ(of("TB_TAG_SCHEDULE", "TAG_ID", "1"), (std::vector<std::string>{"2", "9"}));
    EXPECT_EQ(logRows().back(), "3|900|tagged|42|0|0|42|0|0|0");
}

TEST_F(VekBackEndDbManagerScheduleTest, DeleteRenameSuspendAndResume) {
    ScheduleRecord s = schedule(42, u"poweron", u"profiles");
    s.tagIds = {1};
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (1, 100)"));
    ASSERT_TRUE(manager.insertSchedule(s, ACTING));
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));

    // An id must be a number as a whole, so "4x" is not read as 4. The next body fails because key
    // names are case-sensitive.
    EXPECT_FALSE(flat(&VekBackEndDbManager::renameSchedule, "{\"schedule_id\":\"4x\",\"name\":\"n\"}"));
    EXPECT_FALSE(flat(&VekBackEndDbManager::renameSchedule, "{\"SCHEDULE_ID\":\"42\",\"name\":\"n\"}"));
    // After C++ and JSON unescaping the name holds both quote characters, a backslash, a
    // semicolon, a comment marker and multi-byte UTF-8. It must arrive in the column character for
    // character.
    ASSERT_TRUE(flat(&VekBackEndDbManager::renameSchedule,
                     "{\"schedule_id\":\"42\",\"name\":\"O'Neil \\\"x\\\" \\\\ ; -- \xC3\xA9\xE2\x82\xAC\"}"));
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_SCHEDULE")), hostile());

    ASSERT_TRUE(manager.insertScheduleSuspend(42, ACTING));
    EXPECT_FALSE(manager.insertScheduleSuspend(42, ACTING)) << "already suspended";

    EXPECT_FALSE(flat(&VekBackEndDbManager::deleteSchedule, "{}"));
    // The login_id in the body has no influence on the log, which records the user key passed with
    // the call.
    ASSERT_TRUE(flat(&VekBackEndDbManager::deleteSchedule, "{\"schedule_id\":\"42\",\"login_id\":\"x\"}"));
    for (const char* table : {"TB_SCHEDULE", "TB_SCHEDULE_PROFILE", "TB_TAG_SCHEDULE", "TB_SCHEDULE_POWERON"})
        EXPECT_EQ(count(table), "0") << table;
    EXPECT_EQ(count("TB_SCHEDULE_SUSPEND"), "1") << "a deleted schedule keeps its suspension";
    // Resuming works although the schedule itself is gone. User 0 is logged as NULL, as the last
    // expected row shows.
    ASSERT_TRUE(manager.deleteScheduleSuspend(42, 0));
    EXPECT_EQ(count("TB_SCHEDULE_SUSPEND"), "0");

    EXPECT_EQ(logRows(), (std::vector<std::string>{"3|900|renamed " + hostile() + "|42|0|0|42|0|0|0",
                                                   "3|900|suspended|42|0|0|42|0|0|0",
                                                   "3|900|deleted|42|0|0|42|0|0|0",
                                                   "3|NULL|resumed|42|0|0|42|0|0|0"}));
}

TEST_F(VekBackEndDbManagerScheduleTest, ResourceListNamesTheKindsOfContent) {
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_RESOURCE") +
                        " (ID, TYPE, UPLOAD_NAME, ORIGINAL_NAME, FRIENDLY_NAME, PATH, SIZE, PREVIEW_NAME) VALUES "
                        "(1, 5, 'f', 'f', 'f', 'p', 1, ''), (2, 4, 'i', 'i', 'i', 'p', 1, ''), "
                        "(3, 7, 'c', 'c', 'c', 'p', 1, ''), (4, 3, 'w', 'w', 'w', 'p', 1, '')"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (8, 1), (8, 2)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE") + " (SCHEDULE_KEY) VALUES (42)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_RESOURCE") + " VALUES (42, 3), (42, 4), (42, 55)"));

    ScheduleRecord profile = schedule(41, u"once", u"profiles");
    profile.profileKey = 8;
    // Profile 8 links just two resources, so "configuration" comes in addition to their kinds.
    // Schedule 41 is not stored anywhere; the record's source and profile key are enough.
    EXPECT_TRUE(manager.scheduleResourceList(profile) == DruString(u"configuration:font:image"));
    // Resource 55 is linked but has no row in the resource table, and it adds nothing to the list.
    EXPECT_TRUE(manager.scheduleResourceList(schedule(42, u"once")) == DruString(u"firmware"));
    EXPECT_TRUE(manager.scheduleResourceList(schedule(43, u"once")).isEmpty());
}

}  // namespace
