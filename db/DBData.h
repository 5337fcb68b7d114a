#pragma once

#include <cstdint>

#include "DruObject.h"

namespace Uvra {

// One typed cell of a result row. `value` points at the number, or at the cell's own
// NUL-terminated byte buffer; the pointer stays valid for the life of the cell.
class DBData : public DruObject {
public:
    enum Type : uint8_t { TYPE_INT = 1, TYPE_FLOAT = 2, TYPE_TEXT = 3, TYPE_BLOB = 4 };

    ~DBData() override;

    virtual void setValue(const void* value) = 0;
    virtual void* value() = 0;

    int32_t size() const { return _size; }
    uint8_t type() const { return _type; }

protected:
    explicit DBData(uint8_t type) : _type(type) {}
    DBData(const DBData&) = delete;
    DBData& operator=(const DBData&) = delete;

    int32_t _size = 0;  // byte count of a blob; 0 for the other kinds
    uint8_t _type;
};

}  // namespace Uvra
