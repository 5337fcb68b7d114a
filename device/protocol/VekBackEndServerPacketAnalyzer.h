#pragma once

#include "PacketAnalyzer.h"

#include <cstdint>

namespace Uvra {

class VekBackEndServerFacade;

// Hands each packet of an established device session to the facade's handler of its message id,
// then to the facade's received hook. Ids without a handler (server-sent ids, handshake ids,
// unknown ids) are ignored. Always returns true, so the session goes on receiving. Stateless: one
// instance serves every session on every worker thread.
class VekBackEndServerPacketAnalyzer : public PacketAnalyzer {
public:
    ~VekBackEndServerPacketAnalyzer() override;
    bool analyze(int32_t handle, Packet& packet, CommonFacade* facade) override;

    // Calls the handler of the id; false when the id has none. Exceptions reach the caller.
    static bool dispatch(VekBackEndServerFacade& facade, int32_t handle, uint32_t id, Packet& packet);
};

} // namespace Uvra
