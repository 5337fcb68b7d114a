#pragma once

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// The version a table carries in TB_TABLE_VERSION: four numbers and a description.
class TableVersion : public DruObject {
public:
    TableVersion();
    TableVersion(uint8_t major, uint8_t minor, uint8_t reserve1, uint8_t reserve2,
                 const DruString& description = DruString());
    TableVersion(const TableVersion&);
    TableVersion& operator=(const TableVersion&);
    ~TableVersion() override;

    // The four numbers printed one after another ("%d%d%d%d"): 1.0.0.6 gives 1006.
    DruString versionText() const;
    bool sameNumbers(const TableVersion& other) const;

    // Versions order by their numbers, major first (1.0.0.6 is older than 1.0.0.10).
    static bool isOlderThan(const TableVersion& a, const TableVersion& b);
    static bool isAtLeast(const TableVersion& a, const TableVersion& b);

    DruString toString() const override;

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t reserve1 = 0;
    uint8_t reserve2 = 0;
    DruString description;
};

}  // namespace Uvra
