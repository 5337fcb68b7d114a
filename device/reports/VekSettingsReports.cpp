/*
 * Stores the single settings reports of a printer, one group per message. Most handlers only
 * choose a database method and a log text for onGroup, which follows the common store, log and
 * complete path. Templates and network build their own units: templates log one row regardless of
 * the outcome, and network may also change the printer's address in the device list. takesAddress
 * holds the rule for that change and is shared with the full-info report.
 */
#include "VekSettingsReports.h"

#include "DeviceReportReaders.h"
#include "PrinterNetworkRecord.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekReportStep.h"

namespace Uvra {

namespace {

// The range includes both ends: 0x30, 0x31 and 0x32 pass, 0x2F and 0x33 do not.
bool isNetworkPrinter(int32_t connectionType) { return connectionType >= 0x30 && connectionType <= 0x32; }

} // namespace

// Must be asked before the record is changed, as it compares with the address still held there. An
// unchanged address gives false, which spares the network report a needless printer-row update.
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
    // `build` is a pointer to a member function, so the database object is supplied at the call.
    // It runs before the unit is queued, while the captured locals still exist.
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
    VekReportStep::Unit unit;
    // An empty body adds a step without statements, so it leaves the stored templates alone and
    // still completes as stored.
    const int32_t stored = step.addStore(unit, [&](uint64_t key, JsonBody body, std::vector<Query>& work) {
        return database->appendReplaceTemplates(key, body, work);
    });
    // Added without a dependency, so this row does not tell whether the list was stored; only the
    // inquiry's state does.
    step.addLog(unit, step.logRow(TEXT_TEMPLATE));
    step.queue(std::move(unit), [stored, ticket = step.ticket()](const VekReportStep::Outcomes& outcomes) {
        ticket.complete(outcomes[size_t(stored)] == VekReportStep::Outcome::STORED);
    });
}

// The statements are built, and the list changed, on the receiving thread; the rows are committed
// later by the writer. The list can therefore show a new address before the database does.
void VekSettingsReports::onNetwork(int32_t handle, Packet& packet)
{
    VekReportStep step(_server);
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    if (database == nullptr || devices == nullptr || !step.open(handle, packet)) return;
    VekReportStep::Unit unit;
    const int32_t stored = step.addStore(unit, [&](uint64_t key, JsonBody body, std::vector<Query>& work) {
        // Comes first so that a network group that cannot be built leaves the device list
        // untouched.
        if (!database->appendSavePrinterNetwork(key, body, work)) return false;
        PrinterNetworkRecord reported;
        parseNetworkSettings(body, reported);
        // The list takes a new address at once, that field alone; the row follows in the unit
        // (an address that cannot be written leaves the network row to be stored alone).
        bool moved = false;
        PrinterRecord printer;
        // The comparison and the assignment happen in one change of the same record. If the lambda
        // does not run, `moved` stays false and no printer row is added.
        devices->changeByKey(key, [&](PrinterRecord& p) {
            moved = takesAddress(p, reported.IP_ADDRESS);
            if (moved) p.IPV4_INTERNAL_ADDRESS = reported.IP_ADDRESS;
        }, &printer);
        // Built apart from `work`, so a failed build cannot leave part of the address update among
        // the network statements. When it succeeds, both share one step and are stored together.
        std::vector<Query> address;
        if (moved && database->appendUpdateReportedPrinter(printer, address))
            work.insert(work.end(), address.begin(), address.end());
        return true;
    });
    // A skipped step is logged as not stored here, whereas the groups sent through onGroup write
    // no row in that case.
    step.addOutcomeLog(unit, TEXT_NETWORK, stored);
    step.queue(std::move(unit), [stored, ticket = step.ticket()](const VekReportStep::Outcomes& outcomes) {
        ticket.complete(outcomes[size_t(stored)] == VekReportStep::Outcome::STORED);
    });
}

} // namespace Uvra
