/*
 * Stores printer profiles: a TB_PROFILE row, one row in each settings table, and links to
 * resources. The settings tables are shared with printers, RECORD_KEY holding either a printer's
 * or a profile's key, so a printer's settings can become a profile's by a row copy under a new
 * key. A writing method parses the request body, collects its statements in a vector and hands
 * them to one executeTransaction call, so a failure while they are built leaves the database
 * untouched. The log entry follows the transaction, and its outcome does not change the result;
 * the SETTING_ENABLE update writes no log.
 */
#include "VekBackEndDbManager.h"

#include <string>

#include "DBResultSet.h"
#include "HoxCustomRecord.h"
#include "PrinterRecord.h"
#include "ProfileRecord.h"
#include "ProfileRequestParsers.h"
#include "ProfileSettings.h"
#include "VekAgentNumber.h"
#include "VekDbAccessSupport.h"
#include "VekDeviceManager.h"
#include "VekRowReader.h"
#include "VekTables.h"
#include "VekStringTable.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

// Numbers of string table entries, looked up through stringTableText for the log texts; they have
// to agree with that table.
constexpr uint32_t TEXT_PROFILE_RESOURCE_ATTACHED = 61;
constexpr uint32_t TEXT_PROFILE_COMMAND = 62;
constexpr uint32_t TEXT_PROFILE_RENAMED = 63;
constexpr uint32_t TEXT_PROFILE_FROM_PRINTER = 64;
constexpr uint32_t TEXT_PROFILE_COPIED = 65;
constexpr uint32_t TEXT_PROFILE_SAVED = 66;
constexpr uint32_t TEXT_PROFILE_DELETED = 67;
constexpr uint32_t TEXT_PROFILE_RESOURCE_DETACHED = 500;

// Both copying and deleting walk this list, so a settings table added to the schema must be added
// here too, or its rows are neither copied nor removed with a profile. insertProfile does not use
// it and names its six settings statements itself.
const char* const SETTINGS_TABLES[] = {"TB_PRINTER_BASE",   "TB_PRINTER_BLUETOOTH", "TB_PRINTER_NETWORK",
                                       "TB_PRINTER_SERIAL", "TB_PRINTER_POWER",     "TB_PRINTER_SNMP"};

// The stored columns of a profile row (but its image and dates); `number` stands for an
// integer cell that is NULL.
void fillProfile(const DBRecord& row, ProfileRecord& p, int32_t number) {
    constexpr auto& T = TB_PROFILE;
    p.PROFILE_KEY = R::key(row, T.at("PROFILE_KEY"));
    p.NAME = R::text(row, T.at("NAME"));
    p.MODEL = R::text(row, T.at("MODEL"));
    p.PROFILE_DESC = R::text(row, T.at("PROFILE_DESC"));
    p.EMULATION = R::number(row, T.at("EMULATION"), number);
    p.DEVICE_TYPE = R::number(row, T.at("DEVICE_TYPE"), number);
    p.COMMAND = R::text(row, T.at("COMMAND"));
    p.CONNECTION_TYPE = R::number(row, T.at("CONNECTION_TYPE"), number);
    p.BATTERY_TYPE = R::text(row, T.at("BATTERY_TYPE"));
    p.SETTING_ENABLE = R::text(row, T.at("SETTING_ENABLE"));
}

// After a settings row was copied from `source` to `target`: its credentials, revealed for the
// source row and protected again for the target row. Nothing when the source has no row.
template <class Table>
bool appendCredentialRebind(VekBackEndDbManager& manager, const Table& T, uint64_t source, uint64_t target,
                            std::vector<Query>& queries) {
    // Holds the credentials in the clear, by column name, from the read until
    // makeUpdateCredentials has built the statement for the target.
    std::vector<std::pair<std::string_view, DruString>> clear;
    bool found = false;
    const DruString select = DruString("SELECT * FROM " + std::string(T.name) + " WHERE RECORD_KEY = ?;");
    // Reads the source row, because at this point the target's copy is only a queued statement.
    // The credential is revealed with the source key, since secretOf depends on the record key as
    // well as on table and column. A failed read returns false, while a missing row only leaves
    // `found` unset.
    if (!readFirst(manager, keyed(select.data(), source), [&](const DBRecord& row) {
            for (size_t i = 0; i < T.columns.size(); ++i)
                if (T.columns[i].credential) clear.emplace_back(T.columns[i].name, secretOf(manager, row, T, i, source));
        }, &found))
        return false;
    if (!found) return true;
    VekBackEndDbQueryMaker* maker = manager.productQueryMaker();
    Query update;
    if (!maker || !maker->makeUpdateCredentials(update, T.name, "RECORD_KEY", target, clear)) return false;
    // An empty statement means there is nothing to rewrite, so none is queued.
    if (!update.isEmpty()) queries.push_back(update);
    return true;
}

}  // namespace

