#pragma once

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"
#include "QueryMaker.h"

namespace Uvra {

// Makes each channel's `QueryMaker`. The factory owns what it returns: the pointer stays
// valid until the factory is destroyed.
class QueryMakerFactory : public DruObject {
public:
    ~QueryMakerFactory() override;
    virtual QueryMaker* createQueryMaker(int32_t type, const DruString& databaseName) = 0;
};

}  // namespace Uvra
