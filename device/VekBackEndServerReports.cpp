// The device server's report handlers: each hands the packet to the class of its report family.
#include "VekBackEndServer.h"

#include "VekBatteryReports.h"
#include "VekFullInfoReports.h"
#include "VekPeripheralReports.h"
#include "VekSettingsReports.h"
#include "VekStatusReports.h"

namespace Uvra {

// Each handler builds a report object for the one packet and drops it at the end of the statement.
// Nothing kept in that object carries over to the next packet, and workers serving different
// connections do not share one; lasting state has to live in the server passed in. POS printer
// info and status messages arrive here too, through the facade's forwards.
void VekBackEndServer::onReceive_JOD_RESPONSE_PRINTER_INFO(int32_t h, Packet& p) { VekStatusReports(*this).onPrinterInfo(h, p); }
void VekBackEndServer::onReceive_JOD_RESPONSE_PRINTER_STATUS(int32_t h, Packet& p) { VekStatusReports(*this).onPrinterStatus(h, p); }

// Except for the template report, these also serve the POS messages of the same name, so a change
// to one of these handlers affects both printer families.
void VekBackEndServer::onReceive_JOD_RESPONSE_STATISTIC(int32_t h, Packet& p) { VekSettingsReports(*this).onStatistic(h, p); }
void VekBackEndServer::onReceive_TAVO_RESPONSE_BASE(int32_t h, Packet& p) { VekSettingsReports(*this).onBase(h, p); }
void VekBackEndServer::onReceive_JOD_RESPONSE_NETWORK(int32_t h, Packet& p) { VekSettingsReports(*this).onNetwork(h, p); }
void VekBackEndServer::onReceive_JOD_RESPONSE_BLUETOOTH(int32_t h, Packet& p) { VekSettingsReports(*this).onBluetooth(h, p); }
void VekBackEndServer::onReceive_JOD_RESPONSE_SERIAL(int32_t h, Packet& p) { VekSettingsReports(*this).onSerial(h, p); }
void VekBackEndServer::onReceive_JOD_RESPONSE_POWER(int32_t h, Packet& p) { VekSettingsReports(*this).onPower(h, p); }
void VekBackEndServer::onReceive_TAVO_RESPONSE_TEMPLATE(int32_t h, Packet& p) { VekSettingsReports(*this).onTemplate(h, p); }
void VekBackEndServer::onReceive_JOD_RESPONSE_SNMP(int32_t h, Packet& p) { VekSettingsReports(*this).onSnmp(h, p); }

// These exist for POS ids only. Removing an override would still compile, but the packet would
// fall to the facade's empty default and be dropped silently.
void VekBackEndServer::onReceive_POS_RESPONSE_NVIMAGE(int32_t h, Packet& p) { VekPeripheralReports(*this).onNvImage(h, p); }
void VekBackEndServer::onReceive_POS_RESPONSE_HOX_PERIPHERAL(int32_t h, Packet& p) { VekPeripheralReports(*this).onHoxPeripheral(h, p); }
void VekBackEndServer::onReceive_POS_RESPONSE_HOX_SERIAL(int32_t h, Packet& p) { VekPeripheralReports(*this).onHoxSerial(h, p); }
void VekBackEndServer::onReceive_POS_RESPONSE_HOX_CUSTOM(int32_t h, Packet& p) { VekPeripheralReports(*this).onHoxCustom(h, p); }
void VekBackEndServer::onReceive_POS_RESPONSE_DIP_SWITCH(int32_t h, Packet& p) { VekPeripheralReports(*this).onDipSwitch(h, p); }

void VekBackEndServer::onReceive_JOD_RESPONSE_BATTERY_STATUS(int32_t h, Packet& p) { VekBatteryReports(*this).onBatteryStatus(h, p); }

// Unlike the single reports, the full reports have no forward between the families: label and
// receipt printers each need their own override.
void VekBackEndServer::onReceive_TAVO_RESPONSE_INFO_ALL(int32_t h, Packet& p) { VekFullInfoReports(*this).onLabelInfoAll(h, p); }
void VekBackEndServer::onReceive_POS_RESPONSE_PINFORMATION_ALL(int32_t h, Packet& p) { VekFullInfoReports(*this).onReceiptInfoAll(h, p); }

} // namespace Uvra
