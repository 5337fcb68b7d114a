/*
 * Keeps schedules and the rows that hang on them: the profile or resources they send, their tags,
 * their suspensions and the printers due at power-on. The overloads taking a body parse it and
 * pass a ScheduleRecord to the overload that does the work; that one queues statements, runs them
 * in one transaction and then logs. Power-on entries are derived from the stored tags, so they are
 * rebuilt in a second transaction after the first has committed. Reading a schedule row fills only
 * its own columns; the profile key, resource ids and tag ids come from separate selects.
 */
#include "VekBackEndDbManager.h"

#include <algorithm>
#include <map>

#include "DBResultSet.h"
#include "ScheduleRecord.h"
#include "ScheduleUserRequestParsers.h"
#include "VekAgentNumber.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"
#include "VekTables.h"
#include "VekStringTable.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

// Numbers of the string table texts used as log messages. insertSchedule picks between the first
// two by what the schedule sends.
constexpr uint32_t TEXT_SCHEDULE_WITH_PROFILE = 81;
constexpr uint32_t TEXT_SCHEDULE_WITH_RESOURCES = 82;
constexpr uint32_t TEXT_SCHEDULE_DELETED = 83;
constexpr uint32_t TEXT_SCHEDULE_RENAMED = 84;
constexpr uint32_t TEXT_SCHEDULE_SUSPENDED = 85;
constexpr uint32_t TEXT_SCHEDULE_RESUMED = 86;
constexpr uint32_t TEXT_SCHEDULE_MODIFIED = 93;
constexpr uint32_t TEXT_SCHEDULE_TAGGED = 94;

// The stored columns of a schedule row into the record; its other fields stay.
void fillSchedule(const DBRecord& row, ScheduleRecord& s) {
    // The positions come from TB_SCHEDULE, so only rows of SELECT * fit. The fields left alone
    // include profileKey, resourceIds and tagIds, and the update methods rely on this to carry the
    // request's values past a reload.
    constexpr auto& T = TB_SCHEDULE;
    s.SCHEDULE_KEY = R::key(row, T.at("SCHEDULE_KEY"));
    s.NAME = R::text(row, T.at("NAME"));
    s.SCHEDULE_SRC = R::text(row, T.at("SCHEDULE_SRC"));
    s.SCHEDULE_DEST = R::text(row, T.at("SCHEDULE_DEST"));
    s.SCHEDULE_REPEAT = R::text(row, T.at("SCHEDULE_REPEAT"));
    s.FREQUENCY = R::text(row, T.at("FREQUENCY"));
    s.DAYS = R::text(row, T.at("DAYS"));
    s.MONTHS = R::text(row, T.at("MONTHS"));
    s.DAY_OF_MONTH = R::text(row, T.at("DAY_OF_MONTH"));
    s.SCHEDULE_TIME = R::time(row, T.at("SCHEDULE_TIME"));
    s.SCHEDULE_START = R::time(row, T.at("SCHEDULE_START"));
    s.SCHEDULE_END = R::time(row, T.at("SCHEDULE_END"));
}

// std::unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes 3,
// 7, 7 and then 3, 7.
void sortUnique(std::vector<uint32_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The match is exact, including case.
bool isPowerOn(const ScheduleRecord& schedule) { return schedule.SCHEDULE_REPEAT == u"poweron"; }

// Decides which content counts: "profiles" means the single profileKey, and any other text, even
// an empty one, means the resource list.
bool sendsProfile(const ScheduleRecord& schedule) { return schedule.SCHEDULE_SRC == u"profiles"; }

}  // namespace

