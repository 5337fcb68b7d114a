#include "VekBackEndDbManager.h"

#include "DipSwitchRecord.h"
#include "FlashMemoryReaders.h"
#include "FlashMemoryRecord.h"
#include "HoxCustomRecord.h"
#include "HoxPeripheralRecord.h"
#include "HoxSerialRecord.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "PrinterStatisticRecord.h"
#include "SettingsReportReaders.h"
#include "VekAgentNumber.h"
#include "VekBoundStatement.h"
#include "VekDbAccessSupport.h"
#include "VekRowReader.h"

namespace Uvra {

using namespace dbaccess;
using R = VekRowReader;

namespace {

// Reads the report into a record with its defaults and stores it for the printer.
template <class Record>
bool saveSettingsGroup(VekBackEndDbManager& manager, uint64_t printerKey, JsonBody body,
                       void (*read)(JsonBody, Record&),
                       bool (VekBackEndDbQueryMaker::*make)(Query&, uint64_t, const Record&)) {
    if (body.length() == 0 || printerKey == 0) return true;
    VekAgentNumber lease(manager.distributor());
    Record record;
    read(body, record);
    VekBackEndDbQueryMaker* maker = manager.productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !(maker->*make)(queries[0], printerKey, record)) return false;
    return manager.executeTransaction(lease.channel(), queries);
}

// Replaces the printer's flash-memory rows by the items that `parse` reads from the report.
bool replaceFlashMemory(VekBackEndDbManager& manager, uint64_t printerKey, JsonBody body,
                        bool (*parse)(JsonBody, std::vector<FlashMemoryRecord>&)) {
    if (body.length() == 0 || printerKey == 0) return true;
    VekAgentNumber lease(manager.distributor());
    std::vector<FlashMemoryRecord> items;
    parse(body, items);
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;").key(printerKey));
    for (const FlashMemoryRecord& item : items) {
        if (item.ITEM_TYPE == FlashMemoryRecord::TYPE_NV_IMAGE && item.ITEM_NAME.isEmpty()) continue;
        // ITEM_NUMBER is one unsigned byte; a slot it cannot hold is left out, not the report.
        if (item.ITEM_NUMBER < 0 || item.ITEM_NUMBER > 255) continue;
        if (!add(queries, VekBoundStatement(u"INSERT INTO TB_PRINTER_FLASHMEMORY (RECORD_KEY, ITEM_TYPE, ITEM_NUMBER, "
                                    u"ITEM_NAME) VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE ITEM_NAME = VALUES(ITEM_NAME);")
                               .key(printerKey)
                               .key(item.ITEM_TYPE)
                               .number(item.ITEM_NUMBER)
                               .text(item.ITEM_NAME)))
            return false;
    }
    return manager.executeTransaction(lease.channel(), queries);
}

}  // namespace

bool VekBackEndDbManager::savePrinterStatistic(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterStatisticRecord>(*this, printerKey, body, parsePrinterStatistic,
                                                     &VekBackEndDbQueryMaker::makeSavePrinterStatistic);
}

bool VekBackEndDbManager::savePrinterBase(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterBaseRecord>(*this, printerKey, body, parsePrinterBase,
                                                &VekBackEndDbQueryMaker::makeSavePrinterBase);
}

bool VekBackEndDbManager::savePrinterNetwork(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterNetworkRecord>(*this, printerKey, body, parseNetworkSettings,
                                                   &VekBackEndDbQueryMaker::makeSavePrinterNetwork);
}

bool VekBackEndDbManager::savePrinterBluetooth(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterBluetoothRecord>(*this, printerKey, body, parsePrinterBluetooth,
                                                     &VekBackEndDbQueryMaker::makeSavePrinterBluetooth);
}

bool VekBackEndDbManager::savePrinterSerial(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterSerialRecord>(*this, printerKey, body, parsePrinterSerial,
                                                  &VekBackEndDbQueryMaker::makeSavePrinterSerial);
}

bool VekBackEndDbManager::savePrinterPower(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterPowerRecord>(*this, printerKey, body, parsePrinterPower,
                                                 &VekBackEndDbQueryMaker::makeSavePrinterPower);
}

bool VekBackEndDbManager::savePrinterSnmp(uint64_t printerKey, JsonBody body) {
    return saveSettingsGroup<PrinterSnmpRecord>(*this, printerKey, body, parsePrinterSnmp,
                                                &VekBackEndDbQueryMaker::makeSavePrinterSnmp);
}

