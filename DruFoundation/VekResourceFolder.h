#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DruString.h"

namespace Uvra {

// The folder the service keeps resource files in (uploads and the converted forms of images).
// A stored resource names its file by a folder and a file name; every file the service reads or
// converts must lie inside this folder once links are resolved: a folder that is relative is
// taken inside it, an absolute one must lead into it, no name or folder may step up with "..",
// and a file name is never a path.
//
// Set once at start-up (or by a test) before other threads use it; then only read, from any
// thread. Holds no open files.
class VekResourceFolder {
public:
    // The largest file read for a printer: a larger file, or stored size, is refused unread.
    static constexpr uint64_t MAX_FILE_BYTES = uint64_t(64) << 20;

    enum class Outcome {
        READ,       // the bytes were read
        UNSET,      // no folder was set up
        OUTSIDE,    // the named file would lie outside the folder
        MISSING,    // no regular file there, or it cannot be opened
        TOO_LARGE,  // the file, or the size it must have, is over MAX_FILE_BYTES
        SHORT,      // the file holds fewer bytes than it must
    };

    // Makes the folder (owner-only) when it is missing and keeps its absolute form with links
    // resolved. False, leaving the folder unset, when it cannot be made or is no folder.
    bool setUp(const std::string& folder);
    bool isSet() const { return !_root.empty(); }
    // The absolute, link-free form of the folder; empty when unset.
    const std::string& root() const { return _root; }

    // A stored file name names a file, never a path: not empty, no separator, not "." or "..".
    static bool isPlainFileName(const DruString& name);

    // The absolute path of folder/name when that is an existing regular file inside the folder.
    Outcome locate(const DruString& folder, const DruString& name, std::string& path) const;
    // Appends the whole of folder/name to `out`, which must hold at least `minimum` bytes
    // (SHORT) and at most MAX_FILE_BYTES (TOO_LARGE, also for a larger `minimum`); `out` is
    // made once, with room for `headroom` bytes more.
    Outcome read(const DruString& folder, const DruString& name, uint64_t minimum, std::vector<uint8_t>& out,
                 size_t headroom = 0) const;

    // The byte size of a regular file (0 when it cannot be read, is a link or passes 4 GiB).
    static uint32_t fileSize(const std::string& path);

private:
    std::string _root;
};

}  // namespace Uvra