// The whole table is read before the first callback, so a failed read returns false with nothing
// added. The records passed on hold row columns only, and the callback runs while the lease is
// still held.
bool VekBackEndDbManager::loadSchedules(const std::function<void(const ScheduleRecord&)>& addSchedule) {
    VekAgentNumber lease(_distributor);
    DBResultSet rows;
    if (!readAll(Query(DruString(u"SELECT * FROM TB_SCHEDULE;")), rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) {
        ScheduleRecord schedule;
        fillSchedule(*row, schedule);
        addSchedule(schedule);
    }
    return true;
}

// Calls add once for each stored pair of schedule and printer, and not at all if the read fails.
bool VekBackEndDbManager::loadPowerOnEntries(
    const std::function<void(uint64_t scheduleKey, uint64_t printerKey)>& add) {
    constexpr auto& T = TB_SCHEDULE_POWERON;
    VekAgentNumber lease(_distributor);
    DBResultSet rows;
    if (!readAll(Query(DruString(u"SELECT * FROM TB_SCHEDULE_POWERON;")), rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next())
        add(R::key(*row, T.at("SCHEDULE_ID")), R::key(*row, T.at("PRINTER_ID")));
    return true;
}

// Only queues statements; the caller runs them in the same transaction as the schedule row. A
// profile replaces the schedule's present one when the insert meets a duplicate key. Resources are
// plain inserts, so on an update the old rows must be deleted earlier in the queue, as
// updateSchedule does.
void VekBackEndDbManager::appendScheduleContent(const ScheduleRecord& schedule, std::vector<Query>& queries) {
    if (sendsProfile(schedule)) {
        queries.push_back(keyPair(u"INSERT INTO TB_SCHEDULE_PROFILE (SCHEDULE_KEY, PROFILE_KEY) VALUES (?, ?) "
                                  u"ON DUPLICATE KEY UPDATE PROFILE_KEY = VALUES(PROFILE_KEY);",
                                  schedule.SCHEDULE_KEY, schedule.profileKey));
        return;
    }
    for (uint32_t id : schedule.resourceIds)
        queries.push_back(keyPair(u"INSERT INTO TB_SCHEDULE_RESOURCE (SCHEDULE_KEY, RESOURCE_ID) VALUES (?, ?);",
                                  schedule.SCHEDULE_KEY, id));
}

// Queues a delete of the schedule's old entries and one insert for each printer that matches now.
// The matching select runs at once, outside the queued transaction, and reads TB_TAG_SCHEDULE. Tag
// rows that are merely queued would not be seen, so they must be committed before this is called.
bool VekBackEndDbManager::replacePowerOnEntries(const ScheduleRecord& schedule, std::vector<Query>& queries) {
    VekAgentNumber lease(_distributor);
    queries.push_back(keyed(u"DELETE FROM TB_SCHEDULE_POWERON WHERE SCHEDULE_ID = ?;", schedule.SCHEDULE_KEY));
    // The printers that carry the schedule's stored tags, compared as sets of ids.
    Query printers(DruString(
        schedule.SCHEDULE_DEST == u"and"
            ? u"SELECT P.PRINTER_ID FROM TB_TAG_PRINTER P INNER JOIN TB_TAG_SCHEDULE S ON P.TAG_ID = S.TAG_ID "
              u"WHERE S.SCHEDULE_ID = ? GROUP BY P.PRINTER_ID HAVING COUNT(*) = "
              u"(SELECT COUNT(*) FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ?) ORDER BY P.PRINTER_ID;"
            : u"SELECT DISTINCT P.PRINTER_ID FROM TB_TAG_PRINTER P INNER JOIN TB_TAG_SCHEDULE S "
              u"ON P.TAG_ID = S.TAG_ID WHERE S.SCHEDULE_ID = ? ORDER BY P.PRINTER_ID;"));
    printers.bindUint64(schedule.SCHEDULE_KEY);
    // The "and" statement holds a second placeholder, in its inner count, so the same key is bound
    // twice. The condition must stay the same as the one that picked the SQL.
    if (schedule.SCHEDULE_DEST == u"and") printers.bindUint64(schedule.SCHEDULE_KEY);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), printers, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next())
        queries.push_back(keyPair(u"INSERT INTO TB_SCHEDULE_POWERON (SCHEDULE_ID, PRINTER_ID) VALUES (?, ?);",
                                  schedule.SCHEDULE_KEY, VekRowReader::key(*row, 0)));
    return true;
}

bool VekBackEndDbManager::runPowerOnEntries(const ScheduleRecord& schedule) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    replacePowerOnEntries(schedule, queries);
    return executeTransaction(lease.channel(), queries);
}

// Saves the schedule row, its content and its tags in one transaction, so a failure leaves none of
// them stored. The argument is copied because a missing key is filled in here, and every later row
// has to carry that same key.
bool VekBackEndDbManager::insertSchedule(const ScheduleRecord& schedule, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    ScheduleRecord record = schedule;
    // A key of 0 stands for "none yet". If it is still 0 after this, the check below gives up
    // before anything is queued.
    if (record.SCHEDULE_KEY == 0) record.SCHEDULE_KEY = newRecordKey();
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (record.SCHEDULE_KEY == 0 || !maker || !maker->makeSaveSchedule(queries[0], record)) return false;
    appendScheduleContent(record, queries);
    for (uint32_t tag : record.tagIds)
        queries.push_back(keyPair(u"INSERT INTO TB_TAG_SCHEDULE (SCHEDULE_ID, TAG_ID) VALUES (?, ?);",
                                  record.SCHEDULE_KEY, tag));
    if (!executeTransaction(lease.channel(), queries)) return false;
    // This waits for the commit above because the printers are matched through the stored tag
    // rows. If it fails the call returns false and writes no log, though the schedule itself is
    // already saved.
    if (isPowerOn(record) && !runPowerOnEntries(record)) return false;
    insertScheduleLog({.user = actingUserKey, .related = record.SCHEDULE_KEY, .schedule = record.SCHEDULE_KEY}, stringTableText(sendsProfile(record) ? TEXT_SCHEDULE_WITH_PROFILE : TEXT_SCHEDULE_WITH_RESOURCES));
    return true;
}

