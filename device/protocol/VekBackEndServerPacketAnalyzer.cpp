/*
 * Routes a received device packet by its message id to one handler of the device facade, then
 * passes the same packet to the base analyzer. The two steps are guarded separately, so a handler
 * that throws does not keep the base step from running, and no exception leaves the analyzer. The
 * routing itself is one switch that holds no state.
 */
#include "VekBackEndServerPacketAnalyzer.h"

#include "VekBackEndMessageId.h"
#include "VekBackEndServerFacade.h"

#include <cstdio>
#include <exception>

namespace Uvra {

VekBackEndServerPacketAnalyzer::~VekBackEndServerPacketAnalyzer() = default;

bool VekBackEndServerPacketAnalyzer::analyze(int32_t handle, Packet& packet, CommonFacade* facade)
{
    // A null facade or one of another type gives null here; the packet then skips the handlers and
    // goes to the base step alone.
    auto* device = dynamic_cast<VekBackEndServerFacade*>(facade);
    if (device != nullptr && packet.prepareBody()) {
        // A handler's failure ends that packet only; the connection goes on receiving.
        try {
            // The result is ignored on purpose: an id without a handler is no error and still
            // reaches the base step.
            dispatch(*device, handle, packet.command(), packet);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "device message %u of handle %d: %s\n", packet.command(), handle, error.what());
        } catch (...) {
            // Something thrown that is no std::exception carries no text, so the id and the handle
            // are all there is to report.
            std::fprintf(stderr, "device message %u of handle %d failed\n", packet.command(), handle);
        }
        // The handler may have read from the packet, so the body is prepared afresh before the
        // base step gets it.
        packet.prepareBody();
    }
    // The base step runs whether the handler succeeded, threw or was never called. Its own
    // exceptions stop here, because the caller must get true for the session to go on receiving.
    try {
        PacketAnalyzer::analyze(handle, packet, facade);
    } catch (...) {
    }
    return true;
}

