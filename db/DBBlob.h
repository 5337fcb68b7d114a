#pragma once

#include <cstddef>

#include "DBData.h"

namespace Uvra {

// Byte cell of a binary column: exactly `size` bytes, embedded NULs kept. The buffer holds
// one more zero byte so that it also reads as a NUL-terminated text.
class DBBlob : public DBData {
public:
    DBBlob(const char* bytes, size_t size);
    ~DBBlob() override;

    // Copies the NUL-terminated text at `value`, cut to the cell's size.
    void setValue(const void* value) override;
    void* value() override;

private:
    char* _buffer;
};

}  // namespace Uvra
