#pragma once

#include <cstdint>

#include "VekAgentDistributor.h"

namespace Uvra {

// Scoped lease on the database manager's call lock: made at the start of every operation,
// it holds the lock until it is destroyed (also when an exception passes). While it lives
// the operation works on `channel()`, always 0. The distributor must outlive the lease.
class VekAgentNumber {
public:
    explicit VekAgentNumber(VekAgentDistributor& distributor);
    virtual ~VekAgentNumber();
    VekAgentNumber(const VekAgentNumber&) = delete;
    VekAgentNumber& operator=(const VekAgentNumber&) = delete;

    int32_t channel() const { return 0; }

private:
    VekAgentDistributor& _distributor;
};

}  // namespace Uvra
