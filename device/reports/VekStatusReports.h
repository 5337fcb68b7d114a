#pragma once

#include "DruString.h"
#include "PrinterStatusReport.h"
#include "VekReportStep.h"

#include <cstdint>

namespace Uvra {

class Packet;
class VekBackEndServer;

// A printer's information and status reports (both printer families), and the status change
// with its notification mail that the status and full-info reports share.
//
// The information report must name the printer bound to the connection (its serial number);
// one that names another printer is refused and stores nothing. It writes no log row and moves
// no inquiry; a printer with a "smart" battery starts the alive checker's battery rounds once
// its row is stored.
//
// The printer list takes what a report says as it arrives (reports of a connection arrive one
// at a time, in order), so that the next report is read against it; the rows follow through
// the group writer, and what depends on them runs from the unit's completion.
//
// Stateless: made per report on the worker thread that received it; the server must outlive it.
class VekStatusReports {
public:
    static constexpr uint32_t MAX_BATTERY_LEVEL = 100;

    explicit VekStatusReports(VekBackEndServer& server) : _server(server) {}

    void onPrinterInfo(int32_t handle, Packet& packet);
    // Status, cash drawer and battery level into the printer's record and row; the alive checker
    // hears that the printer is there, and the inquiry moves on once the row is stored.
    void onPrinterStatus(int32_t handle, Packet& packet);

    // A status report applied to the listed printer.
    struct Change {
        bool applied = false;   // false for an empty status word: nothing changed or written
        DruString status;
        DruString cashDrawer;
        uint32_t batteryLevel = 0;
    };
    // Applies the report to the listed printer's record in place (status, cash drawer, battery
    // type "none" when empty, battery level: a level above 100, or any level of a printer
    // without a battery, is taken as 0). An empty status word changes nothing. False when no
    // printer has the key.
    bool applyStatus(uint64_t printerKey, const PrinterStatusReport& report, Change& change);
    // The status row and, once it is stored, its log row, as steps of the unit that follow step
    // `after` when it was stored (always when -1); the index of the status row's step, a step
    // that fails for an empty status word.
    int32_t addStatusRows(VekReportStep::Unit& unit, uint64_t printerKey, const Change& change, int32_t after);
    // After the commit: one mail per tag of the printer and recipient following it when the
    // status word differs from the one last decided on for the printer (an "offline" mail
    // included), unless notification is off or the word's flag is "N".
    void mailChange(uint64_t printerKey, const Change& change);

private:
    VekBackEndServer& _server;
};

} // namespace Uvra
