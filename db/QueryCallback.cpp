#include "QueryCallback.h"

namespace Uvra {

QueryCallback::~QueryCallback() = default;

}  // namespace Uvra