bool VekBackEndDbManager::selectPrinterBase(uint64_t recordKey, PrinterBaseRecord& b) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_BASE WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         b.DARKNESS = static_cast<uint32_t>(R::number(row, 1, -1));
                         b.SPEED = static_cast<uint32_t>(R::number(row, 2, -1));
                         b.PRINTER_TYPE = R::text(row, 3);
                         b.MEDIA_TYPE = R::text(row, 4);
                         b.TEAR_OFF_POSITION = R::number(row, 5, -1);
                         b.PRINT_LABEL_ORIENTATION = R::text(row, 6);
                         b.LABEL_OFFSET = R::number(row, 7, -1);
                         b.PRINT_WIDTH_OF_LABEL = R::number(row, 8, -1);
                         b.PRINT_HEIGHT_OF_LABEL = R::number(row, 9, -1);
                         b.LEFT_MARGIN = R::number(row, 10, -1);
                         b.TOP_MARGIN = R::number(row, 11, -1);
                         b.OPERATION_METHOD_TYPE = R::text(row, 12);
                         b.MEDIA_FEED_OPTIONS = R::text(row, 13);
                         b.CUTTING = R::text(row, 14);
                         b.BUZZER_AFTER_CUT = R::text(row, 15);
                         b.BUZZER_COUNT = R::number(row, 16, -1);
                         b.PAPER_SAVING_LEVEL = R::number(row, 17, -1);
                         b.PAPER_SAVING_CORRECTION_CUT = R::text(row, 18);
                         b.SUPPORT_INTERFACE = R::number(row, 19, -1);
                     });
}

bool VekBackEndDbManager::selectPrinterBluetooth(uint64_t recordKey, PrinterBluetoothRecord& b) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_BLUETOOTH WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         b.SUPPORT = flagOf(row, 1);
                         b.ENABLED = flagOf(row, 2);
                         b.NAME = R::text(row, 3);
                         b.BLUETOOTH_MODE = R::text(row, 4);
                         b.ENCRYPTION = flagOf(row, 5);
                         b.CONNECT_MODE = R::text(row, 6);
                         b.SSP_MODE = R::text(row, 7);
                         b.PIN_CODE = secretOf(*this, row, 8);
                         b.DONGLE_OPTION = flagOf(row, 9);
                     });
}

bool VekBackEndDbManager::selectPrinterNetwork(uint64_t recordKey, PrinterNetworkRecord& n) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_NETWORK WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         n.NETWORK_TYPE = R::text(row, 1);
                         n.DHCP = flagOf(row, 2);
                         n.IP_ADDRESS = R::text(row, 3);
                         n.SUBNET = R::text(row, 4);
                         n.GATEWAY = R::text(row, 5);
                         n.PORT_NUMBER = static_cast<uint16_t>(R::unsignedNumber(row, 6, 65535));
                         n.SSID = R::text(row, 7);
                         n.WLAN_MODE = R::text(row, 8);
                         n.AUTHENTICATION = R::text(row, 9);
                         n.ENCRYPTION = R::text(row, 10);
                         n.WEP_64_KEY = secretOf(*this, row, 11);
                         n.WLAN_KEY = secretOf(*this, row, 12);
                         n.EAP_MODE = R::text(row, 13);
                         n.EAP_ID = R::text(row, 14);
                         n.EAP_PASSWORD = secretOf(*this, row, 15);
                         n.RF_MODE = R::text(row, 16);
                         n.INACTIVITY_TIME = static_cast<uint32_t>(R::number(row, 17, -1));
                         n.SYSTEM_ID = R::text(row, 20);
                         n.SYSTEM_PASSWORD = secretOf(*this, row, 21);
                         n.DNS = R::text(row, 22);
                     });
}

bool VekBackEndDbManager::selectPrinterPower(uint64_t recordKey, PrinterPowerRecord& p) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_POWER WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         p.SAVE = flagOf(row, 1);
                         p.SAVE_TIME = static_cast<uint32_t>(R::number(row, 2, -1));
                         p.OFF = flagOf(row, 3);
                         p.OFF_TIME = static_cast<uint32_t>(R::number(row, 4, -1));
                     });
}

