/*
 * Turns a printer's battery report into one unit of dependent database steps and queues it.
 * onBatteryStatus drops reports from unknown handles and from printers without a smart battery,
 * parses the body and lets addBattery fill the unit. addBattery returns the index of the battery
 * rows' step, and the ticket is completed from that step's outcome once the unit has run. The
 * printer list is changed while the unit is still being built, before the database work is queued.
 */
#include "VekBatteryReports.h"

#include "DeviceReportReaders.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekStringTable.h"

#include <vector>

namespace Uvra {

using Outcome = VekReportStep::Outcome;
using Outcomes = VekReportStep::Outcomes;
using When = VekReportStep::When;

void VekBatteryReports::onBatteryStatus(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekDeviceManager* devices = _server.services().devices.get();
    if (devices == nullptr || !step.open(handle, packet)) return;
    PrinterRecord printer;
    if (!devices->findByHandle(handle, printer)) {
        _server.disconnectSession(handle);
        return;
    }
    if (printer.BATTERY_TYPE != u"smart") return;
    // The printer answered: no battery request, nor a miss, until the next round.
    _server.aliveChecker().batteryAnswered(handle);
    VekReportStep::Unit unit;
    int32_t battery;
    if (VekReportStep::isJsonObject(step.json())) {
        BatteryRecord record;
        parseBatteryStatus(step.json(), record);
        battery = addBattery(step, unit, printer, record, Logging::ALWAYS, -1);
    } else {
        // The refused step gives the log row and the callback below an index to read an outcome
        // from, just as a parsed report does.
        battery = unit.addRefused();
        step.addOutcomeLog(unit, TEXT_BATTERY, battery);
    }
    // The index and the ticket are captured by value, so the callback refers to nothing on this
    // stack frame.
    step.queue(std::move(unit), [battery, ticket = step.ticket()](const Outcomes& outcomes) {
        ticket.complete(outcomes[size_t(battery)] == Outcome::STORED);
    });
}

int32_t VekBatteryReports::addBattery(const VekReportStep& step, VekReportStep::Unit& unit,
                                      const PrinterRecord& printer, BatteryRecord battery, Logging logging,
                                      int32_t after)
{
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    // With after = -1 the battery rows depend on no earlier step; with after = 2 they run only if
    // step 2 was stored.
    const When when = after < 0 ? When::ALWAYS : When::STORED;
    if (database == nullptr || devices == nullptr) return unit.addRefused(after, when);
    battery.PRINTER_KEY = printer.RECORD_KEY;
    std::vector<Query> rows, log;
    const int32_t stored = database->appendSaveReportedBattery(battery, rows) ? unit.add(std::move(rows), after, when)
                                                                              : unit.addRefused(after, when);
    // The history row is a separate step whose index is dropped, so its outcome does not change
    // what the caller sees for the battery.
    if (database->appendReportedBatteryLog(battery.BAT_SERIAL_NUMBER, log))
        unit.add(std::move(log), stored, When::STORED);
    if (logging == Logging::ALWAYS) step.addOutcomeLog(unit, TEXT_BATTERY, stored, false);
    else step.addLog(unit, step.outcomeRow(TEXT_BATTERY, true), stored, When::STORED);
    // What follows the battery's rows: whether they were stored, or only when they were.
    const When follows = logging == Logging::ALWAYS ? When::RAN : When::STORED;
    // Compares against the record passed in, not the list entry updated below. A change from "A1"
    // to "B2" adds text 126 with both serials; a later report of "B2" finds them equal and adds
    // none.
    if (printer.BATTERY_SN != battery.BAT_SERIAL_NUMBER)
        step.addLog(unit,
                    database->printerLogStatement(step.user(), printer.RECORD_KEY,
                                                  VekLogText::format(stringTableText(TEXT_BATTERY_CHANGED),
                                                                     printer.BATTERY_SN, battery.BAT_SERIAL_NUMBER)),
                    stored, follows);
    step.addLog(unit, database->printerBatteryStatement(printer.RECORD_KEY, battery.LEVEL, battery.BAT_SERIAL_NUMBER),
                stored, follows);
    // The list keeps what TB_PRINTER is to hold, so that the change is logged once and a later
    // save of the record does not put the old battery back.
    devices->changeByKey(printer.RECORD_KEY, [&](PrinterRecord& listed) {
        listed.BATTERY_SN = battery.BAT_SERIAL_NUMBER;
        listed.BATTERY_LEVEL = battery.LEVEL;
    });
    return stored;
}

} // namespace Uvra
