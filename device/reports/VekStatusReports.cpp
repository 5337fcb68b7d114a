#include "VekStatusReports.h"

#include "DeviceReportReaders.h"
#include "PrinterInfoReport.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekReportStep.h"

#include <vector>

namespace Uvra {

void VekStatusReports::onPrinterInfo(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekDeviceManager* devices = _server.services().devices.get();
    VekBackEndDbManager* database = _server.services().database.get();
    if (devices == nullptr || database == nullptr || !step.open(handle, packet)) return;
    PrinterInfoReport info;
    parsePrinterInfo(step.json(), info);
    PrinterRecord printer;
    if (_server.ownPrinterKeyBySerial(handle, info.serialNumber) == 0 || !devices->findByHandle(handle, printer))
        return;
    printer.FIRMWARE = info.firmware;
    printer.BATTERY_TYPE = info.batteryType;
    printer.HOX_FIRMWARE = info.hoxFirmware;
    printer.LCD_OPTION = info.lcdOption;
    if (!devices->updateBySerial(printer.SERIAL_NUMBER, printer)) return;
    std::vector<Query> unit;
    if (!database->appendSavePrinter(printer, unit) || !database->commitInLine(printer.RECORD_KEY, unit)) return;
    if (printer.BATTERY_TYPE == u"smart") _server.aliveChecker().startRoundCount(handle);
}

void VekStatusReports::onPrinterStatus(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekDeviceManager* devices = _server.services().devices.get();
    if (devices == nullptr || !step.open(handle, packet)) return;
    PrinterStatusReport report;
    parsePrinterStatus(step.json(), report);
    PrinterRecord printer;
    if (!devices->findByHandle(handle, printer)) {
        _server.disconnectSession(handle);
        return;
    }
    const bool stored = checkStatusNotify(printer, report);
    if (stored && !devices->updateBySerial(printer.SERIAL_NUMBER, printer)) return;
    step.complete(stored);
    _server.printerAnswered(handle);
}

bool VekStatusReports::checkStatusNotify(PrinterRecord& printer, const PrinterStatusReport& report)
{
    VekBackEndDbManager* database = _server.services().database.get();
    const bool changed = printer.PRINTER_STATUS != report.status;
    printer.PRINTER_STATUS = report.status;
    printer.CASHDRAWER = report.cashDrawer;
    if (printer.BATTERY_TYPE.isEmpty()) printer.BATTERY_TYPE = u"none";
    const bool hasBattery = printer.BATTERY_TYPE != u"none";
    printer.BATTERY_LEVEL = hasBattery && report.batteryLevel <= MAX_BATTERY_LEVEL ? report.batteryLevel : 0;
    if (printer.PRINTER_STATUS.isEmpty() || database == nullptr) return false;
    std::vector<Query> unit;
    const bool stored = database->appendUpdatePrinterStatus(printer.PRINTER_STATUS, printer.BATTERY_LEVEL,
                                                            printer.CASHDRAWER, printer.RECORD_KEY, unit) &&
                        database->commitInLine(unit);
    if (stored)
        database->queueStatements(
            {database->printerStatusLogStatement(printer.PRINTER_STATUS, printer.BATTERY_LEVEL, printer.RECORD_KEY)});
    if (changed) _server.notifyStatus(printer, printer.PRINTER_STATUS);
    return stored;
}

} // namespace Uvra
