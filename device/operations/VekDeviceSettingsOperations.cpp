/*
 * Turns console requests about one printer into messages queued on an inquiry and sends the first
 * of them. The console operations that queue here share one path: check the services and the body,
 * find the printer's handle, open an inquiry, queue commands, queue report requests, then call
 * start. Refusals come before the inquiry is opened, so a refused request leaves none behind. Each
 * queue helper tells whether its command really went onto the inquiry, and that answer decides
 * which reports are asked for. No state is kept between calls; the queue, the database and the
 * connections belong to the server's services.
 */
#include "VekDeviceSettingsOperations.h"

#include "DeviceRequestParsers.h"
#include "DeviceSettingsRequest.h"
#include "HoxSettingsRequest.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekCommandBody.h"
#include "VekConstants.h"
#include "VekDeviceJsonCmdMaker.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekMaintenanceOperations.h"

#include <utility>

namespace Uvra {

namespace {

constexpr uint32_t REPORT_TIMEOUT_MS = VekBackEndServer::REQUEST_TIMEOUT_MS;
// The last share of a settings change's time-out, after its commands and report requests.
constexpr uint32_t SETTINGS_CHANGE_EXTRA_MS = 30000;

// The report request of each refresh item word: label printers, other printers (0: none).
struct RefreshItem {
    // Points at the word instead of copying it, so the table can be constexpr while the text is
    // read only when a lookup runs.
    const DruString* word;
    uint16_t label;
    uint16_t receipt;
};
// A zero marks a family without that report. It comes out of refreshRequestId as 0, which
// refreshDeviceItems treats like an unknown word. A new item needs only a new row here.
constexpr RefreshItem REFRESH_ITEMS[] = {
    {&CMD_BASE, TAVO_REQUEST_BASE, POS_REQUEST_BASE},
    {&CMD_NETWORK, TAVO_REQUEST_NETWORK, POS_REQUEST_NETWORK},
    {&CMD_BLUETOOTH, TAVO_REQUEST_BLUETOOTH, POS_REQUEST_BLUETOOTH},
    {&CMD_POWER, TAVO_REQUEST_POWER, POS_REQUEST_POWER},
    {&CMD_SERIAL, TAVO_REQUEST_SERIAL, POS_REQUEST_SERIAL},
    {&CMD_SNMP, TAVO_REQUEST_SNMP, POS_REQUEST_SNMP},
    {&CMD_MEMORY, TAVO_REQUEST_TEMPLATE, POS_REQUEST_NVIMAGE},
    {&CMD_STATISTIC, TAVO_REQUEST_STATISTIC, 0},
    {&CMD_DIPSWITCH, 0, POS_REQUEST_DIP_SWITCH},
};

// Commands carry the inquiry number as signed decimal text.
int32_t number(uint32_t inquiry) { return static_cast<int32_t>(inquiry); }

} // namespace

// Linear search by exact text; the first row with the word decides, and familyId picks its label
// or receipt column by the emulation.
uint16_t VekDeviceSettingsOperations::refreshRequestId(const DruString& item, int32_t emulation)
{
    for (const RefreshItem& entry : REFRESH_ITEMS)
        if (item == *entry.word) return VekBackEndServer::familyId(emulation, entry.label, entry.receipt);
    // 0 is free to mean "no such report" because the table uses it for the same purpose.
    return 0;
}

// Reads the printer's row with the given select member and hands it to the builder. Record is
// deduced from that member, which in turn fixes the type the builder's lambda receives. The
// database service must be present, as it is used here without a check; modifyDeviceSettings makes
// sure of it before it queues anything.
template <class Record, class Build>
DruString VekDeviceSettingsOperations::againstStored(const PrinterRecord& printer,
                                                    bool (VekBackEndDbManager::*select)(uint64_t, Record&),
                                                    const Build& build)
{
    Record stored;
    // A failed read gives the empty command, which queueText refuses, so a group is never compared
    // with a blank record and sent in full by mistake.
    if (!(_server.services().database.get()->*select)(printer.RECORD_KEY, stored)) return DruString();
    return build(stored);
}

// Call it last, once everything is queued: with nothing on the inquiry it is closed as a success
// at once, and messages added afterwards would belong to a finished inquiry.
int32_t VekDeviceSettingsOperations::start(int32_t handle, uint32_t inquiry, uint64_t printerKey)
{
    // NOTHING_LEFT is the normal result when no requested setting differed from the stored one.
    // Other outcomes leave the inquiry's state untouched here.
    if (_server.trySendNextInquiryMessage(handle, inquiry, printerKey) == VekBackEndServer::SendOutcome::NOTHING_LEFT)
        _server.services().inquiries->setState(inquiry, printerKey, VekInquiryQueue::STATE_SUCCESS);
    return static_cast<int32_t>(inquiry);
}

// The gate for every JSON command in this class. Of the printer record only RECORD_KEY is used, so
// callers may pass a record with nothing else filled in.
bool VekDeviceSettingsOperations::queueText(const PrinterRecord& printer, uint32_t inquiry, uint16_t id,
                                            const DruString& command)
{
    // The empty check comes first, so an empty command never reaches the queue. The result is true
    // only when the queue also took the text, and callers ask for a report only then.
    return !command.isEmpty() && _server.services().inquiries->pushText(inquiry, printer.RECORD_KEY, id, command);
}

// ---- settings change

int32_t VekDeviceSettingsOperations::modifyDeviceSettings(JsonBody body, uint64_t actingUser)
{
    const VekBackEndServer::Services& services = _server.services();
    DeviceSettingsRequest request;
    // The services are tested before the body is parsed; a missing service or an unreadable body
    // ends the call without a log row.
    if (!services.devices || !services.database || !services.inquiries ||
        !parseDeviceSettingsRequest(body.bytes(), static_cast<uint32_t>(body.length()), request))
        return NO_INQUIRY;
    const uint64_t key = request.printer.RECORD_KEY;
    PrinterRecord printer;
    // An unknown printer and one without a session (handle -1) are refused alike, and this refusal
    // is the one that is logged.
    if (!services.devices->findByKey(key, printer) || printer.sessionHandle == -1) {
        _server.log(key, TEXT_CHANGE_REFUSED, actingUser);
        return NO_INQUIRY;
    }
    PrinterBaseRecord storedBase;
    // Read before the inquiry is opened, since its SUPPORT_INTERFACE decides which groups may be
    // sent. A failed read therefore returns without an open inquiry.
    if (!services.database->selectPrinterBase(key, storedBase)) return NO_INQUIRY;
    uint32_t inquiry = services.inquiries->open(key, actingUser);
    // Queues the whole change before start sends its first message, so the order of commands,
    // reports and reset is settled by then.
    queueSettingsChange(printer, request, storedBase, inquiry);
    services.inquiries->extendTimeout(inquiry, key, SETTINGS_CHANGE_EXTRA_MS);
    return start(printer.sessionHandle, inquiry, key);
}

// Queues in three stages: commands, one report request per command that was queued, then the reset
// frame after a network change. The order matters: a report asked for before its command would
// bring back the old settings, and a reset before the reports would cut them off.
void VekDeviceSettingsOperations::queueSettingsChange(const PrinterRecord& printer,
                                                      const DeviceSettingsRequest& request,
                                                      const PrinterBaseRecord& storedBase, uint32_t inquiry)
{
    // Example: 0x0D is LAN (0x01), Bluetooth (0x04) and serial (0x08), so WLAN and SNMP settings
    // in the request are passed over for that printer.
    const int32_t bits = storedBase.SUPPORT_INTERFACE;
    // A group the console left out of its request is left as the printer has it.
    const DeviceSettingsRequest::Groups& given = request.given;
    // The queueing call stands last in the condition, so it runs only when the group was given and
    // the printer has the interface. The flag then means "a command was queued", not "the group
    // was requested".
    const bool serial = given.serial && (bits & SUPPORTS_SERIAL) && queueSerialCommand(printer, request.serial, inquiry);
    const bool bluetooth = given.bluetooth && (bits & SUPPORTS_BLUETOOTH) &&
                           queueBluetoothCommand(printer, request.bluetooth, inquiry, false);
    // Base and power have no interface bit; being in the request is enough for them to be
    // compared.
    const bool base = given.base && queueBaseCommand(printer, request.base, storedBase, inquiry);
    const bool power = given.power && queuePowerCommand(printer, request.power, inquiry);
    const bool snmp = given.snmp && (bits & SUPPORTS_SNMP) && queueSnmpCommand(printer, request.snmp, inquiry);
    bool lan = false;
    bool wlan = false;
    PrinterNetworkRecord storedNetwork;
    // The stored network row is read once here and handed to whichever helper runs. If the read
    // fails, both flags stay false, so there is no network command, no network report and no
    // reset.
    if (given.network && (bits & (SUPPORTS_LAN | SUPPORTS_WLAN)) &&
        _server.services().database->selectPrinterNetwork(printer.RECORD_KEY, storedNetwork)) {
        // The request names one kind of network, so at most one of the two flags becomes true. The
        // words match exactly; any other text queues nothing.
        const DruString& kind = request.network.NETWORK_TYPE;
        if (kind == u"ethernet" && (bits & SUPPORTS_LAN))
            lan = queueLanCommand(printer, request.network, storedNetwork, inquiry);
        else if (kind == u"wlan" && (bits & SUPPORTS_WLAN))
            wlan = queueWirelessLanCommand(printer, request.network, storedNetwork, inquiry);
    }
    // One report request per queued command, in the order of the commands.
    const std::pair<bool, uint16_t> reports[] = {
        {serial, VekBackEndServer::familyId(printer.EMULATION, TAVO_REQUEST_SERIAL, POS_REQUEST_SERIAL)},
        {bluetooth, VekBackEndServer::familyId(printer.EMULATION, TAVO_REQUEST_BLUETOOTH, POS_REQUEST_BLUETOOTH)},
        {base, VekBackEndServer::familyId(printer.EMULATION, TAVO_REQUEST_BASE, POS_REQUEST_BASE)},
        {power, VekBackEndServer::familyId(printer.EMULATION, TAVO_REQUEST_POWER, POS_REQUEST_POWER)},
        {snmp, VekBackEndServer::familyId(printer.EMULATION, TAVO_REQUEST_SNMP, POS_REQUEST_SNMP)},
        {lan || wlan, VekBackEndServer::familyId(printer.EMULATION, TAVO_REQUEST_NETWORK, POS_REQUEST_NETWORK)},
    };
    // Example: when only serial and power differ, the inquiry holds the serial command, the power
    // command, the serial report request and the power report request, in that order.
    for (const auto& [queued, id] : reports)
        if (queued) _server.services().inquiries->pushMessage(inquiry, printer.RECORD_KEY, id, REPORT_TIMEOUT_MS);
    // A new network setting takes effect when the printer restarts, after its reports.
    if (lan || wlan) VekMaintenanceOperations(_server).queueResetFrame(printer, inquiry);
}

bool VekDeviceSettingsOperations::queueSerialCommand(const PrinterRecord& printer, const PrinterSerialRecord& requested,
                                                     uint32_t inquiry)
{
    // The lambda runs inside againstStored, before queueText is entered, so capturing by reference
    // is sound. The inquiry number goes into the command text as well as onto the queue entry.
    return queueText(printer, inquiry, JOD_SEND_JSON_SERIALPORT,
                     againstStored(printer, &VekBackEndDbManager::selectPrinterSerial, [&](const auto& stored) {
                         return VekDeviceJsonCmdMaker().makeSerialCommand(number(inquiry), requested, stored);
                     }));
}

bool VekDeviceSettingsOperations::queueBluetoothCommand(const PrinterRecord& printer,
                                                        const PrinterBluetoothRecord& requested, uint32_t inquiry,
                                                        bool fromProfile)
{
    // fromProfile is passed on to the command maker, which then leaves out what belongs to the
    // single printer. A direct settings change passes false.
    return queueText(printer, inquiry, JOD_SEND_JSON_BLUETOOTH,
                     againstStored(printer, &VekBackEndDbManager::selectPrinterBluetooth, [&](const auto& stored) {
                         return VekDeviceJsonCmdMaker().makeBluetoothCommand(number(inquiry), requested, stored,
                                                                             fromProfile);
                     }));
}

bool VekDeviceSettingsOperations::queuePowerCommand(const PrinterRecord& printer, const PrinterPowerRecord& requested,
                                                    uint32_t inquiry)
{
    // Uses the same message id as the base command. When both groups differ, the inquiry holds two
    // texts with this id, base first, and each has its own report request.
    return queueText(printer, inquiry, JOD_SEND_JSON_CONFIGURATION,
                     againstStored(printer, &VekBackEndDbManager::selectPrinterPower, [&](const auto& stored) {
                         return VekDeviceJsonCmdMaker().makePowerCommand(number(inquiry), requested, stored);
                     }));
}

bool VekDeviceSettingsOperations::queueSnmpCommand(const PrinterRecord& printer, const PrinterSnmpRecord& requested,
                                                   uint32_t inquiry)
{
    // Same pattern as serial: a failed read of the stored row and a request without differences
    // both end in an empty command and false.
    return queueText(printer, inquiry, JOD_SEND_JSON_SNMP,
                     againstStored(printer, &VekBackEndDbManager::selectPrinterSnmp, [&](const auto& stored) {
                         return VekDeviceJsonCmdMaker().makeSnmpCommand(number(inquiry), requested, stored);
                     }));
}

bool VekDeviceSettingsOperations::queueBaseCommand(const PrinterRecord& printer, const PrinterBaseRecord& requested,
                                                   const PrinterBaseRecord& stored, uint32_t inquiry)
{
    VekDeviceJsonCmdMaker maker;
    // Label and receipt printers take different base commands, so the emulation picks the maker
    // method. The stored row comes from the caller, which has already read it for the interface
    // bits.
    return queueText(printer, inquiry, JOD_SEND_JSON_CONFIGURATION,
                     VekBackEndServer::isLabel(printer.EMULATION)
                         ? maker.makeLabelBaseCommand(number(inquiry), requested, stored)
                         : maker.makeReceiptBaseCommand(number(inquiry), requested, stored));
}

bool VekDeviceSettingsOperations::queueLanCommand(const PrinterRecord& printer, const PrinterNetworkRecord& requested,
                                                  const PrinterNetworkRecord& stored, uint32_t inquiry)
{
    // DEVICE_TYPE is handed over because some device types take no inactivity time; the printer
    // record must have that field filled in here, unlike in queueText.
    return queueText(printer, inquiry, JOD_SEND_JSON_LAN,
                     VekDeviceJsonCmdMaker().makeLanCommand(number(inquiry), requested, stored, printer.DEVICE_TYPE));
}

bool VekDeviceSettingsOperations::queueWirelessLanCommand(const PrinterRecord& printer,
                                                          const PrinterNetworkRecord& requested,
                                                          const PrinterNetworkRecord& stored, uint32_t inquiry)
{
    // Differs from the LAN command in message id and maker method only; both are compared with the
    // same stored network row.
    return queueText(printer, inquiry, JOD_SEND_JSON_WIRELESS_LAN,
                     VekDeviceJsonCmdMaker().makeWirelessLanCommand(number(inquiry), requested, stored,
                                                                    printer.DEVICE_TYPE));
}

// ---- refreshes

int32_t VekDeviceSettingsOperations::refreshHandle(JsonBody body, uint64_t printerKey, uint64_t actingUser)
{
    // The body only has to parse; none of its values are used, and the printer is named by the
    // printerKey argument.
    VekCommandBody command;
    if (!_server.services().devices || !_server.services().inquiries || !command.parse(body)) return -1;
    int32_t handle = _server.services().devices->handleOfKey(printerKey);
    // Only an offline or unknown printer is logged. A missing service or an unreadable body also
    // gives -1, but has returned before this.
    if (handle == -1) _server.log(printerKey, TEXT_REFRESH_REFUSED, actingUser);
    return handle;
}

// Opens no inquiry itself: requestInfoAll supplies the number that is returned.
int32_t VekDeviceSettingsOperations::refreshDevice(JsonBody body, uint64_t printerKey, uint64_t actingUser)
{
    int32_t handle = refreshHandle(body, printerKey, actingUser);
    if (handle == -1) return NO_INQUIRY;
    VekDeviceManager& devices = *_server.services().devices;
    int32_t emulation = devices.emulationOfKey(printerKey);
    // Without a known emulation there is no telling which family of report requests the printer
    // understands.
    if (emulation == 0) return NO_INQUIRY;
    return _server.requestInfoAll(handle, printerKey, emulation, devices.connectionTypeOfKey(printerKey), actingUser);
}

int32_t VekDeviceSettingsOperations::refreshDeviceItems(JsonBody body, uint64_t printerKey, const DruString& item,
                                                        uint64_t actingUser)
{
    int32_t handle = refreshHandle(body, printerKey, actingUser);
    if (handle == -1) return NO_INQUIRY;
    int32_t emulation = _server.services().devices->emulationOfKey(printerKey);
    // Unknown emulation and unknown word both come out as 0 and are refused before an inquiry is
    // opened.
    uint16_t id = emulation == 0 ? 0 : refreshRequestId(item, emulation);
    if (id == 0) return NO_INQUIRY;
    VekInquiryQueue& inquiries = *_server.services().inquiries;
    uint32_t inquiry = inquiries.open(printerKey, actingUser);
    inquiries.pushMessage(inquiry, printerKey, id, REPORT_TIMEOUT_MS);
    return start(handle, inquiry, printerKey);
}

// ---- peripheral gateway

int32_t VekDeviceSettingsOperations::applyHoxSetting(JsonBody body, uint64_t actingUser)
{
    // Parts are bits, so both commands travel on one inquiry and the console gets a single number
    // for them.
    return applyHox(body, actingUser, HOX_SERIAL | HOX_CUSTOM);
}

int32_t VekDeviceSettingsOperations::applyHoxSerial(JsonBody body, uint64_t actingUser)
{
    return applyHox(body, actingUser, HOX_SERIAL);
}

int32_t VekDeviceSettingsOperations::addHoxCustom(JsonBody body, uint64_t actingUser)
{
    return applyHox(body, actingUser, HOX_CUSTOM);
}

// Shared by the three gateway operations; the parts mask says which commands may be built. The
// settings are sent as requested, without a comparison with stored rows, so the database service
// isn't needed.
int32_t VekDeviceSettingsOperations::applyHox(JsonBody body, uint64_t actingUser, int parts)
{
    const VekBackEndServer::Services& services = _server.services();
    HoxSettingsRequest request;
    if (!services.devices || !services.inquiries ||
        !parseHoxSettingsRequest(body.bytes(), static_cast<uint32_t>(body.length()), request))
        return NO_INQUIRY;
    // This record comes from the request body and not from the device manager; only its key is
    // relied on, to find the handle and to address the queue.
    const PrinterRecord& printer = request.printer;
    int32_t handle = services.devices->handleOfKey(printer.RECORD_KEY);
    if (handle == -1) return NO_INQUIRY;
    // Must come before the commands are built, because each of them carries the inquiry number.
    uint32_t inquiry = services.inquiries->open(printer.RECORD_KEY, actingUser);
    VekDeviceJsonCmdMaker maker;
    // The mask is tested first, so a part that wasn't asked for builds no command. Both commands
    // are queued ahead of both report requests.
    const bool serial = (parts & HOX_SERIAL) && queueText(printer, inquiry, JOD_SEND_JSON_HOX_SERIAL,
                                                          maker.makeHoxSerialCommand(number(inquiry), request.serial));
    const bool custom = (parts & HOX_CUSTOM) && queueText(printer, inquiry, JOD_SEND_JSON_HOX_CUSTOM,
                                                          maker.makeHoxCustomCommand(number(inquiry), request.custom));
    // The gateway's reports are receipt-family requests whatever the printer's EMULATION.
    if (serial) services.inquiries->pushMessage(inquiry, printer.RECORD_KEY, POS_REQUEST_HOX_SERIAL, REPORT_TIMEOUT_MS);
    if (custom) services.inquiries->pushMessage(inquiry, printer.RECORD_KEY, POS_REQUEST_HOX_CUSTOM, REPORT_TIMEOUT_MS);
    // If neither command was queued, nothing is left to send and start reports the inquiry as a
    // success.
    return start(handle, inquiry, printer.RECORD_KEY);
}

int32_t VekDeviceSettingsOperations::defaultHoxCustom(JsonBody body, uint64_t actingUser)
{
    const VekBackEndServer::Services& services = _server.services();
    VekCommandBody command;
    PrinterRecord printer;
    // Fills only the key of an otherwise default record, which is all that the handle lookup and
    // queueText need.
    if (!services.devices || !services.inquiries || !command.parse(body) || !command.printerKey(printer.RECORD_KEY))
        return NO_INQUIRY;
    int32_t handle = services.devices->handleOfKey(printer.RECORD_KEY);
    if (handle == -1) return NO_INQUIRY;
    uint32_t inquiry = services.inquiries->open(printer.RECORD_KEY, actingUser);
    const DruString text = VekDeviceJsonCmdMaker().makeHoxCustomInitCommand(number(inquiry));
    // Asks for the same report as adding a custom peripheral does, so the list is read back after
    // the defaults are restored.
    if (queueText(printer, inquiry, JOD_SEND_JSON_HOX_CUSTOM_INIT, text))
        services.inquiries->pushMessage(inquiry, printer.RECORD_KEY, POS_REQUEST_HOX_CUSTOM, REPORT_TIMEOUT_MS);
    return start(handle, inquiry, printer.RECORD_KEY);
}

} // namespace Uvra
