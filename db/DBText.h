#pragma once

#include <cstddef>

#include "DBData.h"

namespace Uvra {

// Text cell: a NUL-terminated byte text (UTF-8 on this system's connection) of at most the
// length given at construction. The bytes after an embedded NUL are not kept.
class DBText : public DBData {
public:
    DBText(const char* bytes, size_t length);
    ~DBText() override;

    // Copies the NUL-terminated text at `value`, cut to the buffer made at construction.
    void setValue(const void* value) override;
    void* value() override;

private:
    char* _buffer;
    size_t _capacity;  // bytes before the terminating NUL
};

}  // namespace Uvra
