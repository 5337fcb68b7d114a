#pragma once

#include "GroupWriter.h"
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
// of every report family run the same steps with it: open (read and check), then their store
// work, log rows and completion as one unit for the database's group writer, which runs it in
// order with the printer's other queued writes; what must follow the commit (the inquiry, the
// status mail, the battery rounds) runs from the unit's completion on the writer's thread. No
// handler waits for the database.
//
// The step itself lives on the worker that received the report; a completion keeps only its
// `Ticket` (no body). The server must outlive both.
class VekReportStep {
public:
    // Log texts: a report's own text takes one of these as its argument.
    static constexpr uint32_t TEXT_STORED = 11;
    static constexpr uint32_t TEXT_NOT_STORED = 12;

    using Unit = GroupWriter::Unit;
    using When = GroupWriter::When;
    using Outcome = GroupWriter::Outcome;
    using Outcomes = GroupWriter::Outcomes;
    using UnitBuilder = std::function<bool(uint64_t printerKey, JsonBody body, std::vector<Query>& unit)>;

    // What a completion keeps of a report: where it came from and which inquiry it answers.
    class Ticket {
    public:
        // Moves the inquiry on: a failed store marks it FAILED; then its next queued message is
        // sent, and when none is left it ends SUCCESS (stored) or FAILED. Nothing for NO_INQUIRY.
        // A connection that has gone loses the message and the inquiry fails.
        void complete(bool stored) const;

    private:
        friend class VekReportStep;
        VekBackEndServer* _server = nullptr;
        int32_t _handle = -1;
        uint64_t _printerKey = 0;
        int32_t _inquiry = NO_INQUIRY;
    };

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

    uint64_t printerKey() const { return _printerKey; }
    JsonBody json() const { return JsonBody(_body); }
    // The key of the console user who opened the inquiry (0: none, or not this printer's).
    uint64_t user() const;
    Ticket ticket() const;

    // Adds the report's store work as a step of the unit: nothing to run for an empty body (it
    // counts as stored); for a JSON object the statements `build` appends for the printer's key
    // and the body; anything else, or statements that cannot be built, a step that fails, so
    // that defaults never overwrite stored rows. Its index.
    int32_t addStore(Unit& unit, const UnitBuilder& build, int32_t after = -1, When when = When::ALWAYS) const;
    // The report's log row: its text with text 11 when step `decides` was stored, with text 12
    // when it failed, and when it was skipped too unless `skippedFails` is false (no row then).
    void addOutcomeLog(Unit& unit, uint32_t text, int32_t decides, bool skippedFails = true) const;
    // One printer log row with the text alone (and its arguments).
    void addLog(Unit& unit, const Query& row, int32_t after = -1, When when = When::ALWAYS) const;
    Query logRow(uint32_t text) const;
    Query outcomeRow(uint32_t text, bool stored) const;

    // Hands the unit to the group writer with its completion; `heldBytes` is what the
    // completion keeps beyond itself. A unit the writer refuses, or that of a printer whose
    // delete has begun, completes at once, every step skipped.
    template <class Then>
    void queue(Unit unit, Then then, size_t heldBytes = 0) const
    {
        unit.heldBytes = sizeof(Then) + heldBytes;
        unit.done = std::move(then);
        queueUnit(std::move(unit));
    }

    // The common unit of a single report: its store, its log row (text with 11 or 12) and its
    // inquiry's completion with the store's outcome.
    void storeLogAndComplete(const UnitBuilder& build, uint32_t text) const;

private:
    void queueUnit(Unit unit) const;

    VekBackEndServer* _server;
    int32_t _handle = -1;
    uint64_t _printerKey = 0;
    int32_t _inquiry = NO_INQUIRY;
    std::vector<uint8_t> _body;
};

} // namespace Uvra
