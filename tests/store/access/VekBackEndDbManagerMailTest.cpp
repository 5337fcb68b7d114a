/*
 * Checks how the manager stores mail settings, mail status flags, notification recipients, IP
 * locations, battery reports and printer tags, against a real database. A test changes data
 * through `manager` and then reads the tables back through the separate admin connection `db`, so
 * it sees what was committed and not what the manager remembers. The tests that end in a failing
 * call store good data first, then send a list or report with a bad value and check that the
 * earlier data is still there. Several tests also count TB_LOG, because only the battery report is
 * expected to write its own log row.
 */
#include <gtest/gtest.h>

#include "BatteryRecord.h"
#include "IpLocationEntry.h"
#include "SmtpSettings.h"
#include "UserTagNotifyEntry.h"
#include "VekDbAccessFixture.h"

using namespace Uvra;

namespace {

class VekBackEndDbManagerMailTest : public test::VekDbAccessFixture {};

// The user name carries quotes, a backslash and non-ASCII characters, so it comes back equal only
// if it is bound or escaped correctly. The password gets separate checks because its stored form
// differs from what was passed in.
TEST_F(VekBackEndDbManagerMailTest, SmtpSettingsAreStoredWithTheirPasswordProtected) {
    SmtpSettings smtp;
    smtp.ID = 1;
    smtp.HOST = DruString(u"mail.example.org");
    smtp.PORT = 587;
    smtp.USERNAME = hostileText();
    smtp.PASSWORD = DruString(u"s3cret-pw");
    smtp.FROM_ADDRESS = DruString(u"fleet@example.org");
    smtp.ENABLE_SSL = 1;
    smtp.REQUIRE_AUTH = 1;
    smtp.MODDATE = DruTime(2024, 2, 29, 23, 59, 59);
    ASSERT_TRUE(manager.saveSmtpSettings(smtp));
    // The second save differs only in HOST and uses the same ID 1. The single row expected below
    // shows that it replaced the first row's values without adding another.
    smtp.HOST = DruString(u"relay.example.org");
    ASSERT_TRUE(manager.saveSmtpSettings(smtp)) << "the one row is updated in place";

    EXPECT_EQ(rows("SELECT ID, HOST, PORT, USERNAME, FROM_ADDRESS, ENABLE_SSL, REQUIRE_AUTH, MODDATE FROM " + q("TB_SMTP")),
              std::vector<std::string>{"1|relay.example.org|587|" + hostile() +
                                       "|fleet@example.org|1|1|2024-02-29 23:59:59"});
    std::string stored = db.scalar("SELECT PASSWORD FROM " + q("TB_SMTP"));
    EXPECT_EQ(stored.find("s3cret-pw"), std::string::npos);
    DruString clear;
    // The context names the table, the column and the row id of the stored text. It has to
    // describe the same cell that `saveSmtpSettings` wrote, here row 1.
    ASSERT_TRUE(manager.credentialProtector()->reveal(DruString(stored), {"TB_SMTP", "PASSWORD", 1}, clear));
    EXPECT_TRUE(clear == DruString(u"s3cret-pw"));
    EXPECT_EQ(count("TB_LOG"), "0") << "the calling operation writes the log row";
}

TEST_F(VekBackEndDbManagerMailTest, MailStatusFlagsChangeOnlyTheNamedWords) {
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_MAILSTATUS") +
                        " VALUES (1, 'paper empty', 'N'), (2, 'cover open', 'N'), (3, 'offline', 'Y')"));
    // One list covers three cases: a change to Y, a change back to N, and a word that has no row.
    // The unknown word neither fails the call nor gains a row, unlike in `saveNotifySettings`.
    std::map<DruString, DruString> flags{{DruString(u"paper empty"), DruString(u"Y")},
                                         {DruString(u"cover open"), DruString(u"Y")},
                                         {DruString(u"no such word"), DruString(u"Y")},
                                         {DruString(u"offline"), DruString(u"N")}};
    ASSERT_TRUE(manager.updateMailStatus(flags));
    EXPECT_EQ(rows("SELECT printer_status, status_flag FROM " + q("TB_MAILSTATUS") + " ORDER BY `Key`"),
              (std::vector<std::string>{"paper empty|Y", "cover open|Y", "offline|N"}));

    // A flag too long for its column fails the whole list: the earlier word keeps its flag.
    std::map<DruString, DruString> bad{{DruString(u"cover open"), DruString(u"N")},
                                       {DruString(u"paper empty"), DruString(u"NN")}};
    EXPECT_FALSE(manager.updateMailStatus(bad));
    // Key 2 is "cover open", which the first call set to Y. The failed list asked for N, so
    // reading Y proves that no part of that list was kept.
    EXPECT_EQ(db.scalar("SELECT status_flag FROM " + q("TB_MAILSTATUS") + " WHERE `Key` = 2"), "Y");
}

