/*
 * Takes printer reports into the in-memory printer list first and into the database second. Each
 * handler opens a VekReportStep for the packet, parses its JSON and changes the record under the
 * printer's key. It then queues a Unit of statements, and the completion callback does what
 * depends on their outcomes. A status change passes through applyStatus, addStatusRows and
 * mailChange in that order, joined by a Change that holds the values taken when the report was
 * applied. The callbacks outlive the handler's locals, so what they need is captured by value,
 * together with a pointer to the server.
 */
#include "VekStatusReports.h"

#include "DeviceReportReaders.h"
#include "PrinterInfoReport.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"

#include <vector>

namespace Uvra {

using Outcome = VekReportStep::Outcome;
using Outcomes = VekReportStep::Outcomes;
using When = VekReportStep::When;

void VekStatusReports::onPrinterInfo(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekDeviceManager* devices = _server.services().devices.get();
    VekBackEndDbManager* database = _server.services().database.get();
    // The services are tested first, so without them the packet is not opened at all.
    if (devices == nullptr || database == nullptr || !step.open(handle, packet)) return;
    PrinterInfoReport info;
    parsePrinterInfo(step.json(), info);
    const uint64_t key = _server.ownPrinterKeyBySerial(handle, info.serialNumber);
    PrinterRecord printer;
    // A key of 0 ends the report before the list is touched. The call also fills `printer`, which
    // feeds both the row and the battery test below.
    if (key == 0 || !devices->changeByKey(key,
                                          [&](PrinterRecord& p) {
                                              p.FIRMWARE = info.firmware;
                                              p.BATTERY_TYPE = info.batteryType;
                                              p.HOX_FIRMWARE = info.hoxFirmware;
                                              p.LCD_OPTION = info.lcdOption;
                                          },
                                          &printer))
        return;
    VekReportStep::Unit unit;
    std::vector<Query> row;
    // A statement that cannot be built still adds a refused step, so outcomes[0] exists when the
    // callback reads it.
    if (database->appendUpdateReportedPrinter(printer, row)) unit.add(std::move(row));
    else unit.addRefused();
    const bool smart = printer.BATTERY_TYPE == u"smart";
    // The callback captures the server and not `this`, because this object is made per report and
    // may be gone when the unit completes.
    VekBackEndServer* server = &_server;
    step.queue(std::move(unit), [server, handle, smart](const Outcomes& outcomes) {
        if (smart && outcomes[0] == Outcome::STORED) server->aliveChecker().startRoundCount(handle);
    });
}

void VekStatusReports::onPrinterStatus(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekDeviceManager* devices = _server.services().devices.get();
    if (devices == nullptr || !step.open(handle, packet)) return;
    PrinterStatusReport report;
    parsePrinterStatus(step.json(), report);
    Change change;
    // False means that no printer has the key (or there is no device manager), and the connection
    // is dropped. An empty status word still returns true, so it keeps the connection.
    if (!applyStatus(step.printerKey(), report, change)) {
        _server.disconnectSession(handle);
        return;
    }
    _server.printerAnswered(handle);
    VekReportStep::Unit unit;
    // The -1 makes the status row the first step of the unit, waiting for no other.
    const int32_t status = addStatusRows(unit, step.printerKey(), change, -1);
    const uint64_t key = step.printerKey();
    VekBackEndServer* server = &_server;
    // The last argument is the byte size of the two texts the callback holds: with 6 characters
    // each it is (6 + 6) * 2 = 24.
    step.queue(
        std::move(unit),
        [server, key, change, status, ticket = step.ticket()](const Outcomes& outcomes) {
            // The mail of a change goes out whether or not the row could be written.
            VekStatusReports(*server).mailChange(key, change);
            // After an empty status word the step was a refused one, so the ticket completes with
            // false.
            ticket.complete(outcomes[size_t(status)] == Outcome::STORED);
        },
        (change.status.length() + change.cashDrawer.length()) * sizeof(char16_t));
}

bool VekStatusReports::applyStatus(uint64_t printerKey, const PrinterStatusReport& report, Change& change)
{
    VekDeviceManager* devices = _server.services().devices.get();
    if (devices == nullptr) return false;
    change = Change();
    return devices->changeByKey(printerKey, [&](PrinterRecord& printer) {
        // An empty word leaves the record as it was.
        if (report.status.isEmpty()) return;
        change.applied = true;
        printer.PRINTER_STATUS = report.status;
        printer.CASHDRAWER = report.cashDrawer;
        // Must come before the battery test: an empty type left as it is would differ from "none"
        // and count as a battery.
        if (printer.BATTERY_TYPE.isEmpty()) printer.BATTERY_TYPE = u"none";
        const bool hasBattery = printer.BATTERY_TYPE != u"none";
        // With a battery, 100 is kept and 101 becomes 0; with type "none" a reported 80 becomes 0
        // as well.
        printer.BATTERY_LEVEL = hasBattery && report.batteryLevel <= MAX_BATTERY_LEVEL ? report.batteryLevel : 0;
        // Taken from the record after the corrections above, so that the row, the log and the mail
        // agree even if a later report has changed the record by then.
        change.status = printer.PRINTER_STATUS;
        change.cashDrawer = printer.CASHDRAWER;
        change.batteryLevel = printer.BATTERY_LEVEL;
    });
}

int32_t VekStatusReports::addStatusRows(VekReportStep::Unit& unit, uint64_t printerKey, const Change& change,
                                        int32_t after)
{
    VekBackEndDbManager* database = _server.services().database.get();
    const When when = after < 0 ? When::ALWAYS : When::STORED;
    std::vector<Query> row;
    // Without an applied change the builder is not called. The refused step's index is returned
    // like that of a real one, so callers can look up its outcome either way.
    if (!change.applied || database == nullptr ||
        !database->appendUpdatePrinterStatus(change.status, change.batteryLevel, change.cashDrawer, printerKey, row))
        return unit.addRefused(after, when);
    const int32_t status = unit.add(std::move(row), after, when);
    Query log = database->printerStatusLogStatement(change.status, change.batteryLevel, printerKey);
    // The log row hangs on the status row's own index, not on `after`. An empty log statement adds
    // no step and leaves the status row unaffected.
    if (!log.isEmpty()) unit.add({std::move(log)}, status, When::STORED);
    return status;
}

void VekStatusReports::mailChange(uint64_t printerKey, const Change& change)
{
    if (change.applied) _server.notifyStatusChange(printerKey, change.status);
}

} // namespace Uvra
