/*
 * Makes the query maker lazily and keeps ownership of it: the raw pointer handed out is valid only
 * while this factory lives, and callers must not delete it.
 */
#include "VekBackEndDbQueryMakerFactory.h"

namespace Uvra {

VekBackEndDbQueryMakerFactory::VekBackEndDbQueryMakerFactory(
    std::shared_ptr<const VekSecretProtector> protector)
    : _protector(std::move(protector)) {}

VekBackEndDbQueryMakerFactory::~VekBackEndDbQueryMakerFactory() = default;

QueryMaker* VekBackEndDbQueryMakerFactory::createQueryMaker(int32_t type, const DruString& databaseName) {
    if (!_maker) _maker = std::make_shared<VekBackEndDbQueryMaker>(type, databaseName, _protector);
    return _maker.get();
}

}  // namespace Uvra
