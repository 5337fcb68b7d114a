/*
 * Runs the user operations of the database manager against the test database: inviting, confirming
 * an invitation into a user, modifying, changing a password and deleting. A test makes a manager
 * call, then looks at up to three places that must agree: the table rows read back with SQL, the
 * rows of TB_LOG, and the user list that decides whether a login and password are accepted. Some
 * calls take filled records, others the JSON body of a request. Where a call must be refused,
 * values taken beforehand show that nothing moved. Setup calls write log rows too, so tests that
 * compare the log of a later step empty TB_LOG first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "DBFailureLog.h"
#include "DruBase64.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "VekDbAccessFixture.h"
#include "VekUserManager.h"

using namespace Uvra;

namespace {

// Passed as the requesting user's key to the manager calls, which is why 900 appears twice in the
// expected log rows.
constexpr uint64_t ACTING = 900;

// Adds a user list to the database fixture. The calls that create, change or delete users get this
// list by reference, so a test can see a change take effect on login without reloading anything.
class VekBackEndDbManagerUserTest : public test::VekDbAccessFixture {
protected:
    void SetUp() override {
        VekDbAccessFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the lines below would go on with a fixture that is not ready.
        if (IsSkipped() || HasFatalFailure()) return;
        // The acting user of every request, known to the user list.
        UserRecord admin;
        admin.USER_KEY = ACTING;
        admin.LOGIN_ID = DruString(u"admin");
        admin.USER_PWD = DruString(u"unused");
        admin.EMAIL_ADDRESS = DruString(u"admin@example.org");
        admin.ACTIVE = true;
        // The admin goes into the list only, not into TB_USER. That is why a test that confirms
        // one user can expect exactly one row in the table.
        users.addUser(admin);
    }
    // Builds the token as base64 of "login:password" and asks the list about it. A password may
    // contain a colon itself: "ann" with "pa:ss" gives "ann:pa:ss", which is accepted only if the
    // text is split at its first colon.
    bool accepts(const std::string& login, const std::string& password) {
        std::string text = login + ":" + password;
        return users.isValidToken(DruString(DruBase64::encode(text.data(), text.size())));
    }
    // Mind the two similar fields: loginId holds the admin's login, while LOGIN_ID is the login of
    // the account itself. USER_KEY is not set here; tests that go through saveUser set it before
    // the call, because there it selects the row.
    static UserRecord newUser(const char16_t* login, const char16_t* email, const char16_t* password) {
        UserRecord u;
        u.loginId = DruString(u"admin");
        u.LOGIN_ID = DruString(login);
        u.EMAIL_ADDRESS = DruString(email);
        u.USER_PWD = DruString(password);
        u.USER_ROLE = 2;
        u.FULL_NAME = DruString(u"Full Name");
        u.ACTIVE = true;
        return u;
    }
    // Calls one of the JSON operations through a member pointer, so a test can send many bodies to
    // the same one. The size leaves out the terminating NUL, so the operation is given exactly the
    // bytes of the JSON text.
    bool body(bool (VekBackEndDbManager::*op)(const void*, uint32_t, uint64_t, VekUserManager&),
              const std::string& json) {
        return (manager.*op)(json.data(), static_cast<uint32_t>(json.size()), ACTING, users);
    }
    std::string password(uint64_t key) {
        return db.scalar("SELECT USER_PWD FROM " + q("TB_USER") + " WHERE USER_KEY = " + std::to_string(key));
    }
    // The login is put into the SQL without escaping, so pass plain names only. std::stoull throws
    // on text that is not a number, which ends the test rather than carrying on with a made-up
    // key.
    uint64_t keyOf(const std::string& login) {
        return std::stoull(db.scalar("SELECT USER_KEY FROM " + q("TB_USER") + " WHERE LOGIN_ID = '" + login + "'"));
    }

    VekUserManager users;
    // Log texts by message id. The %s takes the login of the user concerned, so 115 turns into
    // "deleted ann" in the expected rows.
    test::ScopedStringTable texts{{111, DruString(u"invited %s")}, {112, DruString(u"confirmed %s")},
                                  {113, DruString(u"modified %s")}, {114, DruString(u"password %s")},
                                  {115, DruString(u"deleted %s")}};
};

TEST_F(VekBackEndDbManagerUserTest, InvitationsAreUpsertedByLoginAndAddressAndLoggedForTheActingUser) {
    EXPECT_TRUE(manager.saveUserInvite({}, ACTING)) << "no invitation: nothing to do";
    EXPECT_EQ(count("TB_LOG"), "0");

    UserInviteRecord first;
    first.LOGIN_ID = hostileText();
    first.EMAIL_ADDRESS = DruString(u"x@example.org");
    first.USER_ROLE = 1;
    first.FULL_NAME = DruString(u"First");
    first.TOKEN = DruString(u"t1");
    first.HOST_USER = DruString(u"admin");
    // Same login and address as the first invitation, so saving it must replace role, name and
    // token in the existing row. The one below differs in its address alone and therefore gets a
    // row of its own.
    UserInviteRecord second = first;
    second.USER_ROLE = -1;
    second.FULL_NAME = DruString(u"Second");
    second.TOKEN = DruString(u"t2");
    UserInviteRecord other = first;
    other.EMAIL_ADDRESS = DruString(u"y@example.org");
    ASSERT_TRUE(manager.saveUserInvite({first, other}, ACTING));
    ASSERT_TRUE(manager.saveUserInvite({second}, ACTING));
    EXPECT_EQ(rows("SELECT LOGIN_ID, EMAIL_ADDRESS, USER_ROLE, FULL_NAME, TOKEN, HOST_USER FROM " +
                   q("TB_USER_INVITE") + " ORDER BY EMAIL_ADDRESS"),
              (std::vector<std::string>{hostile() + "|x@example.org|-1|Second|t2|admin",
                                        hostile() + "|y@example.org|1|First|t1|admin"}));
    // Two invitations in the first call and one in the second give three log rows. They are equal
    // because the text names the login, which all three share, and not the address.
    std::string logged = "4|900|invited " + hostile() + "|900|0|0|0|0|0|0";
    EXPECT_EQ(logRows(), (std::vector<std::string>{logged, logged, logged}));

    // One invitation that cannot be stored (name too long) fails the whole list.
    UserInviteRecord tooLong = other;
    tooLong.FULL_NAME = DruString(std::string(51, 'n'));
    // The second invitation could be stored by itself. The log count staying at 3 shows that it
    // was not logged either once its neighbour in the list failed.
    EXPECT_FALSE(manager.saveUserInvite({second, tooLong}, ACTING));
    EXPECT_EQ(db.scalar("SELECT FULL_NAME FROM " + q("TB_USER_INVITE") + " WHERE EMAIL_ADDRESS = 'y@example.org'"), "First");
    EXPECT_EQ(count("TB_LOG"), "3");
}

TEST_F(VekBackEndDbManagerUserTest, RequestBodiesAreReadIntoTheSameOperations) {
    auto invite = std::string("{\"invite\":[{\"login_id\":\"ann\",\"email\":\"a@x\",\"user_role\":\"1\",")
                  + "\"full_name\":\"Ann\",\"token\":\"t\",\"host_id\":\"admin\"}]}";
    ASSERT_TRUE(manager.saveUserInvite(invite.data(), static_cast<uint32_t>(invite.size()), ACTING));
    EXPECT_EQ(count("TB_USER_INVITE"), "1");
    // In this body login_id is the requesting admin and user_id the account to create, the same
    // split as loginId and LOGIN_ID in the record. Numbers arrive as JSON strings.
    std::string confirm = "{\"login_id\":\"admin\",\"user_id\":\"ann\",\"email\":\"a@x\",\"pwd\":\"pw\",\"user_role\":\"1\"}";
    ASSERT_TRUE(manager.deleteUserInvite(confirm.data(), static_cast<uint32_t>(confirm.size()), ACTING, users));
    EXPECT_EQ(count("TB_USER_INVITE"), "0");
    EXPECT_TRUE(accepts("ann", "pw"));
    // "active" is a code here and not a plain flag: "2" is stored as 0 in the ACTIVE column. The
    // confirmation above sends no such member, and its user can log in.
    std::string modify = "{\"user_key\":\"" + std::to_string(keyOf("ann")) +
                         "\",\"user_id\":\"ann\",\"email\":\"a@x\",\"full_name\":\"Ann B\",\"active\":\"2\"}";
    ASSERT_TRUE(manager.saveUser(modify.data(), static_cast<uint32_t>(modify.size()), ACTING, users));
    EXPECT_EQ(rows("SELECT FULL_NAME, ACTIVE FROM " + q("TB_USER")), std::vector<std::string>{"Ann B|0"});
    EXPECT_FALSE(accepts("ann", "pw")) << "an inactive user is refused";
    // An array is valid JSON but not the object a request needs, and the lone brace below is cut
    // off. Both must come back as false.
    EXPECT_FALSE(manager.saveUser("[]", 2, ACTING, users));
    EXPECT_FALSE(manager.saveUserInvite("{", 1, ACTING));
}

TEST_F(VekBackEndDbManagerUserTest, ConfirmingCreatesAHashedUserTheListAcceptsAtOnce) {
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_USER_INVITE") +
                        " VALUES ('ann', 'ann@example.org', 1, 'Ann', 'admin', 'tok')"));
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"ann", u"ann@example.org", u"pa:ss"), ACTING, users));
    EXPECT_EQ(count("TB_USER_INVITE"), "0");
    uint64_t key = keyOf("ann");
    EXPECT_NE(key, 0u);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the value begins with this prefix.
    EXPECT_EQ(password(key).rfind("$argon2id$", 0), 0u) << "only the hash is stored";
    EXPECT_TRUE(accepts("ann", "pa:ss"));
    EXPECT_FALSE(accepts("ann", "pa"));
    EXPECT_EQ(users.userKeyOf(DruString(u"ann")), key);
    std::string k = std::to_string(key);
    // A confirmation is logged twice, once under the acting user and once under the new user's own
    // key.
    EXPECT_EQ(logRows(), (std::vector<std::string>{"4|900|confirmed ann|900|0|0|0|0|0|0",
                                                   "4|" + k + "|confirmed ann|" + k + "|0|0|0|0|0|0"}));

    // Confirming without an invitation still creates the user.
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"bob", u"bob@example.org", u"pw"), ACTING, users));
    EXPECT_EQ(count("TB_USER"), "2");
}

TEST_F(VekBackEndDbManagerUserTest, AConfirmationThatWouldTakeAnotherUsersLoginFailsAndChangesNothing) {
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"ann", u"ann@example.org", u"first"), ACTING, users));
    std::string before = password(keyOf("ann"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_USER_INVITE") +
                        " VALUES ('ann', 'other@example.org', 1, 'Ann', 'admin', 'tok')"));
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));

    // The invitation for this address exists, yet the login belongs to another user. The next call
    // is the reverse case, a free login with an address already in use. Either one being taken is
    // enough to refuse.
    EXPECT_FALSE(manager.deleteUserInvite(newUser(u"ann", u"other@example.org", u"takeover"), ACTING, users));
    EXPECT_FALSE(manager.deleteUserInvite(newUser(u"new", u"ann@example.org", u"takeover"), ACTING, users));
    EXPECT_FALSE(manager.deleteUserInvite(newUser(u"nopw", u"nopw@example.org", u""), ACTING, users))
        << "a user without a password would be accepted with an empty one";
    EXPECT_EQ(password(keyOf("ann")), before);
    EXPECT_EQ(count("TB_USER"), "1");
    EXPECT_EQ(count("TB_USER_INVITE"), "1") << "the invitation stays";
    EXPECT_TRUE(accepts("ann", "first"));
    EXPECT_FALSE(accepts("ann", "takeover"));
    EXPECT_EQ(count("TB_LOG"), "0");
}

TEST_F(VekBackEndDbManagerUserTest, ModifyingRewritesTheRowKeepsAnOmittedPasswordAndRefusesDuplicates) {
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"ann", u"ann@example.org", u"first"), ACTING, users));
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"bob", u"bob@example.org", u"bobpw"), ACTING, users));
    uint64_t ann = keyOf("ann");
    std::string annHash = password(ann);
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));

    UserRecord change = newUser(u"ann2", u"ann2@example.org", u"");
    // The key alone picks the row, which is what lets login and address both change in one call.
    // The empty password passed above counts as not given.
    change.USER_KEY = ann;
    change.FULL_NAME = hostileText();
    change.USER_ROLE = -1;
    change.ACTIVE = false;
    ASSERT_TRUE(manager.saveUser(change, ACTING, users));
    EXPECT_EQ(rows("SELECT LOGIN_ID, EMAIL_ADDRESS, USER_ROLE, FULL_NAME, ACTIVE FROM " + q("TB_USER") +
                   " WHERE USER_KEY = " + std::to_string(ann)),
              std::vector<std::string>{"ann2|ann2@example.org|-1|" + hostile() + "|0"});
    EXPECT_EQ(password(ann), annHash) << "no password given: the stored one stays";
    std::string k = std::to_string(ann);
    EXPECT_EQ(logRows(), (std::vector<std::string>{"4|900|modified ann2|900|0|0|0|0|0|0",
                                                   "4|" + k + "|modified ann2|" + k + "|0|0|0|0|0|0"}));

    change.USER_PWD = DruString(u"second");
    // Needed for the login checks below: an inactive user is refused even with the right password.
    change.ACTIVE = true;
    ASSERT_TRUE(manager.saveUser(change, ACTING, users));
    EXPECT_EQ(password(ann).rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(accepts("ann2", "second"));
    EXPECT_FALSE(accepts("ann2", "first"));

    // Taking bob's login id fails as a whole and leaves bob's row alone.
    std::string bobHash = password(keyOf("bob"));
    UserRecord steal = change;
    steal.LOGIN_ID = DruString(u"bob");
    steal.USER_PWD = DruString(u"stolen");
    // The row and the list must both stay as they were: bob keeps his hash and password, and ann2
    // is still accepted with "second", not with "stolen".
    EXPECT_FALSE(manager.saveUser(steal, ACTING, users));
    EXPECT_EQ(password(keyOf("bob")), bobHash);
    EXPECT_TRUE(accepts("bob", "bobpw"));
    EXPECT_TRUE(accepts("ann2", "second"));

    // A key that is not stored is added, but only with a password.
    UserRecord fresh = newUser(u"cat", u"cat@example.org", u"");
    fresh.USER_KEY = 4242;
    EXPECT_FALSE(manager.saveUser(fresh, ACTING, users));
    fresh.USER_PWD = DruString(u"catpw");
    ASSERT_TRUE(manager.saveUser(fresh, ACTING, users));
    EXPECT_EQ(db.scalar("SELECT LOGIN_ID FROM " + q("TB_USER") + " WHERE USER_KEY = 4242"), "cat");
}

// MariaDB's "Duplicate entry" error quotes the request's login id; a newline in it stays on the
// error's one line of the service log instead of forging a line of its own.
TEST_F(VekBackEndDbManagerUserTest, ALoginIdWithANewlineStaysOnOneLogLine) {
    const std::u16string login = u"eve\n2024-01-01 00:00:00 forged";
    UserRecord first = newUser(login.c_str(), u"eve@example.org", u"pw");
    first.USER_KEY = 31;
    ASSERT_TRUE(manager.saveUser(first, ACTING, users));
    UserRecord second = newUser(login.c_str(), u"other@example.org", u"pw");
    // Key and address differ from the first user's, so the login is the only value that can
    // collide and the error is bound to quote it.
    second.USER_KEY = 32;
    // Repeated failures may be held back by the log. Comparing this counter afterwards tells a
    // line that was held back from one that was written wrongly.
    const uint64_t before = DBFailureLog::linesWritten();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(manager.saveUser(second, ACTING, users));
    const std::string log = testing::internal::GetCapturedStderr();
    if (DBFailureLog::linesWritten() == before)
        GTEST_SKIP() << "an earlier duplicate in this process holds the line back for a while";
    // The doubled backslash stands for the two characters backslash and n, the escaped form
    // expected in the log. The checks below make sure no real line break is left except the one
    // ending the line.
    EXPECT_NE(log.find("Duplicate entry 'eve\\n2024-01-01 00:00:00 forged'"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n2024"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(VekBackEndDbManagerUserTest, PasswordChangeNeedsTheOldPassword) {
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"ann", u"ann@example.org", u"old"), ACTING, users));
    uint64_t ann = keyOf("ann");
    std::string before = password(ann);
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));
    std::string k = std::to_string(ann);
    auto op = &VekBackEndDbManager::updateUserPassword;

    // In turn: wrong old password, empty new one, member name in the wrong case, negative key, key
    // above the 64-bit maximum of 18446744073709551615, an array, and cut-off JSON. The list type
    // is deduced, so each element has to be a std::string.
    for (const std::string& bad :
         {"{\"user_key\":\"" + k + "\",\"user_old_pwd\":\"wrong\",\"user_new_pwd\":\"new\"}",
          "{\"user_key\":\"" + k + "\",\"user_old_pwd\":\"old\",\"user_new_pwd\":\"\"}",
          "{\"USER_KEY\":\"" + k + "\",\"user_old_pwd\":\"old\",\"user_new_pwd\":\"new\"}",
          std::string("{\"user_key\":\"-1\",\"user_old_pwd\":\"old\",\"user_new_pwd\":\"new\"}"),
          std::string("{\"user_key\":\"99999999999999999999\",\"user_old_pwd\":\"old\",\"user_new_pwd\":\"new\"}"),
          std::string("[\"user_key\"]"), std::string("{\"user_key\":")})
        EXPECT_FALSE(body(op, bad)) << bad;
    EXPECT_EQ(password(ann), before);
    EXPECT_EQ(count("TB_LOG"), "0");

    // Once the C++ and JSON escapes are undone the new password is n'e"w, so both kinds of quote
    // have to survive parsing, hashing and storing.
    ASSERT_TRUE(body(op, "{\"user_key\":\"" + k + "\",\"user_old_pwd\":\"old\",\"user_new_pwd\":\"n'e\\\"w\"}"));
    EXPECT_EQ(password(ann).rfind("$argon2id$", 0), 0u);
    EXPECT_NE(password(ann), before);
    EXPECT_TRUE(accepts("ann", "n'e\"w"));
    EXPECT_FALSE(accepts("ann", "old"));
    EXPECT_EQ(logRows(), (std::vector<std::string>{"4|900|password ann|900|0|0|0|0|0|0",
                                                   "4|" + k + "|password ann|" + k + "|0|0|0|0|0|0"}));
}

TEST_F(VekBackEndDbManagerUserTest, DeletingMovesTheRowToTheDeletedUsersOnce) {
    ASSERT_TRUE(manager.deleteUserInvite(newUser(u"ann", u"ann@example.org", u"pw"), ACTING, users));
    uint64_t ann = keyOf("ann");
    std::string k = std::to_string(ann);
    // The whole row as one text, taken before the deletion. Comparing it with TB_USER_DELETE later
    // also requires both tables to have the same columns in the same order.
    std::string row = rows("SELECT * FROM " + q("TB_USER"))[0];
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));
    auto op = &VekBackEndDbManager::deleteUser;

    EXPECT_FALSE(body(op, "{\"user_key\":\"x\"}"));
    // The login_id in the body is deliberately wrong. The key decides who is deleted, and the log
    // names the stored login "ann".
    ASSERT_TRUE(body(op, "{\"user_key\":\"" + k + "\",\"login_id\":\"someone else\"}"));
    EXPECT_EQ(count("TB_USER"), "0");
    EXPECT_EQ(rows("SELECT * FROM " + q("TB_USER_DELETE")), std::vector<std::string>{row});
    EXPECT_EQ(users.userKeyOf(DruString(u"ann")), 0u);
    EXPECT_FALSE(accepts("ann", "pw"));
    // One row only: unlike a confirmation or a change, a deletion is not logged under the key of
    // the user concerned.
    EXPECT_EQ(logRows(), std::vector<std::string>{"4|900|deleted ann|900|0|0|0|0|0|0"});

    EXPECT_FALSE(body(op, "{\"user_key\":\"" + k + "\"}")) << "no such user any more";
    EXPECT_EQ(count("TB_USER_DELETE"), "1");
    EXPECT_EQ(count("TB_LOG"), "1");
}

}  // namespace
