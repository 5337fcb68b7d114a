/*
 * Stores, changes, deletes and reads resource rows, and prepares the printer-ready files that
 * belong to uploaded images. Each write parses a JSON body into a ResourceRecord, takes a lease on
 * a database channel, runs its statements as one transaction and writes a log row only after that
 * succeeds. An insert converts the image first, because the row records the sizes of the converted
 * files; an update converts nothing and only measures files that are already there. The readers
 * share one row-to-record helper, so they must select whole TB_RESOURCE rows.
 */
#include "VekBackEndDbManager.h"

#include <cstdio>
#include <filesystem>

#include "PcxConverter.h"
#include "ResourceRecord.h"
#include "TagRequestParsers.h"
#include "VekBoundStatement.h"
#include "VekConstants.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"
#include "VekTables.h"
#include "VekStringTable.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

constexpr uint32_t TEXT_RESOURCE_STORED = 100;
constexpr uint32_t TEXT_RESOURCE_CHANGED = 101;
constexpr uint32_t TEXT_RESOURCE_DELETED = 102;

// Columns are found by their position in TB_RESOURCE, so the row must come from a select of the
// full table in that order. Where the -1 passed along ends up in an unsigned field, such as SIZE,
// the cast makes it 4294967295, not a negative number.
void fillResource(const DBRecord& row, ResourceRecord& r) {
    constexpr auto& T = TB_RESOURCE;
    r.ID = static_cast<uint32_t>(R::number(row, T.at("ID"), -1));
    r.TYPE = R::number(row, T.at("TYPE"), -1);
    r.UPLOAD_NAME = R::text(row, T.at("UPLOAD_NAME"));
    r.ORIGINAL_NAME = R::text(row, T.at("ORIGINAL_NAME"));
    r.FRIENDLY_NAME = R::text(row, T.at("FRIENDLY_NAME"));
    r.PATH = R::text(row, T.at("PATH"));
    r.SIZE = static_cast<uint32_t>(R::number(row, T.at("SIZE"), -1));
    r.PCX_SIZE = static_cast<uint32_t>(R::number(row, T.at("PCX_SIZE"), -1));
    r.DESCRIPTION = R::text(row, T.at("DESCRIPTION"));
    r.CHK_DITHER = static_cast<uint32_t>(R::number(row, T.at("CHK_DITHER"), -1));
    r.PREVIEW_NAME = R::text(row, T.at("PREVIEW_NAME"));
    r.NV_SIZE = static_cast<uint32_t>(R::number(row, T.at("NV_SIZE"), -1));
}

// The extension is appended as it stands, with no dot added, so the constants passed in must bring
// their own.
DruString pathOf(const DruString& folder, const ResourceRecord& r, const DruString& extension) {
    return folder + DruString(u"/") + r.UPLOAD_NAME + extension;
}

// Makes an uploaded image's printer-ready forms beside it and notes the sizes of the set that
// the dither flag selects: those are the files a push sends, and each must hold its stored size.
void convertImage(const VekResourceFolder& resources, ResourceRecord& r) {
    // The record stays as it came in when the source can't be located, so its sizes and preview
    // name are then still those of the request.
    std::string sourcePath;
    if (resources.locate(r.PATH, r.UPLOAD_NAME, sourcePath) != VekResourceFolder::Outcome::READ) {
        std::fprintf(stderr, "Uvra::VekBackEndDbManager::insertResource: image outside the resource folder\n");
        return;
    }
    DruString extension;
    // The substring starts at the last dot and keeps it: "logo.v2.PCX" gives ".PCX", then ".pcx"
    // after lowering. A name without a dot leaves the extension empty and, like all that isn't
    // PCX, takes the BMP mode.
    int32_t dot = r.ORIGINAL_NAME.findLastOf(DruString(u"."));
    if (dot >= 0) extension = r.ORIGINAL_NAME.substring(static_cast<uint32_t>(dot));
    extension.toLower();
    int32_t mode = extension == IMAGE_EXT_PCX ? PcxConverter::MODE_PCX : PcxConverter::MODE_BMP;
    // The forms go beside the source as found, links resolved.
    DruString folder(std::filesystem::path(sourcePath).parent_path().string());
    DruString source(sourcePath);
    // Both sets are made whatever the dither flag says, this one with 1 as last argument and the
    // next with 0. That lets updateResource switch the flag later by measuring the other set's
    // file, without converting again.
    PcxConverter::convertPCX(mode, source, pathOf(folder, r, IMAGE_EXT_PCX), pathOf(folder, r, IMAGE_EXT_DITHER),
                             pathOf(folder, r, IMAGE_EXT_ONV), 1);
    PcxConverter::convertPCX(mode, source, pathOf(folder, r, IMAGE_EXT_NDI_PCX), pathOf(folder, r, IMAGE_EXT_NDI),
                             pathOf(folder, r, IMAGE_EXT_NNV), 0);
    const bool dithered = r.CHK_DITHER != 0;
    // The sizes can be read only after both conversions, since these are the files they write.
    r.PCX_SIZE = VekResourceFolder::fileSize(pathOf(folder, r, dithered ? IMAGE_EXT_PCX : IMAGE_EXT_NDI_PCX).toUtf8());
    r.NV_SIZE = VekResourceFolder::fileSize(pathOf(folder, r, dithered ? IMAGE_EXT_ONV : IMAGE_EXT_NNV).toUtf8());
    r.PREVIEW_NAME = r.UPLOAD_NAME + IMAGE_EXT_NDI;
}

}  // namespace

