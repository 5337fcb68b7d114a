/*
 * Gives tests a database with the full schema without building it anew each time. A template,
 * named after a hash of the table definitions, is built once by the database manager; copies of it
 * are then made by plain SQL, under a name the caller chooses or in a numbered pool whose copies
 * are reused. Named locks on the server coordinate the processes: one guards the making of the
 * template, and one for each pool copy marks it as taken. Such a lock belongs to the connection
 * that took it, so the TestDatabase passed in must live as long as the copy is used.
 */
#include "TestSchema.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "VekBackEndDbManager.h"
#include "VekBackEndSchema.h"

namespace Uvra::test {

namespace {

// This table is created last, so its presence shows that the template was finished. A template
// without it, left by a process that died midway, is dropped and made again.
constexpr const char* kReadyTable = "VEK_TEMPLATE_READY";
// More copies than tests ever run at once on one server.
constexpr int kPoolSize = 256;

// Takes the hash so far and returns the new one, so that several texts can be chained into one
// value. The unsigned char keeps bytes above 127 from being sign-extended before the xor.
uint64_t fnv1a(uint64_t hash, const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

// Adds no escapes, so it fits only text without quotes or backslashes, such as the template and
// pool names built here.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Makes the template with the product's own schema code and marks it complete.
bool makeTemplate(TestDatabase& db, const std::string& name, std::string& error) {
    // Clears what an interrupted attempt left. The caller holds the template's lock, so no other
    // process is building it meanwhile.
    db.exec("DROP DATABASE IF EXISTS `" + name + "`");
    char pattern[] = "/tmp/vek-schema-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "no temporary folder for the template's credential key";
        return false;
    }
    VekBackEndDbManager manager;
    manager.setCredentialKeyFile(std::string(pattern) + "/bin/credential.key");
    bool made = manager.initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(name));
    // The manager is shut down before the folder with its key file goes, whether or not the schema
    // was made.
    manager.shutdown();
    std::filesystem::remove_all(pattern);
    if (!made) {
        error = "the database manager could not make the schema template " + name;
        return false;
    }
    // The comma expression stores the error and yields false, so a template that could not be
    // marked counts as failed.
    return db.exec("CREATE TABLE `" + name + "`." + kReadyTable + " (READY INT)") || (error = db.lastError(), false);
}

// The template, made by the first process of a run that needs it while the others wait.
bool ensureTemplate(TestDatabase& db, std::string& error) {
    const std::string source = TestSchema::templateName();
    // GET_LOCK answers 1 when granted, 0 after 600 s and NULL on an error, which scalar turns into
    // an empty string; anything but "1" is a failure.
    if (db.scalar("SELECT GET_LOCK(" + quoted(source) + ", 600)") != "1") {
        error = "waited in vain for the schema template: " + db.lastError();
        return false;
    }
    // Asked only once the lock is held: a process that waited then finds the template the first
    // one made and does not make it again.
    bool ready = db.scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " + quoted(source) +
                           " AND TABLE_NAME = '" + kReadyTable + "'") == "1";
    if (!ready) ready = makeTemplate(db, source, error);
    // Released after a failure too, so that the next process in line can try for itself.
    db.scalar("SELECT RELEASE_LOCK(" + quoted(source) + ")");
    return ready;
}

// The template's tables (without its mark), read once per process.
const std::vector<std::string>& templateTables(TestDatabase& db) {
    static std::vector<std::string> tables;
    // Needs a finished template. An empty list is not kept as an answer: a read that failed is
    // tried again on the next call.
    if (tables.empty())
        for (const SqlRow& row : db.query("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " +
                                          quoted(TestSchema::templateName()) + " AND TABLE_NAME <> '" + kReadyTable +
                                          "' ORDER BY TABLE_NAME"))
            tables.push_back(row[0].value_or(""));
    return tables;
}

