/*
 * Checks how VekEnvironment turns an ENV.INI and a JSON string table into settings, and which
 * faults make load() return false. Each test writes both files into a fresh temporary folder,
 * constructs the environment from the ini path and loads it through a helper that hands back what
 * went to stderr, so messages are checked along with values. Loading also fills the shared
 * stringTable, which the fixture therefore empties before and after each test. The table file has
 * to exist before load(), because a missing or unusable one fails the load even when the settings
 * are good.
 */
#include "VekEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>

#include "JodJsonParser.h"
#include "VekShippedStrings.h"
#include "VekStringTable.h"

namespace Uvra {
namespace {

namespace fs = std::filesystem;

class VekEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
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
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its mode changes. An earlier ENV.INI is truncated, which lets a test call this
        // once per case.
        std::ofstream(ini) << lines << "\n[STRING]\nPATH=" << table.string()
                           << "\nLANGUAGE=" << language << "\n";
        // Owner-only, because a file that others can read draws a warning, and some tests compare
        // the whole diagnostic output.
        fs::permissions(ini, fs::perms(0600));
    }
    void writeTable(const std::string& json) { std::ofstream(table) << json; }

    // Loads and returns what was written to the diagnostic output.
    std::string load(VekEnvironment& env, bool expected) {
        ::testing::internal::CaptureStderr();
        bool ok = env.load();
        // Capturing ends before the expectation below, so a failed check can show what load()
        // printed.
        std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, expected) << output;
        return output;
    }

    // All three are absolute paths, so the table is found whatever the working directory is.
    fs::path dir, ini, table;
};