// Changes what a schedule sends, not its name, timing or destination. The stored row is loaded
// over a copy of the request, so those columns are written back unchanged, while the request's
// profileKey and resourceIds survive the reload. An unknown key ends the call here.
bool VekBackEndDbManager::updateSchedule(const ScheduleRecord& schedule, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    ScheduleRecord record = schedule;
    if (!selectSchedule(schedule.SCHEDULE_KEY, record)) return false;
    // The reload has just put the stored source into the record. Setting the request's again must
    // come before appendScheduleContent, which uses it to choose between profile and resources.
    record.SCHEDULE_SRC = schedule.SCHEDULE_SRC;
    sortUnique(record.resourceIds);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSaveSchedule(queries[0], record)) return false;
    // Both kinds of content are cleared because the source may have changed: a schedule going from
    // a profile to resources would otherwise keep its profile row too. The deletes have to precede
    // the new inserts.
    queries.push_back(keyed(u"DELETE FROM TB_SCHEDULE_PROFILE WHERE SCHEDULE_KEY = ?;", record.SCHEDULE_KEY));
    queries.push_back(keyed(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE SCHEDULE_KEY = ?;", record.SCHEDULE_KEY));
    appendScheduleContent(record, queries);
    if (!executeTransaction(lease.channel(), queries)) return false;
    if (isPowerOn(record) && !runPowerOnEntries(record)) return false;
    insertScheduleLog({.user = actingUserKey, .related = record.SCHEDULE_KEY, .schedule = record.SCHEDULE_KEY}, stringTableText(TEXT_SCHEDULE_MODIFIED));
    return true;
}

// Replaces the schedule's whole tag set, so an empty list removes all its tags. Loading the stored
// row serves to make sure the schedule exists; the tags used are those of the request, which the
// load doesn't touch.
bool VekBackEndDbManager::updateScheduleTags(const ScheduleRecord& schedule, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    ScheduleRecord record = schedule;
    if (!selectSchedule(schedule.SCHEDULE_KEY, record)) return false;
    // The inserts below have no duplicate clause, so a tag named twice in the request is reduced
    // to one row first.
    sortUnique(record.tagIds);
    std::vector<Query> queries{keyed(u"DELETE FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ?;", record.SCHEDULE_KEY)};
    for (uint32_t tag : record.tagIds)
        queries.push_back(keyPair(u"INSERT INTO TB_TAG_SCHEDULE (SCHEDULE_ID, TAG_ID) VALUES (?, ?);",
                                  record.SCHEDULE_KEY, tag));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertScheduleLog({.user = actingUserKey, .related = record.SCHEDULE_KEY, .schedule = record.SCHEDULE_KEY}, stringTableText(TEXT_SCHEDULE_TAGGED));
    return true;
}

bool VekBackEndDbManager::insertSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    // The new key comes first so that a numeric "schedule_id" of the body replaces it.
    ScheduleRecord schedule;
    schedule.SCHEDULE_KEY = newRecordKey();
    // The && keeps a body that doesn't parse from reaching the database.
    return parseScheduleRequest(body, length, schedule) && insertSchedule(schedule, actingUserKey);
}

// No key is made up here, unlike on insert: the body has to name the schedule, or the lookup in
// the other overload finds nothing.
bool VekBackEndDbManager::updateSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    ScheduleRecord schedule;
    return parseScheduleRequest(body, length, schedule) && updateSchedule(schedule, actingUserKey);
}

bool VekBackEndDbManager::updateScheduleTags(const void* body, uint32_t length, uint64_t actingUserKey) {
    ScheduleRecord schedule;
    return parseScheduleRequest(body, length, schedule) && updateScheduleTags(schedule, actingUserKey);
}

