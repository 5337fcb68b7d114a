#pragma once

#include "DBData.h"

namespace Uvra {

// Float cell: FLOAT and DOUBLE columns, held as a 32-bit float.
class DBFloat : public DBData {
public:
    explicit DBFloat(float value);
    ~DBFloat() override;

    void setValue(const void* value) override;
    void* value() override;

private:
    float _value;
};

}  // namespace Uvra
