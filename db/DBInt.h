#pragma once

#include <cstdint>

#include "DBData.h"

namespace Uvra {

// Integer cell. Unsigned 64-bit column values keep their bit pattern: read them back as
// uint64_t (`DBRecord::uint64Value`) rather than through a signed conversion.
class DBInt : public DBData {
public:
    explicit DBInt(int64_t value);
    ~DBInt() override;

    void setValue(const void* value) override;
    void* value() override;

private:
    int64_t _value;
};

}  // namespace Uvra
