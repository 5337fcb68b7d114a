#pragma once

#include "JsonBody.h"
#include "PrinterRecord.h"
#include "VekReportStep.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Uvra {

class Packet;
class VekBackEndServer;

// The full-info reports, which carry every report group of a printer in one message: eleven
// parts from a label printer (3099), fifteen from a receipt printer (5099). The server asks for
// them when a printer connects and when the console refreshes it.
//
// Body: parts in a fixed order, each a u32 length (little endian) and that many bytes sealed with
// the session cipher on their own. The report must belong to the printer bound to the connection
// (the serial number of its information part); one that names another printer is refused and
// stores nothing. A body whose part lengths overrun it, or with a non-empty part that is not a
// JSON object, stores nothing and is logged as not stored (text 128 with text 12), and its
// inquiry fails. Otherwise the printer's row and settings groups are written in one transaction,
// then its templates, status (with its mail), battery and, for receipt printers, DIP switches and
// gateway peripherals; text 128 with the outcome and text 13 close the report in the log.
//
// Stateless: made per report on the worker thread that received it; the server must outlive it.
class VekFullInfoReports {
public:
    static constexpr uint32_t TEXT_OUTCOME = 128;
    static constexpr uint32_t TEXT_DONE = 13;

    explicit VekFullInfoReports(VekBackEndServer& server) : _server(server) {}

    void onLabelInfoAll(int32_t handle, Packet& packet);
    void onReceiptInfoAll(int32_t handle, Packet& packet);

    // Where each group sits in a body (1-based positions; 0: the body has none).
    struct Layout {
        size_t parts;
        size_t templates;
        size_t snmp;
        size_t battery;
        bool receipt;
    };
    static constexpr Layout LABEL{11, 9, 10, 11, false};
    static constexpr Layout RECEIPT{15, 0, 13, 14, true};
    // Receipt-only positions.
    static constexpr size_t HOX_PERIPHERAL = 10;
    static constexpr size_t HOX_SERIAL = 11;
    static constexpr size_t HOX_CUSTOM = 12;
    static constexpr size_t DIP_SWITCH = 15;

    // The deciphered parts of a body, at most `count`; `whole` is false when a length overran
    // the bytes left. False when a part could not be deciphered (the connection went away).
    struct Parts {
        std::vector<std::vector<uint8_t>> parts;
        bool whole = true;
        // The part at a 1-based position; empty when the body had none there.
        JsonBody at(size_t position) const;
    };
    bool readParts(int32_t handle, Packet& packet, size_t count, Parts& out);

private:
    using Unit = VekReportStep::Unit;
    void onInfoAll(int32_t handle, Packet& packet, const Layout& layout);
    // The printer's row and settings groups as one step (one transaction); its index.
    int32_t addGroups(Unit& unit, const PrinterRecord& printer, const Parts& parts, const Layout& layout);
    // The receipt printer's DIP switches and (EMULATION 0x40) gateway peripherals, after step
    // `after` was stored; the index of the step that decides the outcome.
    int32_t addPeripherals(Unit& unit, const PrinterRecord& printer, const Parts& parts, int32_t after);
    // The outcome's log row and the report's last row, then the unit to the writer; `then` runs
    // after the commit, before the inquiry moves on with step `decides`.
    void finish(const VekReportStep& step, Unit unit, int32_t decides,
                std::function<void(const VekReportStep::Outcomes&)> then = {}, size_t heldBytes = 0);

    VekBackEndServer& _server;
};

} // namespace Uvra
