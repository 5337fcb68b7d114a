#pragma once

#include "JsonBody.h"
#include "Query.h"
#include "VekInquiryQueue.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Uvra {

class Packet;
class VekBackEndServer;

// One printer report on its way through the device server: the connection it came on, the
// printer bound to that connection, the deciphered body and the inquiry it answers. The handlers
// of every report family run the same steps with it: open (read and check), their own store
// work, then log() and complete() with the store's result.
//
// A plain value: it may be copied into a callback that runs once the store work is committed.
// The server must outlive it.
class VekReportStep {
public:
    // Log texts: a report's own text takes one of these as its argument.
    static constexpr uint32_t TEXT_STORED = 11;
    static constexpr uint32_t TEXT_NOT_STORED = 12;

    explicit VekReportStep(VekBackEndServer& server) : _server(&server) {}

    // Binds the step to the connection's printer and deciphers the packet's body; false (nothing
    // to do) for handle -1, a connection without a printer, or a body that cannot be deciphered
    // (the connection went away meanwhile).
    bool open(int32_t handle, Packet& packet);
    // Binds the step without a body (a full-info report reads and deciphers its parts itself).
    void bind(int32_t handle, uint64_t printerKey, int32_t inquiry);

    // The inquiry number a body names: its "bes_inquiry_id" when that is a decimal slot number
    // of the inquiry ring, else NO_INQUIRY.
    static int32_t inquiryOf(JsonBody body);
    // True when the body is a JSON object (the only form a report's data may take).
    static bool isJsonObject(JsonBody body);

    int32_t handle() const { return _handle; }
    uint64_t printerKey() const { return _printerKey; }
    int32_t inquiry() const { return _inquiry; }
    const std::vector<uint8_t>& body() const { return _body; }
    JsonBody json() const { return JsonBody(_body); }
    // The key of the console user who opened the inquiry (0: none, or not this printer's).
    uint64_t user() const;

    // The report's store work as one unit: nothing for an empty body (it counts as stored); for a
    // JSON object the statements `build` appends for the printer's key and the body, committed
    // in one transaction; anything else is not stored, so defaults never overwrite stored rows.
    // Reading and checking, the store unit, and logging and completing stay apart, so that the
    // unit can be committed elsewhere with log() and complete() run once it is.
    using UnitBuilder = std::function<bool(uint64_t printerKey, JsonBody body, std::vector<Query>& unit)>;
    bool store(const UnitBuilder& build) const;

    // `store`, then `log` with the outcome, then `complete`, without waiting: the store work and
    // its log row go to the database's group writer as one unit, in order with the printer's
    // other queued writes, and the inquiry is completed on the writer's thread once they are in.
    void storeLogAndComplete(const UnitBuilder& build, uint32_t text) const;

    // One printer log row: the report's text with text 11 or 12 as its argument.
    void log(uint32_t text, bool stored) const;
    // One printer log row with the text alone.
    void logText(uint32_t text) const;
    // Moves the inquiry on: a failed store marks it FAILED; then its next queued message is sent,
    // and when none is left it ends SUCCESS (stored) or FAILED. Nothing for NO_INQUIRY.
    void complete(bool stored) const;

private:
    VekBackEndServer* _server;
    int32_t _handle = -1;
    uint64_t _printerKey = 0;
    int32_t _inquiry = NO_INQUIRY;
    std::vector<uint8_t> _body;
};

} // namespace Uvra
