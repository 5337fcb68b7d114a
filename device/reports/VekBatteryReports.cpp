#include "VekBatteryReports.h"

#include "DeviceReportReaders.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekReportStep.h"
#include "VekStringTable.h"

#include <vector>

namespace Uvra {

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
    bool stored = false;
    if (VekReportStep::isJsonObject(step.json())) {
        BatteryRecord battery;
        parseBatteryStatus(step.json(), battery);
        stored = keepBattery(step, printer, battery, Logging::ALWAYS);
    } else {
        step.log(TEXT_BATTERY, false);
    }
    step.complete(stored);
    _server.aliveChecker().batteryAnswered(handle);
}

bool VekBatteryReports::keepBattery(const VekReportStep& step, const PrinterRecord& printer, BatteryRecord battery,
                                    Logging logging)
{
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    if (database == nullptr || devices == nullptr) return false;
    battery.PRINTER_KEY = printer.RECORD_KEY;
    BatteryRecord known;
    battery.RECORD_KEY = database->selectBatteryBySerial(battery.BAT_SERIAL_NUMBER, known) ? known.RECORD_KEY
                                                                                           : database->newRecordKey();
    std::vector<Query> unit;
    const bool stored = battery.RECORD_KEY != 0 && database->appendSaveBatteryStatus(battery, unit) &&
                        database->commitInLine(unit);
    if (stored) database->queueStatements({database->batteryStoredLogStatement(battery.RECORD_KEY)});
    if (!stored && logging == Logging::WHEN_STORED) return false;
    step.log(TEXT_BATTERY, stored);
    if (printer.BATTERY_SN != battery.BAT_SERIAL_NUMBER) {
        database->queueStatements({database->printerLogStatement(
            step.user(), printer.RECORD_KEY,
            VekLogText::format(stringTableText(TEXT_BATTERY_CHANGED), printer.BATTERY_SN, battery.BAT_SERIAL_NUMBER))});
    }
    database->updatePrinterBattery(printer.RECORD_KEY, battery.LEVEL, battery.BAT_SERIAL_NUMBER);
    // The list keeps what TB_PRINTER now holds, so that the change is logged once and a later
    // save of the record does not put the old battery back.
    PrinterRecord listed;
    if (devices->findByKey(printer.RECORD_KEY, listed)) {
        listed.BATTERY_SN = battery.BAT_SERIAL_NUMBER;
        listed.BATTERY_LEVEL = battery.LEVEL;
        devices->updateBySerial(listed.SERIAL_NUMBER, listed);
    }
    return stored;
}

} // namespace Uvra