// The console's notify settings: flags and recipients together, all or nothing; a status word
// without a row gets one, so the flag is read again at the next start.
TEST_F(VekBackEndDbManagerMailTest, NotifySettingsAreStoredTogetherAndReadBack) {
    // The seeded word is in mixed case and has key 7, while the settings below say "paper empty".
    // The match has to ignore case, or a second row for the same word would appear.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_MAILSTATUS") + " VALUES (7, 'Paper Empty', 'N')"));
    ASSERT_TRUE(manager.replaceUserTagNotify({{1, DruString(u"old")}}));
    const std::vector<std::pair<DruString, DruString>> flags{{DruString(u"notify on/off"), DruString(u"Y")},
                                                             {DruString(u"all"), DruString(u"N")},
                                                             {DruString(u"paper empty"), DruString(u"Y")}};
    ASSERT_TRUE(manager.saveNotifySettings(flags, {{3, DruString(u"ann")}, {4, hostileText()}}));
    // The two words without a row get keys 0 and 1, and the existing row keeps its key 7 and its
    // spelling "Paper Empty". Only its flag changes.
    EXPECT_EQ(rows("SELECT `Key`, printer_status, status_flag FROM " + q("TB_MAILSTATUS") + " ORDER BY `Key`"),
              (std::vector<std::string>{"0|notify on/off|Y", "1|all|N", "7|Paper Empty|Y"}));
    std::map<DruString, DruString> read;
    // Reading back gives the word in lower case although the row holds "Paper Empty", so callers
    // can look it up by the lower-case word.
    ASSERT_TRUE(manager.selectMailStatus(read));
    EXPECT_EQ(read, (std::map<DruString, DruString>{{DruString(u"all"), DruString(u"N")},
                                                    {DruString(u"notify on/off"), DruString(u"Y")},
                                                    {DruString(u"paper empty"), DruString(u"Y")}}));
    EXPECT_EQ(rows("SELECT tag_key, user_id FROM " + q("TB_USER_TAG_NOTIFY") + " ORDER BY tag_key"),
              (std::vector<std::string>{"3|ann", "4|" + hostile()}));

    // A recipient that cannot be stored: neither the flags nor the recipients change.
    const std::vector<std::pair<DruString, DruString>> off{{DruString(u"notify on/off"), DruString(u"N")},
                                                           {DruString(u"offline"), DruString(u"Y")}};
    // The user id has 51 characters. Both flags in `off` are valid, so a Y still at key 0 and a
    // row count of 3, with no row for "offline", show that the flags were undone along with the
    // recipients.
    EXPECT_FALSE(manager.saveNotifySettings(off, {{5, DruString(std::string(51, 'u'))}}));
    EXPECT_EQ(db.scalar("SELECT status_flag FROM " + q("TB_MAILSTATUS") + " WHERE `Key` = 0"), "Y");
    EXPECT_EQ(count("TB_MAILSTATUS"), "3");
    EXPECT_EQ(count("TB_USER_TAG_NOTIFY"), "2");
    EXPECT_EQ(count("TB_LOG"), "0");
}

