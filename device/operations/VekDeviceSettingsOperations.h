#pragma once

#include "DruString.h"
#include "JsonBody.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"

#include <cstdint>

namespace Uvra {

class VekBackEndDbManager;
class VekBackEndServer;
struct DeviceSettingsRequest;

// The console's changes of one printer's settings, its requests for reports, and the settings of
// a receipt printer's peripheral gateway. A settings change compares the requested settings with
// the stored ones and sends, per settings group the request holds and the printer has, a JSON
// command with only the fields that differ (a group the request leaves out is not touched), then a report request per changed group so the database is refreshed from
// the printer's own answer, and after a network change the printer's reset frame.
//
// Each console operation takes the request body and the authenticated user's key (the acting
// user of every log row and inquiry, whatever the body names) and returns the inquiry number,
// or -1 when nothing was started. A connection that goes away before the send loses its
// message (the inquiry reads FAILED); the operation still returns its number and throws nothing.
// Stateless: made per call on the calling thread; the server must outlive it.
class VekDeviceSettingsOperations {
public:
    // SUPPORT_INTERFACE bits of the settings groups.
    static constexpr int32_t SUPPORTS_LAN = 0x01;
    static constexpr int32_t SUPPORTS_WLAN = 0x02;
    static constexpr int32_t SUPPORTS_BLUETOOTH = 0x04;
    static constexpr int32_t SUPPORTS_SERIAL = 0x08;
    static constexpr int32_t SUPPORTS_SNMP = 0x40;
    // Log events (string-table texts): a change or a refresh asked of a printer that is unknown
    // or offline.
    static constexpr uint32_t TEXT_CHANGE_REFUSED = 23;
    static constexpr uint32_t TEXT_REFRESH_REFUSED = 28;

    explicit VekDeviceSettingsOperations(VekBackEndServer& server) : _server(server) {}

    int32_t modifyDeviceSettings(JsonBody body, uint64_t actingUser);
    // All reports of the printer.
    int32_t refreshDevice(JsonBody body, uint64_t printerKey, uint64_t actingUser);
    // The one report named by the item word (exact): "base", "network", "bluetooth", "power",
    // "serial", "snmp", "memory", "statistic" (label printers), "dipswitch" (receipt printers).
    int32_t refreshDeviceItems(JsonBody body, uint64_t printerKey, const DruString& item, uint64_t actingUser);
    // Peripheral gateway: serial port and custom peripheral, each only its part, and the custom
    // peripheral list back to its defaults.
    int32_t applyHoxSetting(JsonBody body, uint64_t actingUser);
    int32_t applyHoxSerial(JsonBody body, uint64_t actingUser);
    int32_t addHoxCustom(JsonBody body, uint64_t actingUser);
    int32_t defaultHoxCustom(JsonBody body, uint64_t actingUser);

    // The group helpers, shared with profiles applied to printers: each queues its group's
    // command on the inquiry when a requested setting differs from the stored one, and says
    // whether it did. Serial, Bluetooth, power and SNMP read the stored row themselves (a failed
    // read queues nothing); base and network take the row the caller read.
    bool queueSerialCommand(const PrinterRecord& printer, const PrinterSerialRecord& requested, uint32_t inquiry);
    bool queueBluetoothCommand(const PrinterRecord& printer, const PrinterBluetoothRecord& requested,
                               uint32_t inquiry, bool fromProfile);
    bool queueBaseCommand(const PrinterRecord& printer, const PrinterBaseRecord& requested,
                          const PrinterBaseRecord& stored, uint32_t inquiry);
    bool queuePowerCommand(const PrinterRecord& printer, const PrinterPowerRecord& requested, uint32_t inquiry);
    bool queueSnmpCommand(const PrinterRecord& printer, const PrinterSnmpRecord& requested, uint32_t inquiry);
    bool queueLanCommand(const PrinterRecord& printer, const PrinterNetworkRecord& requested,
                         const PrinterNetworkRecord& stored, uint32_t inquiry);
    bool queueWirelessLanCommand(const PrinterRecord& printer, const PrinterNetworkRecord& requested,
                                 const PrinterNetworkRecord& stored, uint32_t inquiry);

    // The report request of a refresh item word for the printer's EMULATION; 0 for a word that
    // is none or names no report of that family.
    static uint16_t refreshRequestId(const DruString& item, int32_t emulation);

private:
    enum HoxParts { HOX_SERIAL = 1, HOX_CUSTOM = 2 };
    // Queues the commands the request asks for, then a report request per queued command.
    void queueSettingsChange(const PrinterRecord& printer, const DeviceSettingsRequest& request,
                             const PrinterBaseRecord& storedBase, uint32_t inquiry);
    int32_t applyHox(JsonBody body, uint64_t actingUser, int parts);
    // The printer's handle for a refresh; -1 (with log event 28) when it is offline or unknown.
    int32_t refreshHandle(JsonBody body, uint64_t printerKey, uint64_t actingUser);
    bool queueText(const PrinterRecord& printer, uint32_t inquiry, uint16_t id, const DruString& command);
    // The group's command built against the printer's stored row; empty when the row cannot be
    // read.
    template <class Record, class Build>
    DruString againstStored(const PrinterRecord& printer, bool (VekBackEndDbManager::*select)(uint64_t, Record&),
                            const Build& build);
    // Sends the first message; an inquiry with nothing to send is a success at once.
    int32_t start(int32_t handle, uint32_t inquiry, uint64_t printerKey);

    VekBackEndServer& _server;
};

} // namespace Uvra
