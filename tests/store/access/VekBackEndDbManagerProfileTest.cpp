/*
 * Checks the profile operations of VekBackEndDbManager against a database. A test seeds rows with
 * SQL, hands a JSON body to a manager method, then reads the tables back as text with columns
 * joined by '|' and compares them with the expected rows. Settings, credentials, custom entries
 * and resources hang on the profile by its key, so the tests also check which of these follow a
 * new key and which stay behind. The log is compared as a whole, which shows that refused requests
 * leave no entry.
 */
#include <gtest/gtest.h>

#include "PrinterNetworkRecord.h"
#include "PrinterRecord.h"
#include "VekDbAccessFixture.h"
#include "VekDeviceManager.h"
#include "VekTables.h"
#include "../security/VekUnboundSecret.h"

using namespace Uvra;

namespace {

// Key of the acting user, given as an argument rather than in the JSON; it comes back as the
// second field of the expected log rows, "5|900|...".
constexpr uint64_t ACTING = 900;

// The helpers turn rows into text, and a missing row into "none", so two rows compare as strings
// and two missing rows compare as equal.
class VekBackEndDbManagerProfileTest : public test::VekDbAccessFixture {
protected:
    using Op = bool (VekBackEndDbManager::*)(const void*, uint32_t, uint64_t);
    // One helper serves the operations that share the Op signature. Those with other parameters,
    // such as insertProfileFromPrinter and updateProfileSettingEnable, are called directly.
    bool call(Op op, const std::string& json) {
        return (manager.*op)(json.data(), static_cast<uint32_t>(json.size()), ACTING);
    }
    // Every column but the key of the settings row of that key.
    std::string settings(const std::string& table, uint64_t key) {
        std::vector<std::string> all = rows("SELECT * FROM " + q(table) + " WHERE RECORD_KEY = " + std::to_string(key));
        if (all.empty()) return "none";
        // Cutting at the first '|' drops the key, so "12|7|4" becomes "|7|4" and rows of different
        // keys can be compared. This needs RECORD_KEY to be the first column of the table.
        return all[0].substr(all[0].find('|'));
    }
    // The network row of that key but its key and credentials (each protected for its own row).
    std::string plainNetwork(uint64_t key) {
        // The column list comes from the table description, so a column added there joins the
        // comparison by itself. Credentials have to stay out: the same secret is stored as
        // different text in each row.
        std::string columns;
        for (const VekColumn& column : tables::TB_PRINTER_NETWORK.columns)
            if (!column.credential && column.name != "RECORD_KEY") columns += (columns.empty() ? "" : ", ") + std::string(column.name);
        std::vector<std::string> all = rows("SELECT " + columns + " FROM " + q("TB_PRINTER_NETWORK") + " WHERE RECORD_KEY = " + std::to_string(key));
        return all.empty() ? "none" : all[0];
    }
    // The network credentials of that key as the service reads them: "WLAN_KEY|EAP_PASSWORD".
    std::string networkCredentials(uint64_t key) {
        PrinterNetworkRecord network;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a string.
        EXPECT_TRUE(manager.selectPrinterNetwork(key, network));
        return network.WLAN_KEY.toUtf8() + "|" + network.EAP_PASSWORD.toUtf8();
    }
    // Reads the column directly, without the manager, so the result is the stored text and not the
    // secret.
    std::string storedWlanKey(uint64_t key) {
        return db.scalar("SELECT WLAN_KEY FROM " + q("TB_PRINTER_NETWORK") + " WHERE RECORD_KEY = " + std::to_string(key));
    }
    // The caller's column order is the field order of the result. A NULL cell shows as "NULL" and
    // an empty text as nothing between the bars.
    std::string profile(uint64_t key, const std::string& columns = "NAME, MODEL, PROFILE_DESC, COMMAND, SETTING_ENABLE") {
        std::vector<std::string> all =
            rows("SELECT " + columns + " FROM " + q("TB_PROFILE") + " WHERE PROFILE_KEY = " + std::to_string(key));
        return all.empty() ? "none" : all[0];
    }
    // The key breaks the tie between profiles created at the same CREATE_DATE.
    uint64_t newestProfile() {
        return std::stoull(db.scalar("SELECT PROFILE_KEY FROM " + q("TB_PROFILE") + " ORDER BY CREATE_DATE DESC, PROFILE_KEY DESC LIMIT 1"));
    }
    // Gives one key a base, a network and a power row, and no Bluetooth row, so copies are tested
    // with a missing row too. A failed ASSERT ends this helper but not the test that called it.
    void seedSettings(uint64_t key) {
        std::string k = std::to_string(key);
        // The doubled quote is SQL for the value it's; a copy that pasted the value into a
        // statement unquoted would break on it.
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER_BASE") + " (RECORD_KEY, DARKNESS, SPEED, PRINTER_TYPE) VALUES (" +
                            k + ", 7, 4, 'it''s')"));
        // Credentials as stored: one protected for this row, one in the earlier, unbound form.
        DruString wlan;
        // The table, column and key given here must match the row inserted below, or the value
        // would not read there.
        ASSERT_TRUE(manager.credentialProtector()->protect(DruString(u"wifi-secret"), {"TB_PRINTER_NETWORK", "WLAN_KEY", key}, wlan));
        // Made with the key file in the fixture's directory, so that the manager can read it back
        // as "eap-old".
        const std::string eap = test::unboundSecret(dir + "/bin/credential.key", "eap-old");
        ASSERT_FALSE(eap.empty());
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER_NETWORK") + " (RECORD_KEY, NETWORK_TYPE, SSID, WLAN_KEY, EAP_PASSWORD) VALUES (" +
                            k + ", 'wlan', 'net', '" + wlan.toUtf8() + "', '" + eap + "')"));
        // No column list, so the values follow the table's column order and their number must
        // match it.
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER_POWER") + " VALUES (" + k + ", 1, 30, 0, 0)"));
    }

    // The texts the log rows are built from, by string id. The %s takes a name: renaming to "N"
    // logs "renamed N", and a profile made from a printer logs the printer's model.
    test::ScopedStringTable texts{{61, DruString(u"attached")}, {62, DruString(u"command")}, {63, DruString(u"renamed %s")},
                                  {64, DruString(u"from printer %s")}, {65, DruString(u"copied")},
                                  {66, DruString(u"saved")}, {67, DruString(u"deleted")}, {500, DruString(u"detached")}};
};

