#pragma once

#include "JsonBody.h"
#include "PrinterRecord.h"

#include <cstdint>
#include <vector>

namespace Uvra {

class VekBackEndServer;

// The console's one-shot actions on a single printer: configuration print, factory reset,
// calibration, reset, status request, firmware update and deletion, and the request for all of a printer's
// reports. Each console operation takes the command's flat JSON body ("record_key") and the
// authenticated user's key, which every log row names, and returns the inquiry number that the
// console polls, or -1 when nothing was started.
//
// A connection that goes away between the look-up and the send loses its message (the inquiry
// then reads FAILED); the operation still returns its inquiry number and throws nothing.
// Stateless: made per call on the thread that calls it (the web front end's, or a socket worker
// completing a handshake); the server must outlive it.
class VekMaintenanceOperations {
public:
    // Log events of the operations (string-table texts).
    static constexpr uint32_t TEXT_CONFIGURATION_PRINTED = 6;
    static constexpr uint32_t TEXT_FACTORY_RESET = 7;
    static constexpr uint32_t TEXT_CALIBRATED = 8;
    static constexpr uint32_t TEXT_RESET = 9;
    static constexpr uint32_t TEXT_DELETED = 26;
    static constexpr uint32_t TEXT_FIRMWARE_UPDATE = 25;
    static constexpr uint32_t FRAME_TIMEOUT_MS = 30000;
    static constexpr uint32_t INFO_ALL_SLOW_TIMEOUT_MS = 120000;

    explicit VekMaintenanceOperations(VekBackEndServer& server) : _server(server) {}

    int32_t printConfiguration(JsonBody body, uint64_t actingUser);
    int32_t factoryReset(JsonBody body, uint64_t actingUser);
    // Label printers only.
    int32_t calibrate(JsonBody body, uint64_t actingUser);
    // A printer of DEVICE_TYPE 0x32 or 0x51 is sent nothing: its inquiry reads WAIT until it
    // expires.
    int32_t resetPrinter(JsonBody body, uint64_t actingUser);
    int32_t requestPrinterStatus(JsonBody body, uint64_t actingUser);
    // Pushes the firmware file of "resource_id" (whatever its TYPE) to the printer of
    // "record_key". A file that cannot be pushed gives -1; its opened inquiry expires unused.
    int32_t updateFirmware(JsonBody body, uint64_t actingUser);
    // Retires the printer (nothing writes its rows or lists it again), drops it from the printer
    // list and the scanner's acknowledged printers, deletes its rows (its power-on schedule rows
    // included) in one transaction, closes its session and logs event 26: the number of a
    // completed inquiry. A key no printer holds has its rows deleted and logged all the same. A
    // failed delete answers -1 and leaves the rows; the printer stays out of the list (until the
    // next start) and a later delete may remove them.
    int32_t deleteDevice(JsonBody body, uint64_t actingUser);
    // 3097/5097 with 120000 ms and two grace rounds for a printer that needs time
    // (CONNECTION_TYPE 0x31, EMULATION other than 0x40), else 3098/5098 with 30000 ms.
    int32_t requestInfoAll(int32_t handle, uint64_t printerKey, int32_t emulation, int32_t connectionType,
                           uint64_t userKey);

    // Queues the printer's reset frame as message 3100 (nothing for DEVICE_TYPE 0x32 or 0x51).
    void queueResetFrame(const PrinterRecord& printer, uint32_t inquiry);

private:
    // The connected printer named by the body's "record_key"; false when the body does not parse,
    // the key is missing or unknown, or the printer is offline.
    bool connectedPrinterOf(JsonBody body, PrinterRecord& printer);
    // Opens an inquiry, queues the frame as 3100, sends it and writes the log event.
    int32_t sendFrame(const PrinterRecord& printer, const std::vector<uint8_t>& frame, uint64_t actingUser,
                      uint32_t text);

    VekBackEndServer& _server;
};

} // namespace Uvra
