/*
 * Tests the user list's credential checks and the password hashing beneath them. The fixture fills
 * a VekUserManager with four users; the tests then pass it the Base64 text of login:password, as
 * HTTP Basic authentication carries it, or a user key with a plain password. The list remembers
 * credentials it has accepted, so several tests first get one accepted, then change, remove or
 * deactivate the user and expect the remembered answer to be gone. The hash tests call
 * VekPasswordHash directly, and its count of verifications is shared by the whole process, so
 * tests compare differences rather than totals.
 */
#include "VekUserManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DruBase64.h"
#include "VekPasswordHash.h"

#include <sodium.h>

namespace Uvra {
namespace {

// The length comes from size(), so a NUL inside the text is encoded like any other byte. The ten
// bytes of bob:legacy give sixteen characters, the last two being padding.
std::string basic(const std::string& loginAndPassword) {
    return DruBase64::encode(loginAndPassword.data(), loginAndPassword.size());
}

UserRecord user(uint64_t key, const char* login, const DruString& storedPassword, bool active = true) {
    UserRecord r;
    r.USER_KEY = key;
    r.LOGIN_ID = DruString(login);
    r.USER_PWD = storedPassword;
    r.EMAIL_ADDRESS = DruString(std::string(login) + "@example.test");
    r.ACTIVE = active;
    return r;
}

// Argon2id is deliberately slow: each stored form is made once for the whole suite.
class VekUserManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The colons in this password matter: a credential has to be split at its first colon
        // only, so that alice:s3cret:with:colons gives the login alice and the password
        // s3cret:with:colons.
        ASSERT_TRUE(VekPasswordHash::makeStoredForm(std::string("s3cret:with:colons"), aliceHash));
        ASSERT_TRUE(VekPasswordHash::makeStoredForm(std::string("carol-pw"), carolHash));
        ASSERT_TRUE(VekPasswordHash::makeStoredForm(std::string("new-pw"), newHash));
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with these four
    // users and nothing remembered.
    void SetUp() override {
        users.addUser(user(1, "alice", aliceHash));
        users.addUser(user(2, "bob", DruString("legacy")));             // plain text from an earlier installation
        users.addUser(user(3, "carol", carolHash, false));               // inactive
        users.addUser(user(4, "\xC3\xA9mile", DruString("\xC3\xA9t\xC3\xA9"))); // non-ASCII login and password
    }

