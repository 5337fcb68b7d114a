#pragma once

#include "JsonBody.h"
#include "Query.h"

#include <cstdint>
#include <vector>

namespace Uvra {

class Packet;
class VekBackEndDbManager;
class VekBackEndServer;

// The receipt printers' single reports of their NV-image list, their peripheral gateway
// (attached peripherals, the gateway's serial ports, custom peripheral types) and their DIP
// switches. Each replaces the printer's rows of its table, writes one log row with its text and
// text 11 or 12, and moves the inquiry it answers on.
//
// A body that is not empty and not a JSON object stores nothing (text 12, the inquiry fails), so
// an unreadable list never wipes the stored rows; an empty body stores nothing and counts as
// stored.
//
// Stateless: made per report on the worker thread that received it; the server must outlive it.
class VekPeripheralReports {
public:
    static constexpr uint32_t TEXT_NV_IMAGE = 121;
    static constexpr uint32_t TEXT_HOX_PERIPHERAL = 122;
    static constexpr uint32_t TEXT_HOX_SERIAL = 123;
    static constexpr uint32_t TEXT_HOX_CUSTOM = 124;
    static constexpr uint32_t TEXT_DIP_SWITCH = 128;

    explicit VekPeripheralReports(VekBackEndServer& server) : _server(server) {}

    void onNvImage(int32_t handle, Packet& packet);
    void onHoxPeripheral(int32_t handle, Packet& packet);
    void onHoxSerial(int32_t handle, Packet& packet);
    void onHoxCustom(int32_t handle, Packet& packet);
    void onDipSwitch(int32_t handle, Packet& packet);

    // Statement builders of the reports (shared with the full-info report): each reads its
    // records from the body and appends the statements that replace the printer's rows.
    using Builder = bool (*)(VekBackEndDbManager&, uint64_t, JsonBody, std::vector<Query>&);
    static bool appendNvImages(VekBackEndDbManager& database, uint64_t key, JsonBody body, std::vector<Query>& unit);
    static bool appendHoxPeripherals(VekBackEndDbManager& database, uint64_t key, JsonBody body,
                                     std::vector<Query>& unit);
    static bool appendHoxSerial(VekBackEndDbManager& database, uint64_t key, JsonBody body, std::vector<Query>& unit);
    static bool appendHoxCustom(VekBackEndDbManager& database, uint64_t key, JsonBody body, std::vector<Query>& unit);
    static bool appendDipSwitch(VekBackEndDbManager& database, uint64_t key, JsonBody body, std::vector<Query>& unit);

private:
    // Opens the report, stores the statements `build` makes of the printer key and the body,
    // logs and completes.
    void onReport(int32_t handle, Packet& packet, uint32_t text, Builder build);

    VekBackEndServer& _server;
};

} // namespace Uvra
