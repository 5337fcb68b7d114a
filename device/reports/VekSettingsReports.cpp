#include "VekSettingsReports.h"

#include "DeviceReportReaders.h"
#include "PrinterNetworkRecord.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekReportStep.h"

namespace Uvra {

namespace {

bool isNetworkPrinter(int32_t connectionType) { return connectionType >= 0x30 && connectionType <= 0x32; }

} // namespace

bool VekSettingsReports::takesAddress(const PrinterRecord& printer, const DruString& reported)
{
    return isNetworkPrinter(printer.CONNECTION_TYPE) && !reported.isEmpty() && reported != FIXED_ADDRESS &&
           reported != printer.IPV4_INTERNAL_ADDRESS;
}

void VekSettingsReports::onGroup(int32_t handle, Packet& packet, GroupBuilder build, uint32_t text)
{
    VekReportStep step(_server);
    VekBackEndDbManager* database = _server.services().database.get();
    if (database == nullptr || !step.open(handle, packet)) return;
    step.storeLogAndComplete([&](uint64_t key, JsonBody body, std::vector<Query>& unit) {
        return (database->*build)(key, body, unit);
    }, text);
}

void VekSettingsReports::onStatistic(int32_t handle, Packet& packet)
{
    onGroup(handle, packet, &VekBackEndDbManager::appendSavePrinterStatistic, TEXT_STATISTIC);
}

void VekSettingsReports::onBase(int32_t handle, Packet& packet)
{
    onGroup(handle, packet, &VekBackEndDbManager::appendSavePrinterBase, TEXT_BASE);
}

void VekSettingsReports::onBluetooth(int32_t handle, Packet& packet)
{
    onGroup(handle, packet, &VekBackEndDbManager::appendSavePrinterBluetooth, TEXT_BLUETOOTH);
}

void VekSettingsReports::onSerial(int32_t handle, Packet& packet)
{
    onGroup(handle, packet, &VekBackEndDbManager::appendSavePrinterSerial, TEXT_SERIAL);
}

void VekSettingsReports::onPower(int32_t handle, Packet& packet)
{
    onGroup(handle, packet, &VekBackEndDbManager::appendSavePrinterPower, TEXT_POWER);
}

void VekSettingsReports::onSnmp(int32_t handle, Packet& packet)
{
    onGroup(handle, packet, &VekBackEndDbManager::appendSavePrinterSnmp, TEXT_SNMP);
}

void VekSettingsReports::onTemplate(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekBackEndDbManager* database = _server.services().database.get();
    if (database == nullptr || !step.open(handle, packet)) return;
    // A list that cannot be read must not wipe the rows of the templates the printer holds.
    const bool stored = step.store([&](uint64_t key, JsonBody body, std::vector<Query>& unit) {
        return database->appendReplaceTemplates(key, body, unit);
    });
    step.logText(TEXT_TEMPLATE);
    step.complete(stored);
}

void VekSettingsReports::onNetwork(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    if (database == nullptr || devices == nullptr || !step.open(handle, packet)) return;
    PrinterRecord printer;
    const bool listed = devices->findByKey(step.printerKey(), printer);
    bool moved = false;
    const bool stored = step.store([&](uint64_t key, JsonBody body, std::vector<Query>& unit) {
        if (!database->appendSavePrinterNetwork(key, body, unit)) return false;
        PrinterNetworkRecord reported;
        parseNetworkSettings(body, reported);
        if (listed && takesAddress(printer, reported.IP_ADDRESS)) {
            printer.IPV4_INTERNAL_ADDRESS = reported.IP_ADDRESS;
            // An address that cannot be written leaves the network row to be stored alone.
            std::vector<Query> address;
            moved = database->appendSavePrinter(printer, address);
            unit.insert(unit.end(), address.begin(), address.end());
        }
        return true;
    });
    // A printer gone from the list meanwhile: its row is written, nothing else.
    if (!listed) return;
    // The list gets the new address too, so that a later save of the record keeps it.
    if (stored && moved) devices->updateBySerial(printer.SERIAL_NUMBER, printer);
    step.log(TEXT_NETWORK, stored);
    step.complete(stored);
}

} // namespace Uvra
