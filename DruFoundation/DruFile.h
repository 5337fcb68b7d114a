#pragma once
#include <cstdint>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// Read-side handle over an existing file (never creates one). Failures are reported by the
// results (false, -1), never by exceptions. The destructor closes an open file.
class DruFile : public DruObject {
public:
    enum Origin { FROM_START = 0, FROM_CURRENT = 1, FROM_END = 2 };

    DruFile() = default;
    DruFile(const DruFile&) = delete;
    DruFile& operator=(const DruFile&) = delete;
    ~DruFile() override;

    // Opens an existing file read-only, or read-write when `writable`.
    bool open(const DruString& path, bool writable);
    int32_t read(void* buffer, int32_t count);   // bytes read, 0 at the end, -1 on error
    bool seek(int64_t offset, int origin);
    int64_t tell();
    void close();
    bool isOpen() const { return _descriptor != -1; }

    static bool remove(const DruString& path);  // deletes a file (not a folder)
    static bool exists(const DruString& path);  // files and folders alike

private:
    int32_t _descriptor = -1;
};

}  // namespace Uvra
