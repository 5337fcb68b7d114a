/*
 * Tests the parsers for schedules, user invitations and single users, which read JSON bodies into
 * records through one shared helper. Several schedule rules depend on other members: the day of
 * the month needs a monthly frequency ahead of it, and a repeating schedule without a usable end
 * takes its start time instead. Unreadable dates leave a field unset, whereas overflowing numbers
 * and bad month days refuse the body. Refused bodies must leave the caller's record or list
 * untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScheduleUserRequestParsers.h"

using namespace Uvra;

namespace {

// The byte count comes from the string, so an empty body reaches the parser as length 0, a case
// the refused list below relies on.
template <class Record>
bool parse(bool (*parser)(const void*, uint32_t, Record&), const std::string& body, Record& out) {
    return parser(body.data(), static_cast<uint32_t>(body.size()), out);
}

// Id lists collect from repeated members: tag_id gives 1 and the later Tag_Id adds 2, while its
// bare number 3 is skipped. The unreadable "x" among the resource ids is dropped in the same way.
TEST(ScheduleUserRequestParsersTest, ScheduleWithEveryMember) {
    ScheduleRecord s;
    ASSERT_TRUE(parse(parseScheduleRequest,
                      R"({"SCHEDULE_ID":"11","name":"Nightly","src":"profile","dest":"and","profile_id":"22",)"
                      R"("resource_id":["4","x","9"],"tag_id":["1"],"Tag_Id":["2",3],"repeat":"once","frequency":"weekly",)"
                      R"("days":"mon,fri","months":"1,2","day_of_month":"not read unless monthly",)"
                      R"("schedule_date":"2024-02-29 23:59:59","start_date":"2024-03-01 00:00:00",)"
                      R"("end_date":"2024-12-31 08:30:00","description":"d","login_id":"admin","extra":"x"})",
                      s));
    EXPECT_EQ(s.SCHEDULE_KEY, 11u);
    EXPECT_EQ(s.NAME, DruString(u"Nightly"));
    EXPECT_EQ(s.SCHEDULE_SRC, DruString(u"profile"));
    EXPECT_EQ(s.SCHEDULE_DEST, DruString(u"and"));
    EXPECT_EQ(s.profileKey, 22u);
    EXPECT_EQ(s.resourceIds, (std::vector<uint32_t>{4, 9}));
    EXPECT_EQ(s.tagIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(s.SCHEDULE_REPEAT, DruString(u"once"));
    EXPECT_EQ(s.FREQUENCY, DruString(u"weekly"));
    EXPECT_EQ(s.DAYS, DruString(u"mon,fri"));
    EXPECT_EQ(s.MONTHS, DruString(u"1,2"));
    // The text sent for this member would be refused as a month day, but the frequency is weekly,
    // so it is neither stored nor checked.
    EXPECT_TRUE(s.DAY_OF_MONTH.isEmpty());
    // Dates are compared in packed form against one built from its parts. The leap day shows that
    // 29 February is accepted in 2024.
    EXPECT_EQ(s.SCHEDULE_TIME.packed(), DruTime(2024, 2, 29, 23, 59, 59).packed());
    EXPECT_EQ(s.SCHEDULE_START.packed(), DruTime(2024, 3, 1, 0, 0, 0).packed());
    EXPECT_EQ(s.SCHEDULE_END.packed(), DruTime(2024, 12, 31, 8, 30, 0).packed());
    EXPECT_EQ(s.DESCRIPTION, DruString(u"d"));
    EXPECT_EQ(s.loginId, DruString(u"admin"));
}

// Members take effect in the order they arrive. The day is read only if the latest frequency so
// far is exactly "monthly"; with "Monthly" even an invalid "0" passes unread. In the last body 3
// is stored under monthly, then daily takes over, so 99 is ignored and 3 remains.
TEST(ScheduleUserRequestParsersTest, DayOfMonthNeedsAMonthlyFrequencyBeforeIt) {
    const struct {
        std::string body;
        bool ok;
        const char16_t* day;
    } cases[] = {
        {R"({"day_of_month":"31","frequency":"monthly"})", true, u""},
        {R"({"frequency":"monthly","day_of_month":"31"})", true, u"31"},
        {R"({"frequency":"Monthly","day_of_month":"0"})", true, u""},
        {R"({"frequency":"monthly","DAY_OF_MONTH":"1,15,31"})", true, u"1,15,31"},
        {R"({"frequency":"monthly","day_of_month":31})", true, u""},
        {R"({"frequency":"monthly","day_of_month":"32"})", false, u""},
        {R"({"frequency":"monthly","day_of_month":"3","frequency":"daily","day_of_month":"99"})", true, u"3"},
    };
    for (const auto& c : cases) {
        ScheduleRecord s;
        EXPECT_EQ(parse(parseScheduleRequest, c.body, s), c.ok) << c.body;
        EXPECT_EQ(s.DAY_OF_MONTH, DruString(c.day)) << c.body;
    }
}

// Valid texts are a day from 1 to 31, a comma list of days, or one range joined by - or ~ whose
// end is not below its start. So 7-7 passes and 7-3 does not. Empty list pieces are skipped, which
// lets ",," through, but "1,,0" still fails on its 0. Ranges and lists cannot be mixed, as "3-7,9"
// shows.
TEST(ScheduleUserRequestParsersTest, DayOfMonthTexts) {
    const std::pair<const char16_t*, bool> texts[] = {
        {u"3-7", true},   {u"3~7", true},  {u"7-7", true},   {u"1,15,31", true}, {u"9", true},
        {u",,", true},    {u"01", true},   {u"-3-7", false},  {u"31~1", false},   {u"7-3", false},
        {u"25~", false},  {u"0", false},   {u"32", false},   {u"1-2-3", false},  {u"a,b", false},
        {u"", false},     {u"-5", false},  {u"1-32", false}, {u"3 - 7", false},  {u"1,,0", false},
        {u"1,-2,-3", false}, {u"99999999999999999999", false}, {u"1~2~3", false}, {u"3-7,9", false},
    };
    for (const auto& [text, valid] : texts) EXPECT_EQ(isValidDayOfMonth(text), valid) << DruString(text);
}

// When repeat is exactly "repeat" and no valid end is given, both the end and the schedule time
// are copied from the start. An end of 30 February counts as not given. With a real end, the
// schedule time stays unset.
TEST(ScheduleUserRequestParsersTest, TimesAndTheRepeatingSchedulesEnd) {
    const struct {
        std::string body;
        bool timeValid, startValid, endValid;
        bool endIsStart;
    } cases[] = {
        {R"({"repeat":"repeat","start_date":"2024-05-01 10:00:00"})", true, true, true, true},
        {R"({"repeat":"repeat","start_date":"2024-05-01 10:00:00","end_date":""})", true, true, true, true},
        {R"({"repeat":"repeat","start_date":"2024-05-01 10:00:00","end_date":"2024-02-30 10:00:00"})", true, true, true, true},
        {R"({"repeat":"repeat","start_date":"2024-05-01 10:00:00","end_date":"2024-06-01 10:00:00"})", false, true, true, false},
        {R"({"repeat":"Repeat","start_date":"2024-05-01 10:00:00"})", false, true, false, false},
        {R"({"repeat":"once","schedule_date":"2024-02-29"})", false, false, false, false},
        {R"({"schedule_date":"2024-02-29 23:59:59 extra"})", true, false, false, false},
        {R"({"schedule_date":"1969-12-31 23:59:59"})", false, false, false, false},
        {R"({"schedule_date":"2024-01-01 24:00:00"})", false, false, false, false},
        {R"({"schedule_date":"2024-0x-01 10:00:00"})", false, false, false, false},
        {R"({"schedule_date":20240101})", false, false, false, false},
    };
    for (const auto& c : cases) {
        ScheduleRecord s;
        // Every body here must be accepted, because a bad date only leaves its field invalid. Text
        // after a full date and time is tolerated, but a date alone, hour 24 or a time before 1970
        // is not taken.
        ASSERT_TRUE(parse(parseScheduleRequest, c.body, s)) << c.body;
        EXPECT_EQ(s.SCHEDULE_TIME.isValid(), c.timeValid) << c.body;
        EXPECT_EQ(s.SCHEDULE_START.isValid(), c.startValid) << c.body;
        EXPECT_EQ(s.SCHEDULE_END.isValid(), c.endValid) << c.body;
        if (c.endIsStart) {
            EXPECT_EQ(s.SCHEDULE_END.packed(), s.SCHEDULE_START.packed()) << c.body;
            EXPECT_EQ(s.SCHEDULE_TIME.packed(), s.SCHEDULE_START.packed()) << c.body;
        }
    }
}

TEST(ScheduleUserRequestParsersTest, ScheduleNumbersAndRefusedBodies) {
    // This record also serves as the starting point for the refused bodies below: it has one tag
    // and no name, so any change to either is visible.
    ScheduleRecord s;
    EXPECT_TRUE(parse(parseScheduleRequest, R"({"schedule_id":"-1","profile_id":"--2","tag_id":["-1"]})", s));
    EXPECT_EQ(s.SCHEDULE_KEY, UINT64_MAX);  // a minus negates in the field's width
    EXPECT_EQ(s.profileKey, 0u);            // several minus signs are no number here
    EXPECT_EQ(s.tagIds, (std::vector<uint32_t>{UINT32_MAX}));

    // Wherever a name is given, it precedes the bad part, so storing it early would be noticed.
    // The list covers overflow, a falling day range, NUL characters inside text, a root that is no
    // object, a second object after the first, and an empty body.
    const std::string refused[] = {
        R"({"name":"x","schedule_id":"18446744073709551616"})",
        R"({"name":"x","resource_id":["1","4294967296"]})",
        R"({"name":"x","frequency":"monthly","day_of_month":"7-3"})",
        R"({"name":"x","frequency":"monthly","day_of_month":"7\u0000-3"})",
        R"({"name":"x","schedule_date":"2024-01-01 10:00:00\u0000"})",
        R"([])",
        R"({"name":"x"} {"name":"y"})",
        "",
    };
    for (const std::string& body : refused) {
        // Working on a copy keeps one refused body from affecting the next check.
        ScheduleRecord kept = s;
        EXPECT_FALSE(parse(parseScheduleRequest, body, kept)) << body;
        EXPECT_TRUE(kept.NAME.isEmpty()) << body;
        EXPECT_EQ(kept.tagIds.size(), 1u) << body;
    }
}

// Only objects directly inside an invite array become records. The first array gives two, skipping
// the text, the number and the nested array; the plain object under invite gives none; INVITE adds
// one and the empty array nothing, making three.
TEST(ScheduleUserRequestParsersTest, Invitations) {
    std::vector<UserInviteRecord> list;
    ASSERT_TRUE(parse(parseInviteRequest,
                      R"({"invite":[{"login_id":"a","email":"a@x","user_role":"2","full_name":"A","token":"t","host_id":"h"},)"
                      R"({"LOGIN_ID":"b","user_role":"x"},"junk",5,[{"login_id":"c"}]],)"
                      R"("invite":{"login_id":"d"},"INVITE":[{"user_role":"-7"}],"invite":[]})",
                      list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].LOGIN_ID, DruString(u"a"));
    EXPECT_EQ(list[0].EMAIL_ADDRESS, DruString(u"a@x"));
    EXPECT_EQ(list[0].USER_ROLE, 2);
    EXPECT_EQ(list[0].FULL_NAME, DruString(u"A"));
    EXPECT_EQ(list[0].TOKEN, DruString(u"t"));
    EXPECT_EQ(list[0].HOST_USER, DruString(u"h"));
    EXPECT_EQ(list[1].LOGIN_ID, DruString(u"b"));
    // A role that is no number leaves -1, the same value a user record shows when no role is sent.
    EXPECT_EQ(list[1].USER_ROLE, -1);
    EXPECT_EQ(list[2].USER_ROLE, -7);

    // A body without an invite member is accepted and neither adds to the list nor clears it.
    EXPECT_TRUE(parse(parseInviteRequest, R"({"invitation":[{"login_id":"e"}]})", list));
    EXPECT_EQ(list.size(), 3u);
    // The first invitation is valid, but the second role is one above the signed 32-bit maximum.
    // The count staying at 3 shows that "f" was not added on its own.
    EXPECT_FALSE(parse(parseInviteRequest, R"({"invite":[{"login_id":"f"},{"user_role":"2147483648"}]})", list));
    EXPECT_FALSE(parse(parseInviteRequest, R"([{"login_id":"f"}])", list));
    EXPECT_EQ(list.size(), 3u);
}

// An account is active unless a readable number other than 1 says otherwise: "2" and "0" switch it
// off, while a missing member, "x" or a bare 1 leaves it on. Values outside 32 bits refuse the
// body.
TEST(ScheduleUserRequestParsersTest, User) {
    const struct {
        std::string body;
        bool ok;
        bool active;
        int32_t role;
    } cases[] = {
        {R"({"active":"1"})", true, true, -1},
        {R"({"active":"2"})", true, false, -1},
        {R"({"active":"0","user_role":"3"})", true, false, 3},
        {R"({"active":"x","user_role":"abc"})", true, true, -1},
        {R"({"active":1,"user_role":2})", true, true, -1},
        {R"({})", true, true, -1},
        {R"({"active":"99999999999"})", false, false, -1},
        {R"({"user_role":"-2147483649"})", false, false, -1},
        {R"([])", false, false, -1},
    };
    for (const auto& c : cases) {
        // Because the record starts inactive, a true result proves that the parser wrote the
        // default itself, and false after a refusal proves that it wrote nothing.
        UserRecord u;  // ACTIVE starts false
        EXPECT_EQ(parse(parseUserRequest, c.body, u), c.ok) << c.body;
        EXPECT_EQ(u.ACTIVE, c.active) << c.body;
        EXPECT_EQ(u.USER_ROLE, c.role) << c.body;
    }

    UserRecord u;
    ASSERT_TRUE(parse(parseUserRequest,
                      R"({"login_id":"admin","user_key":"12","user_id":"bob","email":"b@x","pwd":"p\"w\\d","full_name":"Bob",)"
                      R"("user_role":"1","Active":"1","last_login":"x"})",
                      u));
    // Two identities travel in one body: login_id goes to loginId, while user_id goes to the
    // record's LOGIN_ID. Swapping them would put "admin" in place of "bob".
    EXPECT_EQ(u.loginId, DruString(u"admin"));
    EXPECT_EQ(u.USER_KEY, 12u);
    EXPECT_EQ(u.LOGIN_ID, DruString(u"bob"));
    EXPECT_EQ(u.EMAIL_ADDRESS, DruString(u"b@x"));
    EXPECT_EQ(u.USER_PWD, DruString(u"p\"w\\d"));
    EXPECT_EQ(u.FULL_NAME, DruString(u"Bob"));
    EXPECT_EQ(u.USER_ROLE, 1);
    EXPECT_TRUE(u.ACTIVE);
    // last_login is present in the body but must not fill this field.
    EXPECT_TRUE(u.LAST_LOGIN_FROM.isEmpty());
}

}  // namespace
