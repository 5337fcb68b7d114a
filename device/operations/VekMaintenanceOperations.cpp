/*
 * Carries out single-printer commands by opening an inquiry, queueing a message under it and
 * prompting the server to send it on the printer's session. The inquiry queue, printer list and
 * database are reached through the server on each call and tested for null before use. Operations
 * that need an online printer look it up before anything is opened, while deletion also accepts a
 * key that is not in the list and requestInfoAll is handed the session by its caller. A printer's
 * answer is not awaited here: the returned number is what the caller follows.
 */
#include "VekMaintenanceOperations.h"

#include "VekBackEndDbManager.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekCommandBody.h"
#include "VekCommandFrames.h"
#include "VekDeviceManager.h"
#include "VekFilePushes.h"
#include "VekInquiryQueue.h"
#include "VekLocalScanner.h"
#include "VekStringTable.h"

namespace Uvra {

// The order of the && chain matters: the body is parsed before its key is read, and sessionHandle
// is tested last because findByKey fills the record. An offline printer can leave its data in
// printer although the result is false, so callers use the record only on true.
bool VekMaintenanceOperations::connectedPrinterOf(JsonBody body, PrinterRecord& printer)
{
    VekCommandBody command;
    uint64_t key = 0;
    VekDeviceManager* devices = _server.services().devices.get();
    return devices != nullptr && command.parse(body) && command.printerKey(key) && devices->findByKey(key, printer) &&
           printer.sessionHandle != -1;
}

// The outcome of the send is not looked at, so the event is logged and the number returned even if
// the session has just ended.
int32_t VekMaintenanceOperations::sendFrame(const PrinterRecord& printer, const std::vector<uint8_t>& frame,
                                            uint64_t actingUser, uint32_t text)
{
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    if (inquiries == nullptr) return NO_INQUIRY;
    const uint64_t key = printer.RECORD_KEY;
    uint32_t inquiry = inquiries->open(key, actingUser);
    // The message has to be in the queue before the send is prompted, since
    // trySendNextInquiryMessage is given only the inquiry number and not the frame.
    inquiries->pushBytes(inquiry, key, JOD_SEND_CONFIGURATION, frame.data(), static_cast<uint32_t>(frame.size()),
                         FRAME_TIMEOUT_MS);
    _server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, key);
    _server.log(key, text, actingUser);
    // Inquiry numbers are unsigned in the queue; the signed result leaves room for -1 as "nothing
    // started".
    return static_cast<int32_t>(inquiry);
}

int32_t VekMaintenanceOperations::printConfiguration(JsonBody body, uint64_t actingUser)
{
    PrinterRecord printer;
    if (!connectedPrinterOf(body, printer)) return NO_INQUIRY;
    return sendFrame(printer, VekCommandFrames::configurationFrame(printer.EMULATION), actingUser,
                     TEXT_CONFIGURATION_PRINTED);
}

int32_t VekMaintenanceOperations::factoryReset(JsonBody body, uint64_t actingUser)
{
    PrinterRecord printer;
    if (!connectedPrinterOf(body, printer)) return NO_INQUIRY;
    return sendFrame(printer, VekCommandFrames::factoryResetFrame(printer.EMULATION), actingUser, TEXT_FACTORY_RESET);
}

int32_t VekMaintenanceOperations::calibrate(JsonBody body, uint64_t actingUser)
{
    PrinterRecord printer;
    std::vector<uint8_t> frame;
    // The look-up must come first because the frame is chosen from the EMULATION it fills in. Both
    // tests precede sendFrame, so a printer without a calibration frame leaves no inquiry behind.
    if (!connectedPrinterOf(body, printer) || !VekCommandFrames::calibrationFrame(printer.EMULATION, frame))
        return NO_INQUIRY;
    return sendFrame(printer, frame, actingUser, TEXT_CALIBRATED);
}

