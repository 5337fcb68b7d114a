#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DBData.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// One result row: cells in column order, a null pointer standing for SQL NULL. The record
// does not own its cells: the `DBResultSet` that holds it frees them (`clearCells`), so a
// record copied out of a set must not outlive the set.
class DBRecord : public DruObject {
public:
    DBRecord();
    DBRecord(const DBRecord&);
    DBRecord& operator=(const DBRecord&);
    ~DBRecord() override;

    void addCell(DBData* cell);
    size_t cellCount() const { return _cells.size(); }

    // Out-of-range columns and NULL cells give null, 0 or the empty text; nothing throws.
    DBData* cell(size_t column) const;
    uint8_t cellType(size_t column) const;
    void* cellValue(size_t column) const;
    DruString textValue(size_t column) const;

    // The integer of an integer cell, or `fallback` for any other cell. An unsigned 64-bit
    // column reads back whole through `uint64Value`.
    int64_t int64Value(size_t column, int64_t fallback = 0) const;
    uint64_t uint64Value(size_t column, uint64_t fallback = 0) const;

    void clearCells();

private:
    std::vector<DBData*> _cells;
};

}  // namespace Uvra
