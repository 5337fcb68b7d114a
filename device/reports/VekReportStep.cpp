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
    if (inquiry < 0 || static_cast<uint32_t>(inquiry) >= VekInquiryQueue::SLOT_COUNT) return NO_INQUIRY;
    return inquiry;
}

bool VekReportStep::isJsonObject(JsonBody body)
{
    return JsonReport::read(body, [](const JsonMember&) {});
}

bool VekReportStep::store(const UnitBuilder& build) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    if (_body.empty()) return true;
    if (database == nullptr || !isJsonObject(json())) return false;
    std::vector<Query> unit;
    // In line with the printer's queued status and log rows, so that its rows keep their order.
    return build(_printerKey, json(), unit) && database->commitInLine(_printerKey, std::move(unit));
}

void VekReportStep::storeLogAndComplete(const UnitBuilder& build, uint32_t text) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    std::vector<Query> work;
    bool buildable = true;
    if (!_body.empty()) buildable = database != nullptr && isJsonObject(json()) && build(_printerKey, json(), work);
    if (database == nullptr) {
        complete(false);
        return;
    }
    const uint64_t userKey = user();
    auto logRow = [&](bool stored) {
        return database->printerLogStatement(
            userKey, _printerKey,
            VekLogText::format(stringTableText(text), stringTableText(stored ? TEXT_STORED : TEXT_NOT_STORED)));
    };
    GroupWriter::Unit unit;
    const VekReportStep step = *this;
    if (buildable && !work.empty()) {
        unit.work = std::move(work);
        unit.onSuccess.push_back(logRow(true));
        unit.onFailure.push_back(logRow(false));
        unit.done = [step](bool stored) { step.complete(stored); };
        // The printer's own rows: refused once its delete has begun.
        database->queueWrite(_printerKey, std::move(unit));
        return;
    }
    // Nothing to store (an empty body counts as stored) or nothing storable: the log row alone.
    unit.work.push_back(logRow(buildable));
    unit.done = [step, buildable](bool) { step.complete(buildable); };
    database->queueWrite(std::move(unit));
}

uint64_t VekReportStep::user() const
{
    VekInquiryQueue* inquiries = _server->services().inquiries.get();
    if (inquiries == nullptr || _inquiry == NO_INQUIRY) return 0;
    return inquiries->context(static_cast<uint32_t>(_inquiry), _printerKey);
}

void VekReportStep::log(uint32_t text, bool stored) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    if (database == nullptr) return;
    database->queueStatements({database->printerLogStatement(
        user(), _printerKey,
        VekLogText::format(stringTableText(text), stringTableText(stored ? TEXT_STORED : TEXT_NOT_STORED)))});
}

void VekReportStep::logText(uint32_t text) const
{
    VekBackEndDbManager* database = _server->services().database.get();
    if (database == nullptr) return;
    database->queueStatements(
        {database->printerLogStatement(user(), _printerKey, VekLogText::format(stringTableText(text)))});
}

void VekReportStep::complete(bool stored) const
{
    VekInquiryQueue* inquiries = _server->services().inquiries.get();
    if (inquiries == nullptr || _inquiry == NO_INQUIRY) return;
    const uint32_t inquiry = static_cast<uint32_t>(_inquiry);
    if (!stored) inquiries->setState(inquiry, _printerKey, VekInquiryQueue::STATE_FAILED);
    if (_server->trySendNextInquiryMessage(_handle, inquiry, _printerKey) == VekBackEndServer::SendOutcome::NOTHING_LEFT)
        inquiries->setState(inquiry, _printerKey, stored ? VekInquiryQueue::STATE_SUCCESS : VekInquiryQueue::STATE_FAILED);
}

} // namespace Uvra