// Where a TAVO and a POS id share a line, both printer families use one handler, which can still
// tell them apart by the packet's command(). Ids with a line of their own have a separate handler.
// An exception from a handler passes straight through to the caller.
bool VekBackEndServerPacketAnalyzer::dispatch(VekBackEndServerFacade& f, int32_t handle, uint32_t id, Packet& p)
{
    switch (id) {
    // This handler gets the handle alone, so nothing in the body of such a packet has any effect
    // on it.
    case JOD_RESPONSE_ALIVE_CHECK: f.onReceive_JOD_RESPONSE_ALIVE_CHECK(handle); break;
    case TAVO_RESPONSE_PRINTER_INFO: case POS_RESPONSE_PRINTER_INFO: f.onReceive_JOD_RESPONSE_PRINTER_INFO(handle, p); break;
    case TAVO_RESPONSE_PRINTER_STATUS: case POS_RESPONSE_PRINTER_STATUS: f.onReceive_JOD_RESPONSE_PRINTER_STATUS(handle, p); break;
    case TAVO_RESPONSE_STATISTIC: case POS_RESPONSE_STATISTIC: f.onReceive_JOD_RESPONSE_STATISTIC(handle, p); break;
    case TAVO_RESPONSE_BASE: f.onReceive_TAVO_RESPONSE_BASE(handle, p); break;
    case POS_RESPONSE_BASE: f.onReceive_POS_RESPONSE_BASE(handle, p); break;
    case TAVO_RESPONSE_NETWORK: case POS_RESPONSE_NETWORK: f.onReceive_JOD_RESPONSE_NETWORK(handle, p); break;
    case TAVO_RESPONSE_BLUETOOTH: case POS_RESPONSE_BLUETOOTH: f.onReceive_JOD_RESPONSE_BLUETOOTH(handle, p); break;
    case TAVO_RESPONSE_SERIAL: case POS_RESPONSE_SERIAL: f.onReceive_JOD_RESPONSE_SERIAL(handle, p); break;
    case TAVO_RESPONSE_POWER: case POS_RESPONSE_POWER: f.onReceive_JOD_RESPONSE_POWER(handle, p); break;
    case TAVO_RESPONSE_TEMPLATE: f.onReceive_TAVO_RESPONSE_TEMPLATE(handle, p); break;
    case TAVO_RESPONSE_SNMP: case POS_RESPONSE_SNMP: f.onReceive_JOD_RESPONSE_SNMP(handle, p); break;
    case TAVO_RESPONSE_BATTERY_STATUS: case POS_RESPONSE_BATTERY_STATUS: f.onReceive_JOD_RESPONSE_BATTERY_STATUS(handle, p); break;
    case TAVO_RESPONSE_INFO_ALL: f.onReceive_TAVO_RESPONSE_INFO_ALL(handle, p); break;
    case JOD_RECEIVE_CONFIGURATION: f.onReceive_JOD_RECEIVE_CONFIGURATION(handle, p); break;
    case JOD_RECEIVE_LAN: f.onReceive_JOD_RECEIVE_LAN(handle, p); break;
    case JOD_RECEIVE_WIRELESS_LAN: f.onReceive_JOD_RECEIVE_WIRELESS_LAN(handle, p); break;
    case TAVO_RECEIVE_TEMPLATE: f.onReceive_TAVO_RECEIVE_TEMPLATE(handle, p); break;
    case TAVO_RECEIVE_IMAGE: f.onReceive_TAVO_RECEIVE_IMAGE(handle, p); break;
    case TAVO_RECEIVE_FONT: f.onReceive_TAVO_RECEIVE_FONT(handle, p); break;
    case TAVO_RECEIVE_FIRMWARE: f.onReceive_TAVO_RECEIVE_FIRMWARE(handle, p); break;
    case POS_RECEIVE_NVIMAGE: f.onReceive_POS_RECEIVE_NVIMAGE(handle, p); break;
    case POS_RECEIVE_FIRMWARE_KELM: f.onReceive_POS_RECEIVE_FIRMWARE_KELM(handle, p); break;
    case POS_RECEIVE_FIRMWARE_ZEMU: f.onReceive_POS_RECEIVE_FIRMWARE_ZEMU(handle, p); break;
    case POS_RECEIVE_FONT: f.onReceive_POS_RECEIVE_FONT(handle, p); break;
    case JOD_RECEIVE_FIRMWARE: f.onReceive_JOD_RECEIVE_FIRMWARE(handle, p); break;
    case JOD_RECEIVE_JSON_CONFIGURATION: case JOD_RECEIVE_JSON_LAN: case JOD_RECEIVE_JSON_WIRELESS_LAN:
    case JOD_RECEIVE_JSON_BLUETOOTH: case JOD_RECEIVE_JSON_SERIALPORT: case JOD_RECEIVE_JSON_SNMP:
    case JOD_RECEIVE_JSON_HOX_SERIAL: case JOD_RECEIVE_JSON_HOX_CUSTOM: case JOD_RECEIVE_JSON_HOX_CUSTOM_INIT:
        // Nine ids end in this one call; the id that arrived stays readable through the packet's
        // command().
        f.onReceive_JOD_RECEIVE_JSON(handle, p); break;
    case JOD_RESPONSE_SCHEDULE_START: f.onReceive_JOD_RESPONSE_SCHEDULE_START(handle, p); break;
    case JOD_RESPONSE_SCHEDULE_REGISTER: f.onReceive_JOD_RESPONSE_SCHEDULE_REGISTER(handle, p); break;
    case JOD_RESPONSE_PRINTER_RESTART: f.onReceive_JOD_RESPONSE_PRINTER_RESTART(handle, p); break;
    case POS_RESPONSE_NVIMAGE: f.onReceive_POS_RESPONSE_NVIMAGE(handle, p); break;
    case POS_RESPONSE_HOX_PERIPHERAL: f.onReceive_POS_RESPONSE_HOX_PERIPHERAL(handle, p); break;
    case POS_RESPONSE_HOX_SERIAL: f.onReceive_POS_RESPONSE_HOX_SERIAL(handle, p); break;
    case POS_RESPONSE_HOX_CUSTOM: f.onReceive_POS_RESPONSE_HOX_CUSTOM(handle, p); break;
    case POS_RESPONSE_DIP_SWITCH: f.onReceive_POS_RESPONSE_DIP_SWITCH(handle, p); break;
    case POS_RESPONSE_PINFORMATION_ALL: f.onReceive_POS_RESPONSE_PINFORMATION_ALL(handle, p); break;
    // A new message id needs a case above; until it has one, its packets end here and reach only
    // the base step.
    default: return false;
    }
    // True says that a case matched and its handler returned without throwing, not that the
    // handler accepted the message.
    return true;
}

} // namespace Uvra
