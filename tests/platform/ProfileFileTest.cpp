/*
 * Tests the INI reader and writer against a real file in a fresh folder per test. Text is put in
 * place as raw bytes and read back through ProfileFile as strings or integers; after writes, the
 * raw bytes, the permission bits and the folder's contents are compared as well. The read helper
 * makes a new ProfileFile for each call, so a read does not lean on the state of an earlier
 * object.
 */
#include "ProfileFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace Uvra {
namespace {

namespace fs = std::filesystem;

// Names ENV.INI without creating it, so a test that does not call writeFile starts with no file.
class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/profiletest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "ENV.INI";
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeFile(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string readFile() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ProfileFile profile() const { return ProfileFile(DruString(file.string())); }
    // size counts UTF-16 units including a terminator, as a caller's buffer would: 64 leaves room
    // for 63.
    std::string get(const char16_t* section, const char16_t* key, uint32_t size = 64,
                    const char16_t* def = u"") const {
        return profile().readString(section, key, def, size).toUtf8();
    }
    mode_t mode() const {
        struct stat st;
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_mode & 0777;
    }

    fs::path dir, file;
};

TEST_F(ProfileFileTest, ReadsValuesLikeTheProfileCalls) {
    writeFile("top=before any section\r\n"
              "; comment line\r\n"
              "[DB]\r\n"
              "  ip  =  10.0.0.5  \r\n"
              "ID=\"quoted user\"\r\n"
              "PWD='p=w;d'\r\n"
              "DBNAME=\"half\r\n"
              "ip=second key loses\r\n"
              "novalue\r\n"
              "EMPTY=\r\n"
              "[ db ]\r\n"
              "OTHER=second section loses\r\n"
              "[Unicode]\r\n"
              "name=\xED\x95\x9C\xEA\xB8\x80\r\n");
    // Section and key match without regard to case, and the first ip line wins. One matching pair
    // of quotes is taken off, single or double, while the lone quote of DBNAME stays. A line
    // without = counts as no key and gives the default, but EMPTY= is a value of its own. OTHER
    // stands under the later [ db ] header and top before the first header, so neither is found.
    struct Case {
        const char16_t *section, *key;
        const char* expected;
    } cases[] = {
        {u"db", u"IP", "10.0.0.5"},
        {u"DB", u"id", "quoted user"},
        {u"DB", u"PWD", "p=w;d"},
        {u"DB", u"DBNAME", "\"half"},
        {u"DB", u"OTHER", "default"},
        {u"DB", u"novalue", "default"},
        {u"DB", u"EMPTY", ""},
        {u"DB", u"top", "default"},
        {u"NONE", u"IP", "default"},
        {u"unicode", u"NAME", "\xED\x95\x9C\xEA\xB8\x80"},
    };
    for (const Case& c : cases) {
        // The default is passed with two trailing spaces and expected without them.
        EXPECT_EQ(get(c.section, c.key, 64, u"default  "), c.expected)
            << DruString(c.section).toUtf8() << "/" << DruString(c.key).toUtf8();
    }
}

TEST_F(ProfileFileTest, CutsValuesToTheBufferSize) {
    writeFile("[S]\nlong=" + std::string(70, 'x') + "\nutf=\xC3\xA9\xC3\xA9\xC3\xA9\n");
    EXPECT_EQ(get(u"S", u"long"), std::string(63, 'x'));
    // One unit holds just the terminator and zero holds nothing; both give an empty string.
    EXPECT_EQ(get(u"S", u"long", 1), "");
    EXPECT_EQ(get(u"S", u"long", 0), "");
    EXPECT_EQ(get(u"S", u"utf", 3), "\xC3\xA9\xC3\xA9"); // counted in UTF-16 units
    // The default is cut like a stored value: size 4 leaves three characters.
    EXPECT_EQ(get(u"S", u"missing", 4, u"abcdef"), "abc");
}

TEST_F(ProfileFileTest, MissingFileGivesDefaults) {
    EXPECT_EQ(get(u"DB", u"IP", 64, u"dflt"), "dflt");
    EXPECT_EQ(profile().readInt(u"BACK_END", u"PORT", 77), 77u);
    EXPECT_FALSE(profile().isReadableByOthers());
}

TEST_F(ProfileFileTest, ReadsIntegersLikeTheProfileCalls) {
    // Reading stops at the first character that is no digit, so 42abc gives 42 and abc gives 0.
    // Results wrap at 32 bits: -1 becomes 4294967295, and 4294967297, which is 2^32 + 1, becomes
    // 1. The prefixes 0x, 0o and 0b choose the base, and quotes come off first.
    struct Case {
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"10090", 10090},  {"  42abc", 42},  {"+7", 7},         {"-1", 4294967295u},
        {"0x2766", 10086}, {"0X10", 16},     {"0o17", 15},      {"0b101", 5},
        {"abc", 0},        {"\"12\"", 12},   {"65537", 65537},  {"4294967297", 1},
        {"1.5", 1},        {"0x", 0},        {"- 5", 0},        {"007", 7},
    };
    for (const Case& c : cases) {
        writeFile(std::string("[N]\nv=") + c.value + "\nempty=\n");
        EXPECT_EQ(profile().readInt(u"N", u"v", 99), c.expected) << c.value;
    }
    // The file of the last round is still there. An empty value gives the default, unlike text
    // without digits, which gives 0.
    EXPECT_EQ(profile().readInt(u"N", u"empty", 99), 99u);
    EXPECT_EQ(profile().readInt(u"N", u"missing", -2), 4294967294u);
}