bool copyTemplate(TestDatabase& db, const std::string& name, std::string& error) {
    const std::string source = TestSchema::templateName();
    std::vector<SqlRow> schema = db.query("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                                          "INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = " + quoted(source));
    const std::vector<std::string>& tables = templateTables(db);
    if (schema.empty() || tables.empty()) {
        error = "the schema template " + source + " cannot be read: " + db.lastError();
        return false;
    }
    // All statements go to the server as one text. LIKE takes over columns and indexes but no
    // rows, so an INSERT ... SELECT follows each CREATE TABLE. The database must not exist yet,
    // which is why renew drops a changed copy first.
    std::string sql = "CREATE DATABASE `" + name + "` CHARACTER SET " + schema[0][0].value_or("utf8") + " COLLATE " +
                      schema[0][1].value_or("utf8_general_ci") + ";";
    for (const std::string& table : tables) {
        sql += "CREATE TABLE `" + name + "`.`" + table + "` LIKE `" + source + "`.`" + table + "`;";
        sql += "INSERT INTO `" + name + "`.`" + table + "` SELECT * FROM `" + source + "`.`" + table + "`;";
    }
    if (!db.exec(sql)) {
        error = "copying the schema template failed: " + db.lastError();
        return false;
    }
    return true;
}

// Everything of a database's schema that a test could change: its character set, its tables and
// their options, columns and keys, and any triggers, routines or events.
std::string fingerprint(TestDatabase& db, const std::string& schema) {
    const std::string in = quoted(schema);
    const std::string notMark = std::string(" AND TABLE_NAME <> '") + kReadyTable + "'";
    // The database's name is in none of the parts, so a template and its copy can compare equal,
    // and the ready mark is left out because copies lack it. Each ORDER BY makes the text
    // independent of the order in which rows are read. CONCAT_WS drops NULL arguments, so IFNULL
    // fills their place: otherwise a default of "x" without a collation and a collation "x"
    // without a default would read alike.
    return db.scalar(
        "SELECT CONCAT_WS('/', "
        "(SELECT CONCAT(DEFAULT_CHARACTER_SET_NAME, ' ', DEFAULT_COLLATION_NAME) FROM INFORMATION_SCHEMA.SCHEMATA "
        "WHERE SCHEMA_NAME = " + in + "), "
        "(SELECT MD5(GROUP_CONCAT(CONCAT_WS('|', TABLE_NAME, TABLE_TYPE, ENGINE, TABLE_COLLATION, CREATE_OPTIONS, "
        "TABLE_COMMENT) ORDER BY TABLE_NAME SEPARATOR ';')) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " +
        in + notMark + "), "
        "(SELECT MD5(GROUP_CONCAT(CONCAT_WS('|', TABLE_NAME, ORDINAL_POSITION, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, "
        "IFNULL(COLUMN_DEFAULT, 'none'), IFNULL(COLLATION_NAME, 'none'), EXTRA, COLUMN_COMMENT) "
        "ORDER BY TABLE_NAME, ORDINAL_POSITION SEPARATOR ';')) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
        in + notMark + "), "
        "(SELECT MD5(GROUP_CONCAT(CONCAT_WS('|', TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, NON_UNIQUE, "
        "IFNULL(SUB_PART, 0), INDEX_TYPE) ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX SEPARATOR ';')) "
        "FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = " + in + notMark + "), "
        "(SELECT COUNT(*) FROM INFORMATION_SCHEMA.TRIGGERS WHERE TRIGGER_SCHEMA = " + in + "), "
        "(SELECT COUNT(*) FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_SCHEMA = " + in + "), "
        "(SELECT COUNT(*) FROM INFORMATION_SCHEMA.EVENTS WHERE EVENT_SCHEMA = " + in + "))");
}

std::map<std::string, std::string> autoIncrements(TestDatabase& db, const std::string& schema) {
    std::map<std::string, std::string> counters;
    // Values stay as text, since they are only compared and put back into SQL. Tables without a
    // counter are left out.
    for (const SqlRow& row : db.query("SELECT TABLE_NAME, AUTO_INCREMENT FROM INFORMATION_SCHEMA.TABLES WHERE "
                                      "TABLE_SCHEMA = " + quoted(schema) + " AND AUTO_INCREMENT IS NOT NULL"))
        counters[row[0].value_or("")] = row[1].value_or("");
    return counters;
}

// Puts a copy that `db` has reserved back to the template's state (see the class comment).
bool renew(TestDatabase& db, const std::string& copy, std::string& error) {
    // A connection of the copy's previous user may outlive it on the server for a moment.
    for (const SqlRow& row : db.query("SELECT ID FROM INFORMATION_SCHEMA.PROCESSLIST WHERE DB = " + quoted(copy) +
                                      " AND ID <> CONNECTION_ID()"))
        db.exec("KILL CONNECTION " + row[0].value_or("0"));

    const std::string source = TestSchema::templateName();
    static const std::string sourcePrint = fingerprint(db, source);
    // An empty fingerprint, as after a failed read, never counts as a match: the copy is then
    // dropped and made anew.
    if (sourcePrint.empty() || fingerprint(db, copy) != sourcePrint) {
        db.exec("DROP DATABASE IF EXISTS `" + copy + "`");
        return copyTemplate(db, copy, error);
    }
    // The structure matches, so only the rows are replaced. DELETE stays inside the transaction,
    // where TRUNCATE would commit at once, but it leaves the AUTO_INCREMENT counters where the
    // last test moved them; the loop further down resets those.
    std::string sql = "START TRANSACTION;";
    for (const std::string& table : templateTables(db))
        sql += "DELETE FROM `" + copy + "`.`" + table + "`;INSERT INTO `" + copy + "`.`" + table + "` SELECT * FROM `" +
               source + "`.`" + table + "`;";
    if (!db.exec(sql + "COMMIT;")) {
        error = "emptying the copy " + copy + " failed: " + db.lastError();
        // Ends the transaction, so that its row locks do not stay with the connection.
        db.exec("ROLLBACK");
        return false;
    }
    static const std::map<std::string, std::string> sourceCounters = autoIncrements(db, source);
    // If the template's counter is 5 and a test moved the copy's to 42, it is set back to 5. This
    // has to follow the restoring of the rows, because InnoDB does not put a counter below the
    // highest value still in the table. Counters that already agree are spared the ALTER TABLE.
    for (const auto& [table, counter] : autoIncrements(db, copy)) {
        auto wanted = sourceCounters.find(table);
        if (wanted == sourceCounters.end() || wanted->second == counter) continue;
        if (!db.exec("ALTER TABLE `" + copy + "`.`" + table + "` AUTO_INCREMENT = " + wanted->second)) {
            error = "resetting the counter of " + copy + "." + table + " failed: " + db.lastError();
            return false;
        }
    }
    return true;
}

}  // namespace

