/*
 * Carries a report from its packet to a queued unit of database steps and then moves the inquiry
 * it answers. open or bind sets the connection, printer key and inquiry, which the log rows and
 * the ticket read afterwards, so one of them must come first. The add methods fill a unit on the
 * receiving thread, and queueUnit hands it over under the printer's key. Once the outcomes are
 * known, the ticket sends the inquiry's next message or ends it.
 */
#include "VekReportStep.h"

#include "DeviceReportReaders.h"
#include "JsonReport.h"
#include "Packet.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"

namespace Uvra {

bool VekReportStep::open(int32_t handle, Packet& packet)
{
    VekDeviceManager* devices = _server->services().devices.get();
    if (handle == -1 || devices == nullptr) return false;
    uint64_t key = devices->keyOfHandle(handle);
    if (key == 0) return false;
    try {
        _server->decryptBody(handle, packet, _body);
    } catch (...) {
        return false; // the connection has gone, or has no cipher
    }
    // The body is already deciphered here, since the inquiry number is read from it.
    bind(handle, key, inquiryOf(json()));
    return true;
}

void VekReportStep::bind(int32_t handle, uint64_t printerKey, int32_t inquiry)
{
    _handle = handle;
    _printerKey = printerKey;
    _inquiry = inquiry;
}

int32_t VekReportStep::inquiryOf(JsonBody body)
{
    int32_t inquiry = readInquiryId(body.bytes(), static_cast<uint32_t>(body.length()));
    // Valid slots run from 0 to SLOT_COUNT - 1, so SLOT_COUNT itself gives NO_INQUIRY. The sign is
    // tested before the cast to unsigned.
    if (inquiry < 0 || static_cast<uint32_t>(inquiry) >= VekInquiryQueue::SLOT_COUNT) return NO_INQUIRY;
    return inquiry;
}

bool VekReportStep::isJsonObject(JsonBody body)
{
    // The callback ignores the members; only the reader's verdict on the whole body counts.
    return JsonReport::read(body, [](const JsonMember&) {});
}

uint64_t VekReportStep::user() const
{
    VekInquiryQueue* inquiries = _server->services().inquiries.get();
    if (inquiries == nullptr || _inquiry == NO_INQUIRY) return 0;
    return inquiries->context(static_cast<uint32_t>(_inquiry), _printerKey);
}

VekReportStep::Ticket VekReportStep::ticket() const
{
    Ticket ticket;
    ticket._server = _server;
    ticket._handle = _handle;
    ticket._printerKey = _printerKey;
    ticket._inquiry = _inquiry;
    return ticket;
}

int32_t VekReportStep::addStore(Unit& unit, const UnitBuilder& build, int32_t after, When when) const
{
    if (_body.empty()) return unit.add({}, after, when);
    std::vector<Query> work;
    // The form is checked before `build` runs, so a builder can rely on a JSON object. If it fails
    // midway, its statements are dropped with `work`.
    if (!isJsonObject(json()) || !build(_printerKey, json(), work)) return unit.addRefused(after, when);
    return unit.add(std::move(work), after, when);
}

Query VekReportStep::logRow(uint32_t text) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    if (database == nullptr) return Query();
    return database->printerLogStatement(user(), _printerKey, VekLogText::format(stringTableText(text)));
}

Query VekReportStep::outcomeRow(uint32_t text, bool stored) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    if (database == nullptr) return Query();
    return database->printerLogStatement(
        user(), _printerKey,
        VekLogText::format(stringTableText(text), stringTableText(stored ? TEXT_STORED : TEXT_NOT_STORED)));
}

void VekReportStep::addLog(Unit& unit, const Query& row, int32_t after, When when) const
{
    // An empty row, as logRow gives without a database, adds no step. Indices must therefore be
    // taken from what add returns, not counted by hand.
    if (row.isEmpty()) return;
    unit.add({row}, after, when);
}

// The two conditions exclude each other, so at most one of the rows is written. Both are prepared
// now because the outcome is not known until the writer runs.
void VekReportStep::addOutcomeLog(Unit& unit, uint32_t text, int32_t decides, bool skippedFails) const
{
    addLog(unit, outcomeRow(text, true), decides, When::STORED);
    addLog(unit, outcomeRow(text, false), decides, skippedFails ? When::NOT_STORED : When::FAILED);
}

void VekReportStep::queueUnit(Unit unit) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    if (database == nullptr) {
        // The completion still runs, on the calling thread, with one SKIPPED per step: a unit of
        // three steps gets three. Without it the inquiry would be left waiting.
        if (unit.done) unit.done(Outcomes(unit.steps.size(), Outcome::SKIPPED));
        return;
    }
    // Puts the unit in order with the printer's other queued writes.
    unit.orderKey = _printerKey;
    // The printer's own rows: refused once its delete has begun.
    database->queuePrinterRows(std::move(unit));
}

void VekReportStep::storeLogAndComplete(const UnitBuilder& build, uint32_t text) const
{
    Unit unit;
    // The first step of a new unit, hence the fixed outcomes[0] in the completion below.
    const int32_t store = addStore(unit, build);
    // The two rows are named here rather than through addOutcomeLog, so that the string-table
    // check can follow `text` from its callers to their constants.
    addLog(unit, outcomeRow(text, true), store, When::STORED);
    // FAILED leaves out a skipped store, which writes neither row; the completion still counts it
    // as not stored.
    addLog(unit, outcomeRow(text, false), store, When::FAILED);
    queue(std::move(unit), [ticket = ticket()](const Outcomes& outcomes) {
        ticket.complete(outcomes[0] == Outcome::STORED);
    });
}

void VekReportStep::Ticket::complete(bool stored) const
{
    VekInquiryQueue* inquiries = _server->services().inquiries.get();
    if (inquiries == nullptr || _inquiry == NO_INQUIRY) return;
    const uint32_t inquiry = static_cast<uint32_t>(_inquiry);
    // Set before the next message goes out, so the failure is recorded even when more messages
    // follow.
    if (!stored) inquiries->setState(inquiry, _printerKey, VekInquiryQueue::STATE_FAILED);
    // Only NOTHING_LEFT ends the inquiry here; after any other send result this method leaves its
    // state as it is.
    if (_server->trySendNextInquiryMessage(_handle, inquiry, _printerKey) == VekBackEndServer::SendOutcome::NOTHING_LEFT)
        inquiries->setState(inquiry, _printerKey, stored ? VekInquiryQueue::STATE_SUCCESS : VekInquiryQueue::STATE_FAILED);
}

} // namespace Uvra
