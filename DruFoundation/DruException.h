#pragma once

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// Base of the foundation's exceptions. The message names the operation that
// threw ("DruString::insert()"); the code is 0 for every foundation throw.
// The detail pointer refers to a record kept inside the (sub)class, or is null.
class DruException : public DruObject {
public:
    DruException(const DruString& message, int32_t code = 0, const void* detail = nullptr);
    DruException(const DruException& other);
    DruException& operator=(const DruException& other);
    ~DruException() override;

    DruObject* clone() const override;
    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;
    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    // "\"message\", code, 0xdetail"
    DruString toString() const override;

    const DruString& message() const { return _message; }
    int32_t code() const { return _code; }
    const void* detail() const { return _detail; }

protected:
    DruString baseString() const;
    void setDetail(const void* detail) { _detail = detail; }

private:
    DruString _message;
    int32_t _code = 0;
    const void* _detail = nullptr;
};

} // namespace Uvra
