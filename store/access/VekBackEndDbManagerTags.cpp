/*
 * Maintains tags and their links to printers, both in the database and in _printerTags, the
 * in-memory copy of those links. loadPrinterTags fills that copy from the table; afterwards each
 * method that changes links commits its transaction first and then applies the same change to the
 * copy, so a failed write leaves the two in agreement. Log rows come last. The select methods here
 * go to the database, not to the copy.
 */
#include "VekBackEndDbManager.h"

#include <map>
#include <unordered_map>

#include "DBResultSet.h"
#include "PrinterKeysAndTagIds.h"
#include "PrinterTagIds.h"
#include "TagPrinterKeys.h"
#include "TagRecord.h"
#include "TagRequestParsers.h"
#include "TagSelection.h"
#include "VekBoundStatement.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"
#include "VekTables.h"
#include "VekStringTable.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

// String table numbers of the log messages: the first three concern a tag itself, the others a
// printer's links to tags.
constexpr uint32_t TEXT_TAG_ADDED = 51;
constexpr uint32_t TEXT_TAG_CHANGED = 52;
constexpr uint32_t TEXT_TAG_DELETED = 53;
constexpr uint32_t TEXT_PRINTER_TAGS_SET = 54;
constexpr uint32_t TEXT_PRINTER_TAGS_ADDED = 55;
constexpr uint32_t TEXT_TAG_PRINTER_ATTACHED = 56;
constexpr uint32_t TEXT_TAG_PRINTER_DETACHED = 57;

// Adds the pair unless it is there already.
VekBoundStatement tagPrinterPair(uint32_t tagId, uint64_t printerKey) {
    // On a duplicate key the update sets TAG_ID to itself, which changes nothing but keeps the
    // statement from failing the whole transaction. The calls to key return a reference to the
    // temporary statement, and std::move lets its content pass into the return value before the
    // temporary ends.
    return std::move(VekBoundStatement(u"INSERT INTO TB_TAG_PRINTER (TAG_ID, PRINTER_ID) VALUES (?, ?) "
                               u"ON DUPLICATE KEY UPDATE TAG_ID = TAG_ID;")
                         .key(tagId)
                         .key(printerKey));
}

}  // namespace

// Ids are added to the end of tagIds in ascending order; a printer without tags adds nothing and
// still gives true.
bool VekBackEndDbManager::selectTagsOfPrinter(uint64_t printerKey, std::vector<uint32_t>& tagIds) {
    constexpr auto& T = TB_TAG_PRINTER;
    VekAgentNumber lease(_distributor);
    Query query(DruString(u"SELECT * FROM TB_TAG_PRINTER WHERE PRINTER_ID = ? ORDER BY TAG_ID;"));
    query.bindUint64(printerKey);
    DBResultSet rows;
    if (!executeDirectTypeResultQuery(lease.channel(), query, &rows)) return false;
    for (DBRecord* row = rows.first(); row; row = rows.next())
        tagIds.push_back(R::unsignedNumber(*row, T.at("TAG_ID"), 0));
    return true;
}

bool VekBackEndDbManager::loadPrinterTags() {
    constexpr auto& T = TB_TAG_PRINTER;
    VekAgentNumber lease(_distributor);
    // The new map is built apart and handed over whole, so if the read fails the copy in memory
    // keeps its earlier content. Printers with no link rows get no entry.
    std::unordered_map<uint64_t, std::vector<uint32_t>> tags;
    if (!readRows(*this, Query(DruString(u"SELECT * FROM TB_TAG_PRINTER;")), [&](const DBRecord& row) {
            tags[R::key(row, T.at("PRINTER_ID"))].push_back(static_cast<uint32_t>(R::unsignedNumber(row, T.at("TAG_ID"), 0)));
        }))
        return false;
    _printerTags.replaceAll(std::move(tags));
    return true;
}

// Adds one key for each row read, without removing repeats, so a printer that comes back in
// several rows is listed several times. selectPrintersOfTags is the one that groups rows by
// printer.
bool VekBackEndDbManager::selectPrinterKeysOfTags(const std::vector<uint32_t>& tagIds,
                                                  std::vector<uint64_t>& out) {
    constexpr auto& T = TB_TAG_PRINTER;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (!maker || !maker->makeSelectTagPrinters(query, tagIds)) return false;
    return readRows(*this, query, [&](const DBRecord& row) { out.push_back(R::key(row, T.at("PRINTER_ID"))); });
}

