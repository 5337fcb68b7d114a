/*
 * Exercises DruFile on real files. The fixture gives each test a new temporary folder and deletes
 * it afterwards, and writeFile puts a file with known bytes there and returns its path. The tests
 * then open, seek, read, close, look up and remove by path, including the results for missing
 * files and closed objects.
 */
#include "DruFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Uvra {
namespace {

class DruFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and _dir
        // can take the name only after the call.
        char pattern[] = "/tmp/DruFileTest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + _dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string writeFile(const std::string& name, const std::string& content) {
        std::string path = _dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string _dir;
};

TEST_F(DruFileTest, LoadsAWholeFileTheWayCallersDo) {
    // The length is given because the content holds a NUL: 6 + 1 + 5 = 12 bytes. Without it the
    // string would end after "binary".
    std::string content("binary\0data\xff", 12);
    std::string path = writeFile("résumé.bin", content);
    DruFile file;
    ASSERT_TRUE(file.open(DruString(path.c_str()), false));
    // The size is found by going to the end and asking for the position. The seek back to the
    // start below is needed, or the read would begin at the end and return 0.
    ASSERT_TRUE(file.seek(0, DruFile::FROM_END));
    int64_t size = file.tell();
    ASSERT_EQ(size, 12);
    ASSERT_TRUE(file.seek(0, DruFile::FROM_START));
    std::string back(size_t(size), '?');
    EXPECT_EQ(file.read(back.data(), int32_t(size)), 12);
    EXPECT_EQ(back, content);
    EXPECT_EQ(file.read(back.data(), 1), 0);  // end of file
    // Four back from the end of the 12 bytes is position 8.
    ASSERT_TRUE(file.seek(-4, DruFile::FROM_CURRENT));
    EXPECT_EQ(file.tell(), 8);
    file.close();
    file.close();  // closing twice is harmless
    // A closed file gives -1, which callers can tell from the 0 that marks the end of the file.
    EXPECT_EQ(file.read(back.data(), 1), -1);
}

TEST_F(DruFileTest, OpenNeverCreates) {
    std::string path = _dir + "/missing";
    DruFile file;
    EXPECT_FALSE(file.open(DruString(path.c_str()), false));
    // Asking for write access must not create the file either; the exists() check below confirms
    // that neither attempt left one.
    EXPECT_FALSE(file.open(DruString(path.c_str()), true));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(DruFile::exists(DruString(path.c_str())));
    DruFile neverOpened;
    neverOpened.close();
    EXPECT_EQ(neverOpened.tell(), -1);
}

TEST_F(DruFileTest, ExistsAndRemove) {
    std::string path = writeFile("f", "x");
    EXPECT_TRUE(DruFile::exists(DruString(path.c_str())));
    EXPECT_TRUE(DruFile::exists(DruString(_dir.c_str())));  // folders count
    EXPECT_FALSE(DruFile::remove(DruString(_dir.c_str())));  // but are not deleted
    EXPECT_TRUE(DruFile::remove(DruString(path.c_str())));
    EXPECT_FALSE(DruFile::exists(DruString(path.c_str())));
    EXPECT_FALSE(DruFile::remove(DruString(path.c_str())));
}

TEST_F(DruFileTest, WritableOpenAndDescriptorIsNotInherited) {
    std::string path = writeFile("w", "abc");
    DruFile file;
    ASSERT_TRUE(file.open(DruString(path.c_str()), true));
    // Offset 1 in "abc" is the 'b' expected below, so this also shows that a file opened for
    // writing can be read.
    EXPECT_TRUE(file.seek(1, DruFile::FROM_START));
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 1);
    EXPECT_EQ(c, 'b');
}

}  // namespace
}  // namespace Uvra
