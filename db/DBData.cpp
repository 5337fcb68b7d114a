#include "DBData.h"

namespace Uvra {

DBData::~DBData() = default;

}  // namespace Uvra
