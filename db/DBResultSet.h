#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DBRecord.h"
#include "DruObject.h"

namespace Uvra {

// The rows of one read, in the order the server returned them. The set owns every cell of
// its rows; `clear` (also run by the destructor and before each fetch into the set) frees them.
class DBResultSet : public DruObject {
public:
    DBResultSet();
    DBResultSet(const DBResultSet&) = delete;
    DBResultSet& operator=(const DBResultSet&) = delete;
    ~DBResultSet() override;

    // Cursor walk: `first` starts over, `next` returns null after the last row and stays there.
    DBRecord* first();
    DBRecord* next();

    void addRecord(const DBRecord& record);
    size_t rowCount() const { return _rows.size(); }
    DBRecord* row(size_t index);
    void clear();

private:
    int32_t _cursor = 0;
    std::vector<DBRecord> _rows;
};

}  // namespace Uvra