// Finds the printers for a tag selection: with mode "and" those whose collected tags equal the
// requested ones, otherwise all that have a row in the result. The map gathers a printer's rows
// under one entry, so it is added to out once.
bool VekBackEndDbManager::selectPrintersOfTags(const TagSelection& selection, std::vector<uint64_t>& out) {
    constexpr auto& T = TB_TAG_PRINTER;
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    Query query;
    if (!maker || !maker->makeSelectTagPrinters(query, selection.tagIds)) return false;
    DruString requested;
    // The wanted tags become one text that each printer's tags are compared with. Asking for 3 and
    // 7 gives "37"; a printer with rows for 3 and 7 also gives "37" and stays, one with only 3
    // gives "3" and is skipped. Since text is compared, a printer's rows must arrive in the order
    // of selection.tagIds.
    for (uint32_t id : selection.tagIds) requested.appendFormat(u"%u", id);
    std::map<DruString, DruString> tagsOfPrinter;
    if (!readRows(*this, query, [&](const DBRecord& row) {
            tagsOfPrinter[decimalOf(row, T.at("PRINTER_ID"))].append(decimalOf(row, T.at("TAG_ID")));
        }))
        return false;
    bool all = selection.mode == u"and";
    for (const auto& [printer, tags] : tagsOfPrinter) {
        if (all && !(tags == requested)) continue;
        out.push_back(printer.toUint64());
    }
    return true;
}