// Returns whether the read ran, not whether the profile exists: without a row, `p` keeps what the
// caller put in it. An integer cell that is NULL comes back as -1, which tells it apart from a
// stored 0.
bool VekBackEndDbManager::selectProfile(uint64_t profileKey, ProfileRecord& p) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PROFILE WHERE PROFILE_KEY = ?;", profileKey),
                     [&](const DBRecord& row) { fillProfile(row, p, -1); });
}

// Appends statements only; the caller runs them in its own transaction. The row copies go in first
// and the credential updates after them, as the updates address target rows that do not exist
// until the copies have run. On false the vector may be partly filled and has to be dropped, as
// both callers do.
bool VekBackEndDbManager::appendSettingsCopies(uint64_t sourceKey, uint64_t targetKey, std::vector<Query>& queries) {
    for (const char* table : SETTINGS_TABLES) {
        Query copy;
        if (makeRowCopy(table, table, "RECORD_KEY", sourceKey, &targetKey, copy)) queries.push_back(copy);
    }
    // These are the settings tables whose credentials are rewritten here. Copied as they are, the
    // protected values would still be tied to the source key and could not be revealed under the
    // target key.
    return appendCredentialRebind(*this, TB_PRINTER_BLUETOOTH, sourceKey, targetKey, queries) &&
           appendCredentialRebind(*this, TB_PRINTER_NETWORK, sourceKey, targetKey, queries) &&
           appendCredentialRebind(*this, TB_PRINTER_SNMP, sourceKey, targetKey, queries);
}

bool VekBackEndDbManager::insertProfileFromPrinter(const void* body, uint32_t length, uint64_t actingUserKey,
                                                   VekDeviceManager& printers) {
    FlatJsonMap fields;
    uint64_t printerKey = 0;
    PrinterRecord printer;
    // The printer list's lock is taken before the call lock, never inside it.
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"printer_id", printerKey) ||
        !printers.findByKey(printerKey, printer))
        return false;
    // Only the columns set below come from the request or the printer; description, command and
    // SETTING_ENABLE keep the defaults of ProfileRecord.
    ProfileRecord profile;
    profile.PROFILE_KEY = newRecordKey();
    profile.NAME = flatText(fields, u"profile_name");
    profile.MODEL = printer.MODEL;
    profile.EMULATION = printer.EMULATION;
    profile.DEVICE_TYPE = printer.DEVICE_TYPE;
    profile.CONNECTION_TYPE = printer.CONNECTION_TYPE;
    profile.BATTERY_TYPE = printer.BATTERY_TYPE;
    // A key of 0 means that no new key could be had, so nothing is written.
    if (profile.PROFILE_KEY == 0) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveProfile(queries[0], profile)) return false;
    // The printer's key serves as the source and the new profile's key as the target, which works
    // because both kinds of record share the settings tables.
    if (!appendSettingsCopies(printerKey, profile.PROFILE_KEY, queries) ||
        !executeTransaction(lease.channel(), queries))
        return false;
    insertProfileLog({.user = actingUserKey, .related = profile.PROFILE_KEY, .profile = profile.PROFILE_KEY}, stringTableText(TEXT_PROFILE_FROM_PRINTER), printer.MODEL);
    return true;
}

// Saves a whole profile as the request describes it. Unlike the two methods that derive a profile
// from a stored record, it draws no new key: the parsed PROFILE_KEY is used for the profile row,
// the settings rows and the log entry.
bool VekBackEndDbManager::insertProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    ProfileSettings settings;
    if (!parseProfileRequest(body, length, settings)) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    uint64_t key = settings.profile.PROFILE_KEY;
    // One slot for the profile row and six for the settings rows, filled by index below; another
    // settings table needs a larger vector as well as another call.
    std::vector<Query> queries(7);
    // A settings row that cannot be written as given (a credential that cannot be protected,
    // a text that cannot reach the database) fails the whole write.
    if (!maker || !maker->makeSaveProfile(queries[0], settings.profile) ||
        !maker->makeSavePrinterBase(queries[1], key, settings.base) ||
        !maker->makeSavePrinterNetwork(queries[2], key, settings.network) ||
        !maker->makeSavePrinterBluetooth(queries[3], key, settings.bluetooth) ||
        !maker->makeSavePrinterSerial(queries[4], key, settings.serial) ||
        !maker->makeSavePrinterPower(queries[5], key, settings.power) ||
        !maker->makeSavePrinterSnmp(queries[6], key, settings.snmp))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog({.user = actingUserKey, .related = key, .profile = key}, stringTableText(TEXT_PROFILE_SAVED));
    return true;
}

