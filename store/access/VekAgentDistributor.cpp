/*
 * Defines the call lock holder's constructor and destructor, both defaulted.
 */
#include "VekAgentDistributor.h"

namespace Uvra {

VekAgentDistributor::VekAgentDistributor() = default;

VekAgentDistributor::~VekAgentDistributor() = default;

}  // namespace Uvra
