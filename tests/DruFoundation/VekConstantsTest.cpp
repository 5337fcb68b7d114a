#include "VekConstants.h"

#include <gtest/gtest.h>

#include <set>

namespace Uvra {
namespace {

TEST(VekConstantsTest, CommandWordsInTheirOrder) {
    const char16_t* expected[] = {
        u"localscan", u"start", u"stop", u"list", u"register", u"update", u"create", u"modify",
        u"delete", u"info", u"inquiry", u"network_status", u"interval", u"modify_interval", u"user",
        u"confirm", u"change_pwd", u"device", u"battery", u"configuration", u"factory_reset",
        u"calibration", u"reset_printer", u"create_profile", u"apply_tag", u"apply_quick_tag",
        u"modify_friendly_name", u"memory_battery", u"firmware_update", u"set_snmp", u"hox_setting",
        u"hox_serial", u"hox_custom_add", u"hox_custom_default", u"tag", u"attach_printer",
        u"detach_printer", u"profile", u"apply_printer", u"basedon_tag_printer", u"object",
        u"detach_object", u"copy", u"command", u"setting_enable", u"modifyTags", u"schedule",
        u"suspend", u"resume", u"next_schedule", u"resource", u"refresh", u"base", u"network",
        u"bluetooth", u"power", u"serial", u"snmp", u"memory", u"statistic", u"dipswitch",
        u"notifyemail", u"smtp", u"iplocation"};
    ASSERT_EQ(std::size(expected), COMMAND_WORDS.size());
    std::set<std::u16string> distinct;
    for (size_t i = 0; i < COMMAND_WORDS.size(); ++i) {
        EXPECT_EQ(*COMMAND_WORDS[i], DruString(expected[i])) << i;
        distinct.insert(COMMAND_WORDS[i]->text());
    }
    EXPECT_EQ(distinct.size(), 64u);
    EXPECT_EQ(CMD_MODIFY_TAGS, DruString(u"modifyTags"));
    EXPECT_FALSE(CMD_DEVICE == DruString(u"Device")); // exact, case-sensitive
}

TEST(VekConstantsTest, SharedTexts) {
    EXPECT_EQ(CERTIFICATE_FILE_NAME, DruString(u"./bin/cert.crt"));
    EXPECT_EQ(PRIVATE_KEY_FILE_NAME, DruString(u"./bin/key.key"));
    EXPECT_EQ(DB_CHANNEL_LABEL, DruString(u"VEK BACK END SERVICE"));
    const DruString* extensions[] = {&IMAGE_EXT_BMP, &IMAGE_EXT_PCX, &IMAGE_EXT_DITHER, &IMAGE_EXT_NDI_PCX,
                                     &IMAGE_EXT_NDI, &IMAGE_EXT_ONV, &IMAGE_EXT_NNV};
    const char16_t* expected[] = {u".bmp", u".pcx", u".dither", u".ndi.pcx", u".ndi", u".onv", u".nnv"};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(*extensions[i], DruString(expected[i]));
    ASSERT_EQ(DEVICE_VENDOR_WORD.length(), 7u);
    for (char16_t c : DEVICE_VENDOR_WORD.text()) EXPECT_TRUE(c >= u'A' && c <= u'Z');
    EXPECT_EQ(DruString(HTML_NUMBER_FORMAT), DruString(u"&nbsp;%d"));
    EXPECT_EQ(PATH_SEPARATOR, DruString(u"\\"));
    EXPECT_EQ(TEMP_KEY_TEXT, DruString(u"tempKey"));
    EXPECT_EQ(SORT_ASC, DruString(u"ASC"));
    EXPECT_EQ(SORT_DESC, DruString(u"DESC"));
    EXPECT_TRUE(messageNameMap.empty());
}

} // namespace
} // namespace Uvra
