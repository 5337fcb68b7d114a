/*
 * Wraps a POSIX descriptor, with -1 meaning closed. Opening first closes the previous file, and
 * open and read repeat when a signal interrupts them.
 */
#include "DruFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Uvra {

DruFile::~DruFile() {
    close();
}

bool DruFile::open(const DruString& path, bool writable) {
    close();
    std::string narrow = path.toUtf8();
    // Without O_CREAT a missing file is an error; O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    do {
        _descriptor = ::open(narrow.c_str(), flags);
    } while (_descriptor == -1 && errno == EINTR);
    return _descriptor != -1;
}

int32_t DruFile::read(void* buffer, int32_t count) {
    if (_descriptor == -1 || count < 0) return -1;
    ssize_t got;
    do {
        got = ::read(_descriptor, buffer, static_cast<size_t>(count));
    } while (got == -1 && errno == EINTR);
    // The result fits, as it cannot exceed count. It may be smaller than count before the end of
    // the file.
    return static_cast<int32_t>(got);
}

bool DruFile::seek(int64_t offset, int origin) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // origin indexes kWhence, so it is range-checked first.
    if (_descriptor == -1 || origin < FROM_START || origin > FROM_END) return false;
    return ::lseek(_descriptor, static_cast<off_t>(offset), kWhence[origin]) != -1;
}

int64_t DruFile::tell() {
    if (_descriptor == -1) return -1;
    return static_cast<int64_t>(::lseek(_descriptor, 0, SEEK_CUR));
}

void DruFile::close() {
    if (_descriptor != -1) {
        ::close(_descriptor);
        _descriptor = -1;
    }
}

bool DruFile::remove(const DruString& path) {
    return ::unlink(path.toUtf8().c_str()) == 0;
}

bool DruFile::exists(const DruString& path) {
    struct stat info;
    // stat() follows symbolic links, so a link whose target is gone counts as absent.
    return ::stat(path.toUtf8().c_str(), &info) == 0;
}

}  // namespace Uvra
