#include "VekBackEndDbManager.h"

#include <algorithm>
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
constexpr int32_t RESOURCE_IMAGE = 4;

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

// The display name of a resource type (string-table text 100 + type).
DruString resourceTypeName(int32_t type) {
    if (type < 0 || type > 1000) return DruString();
    return stringTableText(TEXT_RESOURCE_STORED + static_cast<uint32_t>(type));
}

// A stored file name is a name, never a path: no separator, no parent step, nothing hidden.
bool isPlainFileName(const DruString& name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    for (char16_t c : name.view())
        if (c == u'/' || c == u'\\' || c == u'\0') return false;
    return true;
}

// The byte size of a regular file, 0 when it cannot be opened.
uint32_t fileSize(const DruString& path) {
    std::error_code error;
    std::filesystem::path p(path.toUtf8());
    if (!std::filesystem::is_regular_file(p, error)) return 0;
    uintmax_t size = std::filesystem::file_size(p, error);
    return error || size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// True when folder/name is an existing regular file that, links resolved, lies inside `root`.
bool insideFolder(const std::string& root, const DruString& folder, const DruString& name) {
    if (root.empty() || !isPlainFileName(name)) return false;
    std::error_code error;
    std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error) return false;
    std::filesystem::path file = std::filesystem::canonical(std::filesystem::path(folder.toUtf8()) / name.toUtf8(), error);
    if (error || !std::filesystem::is_regular_file(file, error)) return false;
    auto [end, at] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    return end == base.end() && at != file.end();
}

DruString pathOf(const ResourceRecord& r, const DruString& extension) {
    return r.PATH + DruString(u"/") + r.UPLOAD_NAME + extension;
}

// Makes an uploaded image's printer-ready forms and notes the sizes of the not-dithered set.
void convertImage(const std::string& resourceFolder, ResourceRecord& r) {
    if (!insideFolder(resourceFolder, r.PATH, r.UPLOAD_NAME)) {
        std::fprintf(stderr, "Uvra::VekBackEndDbManager::insertResource: image outside the resource folder\n");
        return;
    }
    DruString extension;
    int32_t dot = r.ORIGINAL_NAME.findLastOf(DruString(u"."));
    if (dot >= 0) extension = r.ORIGINAL_NAME.substring(static_cast<uint32_t>(dot));
    extension.toLower();
    int32_t mode = extension == IMAGE_EXT_PCX ? PcxConverter::MODE_PCX : PcxConverter::MODE_BMP;
    DruString source = pathOf(r, DruString());
    PcxConverter::convertPCX(mode, source, pathOf(r, IMAGE_EXT_PCX), pathOf(r, IMAGE_EXT_DITHER), pathOf(r, IMAGE_EXT_ONV), 1);
    PcxConverter::convertPCX(mode, source, pathOf(r, IMAGE_EXT_NDI_PCX), pathOf(r, IMAGE_EXT_NDI), pathOf(r, IMAGE_EXT_NNV), 0);
    r.PCX_SIZE = fileSize(pathOf(r, IMAGE_EXT_NDI_PCX));
    r.NV_SIZE = fileSize(pathOf(r, IMAGE_EXT_NNV));
    r.PREVIEW_NAME = r.UPLOAD_NAME + IMAGE_EXT_NDI;
}

}  // namespace

bool VekBackEndDbManager::insertResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource)) return false;
    if (!isPlainFileName(resource.UPLOAD_NAME)) return false;
    // The converter runs before the call lock is taken: it may take a while.
    if (resource.TYPE == RESOURCE_IMAGE) convertImage(_resourceFolder, resource);
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeInsertResource(queries[0], resource)) return false;
    if (!executeTransaction(lease.channel(), queries)) return false;
    if (selectResourceId(resource))
        insertResourceLog({.user = actingUser, .related = resource.ID, .resource = resource.ID}, stringTableText(TEXT_RESOURCE_STORED), resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

bool VekBackEndDbManager::selectResourceId(ResourceRecord& record) {
    VekBoundStatement find(u"SELECT ID FROM TB_RESOURCE WHERE TYPE = ? AND UPLOAD_NAME = ? AND ORIGINAL_NAME = ? AND SIZE = ?;");
    find.number(record.TYPE).text(record.UPLOAD_NAME).text(record.ORIGINAL_NAME).key(record.SIZE);
    if (!find.ok) return false;
    return readFirst(*this, find.query, [&](const DBRecord& row) { record.ID = static_cast<uint32_t>(R::key(row, 0)); });
}

bool VekBackEndDbManager::updateResource(JsonBody body, uint64_t actingUser) {
    ResourceRecord resource;
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource)) return false;
    if (resource.TYPE == RESOURCE_IMAGE) {
        bool dithered = resource.CHK_DITHER != 0;
        resource.PREVIEW_NAME = resource.UPLOAD_NAME + (dithered ? IMAGE_EXT_DITHER : IMAGE_EXT_NDI);
        if (insideFolder(_resourceFolder, resource.PATH, resource.UPLOAD_NAME))
            resource.PCX_SIZE = fileSize(pathOf(resource, dithered ? IMAGE_EXT_PCX : IMAGE_EXT_NDI_PCX));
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
    if (!parseResourceRequest(body.bytes(), static_cast<uint32_t>(body.length()), resource) || resource.ID == 0)
        return false;
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_RESOURCE WHERE ID = ?;").key(resource.ID));
    add(queries, VekBoundStatement(u"DELETE FROM TB_SCHEDULE_RESOURCE WHERE RESOURCE_ID = ?;").key(resource.ID));
    add(queries, VekBoundStatement(u"DELETE FROM TB_PROFILE_RESOURCE WHERE RESOURCE_ID = ?;").key(resource.ID));
    if (!executeTransaction(lease.channel(), queries)) return false;
    insertResourceLog({.user = actingUser, .related = resource.ID, .resource = resource.ID}, stringTableText(TEXT_RESOURCE_DELETED), resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    return true;
}

bool VekBackEndDbManager::selectResource(uint32_t resourceId, ResourceRecord& out) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_RESOURCE WHERE ID = ?;", resourceId),
                     [&](const DBRecord& row) { fillResource(row, out); });
}

bool VekBackEndDbManager::selectResourcesOfProfile(uint64_t profileKey, std::vector<ResourceRecord>& out) {
    return readRows(*this,
                    keyed(u"SELECT R.* FROM TB_RESOURCE R INNER JOIN TB_PROFILE_RESOURCE P "
                          u"ON R.ID = P.RESOURCE_ID WHERE P.PROFILE_KEY = ?;",
                          profileKey),
                    [&](const DBRecord& row) {
                        ResourceRecord record;
                        fillResource(row, record);
                        out.push_back(std::move(record));
                    });
}

}  // namespace Uvra
