/*
 * Finds files below one root folder and reads them whole into memory. setUp stores the root with
 * its links resolved; locate joins a folder and a file name, resolves the result and accepts it
 * only below that root; read calls locate and checks the size before it makes room. fileSize
 * stands apart: it takes the caller's path as it is and does not consult the root.
 */
#include "VekResourceFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "DruFile.h"

namespace Uvra {

namespace fs = std::filesystem;

namespace {

// 1 MiB per call, which keeps each request within the int32_t count that read takes.
constexpr int32_t READ_CHUNK = 1 << 20;

// True when `inner` lies below `outer` (both absolute and normalised).
bool isBelow(const fs::path& outer, const fs::path& inner) {
    // Compares whole path components, not characters: /data/res contains /data/res/a but not
    // /data/res2/a. Equal paths give false, as the inner one must go on past the outer.
    auto [end, at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end() && at != inner.end();
}

bool stepsUp(const fs::path& path) {
    // Only a component that is exactly ".." counts, so "a..b" passes and "a/../b" does not.
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

bool VekResourceFolder::setUp(const std::string& folder) {
    // Cleared first, so a failed call leaves the folder unset even after an earlier success.
    _root.clear();
    if (folder.empty()) return false;
    std::error_code error;
    fs::path path = fs::absolute(folder, error);
    if (error) return false;
    if (!fs::exists(path, error)) {
        if (!fs::create_directories(path, error) || error) return false;
        // Applies to the last folder only, and only when this call made it; parents made on the
        // way and folders already there keep their modes.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error) return false;
    }
    fs::path canonical = fs::canonical(path, error);
    if (error || !fs::is_directory(canonical, error)) return false;
    _root = canonical.string();
    return true;
}

bool VekResourceFolder::isPlainFileName(const DruString& name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    // A backslash is refused even where the platform allows it in names; a zero character would
    // end the path early in C calls.
    for (char16_t c : name.view())
        if (c == u'/' || c == u'\\' || c == u'\0') return false;
    return true;
}

VekResourceFolder::Outcome VekResourceFolder::locate(const DruString& folder, const DruString& name,
                                                     std::string& path) const {
    if (!isSet()) return Outcome::UNSET;
    if (!isPlainFileName(name)) return Outcome::OUTSIDE;
    const fs::path root(_root);
    fs::path place(folder.toUtf8());
    if (stepsUp(place)) return Outcome::OUTSIDE;
    // An absolute folder is taken as it stands and must pass the test against the root below. The
    // name cannot replace the folder, because it holds no slash.
    fs::path candidate = (place.is_absolute() ? place : root / place) / name.toUtf8();
    // Links are resolved as far as the path exists, so a link that leaves the folder is seen
    // whether or not its target exists.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(candidate, error);
    if (error || !isBelow(root, resolved)) return Outcome::OUTSIDE;
    if (!fs::is_regular_file(resolved, error) || error) return Outcome::MISSING;
    path = resolved.string();
    return Outcome::READ;
}

VekResourceFolder::Outcome VekResourceFolder::read(const DruString& folder, const DruString& name, uint64_t minimum,
                                                   std::vector<uint8_t>& out, size_t headroom) const {
    // Refused before the folder or the file is looked at, so this outcome comes even when no
    // folder is set.
    if (minimum > MAX_FILE_BYTES) return Outcome::TOO_LARGE;
    std::string path;
    Outcome found = locate(folder, name, path);
    if (found != Outcome::READ) return found;
    DruFile file;
    if (!file.open(DruString(path), false)) return Outcome::MISSING;
    const int64_t size = file.seek(0, DruFile::FROM_END) ? file.tell() : -1;
    if (size < 0 || !file.seek(0, DruFile::FROM_START)) return Outcome::MISSING;
    if (uint64_t(size) > MAX_FILE_BYTES) return Outcome::TOO_LARGE;
    if (uint64_t(size) < minimum) return Outcome::SHORT;
    const size_t start = out.size();
    // Reserving before the resize lets the caller append the headroom bytes without a second
    // allocation.
    out.reserve(start + size_t(size) + headroom);
    out.resize(start + size_t(size));
    uint64_t done = 0;
    while (done < uint64_t(size)) {
        int32_t n = file.read(out.data() + start + done,
                              static_cast<int32_t>(std::min<uint64_t>(uint64_t(size) - done, READ_CHUNK)));
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    // A file cut short while it was read is not sent in part.
    if (done < uint64_t(size)) {
        // Gives back exactly what the caller had in the buffer before the call.
        out.resize(start);
        return Outcome::SHORT;
    }
    return Outcome::READ;
}

uint32_t VekResourceFolder::fileSize(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the entry itself, so a link is not followed and gives 0.
    if (!fs::is_regular_file(fs::symlink_status(path, error)) || error) return 0;
    uintmax_t size = fs::file_size(path, error);
    // An empty file gives 0 too, so callers cannot tell it from a failure.
    return error || size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

}  // namespace Uvra
