/*
 * Collects values into a query in call order, so the chained calls must follow the order of the
 * placeholders in the text; add() then lets through only statements whose texts were all storable.
 */
#include "VekBoundStatement.h"

#include "VekDbAccessSupport.h"

namespace Uvra {

VekBoundStatement::VekBoundStatement(const char16_t* sql) { query.setSharedSql(dbaccess::sharedText(sql)); }

VekBoundStatement& VekBoundStatement::key(uint64_t value) {
    query.bindUint64(value);
    return *this;
}

VekBoundStatement& VekBoundStatement::number(int64_t value) {
    query.bindInt64(value);
    return *this;
}

VekBoundStatement& VekBoundStatement::text(const DruString& value) {
    // One bad text is final: a later good one cannot turn ok back to true.
    ok = ok && dbaccess::storableText(value);
    query.bindText(value);
    return *this;
}

bool add(std::vector<Query>& queries, const VekBoundStatement& statement) {
    if (!statement.ok) return false;
    queries.push_back(statement.query);
    return true;
}

}  // namespace Uvra
