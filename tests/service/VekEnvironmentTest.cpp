#include "VekEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "VekStringTable.h"

namespace Uvra {
namespace {

namespace fs = std::filesystem;

class VekEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/envtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ini = dir / "ENV.INI";
        table = dir / "strings.json";
        stringTable.clear();
    }
    void TearDown() override {
        stringTable.clear();
        fs::remove_all(dir);
    }

    // ENV.INI with the given extra lines and a [STRING] section naming the table file.
    void writeIni(const std::string& lines, const std::string& language = "ko") {
        std::ofstream(ini) << lines << "\n[STRING]\nPATH=" << table.string()
                           << "\nLANGUAGE=" << language << "\n";
        fs::permissions(ini, fs::perms(0600));
    }
    void writeTable(const std::string& json) { std::ofstream(table) << json; }

    // Loads and returns what was written to the diagnostic output.
    std::string load(VekEnvironment& env, bool expected) {
        ::testing::internal::CaptureStderr();
        bool ok = env.load();
        std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, expected) << output;
        return output;
    }

    fs::path dir, ini, table;
};

TEST_F(VekEnvironmentTest, KeysAndDefaults) {
    writeTable(R"({"ko": {"0": "zero"}})");
    struct Case {
        const char* lines;
        uint16_t backEnd, frontEnd;
        uint32_t battery;
    } cases[] = {
        {"", 10090, 10080, 10},
        {"[BACK_END]\nPORT=0\n[FRONT_END]\nPORT=0\n[INTERVAL]\nBATTERY=0", 10090, 10080, 10},
        {"[BACK_END]\nPORT=65536\n[FRONT_END]\nPORT=65536\n[INTERVAL]\nBATTERY=65536", 10090, 10080, 10},
        {"[BACK_END]\nPORT=65537\n[FRONT_END]\nPORT=8443\n[INTERVAL]\nBATTERY=1500", 1, 8443, 1500},
        {"[back_end]\nport=-1\n[INTERVAL]\nBATTERY=abc", 65535, 10080, 10},
    };
    for (const Case& c : cases) {
        writeIni(c.lines);
        VekEnvironment env(DruString(ini.string()));
        load(env, true);
        EXPECT_EQ(env.backEndPort(), c.backEnd) << c.lines;
        EXPECT_EQ(env.frontEndPort(), c.frontEnd) << c.lines;
        EXPECT_EQ(env.batteryInterval(), c.battery) << c.lines;
    }
}

TEST_F(VekEnvironmentTest, ResourceFolderDefaultsToOneBesideTheProgram) {
    writeTable(R"({"ko": {"0": "zero"}})");
    const std::pair<const char*, const char16_t*> cases[] = {
        {"", u"resources"},
        {"[RESOURCE]\nFOLDER=", u"resources"},
        {"[RESOURCE]\nFOLDER=/srv/printer files", u"/srv/printer files"},
        {"[resource]\nfolder=uploads", u"uploads"},
    };
    for (const auto& [lines, folder] : cases) {
        writeIni(lines);
        VekEnvironment env(DruString(ini.string()));
        load(env, true);
        EXPECT_EQ(env.resourceFolder(), DruString(folder)) << lines;
    }
}

TEST_F(VekEnvironmentTest, DatabaseTextsAreCutTo63Characters) {
    writeTable(R"({"ko": {"0": "zero"}})");
    writeIni("[DB]\nIP=db.example\nID=vek\nPWD=" + std::string(70, 'p') + "\nDBNAME=fleet");
    VekEnvironment env(DruString(ini.string()));
    std::string output = load(env, true);
    EXPECT_EQ(env.dbHost(), DruString(u"db.example"));
    EXPECT_EQ(env.dbUser(), DruString(u"vek"));
    EXPECT_EQ(env.dbPassword().toUtf8(), std::string(63, 'p'));
    EXPECT_EQ(env.dbName(), DruString(u"fleet"));
    EXPECT_EQ(output, "");
    EXPECT_TRUE(env.toString().isEmpty());
}

