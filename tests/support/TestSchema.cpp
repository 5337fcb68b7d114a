#include "TestSchema.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "VekBackEndDbManager.h"
#include "VekBackEndSchema.h"

namespace Uvra::test {

namespace {

constexpr const char* kReadyTable = "VEK_TEMPLATE_READY";

uint64_t fnv1a(uint64_t hash, const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

// Makes the template with the product's own schema code and marks it complete.
bool makeTemplate(TestDatabase& db, const std::string& name, std::string& error) {
    db.exec("DROP DATABASE IF EXISTS `" + name + "`");
    char pattern[] = "/tmp/vek-schema-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "no temporary folder for the template's credential key";
        return false;
    }
    VekBackEndDbManager manager;
    manager.setCredentialKeyFile(std::string(pattern) + "/bin/credential.key");
    bool made = manager.initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(name));
    manager.shutdown();
    std::filesystem::remove_all(pattern);
    if (!made) {
        error = "the database manager could not make the schema template " + name;
        return false;
    }
    return db.exec("CREATE TABLE `" + name + "`." + kReadyTable + " (READY INT)") || (error = db.lastError(), false);
}

}  // namespace

std::string TestSchema::templateName() {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const TableDefinition& table : VekBackEndSchema::tableDefinitions()) {
        for (const DruString* text : {&table.createSql, &table.indexColumns, &table.postCreateSql})
            hash = fnv1a(hash, text->toUtf8() + "\n");
        hash = fnv1a(hash, table.version.toString().toUtf8());
    }
    char name[40];
    std::snprintf(name, sizeof name, "vek_template_%016llx", static_cast<unsigned long long>(hash));
    return name;
}

bool TestSchema::createCopy(TestDatabase& db, const std::string& name, std::string& error) {
    const std::string source = templateName();
    // Processes of one run make the template once, one after the other.
    if (db.scalar("SELECT GET_LOCK('" + source + "', 600)") != "1") {
        error = "waited in vain for the schema template: " + db.lastError();
        return false;
    }
    bool ready = db.scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + source +
                           "' AND TABLE_NAME = '" + kReadyTable + "'") == "1";
    if (!ready) ready = makeTemplate(db, source, error);
    db.scalar("SELECT RELEASE_LOCK('" + source + "')");
    if (!ready) return false;

    std::vector<SqlRow> schema = db.query("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                                          "INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = '" + source + "'");
    std::vector<SqlRow> tables = db.query("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
                                          source + "' AND TABLE_NAME <> '" + kReadyTable + "'");
    if (schema.empty() || tables.empty()) {
        error = "the schema template " + source + " cannot be read: " + db.lastError();
        return false;
    }
    std::string sql = "CREATE DATABASE `" + name + "` CHARACTER SET " + schema[0][0].value_or("utf8") + " COLLATE " +
                      schema[0][1].value_or("utf8_general_ci") + ";";
    for (const SqlRow& row : tables) {
        std::string table = row[0].value_or("");
        sql += "CREATE TABLE `" + name + "`.`" + table + "` LIKE `" + source + "`.`" + table + "`;";
        sql += "INSERT INTO `" + name + "`.`" + table + "` SELECT * FROM `" + source + "`.`" + table + "`;";
    }
    if (!db.exec(sql)) {
        error = "copying the schema template failed: " + db.lastError();
        return false;
    }
    return true;
}

}  // namespace Uvra::test
