/*
 * Replaces whole files through a temporary file and a rename, and prepares private folders. In
 * write, the data, mode and flush must all succeed before the rename makes the new file visible;
 * the folder is synced last.
 */
#include "DruAtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Uvra {

namespace {

bool writeAll(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        // A write may take fewer bytes than asked, so the loop advances by n and tries again.
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string DruAtomicFile::folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool DruAtomicFile::write(const std::string& path, const void* bytes, size_t length, mode_t mode,
                          bool keepMode) {
    if (path.empty()) return false;
    struct stat old;
    if (keepMode && ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    // Being in the target's folder keeps the rename within one file system, which rename requires.
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC); // created owner-only
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, length) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // The close comes first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    // Makes the rename itself durable; a failure here is ignored because the target is already
    // replaced.
    syncFolder(folderOf(path));
    return true;
}

bool DruAtomicFile::makeOwnerOnlyFolder(const std::string& path, bool tightenExisting) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Mode 0750 leaves 050 under the mask, so it is tightened; 0700 leaves 0 and passes.
    if (!tightenExisting || (st.st_mode & 077) == 0) return true;
    return ::chmod(path.c_str(), 0700) == 0;
}

} // namespace Uvra
