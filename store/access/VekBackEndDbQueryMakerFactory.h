#pragma once

#include <cstdint>
#include <memory>

#include "QueryMakerFactory.h"
#include "VekBackEndDbQueryMaker.h"
#include "VekSecretProtector.h"

namespace Uvra {

// Makes the one `VekBackEndDbQueryMaker` of the product on its first call and returns that
// same maker on every later call, whatever type and name are passed then.
class VekBackEndDbQueryMakerFactory : public QueryMakerFactory {
public:
    explicit VekBackEndDbQueryMakerFactory(std::shared_ptr<const VekSecretProtector> protector);
    ~VekBackEndDbQueryMakerFactory() override;

    QueryMaker* createQueryMaker(int32_t type, const DruString& databaseName) override;

private:
    std::shared_ptr<const VekSecretProtector> _protector;
    std::shared_ptr<VekBackEndDbQueryMaker> _maker;
};

}  // namespace Uvra
