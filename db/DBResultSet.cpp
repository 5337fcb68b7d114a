/*
 * Walks its rows by index; row pointers hold only until clear, or until addRecord, which may move
 * the vector's storage.
 */
#include "DBResultSet.h"

namespace Uvra {

DBResultSet::DBResultSet() = default;

DBResultSet::~DBResultSet() { clear(); }

DBRecord* DBResultSet::first() {
    _cursor = 0;
    return _rows.empty() ? nullptr : &_rows[0];
}

DBRecord* DBResultSet::next() {
    size_t following = static_cast<size_t>(_cursor) + 1;
    if (following >= _rows.size()) return nullptr;
    _cursor = static_cast<int32_t>(following);
    return &_rows[following];
}

void DBResultSet::addRecord(const DBRecord& record) { _rows.push_back(record); }

DBRecord* DBResultSet::row(size_t index) { return index < _rows.size() ? &_rows[index] : nullptr; }

void DBResultSet::clear() {
    // Records do not free their cells themselves, so this must precede dropping the rows.
    for (DBRecord& r : _rows) r.clearCells();
    _rows.clear();
    _cursor = 0;
}

}  // namespace Uvra
