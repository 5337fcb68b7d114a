/*
 * Checks how secrets are encrypted under a key file and read back, using real files in a temporary
 * directory made for each test. A protected value is bound to its table, column and row, so
 * revealing it for another place has to fail. Values of the older unbound form and plain legacy
 * text must still be readable. A protector needs loadOrCreateKey before it can protect a secret,
 * and an existing key file is refused if its mode, file type or contents are wrong.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "VekSecretProtector.h"
#include "VekUnboundSecret.h"

using namespace Uvra;

namespace {

// The usual place in these tests; where a value is bound to home, it serves as a foreign place.
const VekSecretProtector::Place SMTP{"TB_SMTP", "PASSWORD", 1};

class VekSecretProtectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name back into its argument, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/vek-secret-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The bin directory does not exist yet, so loadOrCreateKey has to create it.
        keyFile = dir + "/bin/credential.key";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
    std::string keyFile;
};

TEST_F(VekSecretProtectorTest, ProtectedValuesRevealTheirTextAndNeverHoldIt) {
    VekSecretProtector protector;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    const DruString cases[] = {DruString(u"a"), DruString(u"pa'ss\"wo\\rd;--"), DruString(u"\U0001F600 Wi-Fi ключ"),
                               DruString(std::u16string(200, u'x'))};
    for (const DruString& clear : cases) {
        DruString stored, again, revealed;
        ASSERT_TRUE(protector.protect(clear, SMTP, stored));
        ASSERT_TRUE(protector.protect(clear, SMTP, again));
        EXPECT_TRUE(VekSecretProtector::isProtected(stored));
        EXPECT_NE(stored, again) << "each value takes a fresh nonce";
        // A text of one to three characters can turn up in the encoded value by chance, so only
        // longer ones are searched for.
        if (clear.length() > 3) {
            EXPECT_EQ(stored.toUtf8().find(clear.toUtf8()), std::string::npos);
        }
        ASSERT_TRUE(protector.reveal(stored, SMTP, revealed));
        EXPECT_EQ(revealed, clear);
    }
}

// A value reveals only at the table, column and row it was made for, so a copy moved elsewhere
// (through a request or a row of the database) never shows another place's secret.
TEST_F(VekSecretProtectorTest, BoundValuesRevealOnlyWhereTheyWereStored) {
    VekSecretProtector protector;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    const VekSecretProtector::Place home{"TB_PRINTER_NETWORK", "SYSTEM_PASSWORD", 7};
    DruString stored, clear;
    ASSERT_TRUE(protector.protect(DruString(u"printer-admin"), home, stored));
    EXPECT_TRUE(stored.startsWith(DruString(VekSecretProtector::PREFIX)));
    ASSERT_TRUE(protector.reveal(stored, {"TB_PRINTER_NETWORK", "`SYSTEM_PASSWORD`", 7}, clear));
    EXPECT_EQ(clear, DruString(u"printer-admin")) << "a quoted column name is the same column";

    // After the first entry, each one changes a single part of home: the column, the row or the
    // table. A missing row number counts as another place, not as any row.
    const VekSecretProtector::Place elsewhere[] = {
        SMTP,
        {"TB_PRINTER_NETWORK", "WLAN_KEY", 7},
        {"TB_PRINTER_NETWORK", "SYSTEM_PASSWORD", 8},
        {"TB_PRINTER_NETWORK", "SYSTEM_PASSWORD", std::nullopt},
        {"TB_PRINTER_SNMP", "SYSTEM_PASSWORD", 7},
    };
    for (const VekSecretProtector::Place& place : elsewhere) {
        // The preset text shows that a failed reveal empties its output and does not leave an
        // earlier value behind.
        clear = DruString(u"x");
        EXPECT_FALSE(protector.reveal(stored, place, clear)) << place.table << "/" << place.column;
        EXPECT_TRUE(clear.isEmpty());
    }
    // Relabelled as the unbound form it does not reveal either.
    std::string relabelled = VekSecretProtector::UNBOUND_PREFIX + stored.toUtf8().substr(std::strlen(VekSecretProtector::PREFIX));
    EXPECT_FALSE(protector.reveal(DruString(relabelled), home, clear));
}

// Values stored before they were bound still reveal; a text that merely looks protected, taken
// in as clear text, is protected as it is and comes back as that text, never as its secret.
TEST_F(VekSecretProtectorTest, UnboundValuesStillRevealAndProtectedLookingTextIsProtectedAsText) {
    VekSecretProtector protector;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    const std::string unbound = test::unboundSecret(keyFile, "old-secret");
    ASSERT_FALSE(unbound.empty());
    EXPECT_TRUE(VekSecretProtector::isProtected(DruString(unbound)));
    DruString clear;
    ASSERT_TRUE(protector.reveal(DruString(unbound), SMTP, clear));
    EXPECT_EQ(clear, DruString(u"old-secret"));
    std::string relabelled = VekSecretProtector::PREFIX + unbound.substr(std::strlen(VekSecretProtector::UNBOUND_PREFIX));
    EXPECT_FALSE(protector.reveal(DruString(relabelled), SMTP, clear)) << "no bound value without its place";

    DruString bound;
    ASSERT_TRUE(protector.protect(DruString(u"printer-admin"), {"TB_PRINTER_NETWORK", "SYSTEM_PASSWORD", 7}, bound));
    // Both forms are tried, since storing either one unchanged would make a later reveal return
    // the secret inside it.
    for (const DruString& lookalike : {DruString(unbound), bound}) {
        DruString stored;
        ASSERT_TRUE(protector.protect(lookalike, SMTP, stored));
        EXPECT_NE(stored, lookalike);
        ASSERT_TRUE(protector.reveal(stored, SMTP, clear));
        EXPECT_EQ(clear, lookalike);
    }
}

TEST_F(VekSecretProtectorTest, EmptyStaysEmptyAndClearLegacyValuesReadAsTheyAre) {
    VekSecretProtector protector;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    // The preset x would remain if protect returned early on empty input without clearing its
    // output.
    DruString stored(u"x"), clear;
    ASSERT_TRUE(protector.protect(DruString(), SMTP, stored));
    EXPECT_TRUE(stored.isEmpty());
    ASSERT_TRUE(protector.reveal(DruString(u"legacy-secret"), SMTP, clear));
    EXPECT_EQ(clear, DruString(u"legacy-secret"));
}

TEST_F(VekSecretProtectorTest, DamagedOrForeignValuesAndUnstorableTextFail) {
    VekSecretProtector protector, other;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    ASSERT_TRUE(other.loadOrCreateKey(dir + "/other.key"));
    DruString stored, clear;
    ASSERT_TRUE(protector.protect(DruString(u"secret"), SMTP, stored));

    std::u16string flipped = stored.text();
    // Twenty characters past the prefix lies within the encoded data. Below, an A becomes B and
    // anything else becomes A, so the character is sure to change.
    size_t middle = std::char_traits<char>::length(VekSecretProtector::PREFIX) + 20;
    flipped[middle] = flipped[middle] == u'A' ? u'B' : u'A';
    EXPECT_FALSE(protector.reveal(DruString(flipped), SMTP, clear));
    EXPECT_TRUE(clear.isEmpty());
    EXPECT_FALSE(other.reveal(stored, SMTP, clear));
    // The first text is outside the Base64 alphabet. The second decodes to only three bytes, too
    // few for the 12-byte nonce and 16-byte tag of the unbound form.
    for (const char* prefix : {VekSecretProtector::PREFIX, VekSecretProtector::UNBOUND_PREFIX}) {
        EXPECT_FALSE(protector.reveal(DruString(std::string(prefix) + "!!"), SMTP, clear));
        EXPECT_FALSE(protector.reveal(DruString(std::string(prefix) + "AAAA"), SMTP, clear));
    }

    // The length of 3 is given because a plain literal would end at the NUL.
    EXPECT_FALSE(protector.protect(DruString(std::u16string(u"a\0b", 3)), SMTP, stored));
    // A high surrogate without its partner has no UTF-8 form.
    EXPECT_FALSE(protector.protect(DruString(std::u16string(1, char16_t(0xD800))), SMTP, stored));
    VekSecretProtector unloaded;
    EXPECT_FALSE(unloaded.protect(DruString(u"secret"), SMTP, stored));
}

TEST_F(VekSecretProtectorTest, KeyFileIsOwnerOnlyAndReusedAcrossInstances) {
    DruString stored, clear;
    {
        // This protector is gone before the second one loads, so the key can only come from the
        // file.
        VekSecretProtector first;
        ASSERT_TRUE(first.loadOrCreateKey(keyFile));
        ASSERT_TRUE(first.protect(DruString(u"kept"), SMTP, stored));
    }
    struct stat st;
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    VekSecretProtector second;
    ASSERT_TRUE(second.loadOrCreateKey(keyFile));
    ASSERT_TRUE(second.reveal(stored, SMTP, clear));
    EXPECT_EQ(clear, DruString(u"kept"));
}

TEST_F(VekSecretProtectorTest, UnsafeOrDamagedKeyFilesAreRefused) {
    VekSecretProtector maker;
    ASSERT_TRUE(maker.loadOrCreateKey(keyFile));

    ASSERT_EQ(chmod(keyFile.c_str(), 0640), 0);
    VekSecretProtector groupReadable;
    EXPECT_FALSE(groupReadable.loadOrCreateKey(keyFile));
    // The mode is restored so that the link itself is the only reason left to refuse the next
    // load.
    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);

    std::string link = dir + "/link.key";
    ASSERT_EQ(symlink(keyFile.c_str(), link.c_str()), 0);
    VekSecretProtector viaLink;
    EXPECT_FALSE(viaLink.loadOrCreateKey(link));

    std::string damaged = dir + "/damaged.key";
    { std::ofstream(damaged) << VekSecretProtector::KEY_FILE_HEADER << " c2hvcnQ=\n"; }
    // With the header and mode in order, only the key text can cause the refusal: eight Base64
    // characters hold at most six bytes, and unboundSecret expects a key of 32.
    ASSERT_EQ(chmod(damaged.c_str(), 0600), 0);
    VekSecretProtector shortKey;
    EXPECT_FALSE(shortKey.loadOrCreateKey(damaged));
    EXPECT_FALSE(shortKey.isReady());
}

}  // namespace
