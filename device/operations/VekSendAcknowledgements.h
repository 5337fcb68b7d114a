#pragma once

#include "DruString.h"

#include <cstdint>

namespace Uvra {

class Packet;
class VekBackEndServer;

// A printer's replies to what the server pushed to it (a command frame, a file, a JSON setting
// command): a sealed JSON object with "bes_inquiry_id" and one member named by the reply's topic
// word, "completed" when the printer finished the job. A reply moves its inquiry on as a report
// does (the next queued message is sent, or the inquiry ends SUCCESS or FAILED) and leaves one
// log row whose text is numbered like the reply's message id, plus 10000 when the job was not
// completed.
//
// A reply that names no inquiry of the printer that still awaits an answer is dropped without a
// trace, so a printer cannot write the event log at will.
//
// Stateless: made per packet on the socket worker that received it; the server must outlive it.
class VekSendAcknowledgements {
public:
    static constexpr uint32_t NOT_COMPLETED_OFFSET = 10000;

    struct Reply {
        bool completed = false;
        uint32_t inquiry = UINT32_MAX;
        uint64_t printerKey = 0;
    };

    explicit VekSendAcknowledgements(VekBackEndServer& server) : _server(server) {}

    // The reply of the handle's printer; false when the handle has no printer, the body cannot be
    // deciphered or read, or "bes_inquiry_id" is missing or no number.
    bool collectReceiveReply(int32_t handle, Packet& packet, const DruString& topic, Reply& reply);

    // A frame or file reply: an incomplete job fails its inquiry at once (a message still queued
    // on it is sent all the same). `resetsIdle`: the reply also sets the connection's idle
    // time-out back and clears the alive checker's miss count.
    void onReceiveReply(int32_t handle, Packet& packet, const DruString& topic, bool resetsIdle);
    // A JSON-setting reply: only the answer to the inquiry's last message decides its outcome.
    void onReceiveJsonReply(int32_t handle, Packet& packet);

private:
    // Sends the inquiry's next message; with none left the reply decides its outcome.
    void complete(int32_t handle, const Reply& reply);

    VekBackEndServer& _server;
};

} // namespace Uvra