TEST_F(VekBackEndDbManagerProfileTest, AProfileFromAPrinterTakesItsTypeAndCopiesItsSettingsRows) {
    VekDeviceManager printers(manager);
    PrinterRecord printer;
    printer.RECORD_KEY = 555;
    printer.MODEL = hostileText();
    printer.SERIAL_NUMBER = DruString(u"SN1");
    // The codes are stored as numbers, so the expected row below shows 0x30, 0x32 and 0x31 as 48,
    // 50 and 49.
    printer.EMULATION = 0x30;
    printer.DEVICE_TYPE = 0x32;
    printer.CONNECTION_TYPE = 0x31;
    printer.BATTERY_TYPE = DruString(u"li-ion");
    printers.addDevice(printer);
    seedSettings(555);
    // A custom entry of the printer, there to show that it does not follow into the profile.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_HOX_CUSTOM") + " VALUES (555, 'scanner', '0001', '0002')"));
    // Empties the log after the setup, so the final comparison sees just the entries of the calls
    // below.
    ASSERT_TRUE(db.exec("DELETE FROM " + q("TB_LOG")));
    auto create = [&](const std::string& json) {
        return manager.insertProfileFromPrinter(json.data(), static_cast<uint32_t>(json.size()), ACTING, printers);
    };

    EXPECT_FALSE(create("{\"printer_id\":\"556\",\"profile_name\":\"p\"}")) << "no such printer";
    EXPECT_FALSE(create("{\"printer_id\":\"five\",\"profile_name\":\"p\"}"));
    EXPECT_FALSE(create("{\"Printer_ID\":\"555\",\"profile_name\":\"p\"}")) << "member names match exactly";
    // Also a precondition for newestProfile below: the next profile is the first one in the table.
    EXPECT_EQ(count("TB_PROFILE"), "0");

    // After C++ unescaping the JSON holds \" around the word, so the stored name has plain quotes.
    ASSERT_TRUE(create("{\"printer_id\":\"555\",\"profile_name\":\"From \\\"printer\\\"\"}"));
    uint64_t key = newestProfile();
    // The type fields and the model come from the printer, the name from the request.
    // SETTING_ENABLE starts as y, and the description and command start empty.
    EXPECT_EQ(profile(key, "NAME, MODEL, EMULATION, DEVICE_TYPE, CONNECTION_TYPE, BATTERY_TYPE, SETTING_ENABLE, PROFILE_DESC, COMMAND"),
              "From \"printer\"|" + hostile() + "|48|50|49|li-ion|y||");
    for (const char* table : {"TB_PRINTER_BASE", "TB_PRINTER_POWER", "TB_PRINTER_BLUETOOTH"})
        EXPECT_EQ(settings(table, key), settings(table, 555)) << table;
    // The loop would also pass with two equal Bluetooth rows; this shows that neither exists and
    // that no empty row was made up for the profile.
    EXPECT_EQ(settings("TB_PRINTER_BLUETOOTH", key), "none");
    EXPECT_EQ(plainNetwork(key), plainNetwork(555));
    EXPECT_EQ(networkCredentials(key), "wifi-secret|eap-old") << "the credentials read in the profile's row";
    // A credential is bound to its row, so stored text taken over unchanged would not read under
    // the new key. It has to be read and protected again.
    EXPECT_NE(storedWlanKey(key), storedWlanKey(555)) << "protected again for the profile's row";
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_HOX_CUSTOM") + " WHERE RECORD_KEY = " + std::to_string(key)), "0");
    std::string k = std::to_string(key);
    // The new profile's key appears twice in the entry, and the printer's key 555 in neither
    // place.
    EXPECT_EQ(logRows(), std::vector<std::string>{"5|900|from printer " + hostile() + "|" + k + "|0|" + k + "|0|0|0|0"});
}