// Opens the inquiry itself instead of using sendFrame, because queueResetFrame may decide to add
// nothing. The send is prompted and the event logged in that case too.
int32_t VekMaintenanceOperations::resetPrinter(JsonBody body, uint64_t actingUser)
{
    PrinterRecord printer;
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    if (inquiries == nullptr || !connectedPrinterOf(body, printer)) return NO_INQUIRY;
    uint32_t inquiry = inquiries->open(printer.RECORD_KEY, actingUser);
    queueResetFrame(printer, inquiry);
    _server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, printer.RECORD_KEY);
    _server.log(printer.RECORD_KEY, TEXT_RESET, actingUser);
    return static_cast<int32_t>(inquiry);
}

// Only queues, and does not report whether it did: the caller opens the inquiry before and prompts
// the send after. This lets a reset be added to an inquiry that already holds other messages.
void VekMaintenanceOperations::queueResetFrame(const PrinterRecord& printer, uint32_t inquiry)
{
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    // DEVICE_TYPE decides whether a reset frame is sent at all, EMULATION what it contains.
    if (inquiries == nullptr || !VekCommandFrames::takesResetFrame(printer.DEVICE_TYPE)) return;
    std::vector<uint8_t> frame = VekCommandFrames::resetFrame(printer.EMULATION);
    inquiries->pushBytes(inquiry, printer.RECORD_KEY, JOD_SEND_CONFIGURATION, frame.data(),
                         static_cast<uint32_t>(frame.size()), FRAME_TIMEOUT_MS);
}

int32_t VekMaintenanceOperations::requestPrinterStatus(JsonBody body, uint64_t actingUser)
{
    PrinterRecord printer;
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    // An EMULATION of 0 is refused before an inquiry is opened, as the choice below would
    // otherwise treat it like a receipt printer.
    if (inquiries == nullptr || !connectedPrinterOf(body, printer) || printer.EMULATION == 0) return NO_INQUIRY;
    const uint16_t id = printer.EMULATION == VekBackEndServer::EMULATION_LABEL ? TAVO_REQUEST_PRINTER_STATUS
                                                                               : POS_REQUEST_PRINTER_STATUS;
    uint32_t inquiry = inquiries->open(printer.RECORD_KEY, actingUser);
    inquiries->pushMessage(inquiry, printer.RECORD_KEY, id, VekBackEndServer::REQUEST_TIMEOUT_MS);
    _server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, printer.RECORD_KEY);
    return static_cast<int32_t>(inquiry);
}

// Parses the body itself rather than through connectedPrinterOf, since it needs "resource_id" as
// well as the printer key.
int32_t VekMaintenanceOperations::updateFirmware(JsonBody body, uint64_t actingUser)
{
    const VekBackEndServer::Services& services = _server.services();
    VekCommandBody command;
    uint64_t key = 0;
    uint64_t resourceId = 0;
    // The bound keeps the cast below exact: 4294967296 is refused here instead of being cut down
    // to resource 0.
    if (!services.devices || !services.database || !services.inquiries || !command.parse(body) ||
        !command.printerKey(key) || !command.unsignedMember(u"resource_id", resourceId) || resourceId > UINT32_MAX)
        return NO_INQUIRY;
    // An id without a row leaves the empty record, whose size 0 the push refuses.
    ResourceRecord resource;
    if (!services.database->selectResource(static_cast<uint32_t>(resourceId), resource)) return NO_INQUIRY;
    PrinterRecord printer;
    // The printer is looked up after the database read, so the session handle is not held across
    // that wait.
    if (!services.devices->findByKey(key, printer) || printer.sessionHandle == -1) return NO_INQUIRY;
    uint32_t inquiry = services.inquiries->open(key, actingUser);
    if (!VekFilePushes(_server).pushFirmwareFile(resource, printer, inquiry)) return NO_INQUIRY;
    _server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, key);
    // Queued directly rather than through the server's log call so that the row can also name the
    // resource.
    services.database->queueLog({.user = actingUser, .related = key, .printer = key, .resource = resource.ID},
                                 stringTableText(TEXT_FIRMWARE_UPDATE), printer.NAME, resource.FRIENDLY_NAME);
    return static_cast<int32_t>(inquiry);
}