    // Static, because SetUpTestSuite runs without a fixture object; the tests only copy these
    // values into users.
    static inline DruString aliceHash;
    static inline DruString carolHash;
    static inline DruString newHash;
    VekUserManager users;
};

// The cases run in order against one list. Alice's right password comes first, so her wrong ones
// are tried while an accepted credential is already remembered for her.
TEST_F(VekUserManagerTest, AuthorizesOnlyTheRightPasswordOfAnActiveUser) {
    struct Case {
        const char* name;
        std::string credential;
        bool accepted;
    };
    // 0xC3 opens a two-byte UTF-8 sequence and must be followed by a byte from 0x80 to 0xBF; 0x28
    // is outside that range, so the login is not valid UTF-8.
    const std::string bad = std::string("\xC3\x28") + ":legacy";
    // Two cases guard against shortcuts. The stored form sent as the password would pass if a hash
    // were ever compared as plain text. The NUL case gives its length, 12, explicitly so that the
    // bytes after the NUL are kept; a login cut there would read bob and be accepted with legacy.
    const Case cases[] = {
        {"hashed, right password", basic("alice:s3cret:with:colons"), true},
        {"hashed, wrong password", basic("alice:s3cret"), false},
        {"hashed, empty password", basic("alice:"), false},
        {"hashed, the stored form itself as password", basic("alice:" + aliceHash.toUtf8()), false},
        {"login differs in letter case", basic("Alice:s3cret:with:colons"), false},
        {"plain, right password", basic("bob:legacy"), true},
        {"plain, wrong password", basic("bob:legacyX"), false},
        {"plain, password prefix", basic("bob:legac"), false},
        {"plain, password differs in case", basic("bob:Legacy"), false},
        {"inactive user, right password", basic("carol:carol-pw"), false},
        {"unknown user", basic("dave:legacy"), false},
        {"no colon", basic("boblegacy"), false},
        {"colon only", basic(":"), false},
        {"UTF-8 login and password", basic("\xC3\xA9mile:\xC3\xA9t\xC3\xA9"), true},
        {"login with invalid UTF-8", basic(bad), false},
        {"login cut by a NUL", basic(std::string("bob\0x:legacy", 12)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(users.isValidToken(DruString(c.credential)), c.accepted) << c.name;
}

TEST_F(VekUserManagerTest, RefusesMalformedBasicTextsCleanly) {
    const std::string good = basic("bob:legacy");
    // Every letter is in the Base64 alphabet, and adding four keeps the length a multiple of four
    // if the limit is one, which leaves the length as the reason for refusal.
    std::string longButValid(VekUserManager::kMaxCredentialLength + 4, 'A');
    const struct {
        const char* name;
        DruString credential;
    } cases[] = {
        {"empty", DruString()},
        {"trailing space", DruString(good + " ")},
        {"leading space", DruString(" " + good)},
        {"missing padding", DruString(good.substr(0, good.find('=')))},
        {"character outside the alphabet", DruString("Ym9i*mxlZ2FjeQ==")},
        {"URL-safe alphabet", DruString("Ym9i_mxlZ2FjeQ==")},
        {"padding in the middle", DruString("Ym9=OmxlZ2FjeQ==")},
        {"length not a multiple of four", DruString("Ym9iOmxlZ2FjeQ")},
        {"non-ASCII character", DruString(u"Ym9iOmxlZ2Fje\u00e9==")},
        {"over-long", DruString(longButValid)},
        {"the word Basic left in", DruString("Basic " + good)},
    };
    for (const auto& c : cases) EXPECT_FALSE(users.isValidToken(c.credential)) << c.name;
    // The undamaged text must pass, otherwise the refusals above could come from bob's record
    // instead of the damage.
    EXPECT_TRUE(users.isValidToken(DruString(good)));
}

TEST_F(VekUserManagerTest, RememberedCredentialIsNotReusedAfterThePasswordChanges) {
    const DruString oldCredential(basic("alice:s3cret:with:colons"));
    const DruString newCredential(basic("alice:new-pw"));
    ASSERT_TRUE(users.isValidToken(oldCredential)); // remembered now
    // The second call is answered from what the first one remembered.
    ASSERT_TRUE(users.isValidToken(oldCredential));

    // setPassword takes the stored form, not the plain password.
    users.setPassword(1, newHash);
    // Both calls above accepted this credential, so a memory that outlived the password change
    // would show here.
    EXPECT_FALSE(users.isValidToken(oldCredential));
    EXPECT_TRUE(users.isValidToken(newCredential));
    EXPECT_TRUE(users.isValidToken(newCredential));

    // A modified user (password back to the old form) drops what was remembered for the new one.
    users.updateUser(user(1, "alice", aliceHash));
    // This one was accepted twice just above, so it is remembered at the moment the user is
    // updated.
    EXPECT_FALSE(users.isValidToken(newCredential));
    EXPECT_TRUE(users.isValidToken(oldCredential));

    // Deactivation wins over a remembered credential.
    users.updateUser(user(1, "alice", aliceHash, false));
    // The stored hash is the same as before the update; only the active flag can cause this
    // refusal.
    EXPECT_FALSE(users.isValidToken(oldCredential));
}

TEST_F(VekUserManagerTest, RememberedCredentialDoesNotSurviveRemovalAndReAdding) {
    const DruString oldCredential(basic("alice:s3cret:with:colons"));
    ASSERT_TRUE(users.isValidToken(oldCredential));
    users.removeUser(1);
    EXPECT_FALSE(users.isValidToken(oldCredential));
    // The login comes back under another key and with another password. Anything still remembered
    // by login name alone would let the old credential in.
    users.addUser(user(9, "alice", newHash));
    EXPECT_FALSE(users.isValidToken(oldCredential));
    EXPECT_TRUE(users.isValidToken(DruString(basic("alice:new-pw"))));
}

// checkPassword takes the plain password itself, not a Base64 credential, and finds the user by
// key; the unknown key 77 gives false.
TEST_F(VekUserManagerTest, ChecksPasswordByUserKey) {
    EXPECT_TRUE(users.checkPassword(1, DruString("s3cret:with:colons")));
    EXPECT_FALSE(users.checkPassword(1, DruString("s3cret")));
    EXPECT_TRUE(users.checkPassword(2, DruString("legacy")));
    EXPECT_FALSE(users.checkPassword(2, DruString("")));
    EXPECT_FALSE(users.checkPassword(77, DruString("legacy")));
    // The old-password check of a password change does not depend on the user being active.
    EXPECT_TRUE(users.checkPassword(3, DruString("carol-pw")));

    // Moves bob from plain text to a hash form; the old plain text must stop matching at once.
    users.setPassword(2, newHash);
    EXPECT_FALSE(users.checkPassword(2, DruString("legacy")));
    EXPECT_TRUE(users.checkPassword(2, DruString("new-pw")));
}

TEST_F(VekUserManagerTest, LookupsTakeTheFirstEntryAndFollowChanges) {
    users.addUser(user(5, "bob", DruString("other"))); // a duplicate login stays behind the first
    EXPECT_EQ(users.userKeyOf(DruString("bob")), 2u);
    EXPECT_EQ(users.emailOf(DruString("bob")), DruString("bob@example.test"));
    // The password belongs to the second bob, key 5. Only the first entry with a login counts, so
    // it is refused until key 2 is removed.
    EXPECT_FALSE(users.isValidToken(DruString(basic("bob:other"))));
    // Logins are compared with their letter case, and 0 is the answer for a login that is not
    // found.
    EXPECT_EQ(users.userKeyOf(DruString("BOB")), 0u);
    EXPECT_EQ(users.emailOf(DruString("nobody")), DruString());

    users.removeUser(2);
    EXPECT_EQ(users.userKeyOf(DruString("bob")), 5u);
    EXPECT_TRUE(users.isValidToken(DruString(basic("bob:other"))));
    users.removeUser(5);
    EXPECT_EQ(users.userKeyOf(DruString("bob")), 0u);

    // The record is matched by USER_KEY, so an update may change the login itself: key 4 is found
    // as emil afterwards.
    UserRecord renamed = user(4, "emil", DruString("x"));
    renamed.EMAIL_ADDRESS = DruString("emil@example.test");
    users.updateUser(renamed);
    EXPECT_EQ(users.userKeyOf(DruString("emil")), 4u);
    EXPECT_EQ(users.emailOf(DruString("emil")), DruString("emil@example.test"));
    users.updateUser(user(404, "ghost", DruString("x"))); // no such key: nothing
    EXPECT_EQ(users.userKeyOf(DruString("ghost")), 0u);
}

// Checks in flight on other threads never make a replaced password valid again.
TEST_F(VekUserManagerTest, PasswordChangesHoldWhileOtherThreadsAuthorize) {
    const DruString oldCredential(basic("alice:s3cret:with:colons"));
    const DruString newCredential(basic("alice:new-pw"));
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // The answers are ignored, since either one can be right depending on the moment; the
            // threads only keep checks running during the changes.
            while (!done.load()) {
                users.isValidToken(oldCredential);
                users.isValidToken(DruString(basic("bob:legacy")));
                users.userKeyOf(DruString("alice"));
            }
        });
    for (int round = 0; round < 2; ++round) {
        users.setPassword(1, aliceHash);
        EXPECT_TRUE(users.isValidToken(oldCredential));
        // A reader may have begun verifying the old password just before this call and finish
        // after it. If that late success were remembered, the old credential would pass again.
        users.setPassword(1, newHash);
        EXPECT_FALSE(users.isValidToken(oldCredential)) << "round " << round;
        EXPECT_TRUE(users.isValidToken(newCredential));
        // Asked once more after the new credential has been verified, which gives a late reader
        // more time to do harm.
        EXPECT_FALSE(users.isValidToken(oldCredential)) << "round " << round;
    }
    done = true;
    // The threads hold references to local variables and must end before those do. The checks
    // above are EXPECT, not ASSERT, because returning early with joinable threads would end the
    // process.
    for (std::thread& t : readers) t.join();
}

TEST(VekUserManagerEmptyTest, EmptyListRefusesEverything) {
    VekUserManager users;
    // A lone colon gives an empty login and an empty password, which must not match when there are
    // no users.
    EXPECT_FALSE(users.isValidToken(DruString(basic(":"))));
    EXPECT_FALSE(users.isValidToken(DruString(basic("bob:legacy"))));
    // Key 0 is what userKeyOf returns for an unknown login, so it must not pass as a user either.
    EXPECT_FALSE(users.checkPassword(0, DruString()));
    EXPECT_EQ(users.userKeyOf(DruString()), 0u);
    EXPECT_EQ(users.emailOf(DruString("bob")), DruString());
}

TEST(VekPasswordHashTest, StoredFormIsSaltedSelfDescribingAndFitsTheColumn) {
    DruString a, b;
    ASSERT_TRUE(VekPasswordHash::makeStoredForm(DruString("pw"), a));
    ASSERT_TRUE(VekPasswordHash::makeStoredForm(DruString("pw"), b));
    EXPECT_TRUE(a.startsWith(DruString("$argon2id$")));
    EXPECT_LE(a.length(), 256u);
    EXPECT_FALSE(a == b); // own salt each time
    EXPECT_TRUE(VekPasswordHash::isHashForm(a));
    EXPECT_FALSE(VekPasswordHash::isHashForm(DruString("pw")));
    EXPECT_TRUE(VekPasswordHash::verify(a, "pw"));
    EXPECT_TRUE(VekPasswordHash::verify(b, "pw"));
    EXPECT_FALSE(VekPasswordHash::verify(a, "pW"));
    // A damaged hash form verifies nothing, not even as plain text.
    const DruString damaged = a.substring(0, a.length() - 4);
    EXPECT_FALSE(VekPasswordHash::verify(damaged, "pw"));
    // The cut text still starts with the hash prefix. It is offered as its own password, which
    // would succeed if verify fell back to comparing plain text.
    EXPECT_FALSE(VekPasswordHash::verify(damaged, damaged.toUtf8()));
}

TEST(VekPasswordHashTest, PlainComparisonIsExact) {
    EXPECT_TRUE(VekPasswordHash::equalInConstantTime("abc", "abc"));
    EXPECT_TRUE(VekPasswordHash::equalInConstantTime("", ""));
    EXPECT_FALSE(VekPasswordHash::equalInConstantTime("abc", "abcd"));
    EXPECT_FALSE(VekPasswordHash::equalInConstantTime("abc", "abd"));
    // Three bytes with a NUL in the middle: a comparison that stopped at the NUL would see a on
    // both sides.
    EXPECT_FALSE(VekPasswordHash::equalInConstantTime(std::string("a\0b", 3), "a"));
}


// Whether a login id exists, is inactive or holds a plain text must not show in the work a
// check does: each check not answered from memory is one hash verification.
TEST_F(VekUserManagerTest, EveryCheckCostsOneHashVerificationWhateverTheLoginIdHolds) {
    // Each accepted credential appears once, because a repeat would be answered from memory and
    // cost no verification. The last two cases leave bob and alice remembered for the second
    // table.
    const struct {
        const char* name;
        std::string credential;
        bool accepted;
    } cases[] = {
        {"known, wrong password", basic("alice:nope"), false},
        {"unknown login id", basic("dave:nope"), false},
        {"inactive user, right password", basic("carol:carol-pw"), false},
        {"plain stored text, wrong password", basic("bob:nope"), false},
        {"plain stored text, right password", basic("bob:legacy"), true},
        {"known, right password", basic("alice:s3cret:with:colons"), true},
    };
    for (const auto& c : cases) {
        const uint64_t before = VekPasswordHash::hashVerifications();
        EXPECT_EQ(users.isValidToken(DruString(c.credential)), c.accepted) << c.name;
        // Exactly one, even for a login that has no hash to verify and for bob, whose stored
        // password is plain text.
        EXPECT_EQ(VekPasswordHash::hashVerifications() - before, 1u) << c.name;
    }

    // What verified is answered from memory, without hash work; the rest needs a check.
    const uint64_t before = VekPasswordHash::hashVerifications();
    const struct {
        const char* name;
        std::string credential;
        VekUserManager::QuickCheck result;
        uint64_t userKey;
    } quick[] = {
        {"remembered plain", basic("bob:legacy"), VekUserManager::QuickCheck::accepted, 2},
        {"remembered hash", basic("alice:s3cret:with:colons"), VekUserManager::QuickCheck::accepted, 1},
        {"other password", basic("alice:nope"), VekUserManager::QuickCheck::needsHash, 0},
        {"unknown login id", basic("dave:nope"), VekUserManager::QuickCheck::needsHash, 0},
        {"inactive user", basic("carol:carol-pw"), VekUserManager::QuickCheck::needsHash, 0},
        {"not a credential", "!!!!", VekUserManager::QuickCheck::refused, 0},
    };
    for (const auto& c : quick) {
        // Starts at a value no case expects, so the check below proves that quickCheck writes the
        // key, setting it to 0 whenever it does not accept.
        uint64_t key = 99;
        EXPECT_EQ(users.quickCheck(DruString(c.credential), key), c.result) << c.name;
        EXPECT_EQ(key, c.userKey) << c.name;
    }
    EXPECT_EQ(VekPasswordHash::hashVerifications(), before);
    users.setPassword(2, newHash);
    uint64_t key = 0;
    // The new password drops what was remembered for bob, so the answer is needsHash, neither
    // accepted nor refused.
    EXPECT_EQ(users.quickCheck(DruString(basic("bob:legacy")), key), VekUserManager::QuickCheck::needsHash);
}

TEST(VekPasswordHashTest, NewHashesTakeTheInteractiveWorkAndOtherParametersStillVerify) {
    DruString made;
    ASSERT_TRUE(VekPasswordHash::makeStoredForm(std::string("pw"), made));
    // m is in KiB, so 19456 is 19 MiB of memory, with two passes and one lane.
    EXPECT_NE(made.toUtf8().find("$m=19456,t=2,p=1$"), std::string::npos) << made.toUtf8();

    // A hash stored with the larger work area of earlier versions.
    ASSERT_GE(sodium_init(), 0);
    char older[crypto_pwhash_STRBYTES];
    // The memory limit is given in bytes: 64 << 20 is 67108864, or 65536 KiB, the m value expected
    // next. The first 2 is the length of pw, the second the number of passes.
    ASSERT_EQ(crypto_pwhash_str(older, "pw", 2, 2, size_t(64) << 20), 0);
    EXPECT_NE(std::string(older).find("$m=65536,t=2,p=1$"), std::string::npos) << older;
    // Verification takes salt and costs from the stored text itself, so hashes made with other
    // costs stay usable.
    EXPECT_TRUE(VekPasswordHash::verify(DruString(static_cast<const char*>(older)), "pw"));
    EXPECT_FALSE(VekPasswordHash::verify(DruString(static_cast<const char*>(older)), "px"));
}

} // namespace
} // namespace Uvra
