#pragma once

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"
#include "HoxCustomRecord.h"
#include "HoxSerialRecord.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"

namespace Uvra {

// Builds the JSON setting commands sent to printers: one compact object with the inquiry number
// as "bes_inquiry_id" and one string member per setting whose requested value differs from the
// stored one. A command with no setting is the empty text, and the caller sends nothing. Every
// value and key is escaped as JSON requires, so no setting text can change the command's shape.
// Holds no state; safe to use from any thread.
class VekDeviceJsonCmdMaker : public DruObject {
public:
    ~VekDeviceJsonCmdMaker() override;

    DruString makeLabelBaseCommand(int32_t inquiry, const PrinterBaseRecord& requested, const PrinterBaseRecord& stored) const;
    DruString makeReceiptBaseCommand(int32_t inquiry, const PrinterBaseRecord& requested, const PrinterBaseRecord& stored) const;
    DruString makePowerCommand(int32_t inquiry, const PrinterPowerRecord& requested, const PrinterPowerRecord& stored) const;
    // `deviceType` is the printer's DEVICE_TYPE; types 64 and 65 take no inactivity time.
    DruString makeLanCommand(int32_t inquiry, const PrinterNetworkRecord& requested, const PrinterNetworkRecord& stored,
                             int32_t deviceType) const;
    DruString makeWirelessLanCommand(int32_t inquiry, const PrinterNetworkRecord& requested,
                                     const PrinterNetworkRecord& stored, int32_t deviceType) const;
    // `fromProfile`: the request comes from a profile, which never carries a printer's own
    // Bluetooth name, SSP mode or PIN code.
    DruString makeBluetoothCommand(int32_t inquiry, const PrinterBluetoothRecord& requested,
                                   const PrinterBluetoothRecord& stored, bool fromProfile) const;
    DruString makeSerialCommand(int32_t inquiry, const PrinterSerialRecord& requested, const PrinterSerialRecord& stored) const;
    DruString makeSnmpCommand(int32_t inquiry, const PrinterSnmpRecord& requested, const PrinterSnmpRecord& stored) const;
    // Not compared: every field of a record that names a port.
    DruString makeHoxSerialCommand(int32_t inquiry, const HoxSerialRecord& requested) const;
    // One member named by the peripheral kind (lower case, blanks as "_") holding "VID:PID".
    DruString makeHoxCustomCommand(int32_t inquiry, const HoxCustomRecord& entry) const;
    // Always the object with the inquiry number alone.
    DruString makeHoxCustomInitCommand(int32_t inquiry) const;

    // Fixed command texts of label printers.
    static DruString configurationCommand();
    static DruString factoryResetCommand();
    static DruString calibrationCommand();
    static DruString resetCommand();

    // The EAP method and RF band numbers of their words (exact match); 0 for any other text.
    static uint32_t eapMethodNumber(const DruString& word);
    static uint32_t rfBandNumber(const DruString& word);
};

}  // namespace Uvra