int32_t VekMaintenanceOperations::deleteDevice(JsonBody body, uint64_t actingUser)
{
    const VekBackEndServer::Services& services = _server.services();
    VekCommandBody command;
    uint64_t key = 0;
    if (!services.devices || !services.database || !services.inquiries || !command.parse(body) ||
        !command.printerKey(key))
        return NO_INQUIRY;
    // From here the printer has no way back: retired, no write of its rows is accepted and no
    // reload lists it; it leaves memory before its rows, which go in line after the writes
    // accepted before (a key no printer holds has its rows deleted all the same).
    services.database->retirePrinter(key);
    PrinterRecord printer;
    // The record is copied out as the printer leaves the list, because its serial number and
    // session handle are still needed below. When listed is false the record was not filled, hence
    // the test of listed before both uses.
    const bool listed = services.devices->removeDevice(key, &printer);
    if (std::shared_ptr<VekLocalScanner> scanner = _server.localScanner(); scanner && listed)
        scanner->dropAcknowledged(printer.SERIAL_NUMBER);
    const bool deleted = services.database->deletePrinter(key);
    // Its session serves no listed printer any more, whether the rows went or not.
    if (listed && printer.sessionHandle != -1) {
        try {
            // An exception from a session that has already ended must not hide the result of the
            // deletion, which is reported further down.
            _server.disconnect(printer.sessionHandle, false, false);
        } catch (...) {
            // The session ended on its own meanwhile.
        }
    }
    // Tested only after the disconnect, so a failed delete still closes the session but writes no
    // log row.
    if (!deleted) return NO_INQUIRY;
    _server.log(key, TEXT_DELETED, actingUser);
    // No message goes to the printer, so the inquiry is opened as already completed and the
    // console's polling ends at once.
    return static_cast<int32_t>(services.inquiries->openCompleted());
}

// Takes the session handle and printer properties as arguments instead of looking them up, so it
// does not depend on the printer being in the list yet.
int32_t VekMaintenanceOperations::requestInfoAll(int32_t handle, uint64_t printerKey, int32_t emulation,
                                                 int32_t connectionType, uint64_t userKey)
{
    VekInquiryQueue* inquiries = _server.services().inquiries.get();
    if (inquiries == nullptr) return NO_INQUIRY;
    uint32_t inquiry = inquiries->open(printerKey, userKey);
    const bool label = emulation == VekBackEndServer::EMULATION_LABEL;
    uint16_t id = label ? TAVO_REQUEST_INFO_ALL : POS_REQUEST_INFO_ALL;
    uint32_t timeout = VekBackEndServer::REQUEST_TIMEOUT_MS;
    // Both conditions are needed for the long variant: a receipt printer on a slow connection
    // keeps the ordinary message and its 30000 ms, while a label printer there gets the WLAN
    // message and 120000 ms.
    if (emulation != VekBackEndServer::EMULATION_RECEIPT && connectionType == VekBackEndServer::CONNECTION_TYPE_SLOW) {
        // The alive checker is told before the message is queued and sent, with the same time as
        // the message's own timeout, so that both allow for the slow answer.
        _server.aliveChecker().postpone(handle, INFO_ALL_SLOW_TIMEOUT_MS);
        id = label ? TAVO_REQUEST_INFO_ALL_WLAN : POS_REQUEST_INFO_ALL_WLAN;
        timeout = INFO_ALL_SLOW_TIMEOUT_MS;
    }
    inquiries->pushMessage(inquiry, printerKey, id, timeout);
    _server.trySendNextInquiryMessage(handle, inquiry, printerKey);
    return static_cast<int32_t>(inquiry);
}

} // namespace Uvra