TEST_F(VekBackEndDbManagerProfileTest, SavingAProfileKeepsItsTypeAndRewritesEverySettingsRow) {
    // The login_id in the body has no effect on the log: the entries below still name user 900.
    std::string first = "{\"profile\":{\"profile_id\":\"12\",\"name\":\"O'Neil\",\"model\":\"M1\",\"command\":\"c\"},"
                        "\"base\":{\"darkness\":\"9\",\"speed\":\"3\"},\"network\":{\"wlan_key\":\"wifi-secret\"},"
                        "\"login_id\":\"someone\"}";
    ASSERT_TRUE(call(&VekBackEndDbManager::insertProfile, first));
    EXPECT_EQ(profile(12), "O'Neil|M1||c|y");
    std::string wlan = db.scalar("SELECT WLAN_KEY FROM " + q("TB_PRINTER_NETWORK") + " WHERE RECORD_KEY = 12");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with the prefix.
    EXPECT_EQ(wlan.rfind("$aes256gcm$", 0), 0u) << "the Wi-Fi key is stored protected";
    EXPECT_EQ(wlan.find("wifi-secret"), std::string::npos);
    // The body has just base and network members, yet the other settings tables get a row as well.
    for (const char* table : {"TB_PRINTER_BASE", "TB_PRINTER_BLUETOOTH", "TB_PRINTER_SERIAL", "TB_PRINTER_POWER", "TB_PRINTER_SNMP"})
        EXPECT_NE(settings(table, 12), "none") << table;

    // Leaves out the command and sends another model, to show what a second save does to fields
    // already stored.
    std::string second = "{\"profile\":{\"profile_id\":\"12\",\"name\":\"N2\",\"profile_desc\":\"d\",\"model\":\"M2\"},"
                         "\"base\":{\"speed\":\"5\"}}";
    ASSERT_TRUE(call(&VekBackEndDbManager::insertProfile, second));
    EXPECT_EQ(profile(12), "N2|M1|d|c|y") << "a stored profile changes only its name and description";
    // The first save stored 9/3. The second sends speed 5 and no darkness, so darkness falls back
    // to 0 instead of keeping 9.
    EXPECT_EQ(db.scalar("SELECT CONCAT(DARKNESS, '/', SPEED) FROM " + q("TB_PRINTER_BASE") + " WHERE RECORD_KEY = 12"),
              "0/5") << "settings rows are written whole";

    EXPECT_FALSE(call(&VekBackEndDbManager::insertProfile, "{\"base\":{\"darkness\":\"dark\"}}"));
    EXPECT_FALSE(call(&VekBackEndDbManager::insertProfile, "{\"profile\":"));
    // Without a profile_id the key is 0, and the profile is stored under it rather than refused.
    ASSERT_TRUE(call(&VekBackEndDbManager::insertProfile, "{\"profile\":{\"name\":\"no key\"}}"));
    EXPECT_EQ(profile(0, "NAME"), "no key");
    // Three entries for the three saves that succeeded; the two refused bodies leave none.
    // Creating and changing a profile are both logged as "saved".
    EXPECT_EQ(logRows(), (std::vector<std::string>{"5|900|saved|12|0|12|0|0|0|0", "5|900|saved|12|0|12|0|0|0|0",
                                                   "5|900|saved|0|0|0|0|0|0|0"}));
}