// Adds custom device entries to a profile and refuses a request that has none. The profile row is
// inserted first if it is missing, in the same transaction, so entries are not stored without it.
// Three entries, for example, make four statements.
bool VekBackEndDbManager::insertHoxCustomProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    ProfileSettings settings;
    if (!parseHoxCustomRequest(body, length, settings) || settings.hoxCustom.empty()) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    uint64_t key = settings.profile.PROFILE_KEY;
    std::vector<Query> queries(1);
    if (!maker || !maker->makeInsertProfileIfMissing(queries[0], settings.profile)) return false;
    for (const HoxCustomRecord& entry : settings.hoxCustom) {
        // Checked for each entry before anything runs, so one text that cannot be stored refuses
        // the whole request, including the entries before it.
        if (!storableText(entry.DEVICE_TYPE) || !storableText(entry.VID) || !storableText(entry.PID)) return false;
        Query insert(DruString(u"INSERT INTO TB_HOX_CUSTOM (RECORD_KEY, DEVICE_TYPE, VID, PID) VALUES (?, ?, ?, ?);"));
        insert.bindUint64(key).bindText(entry.DEVICE_TYPE).bindText(entry.VID).bindText(entry.PID);
        queries.push_back(insert);
    }
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog({.user = actingUserKey, .related = key, .profile = key}, stringTableText(TEXT_PROFILE_SAVED));
    return true;
}

// Removes the profile row and what hangs on its key: six settings tables, the custom device
// entries and the resource links, nine statements in one transaction, so that a failure does not
// leave half a profile behind.
bool VekBackEndDbManager::deleteProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t key = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"profile_id", key)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries{keyed(u"DELETE FROM TB_PROFILE WHERE PROFILE_KEY = ?;", key)};
    // A table name cannot be a bound parameter, so it is formatted into the text; it comes from
    // the constant list, and the key is still bound.
    for (const char* table : SETTINGS_TABLES)
        queries.push_back(keyed(DruString::withFormat(u"DELETE FROM %@ WHERE RECORD_KEY = ?;", DruString(table)).data(), key));
    queries.push_back(keyed(u"DELETE FROM TB_HOX_CUSTOM WHERE RECORD_KEY = ?;", key));
    // The link table calls its column PROFILE_KEY, not RECORD_KEY, which is why it stands apart
    // from the loop.
    queries.push_back(keyed(u"DELETE FROM TB_PROFILE_RESOURCE WHERE PROFILE_KEY = ?;", key));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertProfileLog({.user = actingUserKey, .related = key, .profile = key}, stringTableText(TEXT_PROFILE_DELETED));
    return true;
}

// Does the work of attaching and detaching, which differ only in the statement and the log text.
// All ids succeed or fail together.
bool VekBackEndDbManager::changeProfileResources(const void* body, uint32_t length, uint64_t actingUserKey,
                                                 bool attach) {
    ProfileResourceIds request;
    if (!parseProfileResources(body, length, request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // INSERT IGNORE keeps a link that already exists under a unique key from failing the other ids
    // of the request.
    for (uint32_t id : request.resourceIds)
        queries.push_back(keyPair(attach ? u"INSERT IGNORE INTO TB_PROFILE_RESOURCE (PROFILE_KEY, RESOURCE_ID) VALUES (?, ?);"
                                         : u"DELETE FROM TB_PROFILE_RESOURCE WHERE PROFILE_KEY = ? AND RESOURCE_ID = ?;",
                                  request.profileKey, id));
    if (!executeTransaction(lease.channel(), queries)) return false;
    const DruString& text = stringTableText(attach ? TEXT_PROFILE_RESOURCE_ATTACHED : TEXT_PROFILE_RESOURCE_DETACHED);
    // Logs one entry per requested id, also for an id whose link was already in the wanted state.
    // Three ids give three entries.
    for (uint32_t id : request.resourceIds)
        insertProfileLog({.user = actingUserKey, .related = request.profileKey, .profile = request.profileKey, .resource = id}, text);
    return true;
}

bool VekBackEndDbManager::attachResourcesToProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    return changeProfileResources(body, length, actingUserKey, true);
}

bool VekBackEndDbManager::detachResourcesFromProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    return changeProfileResources(body, length, actingUserKey, false);
}

