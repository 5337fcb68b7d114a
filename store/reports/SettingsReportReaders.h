#pragma once

#include "JsonBody.h"
#include "JsonReport.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatisticRecord.h"

// Readers of a printer's settings reports (one flat JSON object per settings group). They read
// bodies as the device report readers do: string members of the root object only, names
// compared ASCII case-insensitively, the last occurrence winning, a value that fails its test or
// conversion leaving its field, and nothing changed when the body is not a JSON object. They keep
// no state and throw nothing.
namespace Uvra {

// Memory figures: a "memory_used" number n gives MEMORY_USED = 100 - n; a "usage/total" text, or
// "memory_use" and "memory_total", give MEMORY_USED = 100 - usage * 100 / total (u32 arithmetic,
// never dividing by zero), the usage and total winning over a single number.
void parsePrinterStatistic(JsonBody body, PrinterStatisticRecord& out);
void parsePrinterBase(JsonBody body, PrinterBaseRecord& out);
void parsePrinterBluetooth(JsonBody body, PrinterBluetoothRecord& out);
void parsePrinterSerial(JsonBody body, PrinterSerialRecord& out);
// "power_off_time" is reported in seconds and kept in whole minutes.
void parsePrinterPower(JsonBody body, PrinterPowerRecord& out);
void parsePrinterSnmp(JsonBody body, PrinterSnmpRecord& out);

}  // namespace Uvra
