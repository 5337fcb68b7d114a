/*
 * Checks the manager's handling of tags, printer-to-tag links and uploaded resources through the
 * JSON bodies it accepts. Tag links live both in a table and in the manager's memory, so after a
 * change the tests compare the two copies. Resource tests work on real files in a temporary
 * folder, because storing an image also writes converted forms next to the upload. The tests end
 * by comparing the log, which shows which calls were recorded, for whom, and that refused ones
 * left no row.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PcxConverter.h"
#include "VekDbAccessFixture.h"
#include "VekStringTable.h"

using namespace Uvra;

namespace {

class VekBackEndDbManagerTagsResourcesTest : public test::VekDbAccessFixture {
protected:
    // LOG_TYPE|LOG_USER|LOG_CONTENT|RELATED_ID|PRINTER_ID|TAG_ID|RESOURCE_ID
    std::vector<std::string> logRows() {
        // This version hides the fixture's logRows and selects fewer columns. CONCAT_WS leaves out
        // NULL arguments, so without IFNULL a missing user would shift the later fields one place
        // to the left.
        return rows("SELECT CONCAT_WS('|', LOG_TYPE, IFNULL(LOG_USER, 'NULL'), LOG_CONTENT, RELATED_ID, PRINTER_ID, "
                    "TAG_ID, RESOURCE_ID) FROM " + q("TB_LOG") + " ORDER BY ID");
    }

    // The tags the manager keeps in memory for each printer are those stored.
    void expectTagsInMemoryAsStored(std::initializer_list<uint64_t> printers) {
        // The lists are compared element by element, so tagsOfPrinter has to return its tags in
        // ascending order. A printer without tags must give an empty list on both sides.
        for (uint64_t printer : printers) {
            std::vector<std::string> inMemory;
            for (uint32_t tag : manager.tagsOfPrinter(printer)) inMemory.push_back(std::to_string(tag));
            EXPECT_EQ(inMemory, rows("SELECT TAG_ID FROM " + q("TB_TAG_PRINTER") + " WHERE PRINTER_ID = " +
                                     std::to_string(printer) + " ORDER BY TAG_ID"))
                << "printer " << printer;
        }
    }

    // Texts 100 to 102 take a kind and a name. The kind is itself a string, 104 or 106, so storing
    // an image called logo logs "stored image logo".
    test::ScopedStringTable texts{{51, DruString(u"tag added")},      {52, DruString(u"tag changed")},
                                  {53, DruString(u"tag deleted")},    {54, DruString(u"tags set")},
                                  {55, DruString(u"tags added")},     {56, DruString(u"attached")},
                                  {57, DruString(u"detached")},       {100, DruString(u"stored %s %s")},
                                  {101, DruString(u"changed %s %s")}, {102, DruString(u"deleted %s %s")},
                                  {104, DruString(u"image")},         {106, DruString(u"template")}};
};

TEST_F(VekBackEndDbManagerTagsResourcesTest, TagsAreCreatedChangedAndDeletedWithTheirLinks) {
    EXPECT_FALSE(manager.insertTag(std::string(R"({"tag":{"name":"A","reguser":"ann"}})"), 7)) << "description required";
    EXPECT_FALSE(manager.insertTag(std::string("nope"), 7));
    // The name contains both quote characters to show that it is stored unchanged. The login_id
    // "eve" is not what gets logged: the expected row has the user key 7 from the call.
    ASSERT_TRUE(manager.insertTag(std::string(R"({"tag":{"name":"o'hare\"x","description":"d","reguser":"ann"},"login_id":"eve"})"), 7));
    EXPECT_FALSE(manager.insertTag(std::string(R"({"tag":{"name":"o'hare\"x","description":"e","reguser":"ann"}})"), 7))
        << "names are unique";
    EXPECT_EQ(count("TB_TAG"), "1");
    std::string id = db.scalar("SELECT ID FROM " + q("TB_TAG"));
    EXPECT_EQ(db.scalar("SELECT NAME FROM " + q("TB_TAG")), "o'hare\"x");

    EXPECT_FALSE(manager.updateTag(std::string(R"({"tag":{"id":")" + id + R"(","name":"B","description":"d"}})"), 7))
        << "modifying user required";
    // With user key 0 the call still succeeds, and the log row has NULL as its user.
    ASSERT_TRUE(manager.updateTag(std::string(R"({"tag":{"id":")" + id + R"(","name":"B","description":"d2","moduser":"bob"}})"), 0));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', NAME, DESCRIPTION, MODUSER) FROM " + q("TB_TAG")), "B,d2,bob");

    // The rows for tag 99 are a control: they must survive when the other tag is deleted, which is
    // why the counts below are 1 and not 0.
    exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (" + id + ", 1), (" + id + ", 2), (99, 1)");
    exec("INSERT INTO " + q("TB_TAG_SCHEDULE") + " VALUES (" + id + ", 5), (99, 5)");
    exec("INSERT INTO " + q("TB_USER_TAG_NOTIFY") + " VALUES (" + id + ", 'ann')");
    // The links were inserted by SQL, behind the manager's back, so its memory must be loaded
    // again before the comparison. deleteTag has to keep the two in step without such a reload.
    ASSERT_TRUE(manager.loadPrinterTags());
    expectTagsInMemoryAsStored({1, 2});
    ASSERT_TRUE(manager.deleteTag(std::string(R"({"tag":{"id":")" + id + R"("}})"), 7));
    expectTagsInMemoryAsStored({1, 2});
    EXPECT_EQ(count("TB_TAG"), "0");
    EXPECT_EQ(count("TB_TAG_PRINTER"), "1");
    EXPECT_EQ(count("TB_TAG_SCHEDULE"), "1");
    EXPECT_EQ(count("TB_USER_TAG_NOTIFY"), "1") << "notify rows of the tag stay";
    EXPECT_EQ(logRows(), (std::vector<std::string>{"6|7|tag added|" + id + "|0|" + id + "|0",
                                                   "0|NULL|tag changed|" + id + "|0|" + id + "|0",
                                                   "6|7|tag deleted|" + id + "|0|" + id + "|0"}));
}

TEST_F(VekBackEndDbManagerTagsResourcesTest, PrinterTagLinks) {
    exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (3, 10)");
    ASSERT_TRUE(manager.loadPrinterTags());
    expectTagsInMemoryAsStored({10});
    // Printer 10 already has tag 3 and only 11 is new, so the table ends up with two rows. Both
    // printers are logged all the same.
    ASSERT_TRUE(manager.attachPrintersToTag(std::string(R"({"tag_id":"3","printer_id":["10","11"]})"), 7));
    expectTagsInMemoryAsStored({10, 11});
    EXPECT_EQ(count("TB_TAG_PRINTER", "TAG_ID = 3"), "2") << "an existing pair stays one row";
    EXPECT_FALSE(manager.attachPrintersToTag(std::string(R"({"tag_id":"3","printer_id":[]})"), 7)) << "nothing to run";
    ASSERT_TRUE(manager.detachPrintersFromTag(std::string(R"({"tag_id":"3","printer_id":["10"]})"), 7));
    EXPECT_EQ(rows("SELECT PRINTER_ID FROM " + q("TB_TAG_PRINTER")), (std::vector<std::string>{"11"}));
    // Printer 10 now has no tags. Checking it shows that detaching also removed the tag from
    // memory.
    expectTagsInMemoryAsStored({10, 11});

    // Replacing removes what the new list lacks: tag 3 of printer 11 disappears and only 4 and 5
    // remain.
    ASSERT_TRUE(manager.replacePrinterTags(std::string(R"({"printer_id":"11","tag_id":["4","5"]})"), 8));
    EXPECT_EQ(rows("SELECT TAG_ID FROM " + q("TB_TAG_PRINTER") + " ORDER BY TAG_ID"), (std::vector<std::string>{"4", "5"}));
    expectTagsInMemoryAsStored({11});
    // An empty list is valid here and clears the printer's tags, whereas attaching or adding with
    // an empty list returns false.
    ASSERT_TRUE(manager.replacePrinterTags(std::string(R"({"printer_id":"11","tag_id":[]})"), 8));
    EXPECT_EQ(count("TB_TAG_PRINTER"), "0");

    // Two printers and two tags make four links. The next call repeats one of those pairs and the
    // count stays at four.
    ASSERT_TRUE(manager.addPrintersToTags(std::string(R"({"printer_id":["20","21"],"tag_id":["6","7"]})"), 9));
    ASSERT_TRUE(manager.addPrintersToTags(std::string(R"({"printer_id":["20"],"tag_id":["6"]})"), 9));
    EXPECT_EQ(count("TB_TAG_PRINTER"), "4");
    expectTagsInMemoryAsStored({11, 20, 21});
    // Deleting the printer also takes away its two links, in the table and in memory; the two of
    // printer 21 are left for the final count.
    ASSERT_TRUE(manager.deletePrinter(20));
    expectTagsInMemoryAsStored({20, 21});
    EXPECT_FALSE(manager.addPrintersToTags(std::string(R"({"printer_id":["20"],"tag_id":[]})"), 9));
    EXPECT_FALSE(manager.addPrintersToTags(std::string("not json"), 9));

    // One row is written per printer, not per link. Operations that take a list of tags log tag id
    // 0. The repeated add is logged although it changed no link, and deletePrinter adds no row
    // here.
    EXPECT_EQ(logRows(), (std::vector<std::string>{
                             "1|7|attached|10|10|3|0", "1|7|attached|11|11|3|0", "1|7|detached|10|10|3|0",
                             "1|8|tags set|11|11|0|0", "1|8|tags set|11|11|0|0", "1|9|tags added|20|20|0|0",
                             "1|9|tags added|21|21|0|0", "1|9|tags added|20|20|0|0"}));
    EXPECT_EQ(count("TB_TAG_PRINTER"), "2");
}

// A 4 x 2 24-bit BMP: top row black, bottom row white.
std::string twoRowBmp() {
    PcxConverter::Bitmap bitmap{4, 2, {true, true, true, true, false, false, false, false}};
    return PcxConverter::encodeBmp(bitmap);
}

TEST_F(VekBackEndDbManagerTagsResourcesTest, ImageResourcesGetTheirFormsAndResourcesCascade) {
    std::string folder = dir + "/resources";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the manager reads it.
    std::ofstream(folder + "/up1.bin", std::ios::binary) << twoRowBmp();
    manager.setResourceFolder(folder);
    // A link planted at a form's name is replaced, not written through.
    std::ofstream(dir + "/outside", std::ios::binary) << "keep";
    std::filesystem::create_symlink(dir + "/outside", folder + "/up1.bin.nnv");

    std::string body = R"({"resource":{"type":"4","upload_name":"up1.bin","original_name":"Logo.BMP","friendly_name":"logo",)"
                       R"("path":")" + folder + R"(","size":"70","description":"d","chk_dither":"1"},"login_id":"eve"})";
    ASSERT_TRUE(manager.insertResource(body, 7));
    // symlink_status looks at the entry itself and does not follow it. A planted link that was
    // still in place would therefore fail the check instead of passing as the file it points to.
    for (const char* ext : {".pcx", ".dither", ".onv", ".ndi.pcx", ".ndi", ".nnv"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/up1.bin" + ext))) << ext;
    // Four bytes is the length of "keep", so the file behind the link was not written to.
    EXPECT_EQ(std::filesystem::file_size(dir + "/outside"), 4u);
    std::string id = db.scalar("SELECT ID FROM " + q("TB_RESOURCE"));
    // With two rows in the bitmap the NV size is 5 + 2 = 7. The PCX size is compared with the real
    // file, so the column and the disk must agree.
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', PREVIEW_NAME, PCX_SIZE, NV_SIZE) FROM " + q("TB_RESOURCE")),
              "up1.bin.ndi," + std::to_string(std::filesystem::file_size(folder + "/up1.bin.pcx")) + ",7")
        << "the sizes of the set the flag selects; NV: 5 header bytes and one byte per row";

    // After an update with the same flag the preview name is the .dither form, where the insert
    // chose .ndi.
    ASSERT_TRUE(manager.updateResource(std::string(R"({"resource":{"id":")" + id + R"(","type":"4","upload_name":"up1.bin",)"
                                                   R"("path":")" + folder + R"(","friendly_name":"logo2","chk_dither":"1"}})"), 7));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', FRIENDLY_NAME, PREVIEW_NAME, PCX_SIZE, CHK_DITHER) FROM " + q("TB_RESOURCE")),
              "logo2,up1.bin.dither," + std::to_string(std::filesystem::file_size(folder + "/up1.bin.pcx")) + ",1");

    // A template: no conversion; a path outside the folder and an upload name that is a path.
    ASSERT_TRUE(manager.insertResource(std::string(R"({"resource":{"type":"6","upload_name":"t.prn","original_name":"t.prn",)"
                                                   R"("friendly_name":"t","path":"/elsewhere","size":"5"}})"), 0));
    // An upload name with directory parts is refused outright and leaves no row.
    EXPECT_FALSE(manager.insertResource(std::string(R"({"resource":{"type":"4","upload_name":"../../etc/passwd",)"
                                                    R"("original_name":"x.bmp","friendly_name":"x","path":")" + folder + R"(","size":"5"}})"), 7));
    // A path other than the resource folder does not fail the call. The row is stored, but no
    // conversion takes place, so both sizes are 0 and the preview name is empty.
    ASSERT_TRUE(manager.insertResource(std::string(R"({"resource":{"type":"4","upload_name":"passwd","original_name":"x.bmp",)"
                                                   R"("friendly_name":"x","path":"/etc","size":"5"}})"), 7));
    EXPECT_FALSE(std::filesystem::exists("/etc/passwd.pcx"));
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS(',', PCX_SIZE, NV_SIZE, PREVIEW_NAME) FROM " + q("TB_RESOURCE") +
                        " WHERE UPLOAD_NAME = 'passwd'"),
              "0,0,");
    EXPECT_EQ(count("TB_RESOURCE"), "3");

    // The links of resource 999 act as a control: deleting the resource may remove only its own
    // link from each table.
    exec("INSERT INTO " + q("TB_SCHEDULE_RESOURCE") + " VALUES (1, " + id + "), (1, 999)");
    exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (2, " + id + "), (2, 999)");
    EXPECT_FALSE(manager.deleteResource(std::string(R"({"resource":{"id":"0"}})"), 7));
    ASSERT_TRUE(manager.deleteResource(std::string(R"({"resource":{"id":")" + id + R"(","type":"4","friendly_name":"logo2"}})"), 7));
    EXPECT_EQ(count("TB_RESOURCE"), "2");
    EXPECT_EQ(count("TB_SCHEDULE_RESOURCE"), "1");
    EXPECT_EQ(count("TB_PROFILE_RESOURCE"), "1");
    EXPECT_TRUE(std::filesystem::exists(folder + "/up1.bin.pcx")) << "files stay";

    std::vector<std::string> log = logRows();
    // Three inserts, one update and one delete make five rows. The refused insert and the delete
    // of id 0 add none, which puts the delete at index 4.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "2|7|stored image logo|" + id + "|0|0|" + id);
    EXPECT_EQ(log[1], "2|7|changed image logo2|" + id + "|0|0|" + id);
    EXPECT_EQ(log[4], "2|7|deleted image logo2|" + id + "|0|0|" + id);
}

}  // namespace
