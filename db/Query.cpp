/*
 * Keeps the statement text in one of two places, an own string or a shared pointer, and appends
 * bound values to a list in call order. Each text setter empties the place it does not fill,
 * because `sql()` prefers the shared text whenever that pointer is set. The bind methods return
 * the query itself, so calls can be chained; none of them compares the number of values with the
 * placeholders.
 */
#include "Query.h"

namespace Uvra {

Query::Query() = default;

Query::Query(const DruString& sql) : _sql(sql) {}

Query::Query(const Query& other) = default;

Query::Query(Query&& other) noexcept = default;

Query& Query::operator=(const Query& other) = default;

Query& Query::operator=(Query&& other) noexcept = default;

Query::~Query() = default;

void Query::setSql(const DruString& sql) {
    _sql = sql;
    _shared.reset();
}

void Query::setSharedSql(std::shared_ptr<const DruString> sql) {
    _sql = DruString();
    _shared = std::move(sql);
}

void Query::clear() {
    _sql = DruString();
    _shared.reset();
    _values.clear();
}

bool Query::isEmpty() const { return sql().length() == 0; }

Query& Query::bindValuesOf(const Query& other) {
    _values.insert(_values.end(), other._values.begin(), other._values.end());
    return *this;
}

Query& Query::bindNull() {
    _values.push_back(DBValue{});
    return *this;
}

Query& Query::bindInt64(int64_t value) {
    DBValue v;
    v.kind = DBValue::Int64;
    v.int64 = value;
    _values.push_back(v);
    return *this;
}

Query& Query::bindUint64(uint64_t value) {
    DBValue v;
    v.kind = DBValue::Uint64;
    v.uint64 = value;
    _values.push_back(v);
    return *this;
}

Query& Query::bindText(const DruString& text) { return bindUtf8(text.toUtf8()); }

Query& Query::bindUtf8(const std::string& utf8) {
    DBValue v;
    v.kind = DBValue::Text;
    v.bytes = utf8;
    _values.push_back(std::move(v));
    return *this;
}

Query& Query::bindBlob(const void* bytes, size_t size) {
    DBValue v;
    v.kind = DBValue::Blob;
    // A size of 0 leaves the pointer unread, so null with 0 is accepted and binds an empty blob,
    // which is not the same as `bindNull`.
    if (size > 0) v.bytes.assign(static_cast<const char*>(bytes), size);
    _values.push_back(std::move(v));
    return *this;
}

DruString Query::toString() const { return sql(); }

}  // namespace Uvra
