/*
 * Turns a printer's answer to a push into progress of its inquiry. Both handlers have the body
 * deciphered and parsed into a Reply, ask the inquiry queue whether that inquiry still awaits this
 * printer, and only then write a log row. Both end in one shared step that tries to send the
 * inquiry's next message and settles the state when none is left.
 */
#include "VekSendAcknowledgements.h"

#include "DeviceReportReaders.h"
#include "Packet.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"

#include <vector>

namespace Uvra {

bool VekSendAcknowledgements::collectReceiveReply(int32_t handle, Packet& packet, const DruString& topic,
                                                  Reply& reply)
{
    VekDeviceManager* devices = _server.services().devices.get();
    if (handle == -1 || devices == nullptr) return false;
    // The key comes from the connection, not from the body, so a reply can only touch inquiries of
    // the printer it came from.
    reply.printerKey = devices->keyOfHandle(handle);
    if (reply.printerKey == 0) return false;
    std::vector<uint8_t> plain;
    try {
        _server.decryptBody(handle, packet, plain);
    } catch (...) {
        return false;  // the session has gone, or has no cipher
    }
    FlatJsonMap members;
    if (!parseFlatJson(plain.data(), static_cast<uint32_t>(plain.size()), members)) return false;
    auto number = members.find(DruString(u"bes_inquiry_id"));
    if (number == members.end() || !VekStringTable::isNumber(number->second) ||
        !VekStringTable::toUint32(number->second, reply.inquiry))
        return false;
    auto job = members.find(topic);
    // A missing topic member or any other word still makes a readable reply; it counts as not
    // completed.
    reply.completed = job != members.end() && job->second == u"completed";
    return true;
}

void VekSendAcknowledgements::onReceiveReply(int32_t handle, Packet& packet, const DruString& topic, bool resetsIdle)
{
    Reply reply;
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    if (inquiries == nullptr || !collectReceiveReply(handle, packet, topic, reply) ||
        !inquiries->isAwaitingAnswer(reply.inquiry, reply.printerKey))
        return;
    // A file push raised the connection's idle time-out and grace; they stay raised only for a
    // transfer still awaited.
    if (resetsIdle) _server.endTransfer(handle, reply.inquiry, static_cast<uint16_t>(packet.command() - 1));
    // A completed reply with id 500, say, is logged as 500, an incomplete one as 10500.
    const uint32_t logNumber = packet.command() + (reply.completed ? 0 : NOT_COMPLETED_OFFSET);
    _server.log(reply.printerKey, logNumber, inquiries->context(reply.inquiry, reply.printerKey));
    // Set here because complete() stores a state only when nothing is left to send.
    if (!reply.completed) inquiries->setState(reply.inquiry, reply.printerKey, VekInquiryQueue::STATE_FAILED);
    complete(handle, reply);
}

void VekSendAcknowledgements::onReceiveJsonReply(int32_t handle, Packet& packet)
{
    Reply reply;
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    if (inquiries == nullptr || !collectReceiveReply(handle, packet, DruString(u"setting"), reply) ||
        !inquiries->isAwaitingAnswer(reply.inquiry, reply.printerKey))
        return;
    // Unlike onReceiveReply, an incomplete answer in the middle is logged but changes no state: if
    // the second of three messages fails and the third completes, the inquiry ends SUCCESS.
    const uint32_t logNumber = packet.command() + (reply.completed ? 0 : NOT_COMPLETED_OFFSET);
    _server.log(reply.printerKey, logNumber, inquiries->context(reply.inquiry, reply.printerKey));
    complete(handle, reply);
}

void VekSendAcknowledgements::complete(int32_t handle, const Reply& reply)
{
    if (_server.trySendNextInquiryMessage(handle, reply.inquiry, reply.printerKey) ==
        VekBackEndServer::SendOutcome::NOTHING_LEFT)
        _server.services().inquiries->setState(
            reply.inquiry, reply.printerKey,
            reply.completed ? VekInquiryQueue::STATE_SUCCESS : VekInquiryQueue::STATE_FAILED);
}

} // namespace Uvra