bool VekBackEndDbManager::deleteSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t key = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"schedule_id", key)) return false;
    VekAgentNumber lease(_distributor);
    // The same key appears as SCHEDULE_KEY in some tables and as SCHEDULE_ID in others. All five
    // deletes share a transaction, so the schedule doesn't vanish while its content, tags or
    // power-on entries stay.
    std::vector<Query> queries{keyed(u"DELETE FROM TB_SCHEDULE WHERE SCHEDULE_KEY = ?;", key),
                               keyed(u"DELETE FROM TB_SCHEDULE_PROFILE WHERE SCHEDULE_KEY = ?;", key),
                               keyed(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE SCHEDULE_KEY = ?;", key),
                               keyed(u"DELETE FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ?;", key),
                               keyed(u"DELETE FROM TB_SCHEDULE_POWERON WHERE SCHEDULE_ID = ?;", key)};
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertScheduleLog({.user = actingUserKey, .related = key, .schedule = key}, stringTableText(TEXT_SCHEDULE_DELETED));
    return true;
}

bool VekBackEndDbManager::renameSchedule(const void* body, uint32_t length, uint64_t actingUserKey) {
    FlatJsonMap fields;
    uint64_t key = 0;
    if (!parseFlatJson(body, length, fields) || !decimalKey(fields, u"schedule_id", key)) return false;
    DruString name = flatText(fields, u"name");
    // The name is bound to a bare Query here, so it is checked by hand before the lease is taken.
    if (!storableText(name)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries(1);
    queries[0].setSql(DruString(u"UPDATE TB_SCHEDULE SET NAME = ? WHERE SCHEDULE_KEY = ?;"));
    queries[0].bindText(name).bindUint64(key);
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertScheduleLog({.user = actingUserKey, .related = key, .schedule = key}, stringTableText(TEXT_SCHEDULE_RENAMED), name);
    return true;
}

// A suspension is a row of its own, and the schedule's row isn't touched. Resuming therefore needs
// no more than deleting that row.
bool VekBackEndDbManager::insertScheduleSuspend(uint64_t scheduleKey, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    if (!executeTransaction(lease.channel(),
                            {keyed(u"INSERT INTO TB_SCHEDULE_SUSPEND (SCHEDULE_ID) VALUES (?);", scheduleKey)}))
        return false;
    insertScheduleLog({.user = actingUserKey, .related = scheduleKey, .schedule = scheduleKey}, stringTableText(TEXT_SCHEDULE_SUSPENDED));
    return true;
}

bool VekBackEndDbManager::deleteScheduleSuspend(uint64_t scheduleKey, uint64_t actingUserKey) {
    VekAgentNumber lease(_distributor);
    if (!executeTransaction(lease.channel(),
                            {keyed(u"DELETE FROM TB_SCHEDULE_SUSPEND WHERE SCHEDULE_ID = ?;", scheduleKey)}))
        return false;
    insertScheduleLog({.user = actingUserKey, .related = scheduleKey, .schedule = scheduleKey}, stringTableText(TEXT_SCHEDULE_RESUMED));
    return true;
}

bool VekBackEndDbManager::deletePowerOnOfPrinter(uint64_t printerKey) {
    VekAgentNumber lease(_distributor);
    return executeTransaction(lease.channel(),
                              {keyed(u"DELETE FROM TB_SCHEDULE_POWERON WHERE PRINTER_ID = ?;", printerKey)});
}

// The types come from the stored links, not from the record's resourceIds. For a profile the
// record's profileKey must be set beforehand; selectSchedule doesn't fill it,
// selectProfileKeysOfSchedule does. Types are appended in order of resource ID, with repeats kept.
bool VekBackEndDbManager::readResourceTypes(const ScheduleRecord& schedule, std::vector<int32_t>& types) {
    VekAgentNumber lease(_distributor);
    Query query = sendsProfile(schedule)
                      ? keyed(u"SELECT R.TYPE FROM TB_PROFILE_RESOURCE P INNER JOIN TB_RESOURCE R ON R.ID = P.RESOURCE_ID "
                              u"WHERE P.PROFILE_KEY = ? ORDER BY P.RESOURCE_ID;",
                              schedule.profileKey)
                      : keyed(u"SELECT R.TYPE FROM TB_SCHEDULE_RESOURCE S INNER JOIN TB_RESOURCE R ON R.ID = S.RESOURCE_ID "
                              u"WHERE S.SCHEDULE_KEY = ? ORDER BY S.RESOURCE_ID;",
                              schedule.SCHEDULE_KEY);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next()) types.push_back(VekRowReader::number(*row, 0, 0));
    return true;
}