// An absent or empty key gives the default. A battery interval that is a number but out of range
// does too: 0 and 65536 both give 10, while 1500 is taken. Section and key names match in either
// case.
TEST_F(VekEnvironmentTest, KeysAndDefaults) {
    writeTable(R"({"ko": {"0": "zero"}})");
    struct Case {
        const char* lines;
        uint16_t backEnd, frontEnd;
        uint32_t battery;
    } cases[] = {
        {"", 10090, 10080, 10},
        {"[BACK_END]\nPORT=\n[FRONT_END]\nPORT=\n[INTERVAL]\nBATTERY=0", 10090, 10080, 10},
        {"[BACK_END]\nPORT=1\n[FRONT_END]\nPORT=65535\n[INTERVAL]\nBATTERY=65536", 1, 65535, 10},
        {"[back_end]\nport=10091\n[FRONT_END]\nPORT=8443\n[INTERVAL]\nBATTERY=1500", 10091, 8443, 1500},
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

// A port that is not a whole number from 1 to 65535, or a battery interval that is no number,
// stops the start-up with its section, key and value named (it was read as 0, or modulo 65536).
TEST_F(VekEnvironmentTest, SettingsThatAreNoNumbersOrNoPortsStopTheStartUp) {
    writeTable(R"({"ko": {"0": "zero"}})");
    // 70000 modulo 65536 would be 4464, a usable port, so only a range check before narrowing can
    // catch it. 99999999999 does not fit in 32 bits and counts as no number, unlike 65536, which
    // falls back to the default.
    const std::pair<const char*, const char*> cases[] = {
        {"[FRONT_END]\nPORT=abc", "ENV.INI [FRONT_END] PORT=abc is not a port"},
        {"[BACK_END]\nPORT=70000", "ENV.INI [BACK_END] PORT=70000 is not a port"},
        {"[BACK_END]\nPORT=0", "ENV.INI [BACK_END] PORT=0 is not a port"},
        {"[back_end]\nport=-1", "ENV.INI [BACK_END] PORT=-1 is not a port"},
        {"[FRONT_END]\nPORT=8080x", "ENV.INI [FRONT_END] PORT=8080x is not a port"},
        {"[INTERVAL]\nBATTERY=ten", "ENV.INI [INTERVAL] BATTERY=ten is not a number"},
        {"[INTERVAL]\nBATTERY=99999999999", "ENV.INI [INTERVAL] BATTERY=99999999999 is not a number"},
    };
    for (const auto& [lines, said] : cases) {
        writeIni(lines);
        VekEnvironment env(DruString(ini.string()));
        std::string output = load(env, false);
        EXPECT_NE(output.find(said), std::string::npos) << output;
        // rfind with position 0 matches only at the start, so problem() must begin with the text;
        // the output need only contain it.
        EXPECT_EQ(env.problem().rfind(said, 0), 0u) << env.problem();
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
    // A relative folder is returned as written; it is not resolved against the ini file or the
    // working directory.
    for (const auto& [lines, folder] : cases) {
        writeIni(lines);
        VekEnvironment env(DruString(ini.string()));
        load(env, true);
        EXPECT_EQ(env.resourceFolder(), DruString(folder)) << lines;
    }
}

TEST_F(VekEnvironmentTest, DatabaseTextsAreCutTo63Characters) {
    writeTable(R"({"ko": {"0": "zero"}})");
    // 70 characters go in and 63 come out, without a warning and without any piece of the password
    // in the output.
    writeIni("[DB]\nIP=db.example\nID=vek\nPWD=" + std::string(70, 'p') + "\nDBNAME=fleet");
    VekEnvironment env(DruString(ini.string()));
    std::string output = load(env, true);
    EXPECT_EQ(env.dbHost(), DruString(u"db.example"));
    EXPECT_EQ(env.dbUser(), DruString(u"vek"));
    EXPECT_EQ(env.dbPassword().toUtf8(), std::string(63, 'p'));
    EXPECT_EQ(env.dbName(), DruString(u"fleet"));
    EXPECT_EQ(output.find("warning"), std::string::npos) << output;
    EXPECT_EQ(output.find("ppp"), std::string::npos) << output;
    EXPECT_TRUE(env.toString().isEmpty());
}

TEST_F(VekEnvironmentTest, ASocketInTheSettingsIsTheServerReachedElseTheHost) {
    writeTable(R"({"ko": {"0": "zero"}})");
    // A relative SOCKET is resolved against the working directory of the process, not against the
    // folder of ENV.INI.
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
    // Must follow writeIni, which sets the mode back to 0600.
    fs::permissions(ini, fs::perms(0644));
    VekEnvironment env(DruString(ini.string()));
    std::string output = load(env, true);
    EXPECT_NE(output.find("readable by other users"), std::string::npos) << output;
    EXPECT_EQ(output.find("TopSecret99"), std::string::npos);
}

// The texts of the configured language; a text it lacks is the shipped English one, and one line
// says how many it lacks.
TEST_F(VekEnvironmentTest, LoadsTheStringTableOfTheLanguage) {
    std::map<uint32_t, DruString> shipped;
    const std::string_view english = VekShippedStrings::json();
    ASSERT_TRUE(JodJsonParser<98>::parseJson(english.data(), english.size(), DruString(u"en"), shipped));
    // The counts below rest on this: 0 and 600 are shipped texts, 4294967291 is not.
    ASSERT_TRUE(shipped.count(0) && shipped.count(2) && shipped.count(600) && !shipped.count(4294967291u));
    // "KO" serves the configured "ko", so languages match in either case. The name "-5" wraps to
    // the unsigned id 4294967296 - 5 = 4294967291.
    writeTable(R"({"en": {"2": "two"}, "KO": {"0": "zero", "600": "mail text", "-5": "minus"}})");
    writeIni("");
    VekEnvironment env(DruString(ini.string()));
    std::string output = load(env, true);
    EXPECT_EQ(stringTableText(600), DruString(u"mail text"));
    EXPECT_EQ(stringTableText(4294967291u), DruString(u"minus"));
    EXPECT_EQ(stringTableText(0), DruString(u"zero"));
    EXPECT_EQ(stringTableText(2), shipped[2]);  // not the "en" member of the configured file
    // The table gives three texts, but only 0 and 600 are among the shipped ones, hence size - 2.
    // Comparing the whole output also shows that nothing else was printed.
    EXPECT_EQ(output, "string table " + table.string() + " lacks " + std::to_string(shipped.size() - 2) + " of the " +
                          std::to_string(shipped.size()) +
                          " texts the service writes (language \"ko\"); the shipped English texts stand in for "
                          "them\n");
    // A table with every shipped text says nothing.
    writeTable(std::string(english));
    writeIni("", "en");
    VekEnvironment complete(DruString(ini.string()));
    EXPECT_EQ(load(complete, true), "");
}

TEST_F(VekEnvironmentTest, StringTableFailuresEndTheStartUp) {
    // In the last case "x" is no number and the value of "1" is no string, so both members are
    // skipped and the table ends up empty although the JSON is valid.
    struct Case {
        const char* name;
        const char* json; // null: no file
        const char* language;
        const char* message;
    } cases[] = {
        {"no file", nullptr, "ko", "string table open error: <table>: No such file or directory"},
        {"byte-order mark", "\xEF\xBB\xBF{\"ko\": {\"0\": \"zero\"}}", "ko", "string table parsing error: <table>"},
        {"comment", "{\"ko\": {\"0\": \"zero\"}} // c", "ko", "string table parsing error: <table>"},
        {"trailing comma", "{\"ko\": {\"0\": \"zero\",}}", "ko", "string table parsing error: <table>"},
        {"no such language", "{\"en\": {\"0\": \"zero\"}}", "ko", "empty string table: <table>"},
        {"no language configured", "{\"ko\": {\"0\": \"zero\"}}", "", "empty string table: <table>"},
        {"no numeric names", "{\"ko\": {\"x\": \"zero\", \"1\": 1}}", "ko", "empty string table: <table>"},
    };
    for (const Case& c : cases) {
        // Removes the previous case's file, so that a null json really means no file.
        fs::remove(table);
        if (c.json != nullptr) writeTable(c.json);
        writeIni("", c.language);
        // Each case starts with no texts, so none left from before can make an empty table look
        // filled.
        stringTable.clear();
        VekEnvironment env(DruString(ini.string()));
        // The Part's text first, then the file (and the system's reason) it is about, on one line.
        std::string said = c.message;
        // 7 is the length of "<table>"; the real path is known only at run time.
        said.replace(said.find("<table>"), 7, table.string());
        std::string output = load(env, false);
        EXPECT_EQ(output.rfind(said, 0), 0u) << c.name << ": " << output;
        // Exactly one newline: the failure is reported once, on a single line.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
    // A folder is no table either.
    fs::remove(table);
    // Opening a directory may fail at a different step than a missing file, so only a failed load
    // with some message is required.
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
    // The value is written as given, even one out of range; the loaded interval stays 20.
    env.saveBatteryInterval(-3);
    EXPECT_EQ(env.batteryInterval(), 20u); // takes effect at the next start
    ProfileFile written(DruString(ini.string()));
    EXPECT_EQ(written.readString(u"INTERVAL", u"BATTERY", u"", 16), DruString(u"-3"));
    env.saveBatteryInterval(300);
    // Rewriting the file must keep its owner-only mode, since it can hold the database password.
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0600));

    // A second environment stands for the next start and reads 300, the last value saved, which
    // replaced -3.
    VekEnvironment next(DruString(ini.string()));
    load(next, true);
    EXPECT_EQ(next.batteryInterval(), 300u);
}

} // namespace
} // namespace Uvra