TEST_F(VekEnvironmentTest, ASocketInTheSettingsIsTheServerReachedElseTheHost) {
    writeTable(R"({"ko": {"0": "zero"}})");
    const std::string here = fs::current_path().string();
    struct Case {
        const char* lines;
        std::string server;
    } cases[] = {
        {"[DB]\nIP=db.example", "db.example"},
        {"[DB]\nIP=localhost\nSOCKET=/run/db/mysqld.sock", "/run/db/mysqld.sock"},
        {"[DB]\nIP=localhost\nSOCKET=db/mysqld.sock", here + "/db/mysqld.sock"},
    };
    for (const Case& c : cases) {
        writeIni(c.lines);
        VekEnvironment env(DruString(ini.string()));
        load(env, true);
        EXPECT_EQ(env.dbServer().toUtf8(), c.server) << c.lines;
    }
}

TEST_F(VekEnvironmentTest, WarnsWhenOthersMayReadThePasswordButNeverPrintsIt) {
    writeTable(R"({"ko": {"0": "zero"}})");
    writeIni("[DB]\nPWD=TopSecret99");
    fs::permissions(ini, fs::perms(0644));
    VekEnvironment env(DruString(ini.string()));
    std::string output = load(env, true);
    EXPECT_NE(output.find("readable by other users"), std::string::npos) << output;
    EXPECT_EQ(output.find("TopSecret99"), std::string::npos);
}

TEST_F(VekEnvironmentTest, LoadsTheStringTableOfTheLanguage) {
    writeTable(R"({"en": {"2": "two"}, "KO": {"0": "zero", "600": "mail text", "-5": "minus"}})");
    writeIni("");
    VekEnvironment env(DruString(ini.string()));
    load(env, true);
    EXPECT_EQ(stringTableText(600), DruString(u"mail text"));
    EXPECT_EQ(stringTableText(4294967291u), DruString(u"minus"));
    EXPECT_TRUE(stringTableText(2).isEmpty());
}

TEST_F(VekEnvironmentTest, StringTableFailuresEndTheStartUp) {
    struct Case {
        const char* name;
        const char* json; // null: no file
        const char* language;
        const char* message;
    } cases[] = {
        {"no file", nullptr, "ko", "string table open error\n"},
        {"byte-order mark", "\xEF\xBB\xBF{\"ko\": {\"0\": \"zero\"}}", "ko", "string table parsing error\n"},
        {"comment", "{\"ko\": {\"0\": \"zero\"}} // c", "ko", "string table parsing error\n"},
        {"trailing comma", "{\"ko\": {\"0\": \"zero\",}}", "ko", "string table parsing error\n"},
        {"no such language", "{\"en\": {\"0\": \"zero\"}}", "ko", "empty string table\n"},
        {"no language configured", "{\"ko\": {\"0\": \"zero\"}}", "", "empty string table\n"},
        {"no numeric names", "{\"ko\": {\"x\": \"zero\", \"1\": 1}}", "ko", "empty string table\n"},
    };
    for (const Case& c : cases) {
        fs::remove(table);
        if (c.json != nullptr) writeTable(c.json);
        writeIni("", c.language);
        stringTable.clear();
        VekEnvironment env(DruString(ini.string()));
        EXPECT_EQ(load(env, false), c.message) << c.name;
    }
    // A folder is no table either.
    fs::remove(table);
    fs::create_directory(table);
    writeIni("");
    VekEnvironment env(DruString(ini.string()));
    EXPECT_NE(load(env, false), "");
}

TEST_F(VekEnvironmentTest, BatteryIntervalIsWrittenBackForTheNextStart) {
    writeTable(R"({"ko": {"0": "zero"}})");
    writeIni("[INTERVAL]\nBATTERY=20");
    VekEnvironment env(DruString(ini.string()));
    load(env, true);
    env.saveBatteryInterval(-3);
    EXPECT_EQ(env.batteryInterval(), 20u); // takes effect at the next start
    ProfileFile written(DruString(ini.string()));
    EXPECT_EQ(written.readString(u"INTERVAL", u"BATTERY", u"", 16), DruString(u"-3"));
    env.saveBatteryInterval(300);
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0600));

    VekEnvironment next(DruString(ini.string()));
    load(next, true);
    EXPECT_EQ(next.batteryInterval(), 300u);
}

} // namespace
} // namespace Uvra
