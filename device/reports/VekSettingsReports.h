#pragma once

#include "DruString.h"
#include "JsonBody.h"
#include "PrinterRecord.h"
#include "Query.h"

#include <cstdint>
#include <vector>

namespace Uvra {

class Packet;
class VekBackEndDbManager;
class VekBackEndServer;

// The reports that carry one settings group or the statistics of a printer (both printer
// families): each stores its group's row, writes one log row with its text and text 11 or 12,
// and moves the inquiry it answers on. A NETWORK report also takes the printer's reported
// address into TB_PRINTER and the printer list, in the same transaction as its row.
//
// A body that is not empty and not a JSON object stores nothing (text 12, the inquiry fails):
// the group's defaults never overwrite stored settings. An empty body stores nothing and counts
// as stored.
//
// Stateless: made per report on the worker thread that received it; the server must outlive it.
class VekSettingsReports {
public:
    static constexpr uint32_t TEXT_BASE = 14;
    static constexpr uint32_t TEXT_NETWORK = 17;
    static constexpr uint32_t TEXT_BLUETOOTH = 18;
    static constexpr uint32_t TEXT_SERIAL = 19;
    static constexpr uint32_t TEXT_POWER = 20;
    static constexpr uint32_t TEXT_STATISTIC = 21;
    static constexpr uint32_t TEXT_TEMPLATE = 22;
    static constexpr uint32_t TEXT_SNMP = 120;
    // An address printers report while they have none of their own; never stored.
    static constexpr const char16_t* FIXED_ADDRESS = u"192.168.192.123";

    explicit VekSettingsReports(VekBackEndServer& server) : _server(server) {}

    void onStatistic(int32_t handle, Packet& packet);
    void onBase(int32_t handle, Packet& packet);
    void onNetwork(int32_t handle, Packet& packet);
    void onBluetooth(int32_t handle, Packet& packet);
    void onSerial(int32_t handle, Packet& packet);
    void onPower(int32_t handle, Packet& packet);
    void onSnmp(int32_t handle, Packet& packet);
    // The label printer's stored templates replace its flash-memory rows; the log row is text 22
    // alone, whatever the outcome.
    void onTemplate(int32_t handle, Packet& packet);

    // A statement builder of one settings group (VekBackEndDbManager::appendSavePrinter...).
    using GroupBuilder = bool (VekBackEndDbManager::*)(uint64_t, JsonBody, std::vector<Query>&);

    // True when the printer takes the reported address: a network printer (CONNECTION_TYPE
    // 0x30-0x32) and an address that is not empty, not the fixed one and not the one it has.
    static bool takesAddress(const PrinterRecord& printer, const DruString& reported);

private:
    void onGroup(int32_t handle, Packet& packet, GroupBuilder build, uint32_t text);

    VekBackEndServer& _server;
};

} // namespace Uvra