bool VekBackEndDbManager::insertResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource)) return false;
    // The upload name becomes part of file paths in convertImage, so it has to be a bare file name
    // before that step.
    if (!VekResourceFolder::isPlainFileName(resource.UPLOAD_NAME)) return false;
    // The converter runs before the call lock is taken: it may take a while.
    if (resource.TYPE == ResourceRecord::TYPE_IMAGE) convertImage(_resourceFolder, resource);
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeInsertResource(queries[0], resource)) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    // The insert doesn't hand back the row's ID, so it is looked up for the log. The row is
    // already committed by now: a failed lookup costs the log entry but the call still reports
    // success.
    if (selectResourceId(resource))
        insertResourceLog({.user = actingUser, .related = resource.ID, .resource = resource.ID}, stringTableText(TEXT_RESOURCE_STORED), resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

bool VekBackEndDbManager::selectResourceId(ResourceRecord& record) {
    // TYPE, both file names and SIZE together stand in for the unknown ID, so they must hold the
    // same values here as when the row was inserted. If several rows match, the first one read
    // gives the ID.
    VekBoundStatement find(u"SELECT ID FROM TB_RESOURCE WHERE TYPE = ? AND UPLOAD_NAME = ? AND ORIGINAL_NAME = ? AND SIZE = ?;");
    find.number(record.TYPE).text(record.UPLOAD_NAME).text(record.ORIGINAL_NAME).key(record.SIZE);
    if (!find.ok) return false;
    return readFirst(*this, find.query, [&](const DBRecord& row) { record.ID = static_cast<uint32_t>(R::key(row, 0)); });
}

bool VekBackEndDbManager::updateResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource)) return false;
    // For other types the PCX size, dither flag and preview name go into the row just as the
    // request gave them. An image gets its preview name from the flag, and its PCX size from the
    // matching file if the source can be located.
    if (resource.TYPE == ResourceRecord::TYPE_IMAGE) {
        bool dithered = resource.CHK_DITHER != 0;
        resource.PREVIEW_NAME = resource.UPLOAD_NAME + (dithered ? IMAGE_EXT_DITHER : IMAGE_EXT_NDI);
        std::string source;
        // The stored NV size stays: both NV forms hold the same raster, so it fits either.
        if (_resourceFolder.locate(resource.PATH, resource.UPLOAD_NAME, source) == VekResourceFolder::Outcome::READ)
            resource.PCX_SIZE = VekResourceFolder::fileSize(source + (dithered ? IMAGE_EXT_PCX : IMAGE_EXT_NDI_PCX).toUtf8());
    }
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    if (!add(queries, VekBoundStatement(u"UPDATE TB_RESOURCE SET FRIENDLY_NAME = ?, DESCRIPTION = ?, PCX_SIZE = ?, "
                                u"CHK_DITHER = ?, PREVIEW_NAME = ? WHERE ID = ?;")
                          .text(resource.FRIENDLY_NAME)
                          .text(resource.DESCRIPTION)
                          .key(resource.PCX_SIZE)
                          .key(resource.CHK_DITHER)
                          .text(resource.PREVIEW_NAME)
                          .key(resource.ID)))
        return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertResourceLog({.user = actingUser, .related = resource.ID, .resource = resource.ID}, stringTableText(TEXT_RESOURCE_CHANGED), resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

bool VekBackEndDbManager::deleteResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    // An ID of 0 is refused before any statement is built.
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource) || resource.ID == 0)
        return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    // The links from schedules and profiles go in the same transaction as the resource, so none of
    // them is left pointing at a deleted ID.
    add(queries, VekBoundStatement(u"DELETE FROM TB_RESOURCE WHERE ID = ?;").key(resource.ID));
    add(queries, VekBoundStatement(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE RESOURCE_ID = ?;").key(resource.ID));
    add(queries, VekBoundStatement(u"DELETE FROM TB_PROFILE_RESOURCE WHERE RESOURCE_ID = ?;").key(resource.ID));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertResourceLog({.user = actingUser, .related = resource.ID, .resource = resource.ID}, stringTableText(TEXT_RESOURCE_DELETED), resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

// If no row is read, out keeps what it held before the call.
bool VekBackEndDbManager::selectResource(uint32_t resourceId, ResourceRecord& out) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_RESOURCE WHERE ID = ?;", resourceId),
                     [&](const DBRecord& row) { fillResource(row, out); });
}

bool VekBackEndDbManager::selectResourcesOfProfile(uint64_t profileKey, std::vector<ResourceRecord>& out) {
    // Selecting R.* rather than * matters: it leaves the join table's column out, so the rows have
    // the plain TB_RESOURCE layout that fillResource expects. Records are added to the end of out.
    return readRows(*this,
                    keyed(u"SELECT R.* FROM TB_RESOURCE R INNER JOIN TB_PROFILE_RESOURCE P "
                          u"ON R.ID = P.RESOURCE_ID WHERE P.PROFILE_KEY = ? ORDER BY R.ID;",
                          profileKey),
                    [&](const DBRecord& row) {
                        ResourceRecord record;
                        fillResource(row, record);
                        out.push_back(std::move(record));
                    });
}

}  // namespace Uvra