TEST_F(VekBackEndDbManagerProfileTest, CustomEntriesAddRowsAndKeepAStoredProfile) {
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE") + " (PROFILE_KEY, NAME, PROFILE_DESC) VALUES (12, 'kept', 'desc')"));
    std::string entry = "{\"profile_id\":\"12\",\"hox_custom_add\":{\"vid\":\"04b8\",\"pid\":\"0e15\"}}";
    // The same entry twice makes two rows: nothing looks for duplicates.
    ASSERT_TRUE(call(&VekBackEndDbManager::insertHoxCustomProfile, entry));
    ASSERT_TRUE(call(&VekBackEndDbManager::insertHoxCustomProfile, entry));
    EXPECT_EQ(rows("SELECT RECORD_KEY, VID, PID FROM " + q("TB_HOX_CUSTOM")),
              (std::vector<std::string>{"12|04b8|0e15", "12|04b8|0e15"}));
    EXPECT_EQ(profile(12, "NAME, PROFILE_DESC"), "kept|desc");

    // No profile 13 exists yet. The call makes one with an empty name and settings enabled, so the
    // entry has a profile to belong to.
    ASSERT_TRUE(call(&VekBackEndDbManager::insertHoxCustomProfile,
                     "{\"profile_id\":\"13\",\"hox_custom_add\":{\"vid\":\"0001\",\"pid\":\"0002\"}}"));
    EXPECT_EQ(profile(13, "NAME, SETTING_ENABLE"), "|y") << "a missing profile row is made";
    EXPECT_FALSE(call(&VekBackEndDbManager::insertHoxCustomProfile, "{\"profile_id\":\"12\"}")) << "no entry";
    // The seven-character vid is refused where four characters pass, and the counts below show
    // that neither a row nor a log entry remains.
    EXPECT_FALSE(call(&VekBackEndDbManager::insertHoxCustomProfile,
                      "{\"profile_id\":\"12\",\"hox_custom_add\":{\"vid\":\"toolong\",\"pid\":\"0002\"}}"));
    EXPECT_EQ(count("TB_HOX_CUSTOM"), "3");
    EXPECT_EQ(count("TB_LOG"), "3");
}

TEST_F(VekBackEndDbManagerProfileTest, ResourcesAttachAndDetachWithARowPerResource) {
    // No TB_PROFILE row is seeded here; attaching works on the link table without one.
    ASSERT_TRUE(call(&VekBackEndDbManager::attachResourcesToProfile, "{\"profile_id\":\"12\",\"resource_id\":[\"3\",\"4\"]}"));
    // Resource 3 is attached already: the link stays a single row, but the request is logged
    // again.
    ASSERT_TRUE(call(&VekBackEndDbManager::attachResourcesToProfile, "{\"profile_id\":\"12\",\"resource_id\":[\"3\"]}"));
    // Resource 9 was not attached. Detaching it is no error and is logged like the real one.
    ASSERT_TRUE(call(&VekBackEndDbManager::detachResourcesFromProfile, "{\"profile_id\":\"12\",\"resource_id\":[\"4\",\"9\"]}"));
    EXPECT_FALSE(call(&VekBackEndDbManager::attachResourcesToProfile, "{\"profile_id\":\"12\",\"resource_id\":[]}"));
    EXPECT_EQ(rows("SELECT * FROM " + q("TB_PROFILE_RESOURCE")), std::vector<std::string>{"12|3"});
    // One entry per resource in request order, with the resource id as the next to last field. The
    // empty list adds none.
    EXPECT_EQ(logRows(), (std::vector<std::string>{
                             "5|900|attached|12|0|12|0|0|3|0", "5|900|attached|12|0|12|0|0|4|0",
                             "5|900|attached|12|0|12|0|0|3|0", "5|900|detached|12|0|12|0|0|4|0",
                             "5|900|detached|12|0|12|0|0|9|0"}));
}

