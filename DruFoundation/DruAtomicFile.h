#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace Uvra {

// Whole-file replacement that readers never see half written: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file
// is renamed over the target. Paths are UTF-8.
class DruAtomicFile {
public:
    // Replaces `path` with `length` bytes. The new file gets `mode`, or the mode of
    // the file it replaces when `keepMode` is set and that file exists. False (and
    // the old file untouched) on any failure.
    static bool write(const std::string& path, const void* bytes, size_t length, mode_t mode,
                      bool keepMode);
    // Makes sure `path` is a folder: created with mode 0700 when missing; with
    // `tightenExisting`, an existing folder that group or others may use is set
    // to 0700. False when it is not a folder or cannot be made or tightened.
    static bool makeOwnerOnlyFolder(const std::string& path, bool tightenExisting);
    // The folder part of a path ("." when it has none).
    static std::string folderOf(const std::string& path);
};

} // namespace Uvra
