#pragma once

#include "DruObject.h"

#include <cstdint>

namespace Uvra {

class CommonFacade;
class Packet;

// Turns a whole received packet into calls on a facade. Runs on the I/O thread that completed the
// packet; it must finish with the packet (or copy it) before returning, because the session reuses
// the packet once analyze returns true. False leaves the session waiting (no new receive).
class PacketAnalyzer : public DruObject {
public:
    ~PacketAnalyzer() override;
    // The base hands the packet to the facade's received hook and returns true.
    virtual bool analyze(int32_t handle, Packet& packet, CommonFacade* facade);
};

} // namespace Uvra
