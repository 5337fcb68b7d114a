#pragma once

#include "PrinterRecord.h"
#include "PrinterStatusReport.h"

#include <cstdint>

namespace Uvra {

class Packet;
class VekBackEndServer;

// A printer's information and status reports (both printer families), and the status change
// with its notification mail that the status and full-info reports share.
//
// The information report must name the printer bound to the connection (its serial number);
// one that names another printer is refused and stores nothing. It writes no log row and moves
// no inquiry; a printer with a "smart" battery starts the alive checker's battery rounds.
//
// Stateless: made per report on the worker thread that received it; the server must outlive it.
class VekStatusReports {
public:
    static constexpr uint32_t MAX_BATTERY_LEVEL = 100;

    explicit VekStatusReports(VekBackEndServer& server) : _server(server) {}

    void onPrinterInfo(int32_t handle, Packet& packet);
    // Status, cash drawer and battery level into the printer's record and row; the inquiry moves
    // on, and the alive checker hears that the printer is there.
    void onPrinterStatus(int32_t handle, Packet& packet);

    // Applies the report to the printer's record (status, cash drawer, battery level: a level
    // above 100, or any level of a printer without a battery, is stored as 0) and writes the
    // status row with its log row. When the status word changed, one mail goes out per tag of the
    // printer and recipient following it, unless notification is off or the word's flag is "N".
    // False, with nothing written or mailed, for an empty status word; else the write's result.
    bool checkStatusNotify(PrinterRecord& printer, const PrinterStatusReport& report);

private:
    VekBackEndServer& _server;
};

} // namespace Uvra
