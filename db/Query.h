#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DBValue.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// One SQL text (one statement, or several separated by ";") and the values bound to it.
// Each "?" of the text that stands outside quotes, backquotes and comments takes the next
// bound value; a query without bound values is sent exactly as written. An empty text is a
// no-op that statement runners skip. `setSql` replaces the text only (values may be bound
// before or after it); `clear` drops the text and the values. A text may also be shared
// (`setSharedSql`): statement makers hand the same text to every statement of one shape, so
// that many queued statements hold it once.
class Query : public DruObject {
public:
    Query();
    explicit Query(const DruString& sql);
    Query(const Query& other);
    Query(Query&& other) noexcept;
    Query& operator=(const Query& other);
    Query& operator=(Query&& other) noexcept;
    ~Query() override;

    void setSql(const DruString& sql);
    void setSharedSql(std::shared_ptr<const DruString> sql);
    void clear();
    const DruString& sql() const { return _shared ? *_shared : _sql; }
    // True when the text is a shared one (it is not this query's own memory).
    bool sharesSql() const { return _shared != nullptr; }
    bool isEmpty() const;

    Query& bindNull();
    Query& bindInt64(int64_t value);
    Query& bindUint64(uint64_t value);
    Query& bindText(const DruString& text);
    Query& bindUtf8(const std::string& utf8);
    Query& bindBlob(const void* bytes, size_t size);
    // Binds the other query's values after this one's, in their order.
    Query& bindValuesOf(const Query& other);
    const std::vector<DBValue>& values() const { return _values; }

    DruString toString() const override;

private:
    DruString _sql;                            // the text, unless it is shared
    std::shared_ptr<const DruString> _shared;  // the shared text, or null
    std::vector<DBValue> _values;
};

}  // namespace Uvra
