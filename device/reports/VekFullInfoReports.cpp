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

#include <functional>

namespace Uvra {

namespace {

// Builds one unit of the printer's rows and commits it (refused once its delete has begun).
bool storeUnit(VekBackEndDbManager& database, uint64_t printerKey,
               const std::function<bool(std::vector<Query>&)>& build)
{
    std::vector<Query> unit;
    return build(unit) && database.commitInLine(printerKey, unit);
}

} // namespace

JsonBody VekFullInfoReports::Parts::at(size_t position) const
{
    static const std::vector<uint8_t> none;
    return position >= 1 && position <= parts.size() ? JsonBody(parts[position - 1]) : JsonBody(none);
}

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
        if (length > left) {
            out.whole = false;
            break;
        }
        std::vector<uint8_t> plain;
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

void VekFullInfoReports::onInfoAll(int32_t handle, Packet& packet, const Layout& layout)
{
    VekDeviceManager* devices = _server.services().devices.get();
    VekBackEndDbManager* database = _server.services().database.get();
    if (handle == -1 || devices == nullptr || database == nullptr) return;
    _server.printerAnswered(handle);
    PrinterRecord printer;
    if (!devices->findByHandle(handle, printer)) {
        _server.disconnectSession(handle);
        return;
    }
    Parts parts;
    if (!readParts(handle, packet, layout.parts, parts)) return;
    PrinterInfoReport info;
    parsePrinterInfo(parts.at(1), info);
    if (_server.ownPrinterKeyBySerial(handle, info.serialNumber) == 0) return;
    VekReportStep step(_server);
    step.bind(handle, printer.RECORD_KEY, VekReportStep::inquiryOf(parts.at(1)));
    bool readable = parts.whole;
    for (const std::vector<uint8_t>& part : parts.parts)
        readable = readable && (part.empty() || VekReportStep::isJsonObject(JsonBody(part)));
    if (!readable) {
        finish(step, false);
        return;
    }

    printer.BATTERY_TYPE = info.batteryType.isEmpty() ? DruString(u"none") : info.batteryType;
    printer.FIRMWARE = info.firmware;
    printer.HOX_FIRMWARE = info.hoxFirmware;
    printer.LCD_OPTION = info.lcdOption;
    PrinterNetworkRecord network;
    parseNetworkSettings(parts.at(5), network);
    if (VekSettingsReports::takesAddress(printer, network.IP_ADDRESS))
        printer.IPV4_INTERNAL_ADDRESS = network.IP_ADDRESS;
    if (!storeGroups(printer, parts, layout)) {
        finish(step, false);
        return;
    }
    if (layout.templates != 0) {
        storeUnit(*database, printer.RECORD_KEY, [&](std::vector<Query>& unit) {
            return database->appendReplaceTemplates(printer.RECORD_KEY, parts.at(layout.templates), unit);
        });
    }
    PrinterStatusReport status;
    parsePrinterStatus(parts.at(2), status);
    bool stored = _server.checkStatusNotify(printer, status);
    devices->updateBySerial(printer.SERIAL_NUMBER, printer);

    // The battery part counts for the outcome of a label printer; a receipt printer's outcome is
    // that of its peripherals.
    const bool smart = printer.BATTERY_TYPE == u"smart";
    const JsonBody batteryPart = parts.at(layout.battery);
    if (smart && batteryPart.length() > 0 && (stored || !layout.receipt)) {
        BatteryRecord battery;
        parseBatteryStatus(batteryPart, battery);
        const bool kept = VekBatteryReports(_server).keepBattery(
            step, printer, battery,
            layout.receipt ? VekBatteryReports::Logging::ALWAYS : VekBatteryReports::Logging::WHEN_STORED);
        _server.aliveChecker().startRoundCount(handle);
        if (!layout.receipt) stored = kept;
    }
    if (layout.receipt) stored = storePeripherals(printer, parts);
    finish(step, stored);
}

bool VekFullInfoReports::storeGroups(const PrinterRecord& printer, const Parts& parts, const Layout& layout)
{
    VekBackEndDbManager& database = *_server.services().database;
    const uint64_t key = printer.RECORD_KEY;
    return storeUnit(database, key, [&](std::vector<Query>& unit) {
        return database.appendSavePrinter(printer, unit) &&
               database.appendSavePrinterStatistic(key, parts.at(3), unit) &&
               database.appendSavePrinterBase(key, parts.at(4), unit) &&
               database.appendSavePrinterNetwork(key, parts.at(5), unit) &&
               database.appendSavePrinterBluetooth(key, parts.at(6), unit) &&
               database.appendSavePrinterSerial(key, parts.at(7), unit) &&
               database.appendSavePrinterPower(key, parts.at(8), unit) &&
               database.appendSavePrinterSnmp(key, parts.at(layout.snmp), unit);
    });
}

bool VekFullInfoReports::storePeripherals(const PrinterRecord& printer, const Parts& parts)
{
    VekBackEndDbManager& database = *_server.services().database;
    // A part the printer left empty writes nothing and counts as stored.
    auto store = [&](size_t position, VekPeripheralReports::Builder build) {
        const JsonBody part = parts.at(position);
        return part.length() == 0 || storeUnit(database, printer.RECORD_KEY, [&](std::vector<Query>& unit) {
                   return build(database, printer.RECORD_KEY, part, unit);
               });
    };
    const bool switches = store(DIP_SWITCH, VekPeripheralReports::appendDipSwitch);
    if (printer.EMULATION != VekBackEndServer::EMULATION_RECEIPT) return switches;
    store(HOX_PERIPHERAL, VekPeripheralReports::appendHoxPeripherals);
    store(HOX_SERIAL, VekPeripheralReports::appendHoxSerial);
    return store(HOX_CUSTOM, VekPeripheralReports::appendHoxCustom);
}

void VekFullInfoReports::finish(const VekReportStep& step, bool stored)
{
    step.log(TEXT_OUTCOME, stored);
    step.complete(stored);
    step.logText(TEXT_DONE);
}

} // namespace Uvra