std::string TestSchema::templateName() {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // A change to a table's SQL, index columns or version gives another hash and so a new
    // template, while an unchanged schema finds the existing one. The line break after each text
    // keeps the borders apart: "ab", "c" and "a", "bc" hash differently.
    for (const TableDefinition& table : VekBackEndSchema::tableDefinitions()) {
        for (const DruString* text : {&table.createSql, &table.indexColumns, &table.postCreateSql})
            hash = fnv1a(hash, text->toUtf8() + "\n");
        hash = fnv1a(hash, table.version.toString().toUtf8());
    }
    // 13 characters of prefix, 16 hex digits and the terminator take 30 of the 40 bytes.
    char name[40];
    std::snprintf(name, sizeof name, "vek_template_%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// The name must not be in use on the server. One from newDatabaseName is also dropped together
// with the TestDatabase; any other is the caller's to drop.
bool TestSchema::createCopy(TestDatabase& db, const std::string& name, std::string& error) {
    return ensureTemplate(db, error) && copyTemplate(db, name, error);
}

std::string TestSchema::takeCopy(TestDatabase& db, std::string& error) {
    if (!ensureTemplate(db, error)) return std::string();
    // "vek_template_<hash>" gives "vek_pool_<hash>_<n>": the lock and the database share the name.
    const std::string prefix = "vek_pool_" + templateName().substr(13) + "_";
    // The lowest free number is taken, so a few tests at a time keep reusing the same few copies.
    // A wait of 0 makes GET_LOCK answer at once, and a copy held by another connection is passed
    // over.
    for (int n = 0; n < kPoolSize; ++n) {
        const std::string copy = prefix + std::to_string(n);
        // A lock this connection holds already would be granted again: that copy is in use.
        if (db.scalar("SELECT IF(IS_USED_LOCK(" + quoted(copy) + ") = CONNECTION_ID(), 0, GET_LOCK(" + quoted(copy) +
                      ", 0))") != "1")
            continue;
        // The copy is touched only once its lock is held. On success the lock is kept on purpose:
        // the server frees it when the connection of `db` ends, and the copy stays for the next
        // user.
        if (renew(db, copy, error)) return copy;
        // A failed renewal ends the search with its own error instead of trying the next number,
        // and gives the lock back so that others can use this copy.
        db.scalar("SELECT RELEASE_LOCK(" + quoted(copy) + ")");
        return std::string();
    }
    error = "every copy of the schema is taken";
    return std::string();
}

}  // namespace Uvra::test
