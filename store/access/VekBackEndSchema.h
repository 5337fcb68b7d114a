#pragma once

#include <cstddef>
#include <vector>

#include "TableDefinition.h"

namespace Uvra {

// The back end's 42 tables, in creation order, TB_TABLE_VERSION first, made from their
// descriptions in VekTables.h. Each is created at version 1.0.0.x (x per table), with its
// indexes inside its CREATE TABLE text, no migration and nothing run after creation. Readers
// take column positions from the same descriptions, so the created order is the one they read.
class VekBackEndSchema {
public:
    static constexpr size_t TABLE_COUNT = 42;

    // Made once, on first use, and never changed.
    static const std::vector<TableDefinition>& tableDefinitions();
};

}  // namespace Uvra
