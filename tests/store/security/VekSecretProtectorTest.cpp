#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VekSecretProtector.h"

using namespace Uvra;

namespace {

class VekSecretProtectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vek-secret-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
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
        ASSERT_TRUE(protector.protect(clear, stored));
        ASSERT_TRUE(protector.protect(clear, again));
        EXPECT_TRUE(VekSecretProtector::isProtected(stored));
        EXPECT_NE(stored, again) << "each value takes a fresh nonce";
        if (clear.length() > 3) {
            EXPECT_EQ(stored.toUtf8().find(clear.toUtf8()), std::string::npos);
        }
        ASSERT_TRUE(protector.reveal(stored, revealed));
        EXPECT_EQ(revealed, clear);
    }
}

TEST_F(VekSecretProtectorTest, EmptyStaysEmptyAndClearLegacyValuesReadAsTheyAre) {
    VekSecretProtector protector;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    DruString stored(u"x"), clear;
    ASSERT_TRUE(protector.protect(DruString(), stored));
    EXPECT_TRUE(stored.isEmpty());
    ASSERT_TRUE(protector.reveal(DruString(u"legacy-secret"), clear));
    EXPECT_EQ(clear, DruString(u"legacy-secret"));
}

TEST_F(VekSecretProtectorTest, DamagedOrForeignValuesAndUnstorableTextFail) {
    VekSecretProtector protector, other;
    ASSERT_TRUE(protector.loadOrCreateKey(keyFile));
    ASSERT_TRUE(other.loadOrCreateKey(dir + "/other.key"));
    DruString stored, clear;
    ASSERT_TRUE(protector.protect(DruString(u"secret"), stored));

    std::u16string flipped = stored.text();
    size_t middle = std::char_traits<char>::length(VekSecretProtector::PREFIX) + 20;
    flipped[middle] = flipped[middle] == u'A' ? u'B' : u'A';
    EXPECT_FALSE(protector.reveal(DruString(flipped), clear));
    EXPECT_TRUE(clear.isEmpty());
    EXPECT_FALSE(other.reveal(stored, clear));
    EXPECT_FALSE(protector.reveal(DruString(std::string(VekSecretProtector::PREFIX) + "!!"), clear));
    EXPECT_FALSE(protector.reveal(DruString(std::string(VekSecretProtector::PREFIX) + "AAAA"), clear));

    EXPECT_FALSE(protector.protect(DruString(std::u16string(u"a\0b", 3)), stored));
    EXPECT_FALSE(protector.protect(DruString(std::u16string(1, char16_t(0xD800))), stored));
    VekSecretProtector unloaded;
    EXPECT_FALSE(unloaded.protect(DruString(u"secret"), stored));
}

TEST_F(VekSecretProtectorTest, KeyFileIsOwnerOnlyAndReusedAcrossInstances) {
    DruString stored, clear;
    {
        VekSecretProtector first;
        ASSERT_TRUE(first.loadOrCreateKey(keyFile));
        ASSERT_TRUE(first.protect(DruString(u"kept"), stored));
    }
    struct stat st;
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    VekSecretProtector second;
    ASSERT_TRUE(second.loadOrCreateKey(keyFile));
    ASSERT_TRUE(second.reveal(stored, clear));
    EXPECT_EQ(clear, DruString(u"kept"));
}

TEST_F(VekSecretProtectorTest, UnsafeOrDamagedKeyFilesAreRefused) {
    VekSecretProtector maker;
    ASSERT_TRUE(maker.loadOrCreateKey(keyFile));

    ASSERT_EQ(chmod(keyFile.c_str(), 0640), 0);
    VekSecretProtector groupReadable;
    EXPECT_FALSE(groupReadable.loadOrCreateKey(keyFile));
    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);

    std::string link = dir + "/link.key";
    ASSERT_EQ(symlink(keyFile.c_str(), link.c_str()), 0);
    VekSecretProtector viaLink;
    EXPECT_FALSE(viaLink.loadOrCreateKey(link));

    std::string damaged = dir + "/damaged.key";
    { std::ofstream(damaged) << VekSecretProtector::KEY_FILE_HEADER << " c2hvcnQ=\n"; }
    ASSERT_EQ(chmod(damaged.c_str(), 0600), 0);
    VekSecretProtector shortKey;
    EXPECT_FALSE(shortKey.loadOrCreateKey(damaged));
    EXPECT_FALSE(shortKey.isReady());
}

}  // namespace