TEST_F(VekBackEndDbManagerMailTest, ReplaceOperationsSwapWholeListsOrKeepTheOldOne) {
    ASSERT_TRUE(manager.replaceUserTagNotify({{3, DruString(u"ann")}, {7, hostileText()}}));
    ASSERT_TRUE(manager.replaceIpLocations({{DruString(u"10.0.0.1"), hostileText()}}));
    // Tag 3 is in both lists with different users and tag 7 only in the old one. The result must
    // hold the new user for tag 3 and no row for tag 7, which adding or merging rows would not
    // give.
    ASSERT_TRUE(manager.replaceUserTagNotify({{9, DruString(u"bob")}, {3, hostileText()}}));
    EXPECT_EQ(rows("SELECT tag_key, user_id FROM " + q("TB_USER_TAG_NOTIFY") + " ORDER BY tag_key"),
              (std::vector<std::string>{"3|" + hostile(), "9|bob"}));
    EXPECT_EQ(rows("SELECT IP, LOCATION FROM " + q("TB_IPLOCATION")),
              std::vector<std::string>{"10.0.0.1|" + hostile()});

    // A location too long for its column: the old list stays.
    std::vector<IpLocationEntry> bad{{DruString(u"10.0.0.2"), DruString(u"ok")},
                                     {DruString(u"10.0.0.3"), DruString(std::string(101, 'x'))}};
    EXPECT_FALSE(manager.replaceIpLocations(bad));
    EXPECT_EQ(count("TB_IPLOCATION"), "1");
    // A text with an embedded NUL would not reach the database unchanged: nothing runs.
    EXPECT_FALSE(manager.replaceUserTagNotify({{1, DruString(std::u16string(u"a\0b", 3))}}));
    EXPECT_EQ(count("TB_USER_TAG_NOTIFY"), "2");

    // An empty list is a valid replacement: it clears the table and reports success.
    ASSERT_TRUE(manager.replaceIpLocations({}));
    EXPECT_EQ(count("TB_IPLOCATION"), "0");
    EXPECT_EQ(count("TB_LOG"), "0");
}

TEST_F(VekBackEndDbManagerMailTest, BatteryReportsKeepTheNameAddHistoryAndLog) {
    // The log text is built from two table entries: text 11 fills the placeholder of text 125,
    // which gives "Battery stored". The test sets both so that it doesn't depend on the product's
    // wording.
    test::ScopedStringTable texts{{125, DruString(u"Battery %s")}, {11, DruString(u"stored")}};
    // The row starts with printer 5, level 10 and the name "Named". The report below changes
    // printer and level but must not overwrite the name with its own.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_BATTERY") +
                        " (BAT_SERIAL_NUMBER, PRINTER_KEY, LEVEL, BATTERY_NAME, RECORD_KEY) VALUES ('B1', 5, 10, 'Named', 77)"));
    BatteryRecord battery;
    battery.BAT_SERIAL_NUMBER = DruString(u"B1");
    battery.PRINTER_KEY = 6;
    battery.LEVEL = 55;
    battery.STATUS = DruString(u"it's");
    battery.BATTERY_NAME = DruString(u"Report name");
    battery.RECORD_KEY = 77;
    ASSERT_TRUE(manager.saveBatteryStatus(battery));
    EXPECT_EQ(rows("SELECT PRINTER_KEY, LEVEL, STATUS, BATTERY_NAME FROM " + q("TB_BATTERY")),
              std::vector<std::string>{"6|55|it's|Named"});
    EXPECT_EQ(rows("SELECT BAT_SERIAL_NUMBER, PRINTER_KEY, LEVEL, RECORD_KEY FROM " + q("TB_BATTERY_HISTORY")),
              std::vector<std::string>{"B1|6|55|77"});
    EXPECT_EQ(logRows(), std::vector<std::string>{"7|NULL|Battery stored|77|0|0|0|0|0|77"});

    // A history row that cannot be written (temperature too long for the history column)
    // leaves the battery row as it was and writes no log row.
    battery.LEVEL = 1;
    // LEVEL is set to 1 as well, so a battery update that outlived the failed history insert would
    // show up as 1 instead of 55.
    battery.TEMPERATURE = DruString(u"123456");
    EXPECT_FALSE(manager.saveBatteryStatus(battery));
    EXPECT_EQ(db.scalar("SELECT LEVEL FROM " + q("TB_BATTERY")), "55");
    EXPECT_EQ(count("TB_BATTERY_HISTORY"), "1");
    EXPECT_EQ(count("TB_LOG"), "1");
}

TEST_F(VekBackEndDbManagerMailTest, TagsOfAPrinterComeInAscendingOrder) {
    // The values are tag, then printer. 4294967295 is the largest 32-bit unsigned number, so it
    // would come back wrong, or sort first, if it passed through a signed type.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (9, 1), (2, 1), (4294967295, 1), (5, 2)"));
    // The vector already holds 100, which shows that the call appends and leaves earlier entries
    // alone. Only the appended part is sorted, so 100 stays ahead of 2.
    std::vector<uint32_t> tags{100};
    ASSERT_TRUE(manager.selectTagsOfPrinter(1, tags));
    EXPECT_EQ(tags, (std::vector<uint32_t>{100, 2, 9, 4294967295u}));
    std::vector<uint32_t> none;
    ASSERT_TRUE(manager.selectTagsOfPrinter(3, none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
