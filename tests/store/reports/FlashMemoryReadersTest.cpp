/*
 * Checks how template and NV image reports become flash memory records: each numbered template
 * member gives one record, while an NV image object gives a single record however many members it
 * has.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlashMemoryReaders.h"

using namespace Uvra;

namespace {

std::vector<FlashMemoryRecord> templatesOf(const std::string& body) {
    std::vector<FlashMemoryRecord> out;
    parseTemplateList(body, out);
    return out;
}

// The name must be lower-case "template" followed only by digits that fit the item number.
TEST(FlashMemoryReadersTest, TemplateMembersByNumberedNameOnly) {
    std::vector<FlashMemoryRecord> out = templatesOf(
        R"({"bes_inquiry_id":"4","template1":"A","template12":"B","template":"x","templateX":"y",)"
        R"("Template3":"z","mytemplate4":"w","template-5":"v","template99999999999":"big","template7":7})");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ITEM_TYPE, 1u);
    EXPECT_EQ(out[0].ITEM_NUMBER, 1);
    EXPECT_EQ(out[0].ITEM_NAME, DruString(u"A"));
    EXPECT_EQ(out[1].ITEM_NUMBER, 12);
    EXPECT_EQ(out[1].ITEM_NAME, DruString(u"B"));
    for (const char* body : {"not json", "[\"template1\"]", "{}", ""}) EXPECT_TRUE(templatesOf(body).empty()) << body;
}

TEST(FlashMemoryReadersTest, OneNvImageEntryPerObject) {
    std::vector<FlashMemoryRecord> out;
    ASSERT_TRUE(parseNvImageList(std::string(R"({"nv_list":"old","nv_list2":"01:02","nv_memory":"12/64"})"), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ITEM_TYPE, 3u);
    EXPECT_EQ(out[0].ITEM_NUMBER, 1);
    EXPECT_EQ(out[0].ITEM_NAME, DruString(u"01:02")) << "a later list member replaces an earlier one";
    EXPECT_EQ(out[0].nvUsed, 12u);
    EXPECT_EQ(out[0].nvTotal, 64u);

    out.clear();
    // The body is an object, so an entry is appended even though nothing in it was usable. The
    // upper-case name does not match, leaving number -1, and "a/4" is refused as a whole, so its
    // valid total is not stored either.
    ASSERT_TRUE(parseNvImageList(std::string(R"({"NV_LIST":"x","nv_memory":"a/4"})"), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ITEM_NUMBER, -1);
    EXPECT_TRUE(out[0].ITEM_NAME.isEmpty());
    EXPECT_EQ(out[0].nvTotal, 0u);

    out.clear();
    EXPECT_FALSE(parseNvImageList(std::string("[1]"), out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
