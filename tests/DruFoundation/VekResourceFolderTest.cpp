/*
 * Checks that files are read only from inside one resource folder, whatever folder or file name
 * the caller gives. Each test gets a fresh temporary tree with a ten-byte font inside the folder
 * and a secret file beside it. Reads go through a helper that returns the outcome and the output
 * block, so a refused read can be shown to have added nothing.
 */
#include "VekResourceFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Uvra;
namespace fs = std::filesystem;

namespace {

class VekResourceFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vek-resources-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        ASSERT_TRUE(folder.setUp(base + "/resources"));
        write(base + "/resources/font.ttf", "0123456789");
        write(base + "/secret.bin", "secret");
    }
    void TearDown() override { fs::remove_all(base); }
    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    VekResourceFolder::Outcome read(const std::string& place, const std::string& name, uint64_t count,
                                    std::string* bytes = nullptr)
    {
        // The block starts with one marker byte: a successful read must append after it, and a
        // failed one must leave just ">".
        std::vector<uint8_t> out{'>'};
        VekResourceFolder::Outcome outcome = folder.read(DruString(place), DruString(name), count, out);
        if (bytes) *bytes = std::string(out.begin(), out.end());
        return outcome;
    }

    std::string base;
    VekResourceFolder folder;
};

}  // namespace

TEST_F(VekResourceFolderTest, IsMadeOwnerOnlyAndResolved)
{
    struct stat info {};
    ASSERT_EQ(stat((base + "/resources").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The root is kept in resolved form, so the expected path is resolved too, in case the
    // temporary folder itself lies behind a link.
    EXPECT_EQ(folder.root(), fs::canonical(base + "/resources").string());
    // A file is no folder: nothing can be read through a folder that is not set up.
    VekResourceFolder other;
    EXPECT_FALSE(other.setUp(base + "/secret.bin"));
    EXPECT_FALSE(other.isSet());
    std::vector<uint8_t> out;
    EXPECT_EQ(other.read(DruString(), DruString(u"font.ttf"), 1, out), VekResourceFolder::Outcome::UNSET);
}

TEST_F(VekResourceFolderTest, ReadsTheWholeFileFromInsideWhenItHoldsItsStoredSize)
{
    std::string bytes;
    // Relative folders are taken inside the resource folder; an absolute one may lead into it.
    EXPECT_EQ(read("", "font.ttf", 10, &bytes), VekResourceFolder::Outcome::READ);
    EXPECT_EQ(bytes, ">0123456789") << "appended to what the block holds";
    // The count is a minimum, not a length to cut to: asking for 4 of the 10 bytes still yields
    // the whole file.
    EXPECT_EQ(read(".", "font.ttf", 4, &bytes), VekResourceFolder::Outcome::READ);
    EXPECT_EQ(bytes, ">0123456789") << "what is sent is the file as read";
    EXPECT_EQ(read(base + "/resources", "font.ttf", 10), VekResourceFolder::Outcome::READ);

    EXPECT_EQ(read("", "font.ttf", 11, &bytes), VekResourceFolder::Outcome::SHORT);
    EXPECT_EQ(bytes, ">") << "nothing of a short file is kept";
    // The requested size alone is over the limit here, although the file is small; the next case
    // has a tiny request and an oversized file.
    EXPECT_EQ(read("", "font.ttf", VekResourceFolder::MAX_FILE_BYTES + 1), VekResourceFolder::Outcome::TOO_LARGE);
    write(base + "/resources/huge.bin", "");
    std::filesystem::resize_file(base + "/resources/huge.bin", VekResourceFolder::MAX_FILE_BYTES + 1);
    EXPECT_EQ(read("", "huge.bin", 1, &bytes), VekResourceFolder::Outcome::TOO_LARGE);
    EXPECT_EQ(bytes, ">");
    EXPECT_EQ(read("", "none.ttf", 1), VekResourceFolder::Outcome::MISSING);
    fs::create_directory(base + "/resources/sub");
    EXPECT_EQ(read("", "sub", 1), VekResourceFolder::Outcome::MISSING) << "a folder is no file";
}

TEST_F(VekResourceFolderTest, NothingOutsideTheFolderIsRead)
{
    fs::create_symlink(base + "/secret.bin", base + "/resources/link.bin");
    // This link leads from the folder to its own parent, so "up" looks like an inner folder but
    // reaches the secret file.
    fs::create_directory_symlink(base, base + "/resources/up");
    fs::create_symlink(base + "/nothing-yet", base + "/resources/dangling");
    const struct {
        std::string place;
        std::string name;
    } cases[] = {
        {base, "secret.bin"},                      // absolute, elsewhere
        {"/etc", "passwd"},
        {"..", "secret.bin"},                      // steps up
        {"sub/../..", "secret.bin"},
        {base + "/resources/..", "secret.bin"},
        {"", "../secret.bin"},                     // a name that is a path
        {"", "link.bin"},                          // a link that leaves
        {"up", "secret.bin"},
        {"", ".."},
        {"", ""},
    };
    // The count of 6 is the exact size of the secret, so a short file cannot be the reason for a
    // refusal. An empty name and ".." also count as outside.
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(read(c.place, c.name, 6, &bytes), VekResourceFolder::Outcome::OUTSIDE) << c.place << " " << c.name;
        EXPECT_EQ(bytes, ">");
    }
    // The target would lie outside the folder, but since it does not exist the outcome is MISSING.
    EXPECT_EQ(read("", "dangling", 1), VekResourceFolder::Outcome::MISSING) << "a link to nothing reads nothing";
    // The size of a converted form is never taken through a link.
    EXPECT_EQ(VekResourceFolder::fileSize(base + "/resources/link.bin"), 0u);
    EXPECT_EQ(VekResourceFolder::fileSize(base + "/resources/font.ttf"), 10u);
    // A link that stays inside is followed.
    fs::create_symlink("font.ttf", base + "/resources/alias.ttf");
    // The link's relative target is resolved from the folder that holds the link, so it ends at
    // the font inside.
    EXPECT_EQ(read("", "alias.ttf", 10), VekResourceFolder::Outcome::READ);
}