TEST_F(ProfileFileTest, WritesReplaceOrAddAndKeepEveryOtherLine) {
    const std::string original = "\xEF\xBB\xBF; settings\r\n"
                                 "[DB]\r\n"
                                 "PWD = secret ; not a comment\r\n"
                                 "\r\n"
                                 "[interval]\r\n"
                                 "  Battery = 10\r\n"
                                 "Other=1\r\n"
                                 "\r\n"
                                 "[LAST]\r\n"
                                 "x=y\r\n";
    writeFile(original);
    ProfileFile p = profile();
    // The line is rewritten as Battery=25: the key keeps the file's spelling, while the indent and
    // the spaces around = go.
    ASSERT_TRUE(p.writeString(u"INTERVAL", u"BATTERY", u"25"));
    // A new key goes after the section's last filled line, before the blank line that parts it
    // from the next header.
    ASSERT_TRUE(p.writeString(u"db", u"NEWKEY", u"v"));
    ASSERT_TRUE(p.writeString(u"FRESH", u"k", u"1"));
    EXPECT_EQ(readFile(), "\xEF\xBB\xBF; settings\r\n"
                          "[DB]\r\n"
                          "PWD = secret ; not a comment\r\n"
                          "NEWKEY=v\r\n"
                          "\r\n"
                          "[interval]\r\n"
                          "Battery=25\r\n"
                          "Other=1\r\n"
                          "\r\n"
                          "[LAST]\r\n"
                          "x=y\r\n"
                          "\r\n"
                          "[FRESH]\r\n"
                          "k=1\r\n");
    EXPECT_EQ(p.readInt(u"INTERVAL", u"BATTERY", 0), 25u);
    EXPECT_EQ(get(u"DB", u"PWD"), "secret ; not a comment");
    // A line break in the value would start a new [DB] header in the file, so the write is refused
    // and the old value stays.
    EXPECT_FALSE(p.writeString(u"INTERVAL", u"BATTERY", u"1\n[DB]"));
    EXPECT_EQ(p.readInt(u"INTERVAL", u"BATTERY", 0), 25u);
}

TEST_F(ProfileFileTest, WritesAreAtomicAndKeepModeAndLinks) {
    ProfileFile p = profile();
    ASSERT_TRUE(p.writeString(u"INTERVAL", u"BATTERY", u"5"));
    // With no earlier lines to follow, the new file gets plain \n endings and no blank line before
    // its first header.
    EXPECT_EQ(readFile(), "[INTERVAL]\nBATTERY=5\n");
    EXPECT_EQ(mode(), 0600u); // a new file may hold passwords
    EXPECT_FALSE(p.isReadableByOthers());

    fs::permissions(file, fs::perms(0640));
    EXPECT_TRUE(p.isReadableByOthers());
    ASSERT_TRUE(p.writeString(u"INTERVAL", u"BATTERY", u"6"));
    EXPECT_EQ(mode(), 0640u);

    fs::path target = dir / "real.ini";
    fs::rename(file, target);
    fs::create_symlink(target, file);
    // The write has to reach real.ini: replacing the name itself would turn the link into a plain
    // file.
    ASSERT_TRUE(p.writeString(u"INTERVAL", u"BATTERY", u"7"));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(p.readInt(u"INTERVAL", u"BATTERY", 0), 7u);

    // No temporary files left behind: the link and its target only.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    fs::remove(file);
    fs::create_directory(file); // cannot be replaced: the write fails
    EXPECT_FALSE(p.writeString(u"INTERVAL", u"BATTERY", u"8"));
}

// A write keeps the lines already in the file, so two overlapping writes that began from the same
// old text would drop one of the keys.
TEST_F(ProfileFileTest, ConcurrentWritesLoseNoUpdate) {
    constexpr int threads = 4, keysPerThread = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([this, t] {
            ProfileFile p = profile(); // separate objects share the one file
            for (int k = 0; k < keysPerThread; ++k) {
                DruString key = DruString::withFormat(u"K%d_%d", t, k);
                EXPECT_TRUE(p.writeString(u"S", key, DruString::withFormat(u"%d", t * 100 + k)));
            }
        });
    }
    for (std::thread& w : writers) w.join();
    for (int t = 0; t < threads; ++t) {
        for (int k = 0; k < keysPerThread; ++k) {
            DruString key = DruString::withFormat(u"K%d_%d", t, k);
            // Key K3_9 holds 309. A lost key would read as -1, that is 4294967295, which no writer
            // stores.
            EXPECT_EQ(profile().readInt(u"S", key, -1), static_cast<uint32_t>(t * 100 + k));
        }
    }
}

} // namespace
} // namespace Uvra
