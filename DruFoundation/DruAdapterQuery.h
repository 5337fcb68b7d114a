#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DruObject.h"

namespace Uvra {

// One network adapter as the system reports it: its IPv4 addresses in order ("0.0.0.0" alone
// when it has none) and the first six bytes of its hardware address.
struct DruAdapterInfo {
    std::string name;
    std::vector<std::string> ipv4Addresses;
    std::array<uint8_t, 6> hardwareAddress{};
};

// The seam between DruSystem and the host's adapter list, so tests can feed adapters of their own.
class DruAdapterQuery : public DruObject {
public:
    ~DruAdapterQuery() override;

    // Fills `out` with the adapters in system order (loopback excluded); false when the system
    // cannot be asked. There is no limit on the number of adapters.
    virtual bool adapters(std::vector<DruAdapterInfo>& out) = 0;

    // The query over getifaddrs.
    static std::shared_ptr<DruAdapterQuery> systemQuery();
};

}  // namespace Uvra