// Stricter than selectProfile: a missing row is a failure, as copyProfile needs a real source.
// NULL integers become 0 here because the record is saved again, and a -1 would be stored as if it
// were a value.
bool VekBackEndDbManager::readStoredProfile(uint64_t profileKey, ProfileRecord& profile) {
    bool found = false;
    bool ran = readFirst(*this, keyed(u"SELECT * FROM TB_PROFILE WHERE PROFILE_KEY = ?;", profileKey),
                         [&](const DBRecord& row) { fillProfile(row, profile, 0); }, &found);
    return ran && found;
}

bool VekBackEndDbManager::copyProfile(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t source = 0;
    ProfileRecord profile;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"profile_id", source) ||
        !readStoredProfile(source, profile))
        return false;
    // Key and name are replaced only after the read has filled the record; the other columns carry
    // over. The old key lives on in `source`, which the link and settings copies below still need.
    profile.PROFILE_KEY = newRecordKey();
    profile.NAME = flatText(fields, u"profile_name");
    if (profile.PROFILE_KEY == 0) return false;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveProfile(queries[0], profile)) return false;
    // The first mark takes the new key and the second the source key. Swapped, the SELECT would
    // look for links under the new profile, not the one being copied.
    queries.push_back(keyPair(u"INSERT INTO TB_PROFILE_RESOURCE (PROFILE_KEY, RESOURCE_ID) SELECT ?, RESOURCE_ID "
                              u"FROM TB_PROFILE_RESOURCE WHERE PROFILE_KEY = ?;",
                              profile.PROFILE_KEY, source));
    if (!appendSettingsCopies(source, profile.PROFILE_KEY, queries) || !executeTransaction(lease.channel(), queries))
        return false;
    insertProfileLog({.user = actingUserKey, .related = profile.PROFILE_KEY, .profile = profile.PROFILE_KEY}, stringTableText(TEXT_PROFILE_COPIED));
    return true;
}

// Sets text columns of one profile from request fields, each pair naming a column and the field
// that fills it. Column names go into the SQL as they are, so they must be constants of the code,
// and the list must not be empty or the SET clause would be invalid. `profileKey` and `fields` are
// handed back for the caller's log entry.
bool VekBackEndDbManager::updateProfileColumns(const void* body, uint32_t length,
                                               const std::vector<std::pair<const char*, const char16_t*>>& columns,
                                               uint64_t& profileKey, FlatJsonMap& fields) {
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"profile_id", profileKey)) return false;
    VekAgentNumber lease(_distributor);
    std::string sql = "UPDATE TB_PROFILE SET ";
    Query update;
    for (size_t i = 0; i < columns.size(); ++i) {
        DruString text = flatText(fields, columns[i].second);
        if (!storableText(text)) return false;
        // NAME and PROFILE_DESC give "SET NAME = ?, PROFILE_DESC = ?". Each text is bound in the
        // same pass as its mark, and the key last, so values and marks stay in step.
        sql += std::string(i ? ", " : "") + columns[i].first + " = ?";
        update.bindText(text);
    }
    update.setSql(DruString(sql + " WHERE PROFILE_KEY = ?;"));
    update.bindUint64(profileKey);
    return executeTransaction(lease.channel(), {update});
}

bool VekBackEndDbManager::updateProfileCommand(const void* body, uint32_t length, uint64_t actingUserKey) {
    // Held over both the update and the log entry. updateProfileColumns takes a lease of its own
    // inside this one, so leases have to nest.
    VekAgentNumber lease(_distributor);
    uint64_t key = 0;
    FlatJsonMap fields;
    if (!updateProfileColumns(body, length, {{"COMMAND", u"command"}}, key, fields)) return false;
    insertProfileLog({.user = actingUserKey, .related = key, .profile = key}, stringTableText(TEXT_PROFILE_COMMAND));
    return true;
}

bool VekBackEndDbManager::updateProfileName(const void* body, uint32_t length, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    uint64_t key = 0;
    FlatJsonMap fields;
    if (!updateProfileColumns(body, length, {{"NAME", u"name"}, {"PROFILE_DESC", u"profile_desc"}}, key, fields))
        return false;
    // The new name is read again from the fields that updateProfileColumns filled, and becomes
    // part of the log text.
    insertProfileLog({.user = actingUserKey, .related = key, .profile = key}, stringTableText(TEXT_PROFILE_RENAMED), flatText(fields, u"name"));
    return true;
}

bool VekBackEndDbManager::updateProfileSettingEnable(const void* body, uint32_t length) {
    uint64_t key = 0;
    FlatJsonMap fields;
    return updateProfileColumns(body, length, {{"SETTING_ENABLE", u"setting_enable"}}, key, fields);
}

}  // namespace Uvra
