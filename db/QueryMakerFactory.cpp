/*
 * Defines the factory interface's destructor out of line, in one place.
 */
#include "QueryMakerFactory.h"

namespace Uvra {

QueryMakerFactory::~QueryMakerFactory() = default;

}  // namespace Uvra
