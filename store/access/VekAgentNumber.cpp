/*
 * Locks the distributor's call lock on construction and unlocks it on destruction.
 */
#include "VekAgentNumber.h"

namespace Uvra {

VekAgentNumber::VekAgentNumber(VekAgentDistributor& distributor) : _distributor(distributor) {
    _distributor.lock().lock();
}

VekAgentNumber::~VekAgentNumber() { _distributor.lock().unlock(); }

}  // namespace Uvra