TEST_F(VekBackEndDbManagerProfileTest, CopyTakesSettingsAndResourcesButNotCustomEntries) {
    // SETTING_ENABLE is n because y is what new profiles start with; a copy that used the default
    // would show.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE") +
                        " (PROFILE_KEY, NAME, MODEL, PROFILE_DESC, COMMAND, SETTING_ENABLE) VALUES (12, 'src', 'M', 'd', 'c', 'n')"));
    seedSettings(12);
    // The link of profile 99 must not turn up among the copy's resources.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (12, 3), (12, 4), (99, 5)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_HOX_CUSTOM") + " VALUES (12, 'scanner', '0001', '0002')"));

    EXPECT_FALSE(call(&VekBackEndDbManager::copyProfile, "{\"profile_id\":\"13\",\"profile_name\":\"x\"}"));
    // Four backslashes in the source are two in the JSON and one in the stored name.
    ASSERT_TRUE(call(&VekBackEndDbManager::copyProfile, "{\"profile_id\":\"12\",\"profile_name\":\"" + std::string("copy \\\\ it") + "\"}"));
    // The refused copy left no profile, so the one row besides 12 is the copy.
    uint64_t key = std::stoull(db.scalar("SELECT PROFILE_KEY FROM " + q("TB_PROFILE") + " WHERE PROFILE_KEY <> 12"));
    EXPECT_EQ(profile(key), "copy \\ it|M|d|c|n");
    for (const char* table : {"TB_PRINTER_BASE", "TB_PRINTER_POWER"})
        EXPECT_EQ(settings(table, key), settings(table, 12)) << table;
    EXPECT_EQ(plainNetwork(key), plainNetwork(12));
    EXPECT_EQ(networkCredentials(key), "wifi-secret|eap-old") << "the credentials read in the copy's row";
    EXPECT_NE(storedWlanKey(key), storedWlanKey(12));
    std::string k = std::to_string(key);
    EXPECT_EQ(rows("SELECT RESOURCE_ID FROM " + q("TB_PROFILE_RESOURCE") + " WHERE PROFILE_KEY = " + k + " ORDER BY 1"),
              (std::vector<std::string>{"3", "4"}));
    // The single entry left is the source's own.
    EXPECT_EQ(count("TB_HOX_CUSTOM"), "1");
    EXPECT_EQ(logRows(), std::vector<std::string>{"5|900|copied|" + k + "|0|" + k + "|0|0|0|0"});
}

TEST_F(VekBackEndDbManagerProfileTest, UpdatesAndDeleteTouchOnlyTheirProfile) {
    // Profile 13 gets the same rows as 12 and serves as the control: whatever is done to 12 must
    // leave it alone.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE") + " (PROFILE_KEY, NAME) VALUES (12, 'a'), (13, 'b')"));
    seedSettings(12);
    seedSettings(13);
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (12, 3), (13, 3)"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_HOX_CUSTOM") + " VALUES (12, 's', '1', '2'), (13, 's', '1', '2')"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_SCHEDULE_PROFILE") + " VALUES (7, 12)"));

    ASSERT_TRUE(call(&VekBackEndDbManager::updateProfileCommand, "{\"profile_id\":\"12\",\"command\":\"" + std::string("a'b\\\"c") + "\"}"));
    ASSERT_TRUE(call(&VekBackEndDbManager::updateProfileName, "{\"profile_id\":\"12\",\"name\":\"N\",\"profile_desc\":\"D\"}"));
    std::string enable = "{\"profile_id\":\"12\",\"setting_enable\":\"n\"}";
    // Takes no acting user, and the log expected at the end has no entry for it.
    ASSERT_TRUE(manager.updateProfileSettingEnable(enable.data(), static_cast<uint32_t>(enable.size())));
    // MODEL was not set by the seeding INSERT and none of the updates touch it, so it is still
    // NULL.
    EXPECT_EQ(profile(12), "N|NULL|D|a'b\"c|n");
    // Member names are matched with their case, so this request has no profile_id and profile 13
    // keeps its name.
    EXPECT_FALSE(call(&VekBackEndDbManager::updateProfileName, "{\"Profile_Id\":\"13\",\"name\":\"X\"}"));
    EXPECT_EQ(profile(13, "NAME"), "b");

    ASSERT_TRUE(call(&VekBackEndDbManager::deleteProfile, "{\"profile_id\":\"12\"}"));
    EXPECT_EQ(profile(12), "none");
    for (const char* table : {"TB_PRINTER_BASE", "TB_PRINTER_NETWORK", "TB_PRINTER_POWER"}) {
        EXPECT_EQ(settings(table, 12), "none") << table;
        EXPECT_NE(settings(table, 13), "none") << table;
    }
    EXPECT_EQ(rows("SELECT * FROM " + q("TB_PROFILE_RESOURCE")), std::vector<std::string>{"13|3"});
    EXPECT_EQ(rows("SELECT RECORD_KEY FROM " + q("TB_HOX_CUSTOM")), std::vector<std::string>{"13"});
    EXPECT_EQ(count("TB_SCHEDULE_PROFILE"), "1") << "schedules keep their profile link";
    ASSERT_TRUE(call(&VekBackEndDbManager::deleteProfile, "{\"profile_id\":\"12\"}")) << "deleting again is no error";
    // The second delete finds nothing to remove but is logged like the first.
    EXPECT_EQ(logRows(), (std::vector<std::string>{"5|900|command|12|0|12|0|0|0|0", "5|900|renamed N|12|0|12|0|0|0|0",
                                                   "5|900|deleted|12|0|12|0|0|0|0", "5|900|deleted|12|0|12|0|0|0|0"}));
}

}  // namespace
