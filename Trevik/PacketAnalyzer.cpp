/*
 * Hands the packet straight to the facade, which must not be null, and always reports success.
 */
#include "PacketAnalyzer.h"

#include "CommonFacade.h"

namespace Uvra {

PacketAnalyzer::~PacketAnalyzer() = default;

bool PacketAnalyzer::analyze(int32_t handle, Packet& packet, CommonFacade* facade)
{
    facade->received(handle, packet);
    return true;
}

} // namespace Uvra
