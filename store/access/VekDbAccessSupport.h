#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "DBRecord.h"
#include "DeviceReportReaders.h"
#include "DruString.h"
#include "Query.h"
#include "VekSecretProtector.h"

namespace Uvra {

class VekBackEndDbManager;

// Small pieces shared by the domain files of `VekBackEndDbManager`: checks of values before
// they reach a statement, keyed statements, and reads that hand rows to a callback under the
// manager's call lock.
namespace dbaccess {

// True when the text reaches the database byte for byte: no embedded NUL (the connection
// would cut it) and valid UTF-16 (an unpaired surrogate has no UTF-8 form).
bool storableText(const DruString& text);

// The unsigned 64-bit value of a plain decimal text (digits only); false for anything else,
// a value too large included.
bool decimalKey(const DruString& text, uint64_t& key);
// The same for a member of a flat body; false when the member is missing.
bool decimalKey(const FlatJsonMap& body, const char16_t* name, uint64_t& key);
// The member's text; empty when the body lacks it.
DruString flatText(const FlatJsonMap& body, const char16_t* name);

// The one text of a statement shape made in this folder (the same text for every statement of
// the shape), so that the many statements waiting for the database hold it once. Only texts
// of the code's own go here (table and column names, never values); any thread.
std::shared_ptr<const DruString> sharedText(std::u16string_view sql);

// A statement with one or two key values bound.
Query keyed(const char16_t* sql, uint64_t key);
Query keyPair(const char16_t* sql, uint64_t first, uint64_t second);

// Runs one read under the call lock and hands every row to `each`; false when it did not run.
bool readRows(VekBackEndDbManager& manager, const Query& query,
              const std::function<void(const DBRecord&)>& each);
// Reads the first row only; `found` tells whether there was one.
bool readFirst(VekBackEndDbManager& manager, const Query& query,
               const std::function<void(const DBRecord&)>& fill, bool* found = nullptr);

// An integer cell read with substitute -1 and taken as a flag: a NULL flag reads as true.
bool flagOf(const DBRecord& row, size_t column);
// The decimal text of an integer cell (unsigned), "0" when it is no integer.
DruString decimalOf(const DBRecord& row, size_t column);
// The clear text of a credential cell stored at `place`; a value that cannot be revealed
// (damaged, under another key, or made for another place) reads as empty.
DruString secretOf(const VekBackEndDbManager& manager, const DBRecord& row, size_t column,
                   const VekSecretProtector::Place& place);
// The same for the cell at `column` of `table` (a `VekTable`) in the row with key `rowKey`.
template <class Table>
DruString secretOf(const VekBackEndDbManager& manager, const DBRecord& row, const Table& table, size_t column,
                   uint64_t rowKey) {
    return secretOf(manager, row, column, {table.name, table.columns[column].name, rowKey});
}

}  // namespace dbaccess
}  // namespace Uvra
