#include "VekConstants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DruFormat.h"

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

// What the shared texts mean to the code that uses them. The web certificate's file names are
// checked where the service writes and reads them (VekServiceProgramTest: "./bin/cert.crt" and
// "./bin/key.key" in the service's folder), the vendor word where printers present it (the local
// scanner's and the handshake's tests), the message names where the device server fills them.
TEST(VekConstantsTest, TheImageExtensionsNameSixConversionsOfAnUploadThatNeverOverwriteOneAnother) {
    const DruString upload(u"logo.bin");
    // The dithered forms, then the plain ones: picture, preview, stored image.
    const DruString* dithered[] = {&IMAGE_EXT_PCX, &IMAGE_EXT_DITHER, &IMAGE_EXT_ONV};
    const DruString* plain[] = {&IMAGE_EXT_NDI_PCX, &IMAGE_EXT_NDI, &IMAGE_EXT_NNV};
    std::set<std::u16string> files;
    for (const auto* set : {&dithered, &plain}) {
        for (const DruString* extension : *set) {
            const DruString file = upload + *extension;
            EXPECT_EQ(file.toUtf8().rfind("logo.bin.", 0), 0u) << file.toUtf8() << ": the upload's name, then a dot";
            files.insert(file.text());
        }
    }
    EXPECT_EQ(files.size(), 6u) << "each conversion has a file of its own";
    EXPECT_EQ(files.count((upload + IMAGE_EXT_BMP).text()), 0u) << "no conversion is written as a bitmap";
}

TEST(VekConstantsTest, TheVendorWordIsSevenCapitalLettersAndTheNumberFormatWritesOneNumber) {
    ASSERT_EQ(DEVICE_VENDOR_WORD.length(), 7u);
    for (char16_t c : DEVICE_VENDOR_WORD.text()) EXPECT_TRUE(c >= u'A' && c <= u'Z');

    ASSERT_EQ(DruFormat::argumentCount(HTML_NUMBER_FORMAT), 1);
    std::u16string written;
    const DruFormat::Arg number = DruFormat::makeArg(42);
    DruFormat::append(written, HTML_NUMBER_FORMAT, &number, 1);
    EXPECT_EQ(written, u"&nbsp;42") << "a non-breaking space before the number";
}

// Texts that no code of the service interprets: their values are all there is to check.
TEST(VekConstantsTest, TextsThatNothingInterprets) {
    const struct {
        const DruString& text;
        const char16_t* value;
    } texts[] = {{DB_CHANNEL_LABEL, u"VEK BACK END SERVICE"}, {IMAGE_EXT_BMP, u".bmp"}, {PATH_SEPARATOR, u"\\"}, {TEMP_KEY_TEXT, u"tempKey"},
                 {SORT_ASC, u"ASC"}, {SORT_DESC, u"DESC"}};
    for (const auto& t : texts) EXPECT_EQ(t.text, DruString(t.value));
}

} // namespace
} // namespace Uvra