bool VekBackEndDbManager::replacePrinterTags(JsonBody body, uint64_t actingUser) {
    PrinterTagIds request;
    if (!parsePrinterWithTags(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // The delete goes first in the transaction, so the printer ends up with exactly the requested
    // tags; an empty list leaves it with none. If an insert fails, the old links come back with
    // the rollback.
    add(queries, VekBoundStatement(u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ?;").key(request.printerKey));
    for (uint32_t tagId : request.tagIds) add(queries, tagPrinterPair(tagId, request.printerKey));
    if (!executeTransaction(lease.channel(), queries)) return false;
    // setTags replaces the printer's entry as a whole, matching the delete and inserts just
    // committed.
    _printerTags.setTags(request.printerKey, request.tagIds);
    insertLog({.user = actingUser, .related = request.printerKey, .printer = request.printerKey}, stringTableText(TEXT_PRINTER_TAGS_SET));
    return true;
}

// Links every printer to every tag of the request and keeps the links they already have. Two
// printers and three tags make six statements in one transaction, but only two log rows, one for
// each printer.
bool VekBackEndDbManager::addPrintersToTags(JsonBody body, uint64_t actingUser) {
    PrinterKeysAndTagIds request;
    if (!parsePrintersAndTags(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (uint64_t printerKey : request.printerKeys)
        for (uint32_t tagId : request.tagIds) add(queries, tagPrinterPair(tagId, printerKey));
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (uint64_t printerKey : request.printerKeys)
        for (uint32_t tagId : request.tagIds) _printerTags.add(printerKey, tagId);
    for (uint64_t printerKey : request.printerKeys)
        insertLog({.user = actingUser, .related = printerKey, .printer = printerKey}, stringTableText(TEXT_PRINTER_TAGS_ADDED));
    return true;
}

bool VekBackEndDbManager::insertTag(JsonBody body, uint64_t actingUser) {
    TagRecord tag;
    if (!parseTagRequest(body.bytes(), static_cast<uint32_t>(body.length()), tag)) return false;
    // A new tag needs the user who registers it, while updateTag asks for MODUSER in the same
    // place.
    if (tag.NAME.isEmpty() || tag.DESCRIPTION.isEmpty() || tag.REGUSER.isEmpty()) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // The result of add is checked where text is bound, as here and in updateTag; the statements
    // in these methods that bind only keys don't check it.
    if (!add(queries, VekBoundStatement(u"INSERT INTO TB_TAG (NAME, DESCRIPTION, REGUSER) VALUES (?, ?, ?);")
                          .text(tag.NAME)
                          .text(tag.DESCRIPTION)
                          .text(tag.REGUSER)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // The log row names the new tag: its name is unique, so its id is found by it.
    uint32_t tagId = tag.ID;
    VekBoundStatement find(u"SELECT ID FROM TB_TAG WHERE NAME = ?;");
    find.text(tag.NAME);
    // The result isn't checked because the tag is already committed. If no row is read, the log
    // falls back to the ID from the request.
    readFirst(*this, find.query, [&](const DBRecord& row) { tagId = static_cast<uint32_t>(R::key(row, 0)); });
    insertTagLog({.user = actingUser, .related = tagId, .tag = tagId}, stringTableText(TEXT_TAG_ADDED));
    return true;
}

// The tag is addressed by its ID, so its name can change without affecting links, which refer to
// the ID as well. For the same reason _printerTags needs no change here.
bool VekBackEndDbManager::updateTag(JsonBody body, uint64_t actingUser) {
    TagRecord tag;
    if (!parseTagRequest(body.bytes(), static_cast<uint32_t>(body.length()), tag)) return false;
    if (tag.NAME.isEmpty() || tag.DESCRIPTION.isEmpty() || tag.MODUSER.isEmpty()) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, VekBoundStatement(u"UPDATE TB_TAG SET NAME = ?, DESCRIPTION = ?, MODUSER = ? WHERE ID = ?;")
                          .text(tag.NAME)
                          .text(tag.DESCRIPTION)
                          .text(tag.MODUSER)
                          .key(tag.ID)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertTagUpdateLog({.user = actingUser, .related = tag.ID, .tag = tag.ID}, stringTableText(TEXT_TAG_CHANGED));
    return true;
}

bool VekBackEndDbManager::deleteTag(JsonBody body, uint64_t actingUser) {
    TagRecord tag;
    if (!parseTagRequest(body.bytes(), static_cast<uint32_t>(body.length()), tag)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // The tag's links to printers and schedules are deleted along with it, so no link row outlives
    // the tag.
    add(queries, VekBoundStatement(u"DELETE FROM TB_TAG WHERE ID = ?;").key(tag.ID));
    add(queries, VekBoundStatement(u"DELETE FROM TB_TAG_PRINTER WHERE TAG_ID = ?;").key(tag.ID));
    add(queries, VekBoundStatement(u"DELETE FROM TB_TAG_SCHEDULE WHERE TAG_ID = ?;").key(tag.ID));
    if (!executeTransaction(lease.channel(), queries)) return false;
    // Takes the tag off all printers in memory, as the second delete did in the table.
    _printerTags.removeTag(tag.ID);
    insertTagLog({.user = actingUser, .related = tag.ID, .tag = tag.ID}, stringTableText(TEXT_TAG_DELETED));
    return true;
}

// The reverse view of addPrintersToTags: one tag, several printers. Printers already linked are no
// error, because tagPrinterPair accepts existing pairs. Each log row names both the printer and
// the tag.
bool VekBackEndDbManager::attachPrintersToTag(JsonBody body, uint64_t actingUser) {
    TagPrinterKeys request;
    if (!parseTagWithPrinters(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    for (uint64_t printerKey : request.printerKeys) add(queries, tagPrinterPair(request.tagId, printerKey));
    if (!executeTransaction(lease.channel(), queries)) return false;
    for (uint64_t printerKey : request.printerKeys) _printerTags.add(printerKey, request.tagId);
    for (uint64_t printerKey : request.printerKeys)
        insertLog({.user = actingUser, .related = printerKey, .printer = printerKey, .tag = request.tagId}, stringTableText(TEXT_TAG_PRINTER_ATTACHED));
    return true;
}

bool VekBackEndDbManager::detachPrintersFromTag(JsonBody body, uint64_t actingUser) {
    TagPrinterKeys request;
    if (!parseTagWithPrinters(body.bytes(), static_cast<uint32_t>(body.length()), request)) return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // Both columns are in the condition, so the printer's other tags and the tag's other printers
    // stay linked.
    for (uint64_t printerKey : request.printerKeys)
        add(queries, VekBoundStatement(u"DELETE FROM TB_TAG_PRINTER WHERE PRINTER_ID = ? AND TAG_ID = ?;").key(printerKey).key(request.tagId));
    if (!executeTransaction(lease.channel(), queries)) return false;
    // Runs only once the deletes are committed; earlier, a failed transaction would leave printers
    // untagged in memory but still tagged in the table.
    for (uint64_t printerKey : request.printerKeys) _printerTags.remove(printerKey, request.tagId);
    for (uint64_t printerKey : request.printerKeys)
        insertLog({.user = actingUser, .related = printerKey, .printer = printerKey, .tag = request.tagId}, stringTableText(TEXT_TAG_PRINTER_DETACHED));
    return true;
}

}  // namespace Uvra