// Builds a colon-separated list by putting a colon before every word and cutting off the first
// one. A profile holding types 4 and 5 gives ":configuration:image:font" and so
// "configuration:image:font". Types without a word are left out, and two images give "image"
// twice.
DruString VekBackEndDbManager::scheduleResourceList(const ScheduleRecord& schedule) {
    DruString list;
    if (sendsProfile(schedule)) list.append(u":configuration");
    std::vector<int32_t> types;
    readResourceTypes(schedule, types);
    for (int32_t type : types) {
        switch (type) {
            case 3: list.append(u":firmware"); break;
            case 4: list.append(u":image"); break;
            case 5: list.append(u":font"); break;
            case 6: list.append(u":template"); break;
            default: break;
        }
    }
    // An empty list is returned as it is, since it has no leading colon to cut.
    return list.isEmpty() ? list : list.substring(1);
}

// A query that ran and a row that was found are separate answers, so both are required: an unknown
// key gives false and leaves the record alone. The update methods depend on this to reject
// schedules that don't exist.
bool VekBackEndDbManager::selectSchedule(uint64_t scheduleKey, ScheduleRecord& s) {
    bool found = false;
    bool ran = readFirst(*this, keyed(u"SELECT * FROM TB_SCHEDULE WHERE SCHEDULE_KEY = ?;", scheduleKey),
                         [&](const DBRecord& row) { fillSchedule(row, s); }, &found);
    return ran && found;
}

// Maps each printer to its matching tag ids, written one after another in ascending order: tags 3
// and 7 give "37". Entries are appended to, so the map should be empty when passed in.
bool VekBackEndDbManager::selectTagPrintersOfSchedule(uint64_t scheduleKey, std::map<DruString, DruString>& out) {
    return readRows(*this,
                    keyed(u"SELECT P.TAG_ID, P.PRINTER_ID FROM TB_TAG_PRINTER P INNER JOIN TB_TAG_SCHEDULE S "
                          u"ON P.TAG_ID = S.TAG_ID WHERE S.SCHEDULE_ID = ? ORDER BY P.TAG_ID;",
                          scheduleKey),
                    [&](const DBRecord& row) {
                        enum Selected : size_t { TAG_ID, PRINTER_ID };  // the select list's order
                        out[decimalOf(row, PRINTER_ID)].append(decimalOf(row, TAG_ID));
                    });
}

// The join lets a profile row count only while its schedule row exists. Without a match profileKey
// keeps its earlier value, so the caller should set a default.
bool VekBackEndDbManager::selectProfileKeysOfSchedule(uint64_t scheduleKey, uint64_t& profileKey) {
    return readFirst(*this,
                     keyed(u"SELECT P.PROFILE_KEY FROM TB_SCHEDULE_PROFILE P INNER JOIN TB_SCHEDULE S "
                           u"ON P.SCHEDULE_KEY = S.SCHEDULE_KEY WHERE S.SCHEDULE_KEY = ?;",
                           scheduleKey),
                     [&](const DBRecord& row) { profileKey = R::key(row, 0); });
}

// Ids are appended in no fixed order, as the statement doesn't sort them.
bool VekBackEndDbManager::selectResourceIdsOfSchedule(uint64_t scheduleKey, std::vector<uint32_t>& out) {
    return readRows(*this,
                    keyed(u"SELECT R.RESOURCE_ID FROM TB_SCHEDULE_RESOURCE R INNER JOIN TB_SCHEDULE S "
                          u"ON R.SCHEDULE_KEY = S.SCHEDULE_KEY WHERE S.SCHEDULE_KEY = ?;",
                          scheduleKey),
                    [&](const DBRecord& row) { out.push_back(static_cast<uint32_t>(R::key(row, 0))); });
}

bool VekBackEndDbManager::selectTagIdsOfSchedule(uint64_t scheduleKey, std::vector<uint32_t>& out) {
    constexpr auto& T = TB_TAG_SCHEDULE;
    if (!readRows(*this, keyed(u"SELECT * FROM TB_TAG_SCHEDULE WHERE SCHEDULE_ID = ? ORDER BY TAG_ID;", scheduleKey),
                  [&](const DBRecord& row) { out.push_back(static_cast<uint32_t>(R::key(row, T.at("TAG_ID")))); }))
        return false;
    // Sorts the whole vector, so ids the caller had already put there are merged in as well.
    sortUnique(out);
    return true;
}

bool VekBackEndDbManager::selectSuspendedSchedules(std::vector<uint64_t>& out) {
    // Rows are gathered aside and moved over at the end, so a failed read leaves out as it was. A
    // successful one replaces its content instead of adding to it, unlike the other list reads
    // here.
    std::vector<uint64_t> keys;
    if (!readRows(*this, Query(DruString(u"SELECT SCHEDULE_ID FROM TB_SCHEDULE_SUSPEND ORDER BY SCHEDULE_ID;")),
                  [&](const DBRecord& row) { keys.push_back(R::key(row, 0)); }))
        return false;
    out = std::move(keys);
    return true;
}

}  // namespace Uvra
