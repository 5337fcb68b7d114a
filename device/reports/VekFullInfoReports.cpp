/*
 * Turns one message holding all the report groups of a printer into a single unit of linked write
 * steps. Both handlers pass a layout to onInfoAll, which deciphers the parts, matches the serial
 * number to the connection's printer and changes the in-memory device list before any row is
 * queued. Each later step names the index of the step it depends on, so a failed groups step keeps
 * the dependent ones from running. finish adds the log rows and queues the unit, and its
 * completion reads the outcomes through the same indices.
 */
#include "VekFullInfoReports.h"

#include "DeviceReportReaders.h"
#include "DruLittleEndian.h"
#include "Packet.h"
#include "PrinterInfoReport.h"
#include "PrinterNetworkRecord.h"
#include "PrinterStatusReport.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekBatteryReports.h"
#include "VekDeviceManager.h"
#include "VekPeripheralReports.h"
#include "VekReportStep.h"
#include "VekSettingsReports.h"
#include "VekStatusReports.h"

#include <functional>
#include <vector>

namespace Uvra {

using Outcome = VekReportStep::Outcome;
using Outcomes = VekReportStep::Outcomes;
using When = VekReportStep::When;

namespace {

// A part as one step after step `after` was stored: an empty part writes nothing and counts as
// stored; statements that cannot be built fail the step.
int32_t addPart(VekReportStep::Unit& unit, JsonBody part, const std::function<bool(std::vector<Query>&)>& build,
                int32_t after)
{
    // The step is added even without statements, so the caller gets a valid index that later steps
    // or the outcome can rest on.
    if (part.length() == 0) return unit.add({}, after, When::STORED);
    std::vector<Query> work;
    // When build fails, statements it had already appended are dropped with `work`, so no
    // half-built part reaches the unit.
    return build(work) ? unit.add(std::move(work), after, When::STORED) : unit.addRefused(after, When::STORED);
}

} // namespace

// Position 0 is the layout's mark for an absent group and yields an empty body, as does a position
// past the end. With 11 parts, at(11) reads parts[10], while at(0) and at(12) are empty.
JsonBody VekFullInfoReports::Parts::at(size_t position) const
{
    // Static, so that a JsonBody referring to these bytes stays usable after the return.
    static const std::vector<uint8_t> none;
    return position >= 1 && position <= parts.size() ? JsonBody(parts[position - 1]) : JsonBody(none);
}

// Example: with 20 bytes left, a length of 6 takes 10 and leaves 10; a next length of 8 exceeds
// the 6 bytes behind it, so `whole` becomes false and the first part is kept. The kept parts let
// the caller still identify the printer and log the refusal. A body that ends early on a part
// boundary stays whole, and bytes after `count` parts are ignored.
bool VekFullInfoReports::readParts(int32_t handle, Packet& packet, size_t count, Parts& out)
{
    const uint8_t* next = packet.buffer() + packet.position();
    size_t left = packet.remains();
    while (left > 0 && out.parts.size() < count) {
        if (left < 4) {
            out.whole = false;
            break;
        }
        const uint32_t length = DruLittleEndian::read32(next);
        next += 4;
        left -= 4;
        // The length comes from the message and can be as large as 4294967295, so it is compared
        // with the bytes left before it is used to copy or to advance.
        if (length > left) {
            out.whole = false;
            break;
        }
        std::vector<uint8_t> plain;
        // An empty part skips the cipher but is still pushed below; leaving it out would shift
        // every later part to a wrong position.
        if (length > 0) {
            try {
                _server.decryptPayload(handle, std::vector<uint8_t>(next, next + length), plain);
            } catch (...) {
                return false; // the connection has gone, or has no cipher
            }
        }
        out.parts.push_back(std::move(plain));
        next += length;
        left -= length;
    }
    return true;
}

void VekFullInfoReports::onLabelInfoAll(int32_t handle, Packet& packet) { onInfoAll(handle, packet, LABEL); }

void VekFullInfoReports::onReceiptInfoAll(int32_t handle, Packet& packet) { onInfoAll(handle, packet, RECEIPT); }

// The order matters: identify the printer, bind the inquiry, check the parts, change the list,
// then build the steps. Returns before the bind leave the inquiry untouched, while an unreadable
// body after it is logged and fails the inquiry.
void VekFullInfoReports::onInfoAll(int32_t handle, Packet& packet, const Layout& layout)
{
    VekDeviceManager* devices = _server.services().devices.get();
    VekBackEndDbManager* database = _server.services().database.get();
    if (handle == -1 || devices == nullptr || database == nullptr) return;
    // Noted before the body is examined, so a report that is refused further down still counts as
    // an answer.
    _server.printerAnswered(handle);
    if (devices->keyOfHandle(handle) == 0) {
        _server.disconnectSession(handle);
        return;
    }
    Parts parts;
    if (!readParts(handle, packet, layout.parts, parts)) return;
    PrinterInfoReport info;
    parsePrinterInfo(parts.at(1), info);
    // The key comes from the serial number in the report and the connection together; 0 ends the
    // report without a log row or a change to the inquiry.
    const uint64_t key = _server.ownPrinterKeyBySerial(handle, info.serialNumber);
    if (key == 0) return;
    VekReportStep step(_server);
    // The inquiry number is read from the first part alone. It is bound before the readability
    // check so that a refused report can still fail its inquiry.
    step.bind(handle, key, VekReportStep::inquiryOf(parts.at(1)));
    bool readable = parts.whole;
    for (const std::vector<uint8_t>& part : parts.parts)
        readable = readable && (part.empty() || VekReportStep::isJsonObject(JsonBody(part)));
    if (!readable) {
        Unit unit;
        // A refused step without statements gives finish an index to decide on, which leads to the
        // not-stored log row and the failed inquiry.
        const int32_t refused = unit.addRefused();
        finish(step, std::move(unit), refused);
        return;
    }

    // The list takes what the printer reports as it arrives; the rows follow in the unit.
    PrinterNetworkRecord network;
    // Parsed ahead of the list change because the lambda below needs the reported address.
    parseNetworkSettings(parts.at(5), network);
    PrinterRecord printer;
    // `printer` receives the record through the last argument, and the row and the battery and
    // emulation checks below work from it. If the change is not made, the report ends here with
    // nothing queued.
    if (!devices->changeByKey(key,
                              [&](PrinterRecord& p) {
                                  // A missing battery type is kept as "none", which also fails the
                                  // "smart" test further down.
                                  p.BATTERY_TYPE = info.batteryType.isEmpty() ? DruString(u"none") : info.batteryType;
                                  p.FIRMWARE = info.firmware;
                                  p.HOX_FIRMWARE = info.hoxFirmware;
                                  p.LCD_OPTION = info.lcdOption;
                                  if (VekSettingsReports::takesAddress(p, network.IP_ADDRESS))
                                      p.IPV4_INTERNAL_ADDRESS = network.IP_ADDRESS;
                              },
                              &printer))
        return;
    Unit unit;
    // Nothing else is written unless the printer's row and groups are.
    const int32_t groups = addGroups(unit, printer, parts, layout);
    // Only the label layout has a templates position (9); the receipt layout holds 0 and adds no
    // step.
    if (layout.templates != 0) {
        addPart(unit, parts.at(layout.templates), [&](std::vector<Query>& work) {
            return database->appendReplaceTemplates(key, parts.at(layout.templates), work);
        }, groups);
    }
    PrinterStatusReport reported;
    parsePrinterStatus(parts.at(2), reported);
    VekStatusReports statusReports(_server);
    VekStatusReports::Change change;
    // Must run before addStatusRows, because it fills `change`, from which the rows are built and
    // later the mail.
    statusReports.applyStatus(key, reported, change);
    const int32_t status = statusReports.addStatusRows(unit, key, change, groups);

    // The battery part counts for the outcome of a label printer; a receipt printer's outcome is
    // that of its peripherals, and it keeps its battery only once its status row is stored.
    int32_t battery = -1;
    const JsonBody batteryPart = parts.at(layout.battery);
    // Both conditions are needed for a battery step; otherwise `battery` stays -1, and the code
    // below tests for that before using it as an index.
    if (printer.BATTERY_TYPE == u"smart" && batteryPart.length() > 0) {
        BatteryRecord record;
        parseBatteryStatus(batteryPart, record);
        battery = VekBatteryReports(_server).addBattery(
            step, unit, printer, record,
            layout.receipt ? VekBatteryReports::Logging::ALWAYS : VekBatteryReports::Logging::WHEN_STORED,
            layout.receipt ? status : groups);
    }
    // A label printer with a smart battery part is decided by the battery step, one without by the
    // status step. For a receipt printer the value is replaced on the next line.
    int32_t decides = battery >= 0 ? battery : status;
    if (layout.receipt) decides = addPeripherals(unit, printer, parts, groups);
    // The completion runs on the writer's thread, when this handler object may be gone, so it
    // captures the server pointer instead of `this`.
    VekBackEndServer* server = &_server;
    // The last argument reports the characters of the two captured strings in bytes: with two-byte
    // units, lengths of 12 and 3 give 30.
    finish(
        step, std::move(unit), decides,
        [server, key, handle, change, status, battery](const Outcomes& outcomes) {
            // Only a skipped status step suppresses the mail; a failed one still sends it, since
            // the status was already applied before queueing.
            if (outcomes[size_t(status)] != Outcome::SKIPPED) VekStatusReports(*server).mailChange(key, change);
            if (battery >= 0 && outcomes[size_t(battery)] != Outcome::SKIPPED)
                server->aliveChecker().startRoundCount(handle);
        },
        (change.status.length() + change.cashDrawer.length()) * sizeof(char16_t));
}

// The && chain stops at the first group that cannot be built, and the statements gathered so far
// are discarded. The refused step then holds back every step that waits for this one to be stored.
// SNMP is the one group here whose position differs by layout: 10 for label, 13 for receipt.
int32_t VekFullInfoReports::addGroups(Unit& unit, const PrinterRecord& printer, const Parts& parts,
                                      const Layout& layout)
{
    VekBackEndDbManager& database = *_server.services().database;
    const uint64_t key = printer.RECORD_KEY;
    std::vector<Query> work;
    const bool built = database.appendUpdateReportedPrinter(printer, work) &&
                       database.appendSavePrinterStatistic(key, parts.at(3), work) &&
                       database.appendSavePrinterBase(key, parts.at(4), work) &&
                       database.appendSavePrinterNetwork(key, parts.at(5), work) &&
                       database.appendSavePrinterBluetooth(key, parts.at(6), work) &&
                       database.appendSavePrinterSerial(key, parts.at(7), work) &&
                       database.appendSavePrinterPower(key, parts.at(8), work) &&
                       database.appendSavePrinterSnmp(key, parts.at(layout.snmp), work);
    return built ? unit.add(std::move(work)) : unit.addRefused();
}

// Each step waits for `after` and not for its siblings, so one unreadable list does not stop the
// others. The returned index alone decides the report's outcome: the DIP switches, or the custom
// types for a printer with the gateway.
int32_t VekFullInfoReports::addPeripherals(Unit& unit, const PrinterRecord& printer, const Parts& parts,
                                           int32_t after)
{
    VekBackEndDbManager& database = *_server.services().database;
    // The builders are the ones the single reports use, so a part is stored the same way whichever
    // message brought it.
    auto add = [&](size_t position, VekPeripheralReports::Builder build) {
        const JsonBody part = parts.at(position);
        return addPart(unit, part, [&](std::vector<Query>& work) {
            return build(database, printer.RECORD_KEY, part, work);
        }, after);
    };
    const int32_t switches = add(DIP_SWITCH, VekPeripheralReports::appendDipSwitch);
    if (printer.EMULATION != VekBackEndServer::EMULATION_RECEIPT) return switches;
    add(HOX_PERIPHERAL, VekPeripheralReports::appendHoxPeripherals);
    add(HOX_SERIAL, VekPeripheralReports::appendHoxSerial);
    return add(HOX_CUSTOM, VekPeripheralReports::appendHoxCustom);
}

void VekFullInfoReports::finish(const VekReportStep& step, Unit unit, int32_t decides,
                                std::function<void(const Outcomes&)> then, size_t heldBytes)
{
    // A skipped deciding step is logged as not stored too, so a failed groups step still leaves an
    // outcome row. The closing row after it has no condition.
    step.addOutcomeLog(unit, TEXT_OUTCOME, decides);
    step.addLog(unit, step.logRow(TEXT_DONE));
    // The ticket is captured by value because `step` is a local of the caller and ends before the
    // completion runs.
    step.queue(
        std::move(unit),
        [then = std::move(then), decides, ticket = step.ticket()](const Outcomes& outcomes) {
            // The refusal path passes no function, and calling an empty std::function would throw.
            if (then) then(outcomes);
            ticket.complete(outcomes[size_t(decides)] == Outcome::STORED);
        },
        heldBytes);
}

} // namespace Uvra