bool VekBackEndDbManager::selectPrinterSerial(uint64_t recordKey, PrinterSerialRecord& s) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_SERIAL WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         s.BAUDRATE = static_cast<uint32_t>(R::number(row, 1, -1));
                         s.DATA_LENGTH = static_cast<uint32_t>(R::number(row, 2, -1));
                         s.STOP_BIT = R::text(row, 3);
                         s.PARITY = R::text(row, 4);
                         s.FLOW_CONTROL = R::text(row, 5);
                         s.SER_SET_MOTE = R::text(row, 6);
                     });
}

bool VekBackEndDbManager::selectPrinterSnmp(uint64_t recordKey, PrinterSnmpRecord& s) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_SNMP WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         s.ENABLE = R::text(row, 1);
                         s.READKEY = secretOf(*this, row, 2);
                         s.RWKEY = secretOf(*this, row, 3);
                         s.TRAP_ENABLE = R::text(row, 4);
                         s.TRAP_IP = R::text(row, 5);
                         s.TRAP_KEY = secretOf(*this, row, 6);
                         s.V3_SUPPORT = R::text(row, 7);
                         s.V3_NAME = R::text(row, 8);
                         s.V3_AUTHEN_PWD = secretOf(*this, row, 9);
                         s.V3_PRIVACY_PWD = secretOf(*this, row, 10);
                         s.V3_AUTHEN_PROTOCOL = static_cast<uint32_t>(R::number(row, 11, -1));
                         s.V3_PRIVACY_PROTOCOL = static_cast<uint32_t>(R::number(row, 12, -1));
                         s.V3_ENABLE = R::text(row, 13);
                         s.TRAP_SUPPORT = R::text(row, 14);
                     });
}

bool VekBackEndDbManager::replaceTemplates(uint64_t printerKey, JsonBody body) {
    return replaceFlashMemory(*this, printerKey, body, parseTemplateList);
}

bool VekBackEndDbManager::replaceNvImages(uint64_t printerKey, JsonBody body) {
    return replaceFlashMemory(*this, printerKey, body, parseNvImageList);
}

bool VekBackEndDbManager::selectFlashMemory(uint64_t printerKey, FlashMemoryRecord& out) {
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;", printerKey),
                     [&](const DBRecord& row) {
                         out.ITEM_TYPE = static_cast<uint32_t>(R::number(row, 1, 0));
                         out.ITEM_NUMBER = R::number(row, 2, 0);
                         out.ITEM_NAME = R::text(row, 3);
                     });
}

bool VekBackEndDbManager::replaceHoxPeripherals(uint64_t printerKey, const std::vector<HoxPeripheralRecord>& records) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_HOX_PERIPHERAL WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxPeripheralRecord& r : records) {
        if (!add(queries, VekBoundStatement(u"INSERT INTO TB_HOX_PERIPHERAL (RECORD_KEY, DEVICE_TYPE, DEVICE_ID, VID, PID) "
                                    u"VALUES (?, ?, ?, ?, ?);")
                               .key(printerKey)
                               .text(r.DEVICE_TYPE)
                               .text(r.DEVICE_ID)
                               .text(r.VID)
                               .text(r.PID)))
            return false;
    }
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::replaceHoxSerialPort(uint64_t printerKey, const std::vector<HoxSerialRecord>& records) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    if (!maker) return false;
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_HOX_SERIALPORT WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxSerialRecord& r : records) {
        queries.emplace_back();
        if (!maker->makeInsertHoxSerialPort(queries.back(), printerKey, r)) return false;
    }
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::replaceHoxCustom(uint64_t printerKey, const std::vector<HoxCustomRecord>& records) {
    VekAgentNumber lease(_distributor);
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_HOX_CUSTOM WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxCustomRecord& r : records) {
        if (!add(queries, VekBoundStatement(u"INSERT INTO TB_HOX_CUSTOM (RECORD_KEY, DEVICE_TYPE, VID, PID) VALUES (?, ?, ?, ?);")
                               .key(printerKey)
                               .text(r.DEVICE_TYPE)
                               .text(r.VID)
                               .text(r.PID)))
            return false;
    }
    return executeTransaction(lease.channel(), queries);
}

bool VekBackEndDbManager::savePrinterDipSwitch(uint64_t printerKey, const DipSwitchRecord& record) {
    VekAgentNumber lease(_distributor);
    VekBackEndDbQueryMaker* maker = productQueryMaker();
    std::vector<Query> queries(1);
    if (!maker || !maker->makeSavePrinterDipSwitch(queries[0], printerKey, record)) return false;
    return executeTransaction(lease.channel(), queries);
}

}  // namespace Uvra
