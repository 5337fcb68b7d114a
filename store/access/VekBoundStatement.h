#pragma once

#include <cstdint>
#include <vector>

#include "DruString.h"
#include "Query.h"

namespace Uvra {

// A hand-written statement with its values bound in order; `ok` turns false when a text
// cannot be stored unchanged, and such a statement is never run.
struct VekBoundStatement {
    Query query;
    bool ok = true;

    // `sql` is a text of the code's own; statements of one text share it.
    explicit VekBoundStatement(const char16_t* sql);
    VekBoundStatement& key(uint64_t value);
    VekBoundStatement& number(int64_t value);
    VekBoundStatement& text(const DruString& value);
};

// Adds the statement to the list; false (and the list is not to be run) when it cannot be stored.
bool add(std::vector<Query>& queries, const VekBoundStatement& statement);

}  // namespace Uvra
