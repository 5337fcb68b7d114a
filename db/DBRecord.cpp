/*
 * Holds a row as plain cell pointers, so copies of a record share the same cells. The typed
 * readers check the cell's type and convert nothing: a text cell "12" read through int64Value
 * gives the fallback.
 */
#include "DBRecord.h"

#include <cstring>

namespace Uvra {

DBRecord::DBRecord() = default;
DBRecord::DBRecord(const DBRecord&) = default;
DBRecord& DBRecord::operator=(const DBRecord&) = default;
DBRecord::~DBRecord() = default;

void DBRecord::addCell(DBData* cell) { _cells.push_back(cell); }

DBData* DBRecord::cell(size_t column) const {
    return column < _cells.size() ? _cells[column] : nullptr;
}

uint8_t DBRecord::cellType(size_t column) const {
    DBData* c = cell(column);
    return c ? c->type() : 0;
}

void* DBRecord::cellValue(size_t column) const {
    DBData* c = cell(column);
    return c ? c->value() : nullptr;
}

DruString DBRecord::textValue(size_t column) const {
    DruString text;
    DBData* c = cell(column);
    if (c && c->type() == DBData::TYPE_TEXT) text.setUtf8(static_cast<const char*>(c->value()));
    return text;
}

int64_t DBRecord::int64Value(size_t column, int64_t fallback) const {
    DBData* c = cell(column);
    if (!c || c->type() != DBData::TYPE_INT) return fallback;
    int64_t v;
    std::memcpy(&v, c->value(), sizeof v);
    return v;
}

uint64_t DBRecord::uint64Value(size_t column, uint64_t fallback) const {
    DBData* c = cell(column);
    if (!c || c->type() != DBData::TYPE_INT) return fallback;
    uint64_t v;
    // Takes the same bytes as unsigned: a cell holding -1 reads as 18446744073709551615.
    std::memcpy(&v, c->value(), sizeof v);
    return v;
}

// Run this on one copy only, as the others keep pointers to the freed cells. Deleting the null of
// a NULL cell does nothing.
void DBRecord::clearCells() {
    for (DBData* c : _cells) delete c;
    _cells.clear();
}

}  // namespace Uvra
