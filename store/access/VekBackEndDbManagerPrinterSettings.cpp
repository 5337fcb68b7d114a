/*
 * Writes and reads the settings groups of a printer, each kept in its own table by RECORD_KEY.
 * Writing has two layers: the append methods turn a JSON body or records into bound statements at
 * the end of a caller's unit, and the save and replace methods build such a unit and pass it to
 * commitStatements, so a caller can also gather several groups in one unit. An append method
 * touches the unit only once its statements are all built, so a false result leaves it as it was.
 * The select methods copy the first matching row into a record.
 */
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
#include "VekTables.h"

namespace Uvra {

using namespace dbaccess;
using namespace tables;
using R = VekRowReader;

namespace {

// Appends the statements built whole to the unit.
bool appendAll(std::vector<Query>& unit, const std::vector<Query>& built) {
    // Builders that need several statements collect them in a local list and call this last, so a
    // failure halfway cannot leave a DELETE in the unit without its inserts. The result is a
    // constant true, which lets a builder end with this call.
    unit.insert(unit.end(), built.begin(), built.end());
    return true;
}

// The statement that stores the report, read into a record with its defaults, for the printer.
template <class Record>
bool appendSettingsGroup(VekBackEndDbManager& manager, uint64_t printerKey, JsonBody body,
                         void (*read)(JsonBody, Record&),
                         bool (VekBackEndDbQueryMaker::*make)(Query&, uint64_t, const Record&),
                         std::vector<Query>& unit) {
    // An empty body or a zero key is not a failure: nothing is appended and the stored row stays
    // as it is. A caller can therefore pass on a report that lacks this group without losing the
    // rest of its unit.
    if (body.length() == 0 || printerKey == 0) return true;
    Record record;
    read(body, record);
    Query query;
    // make is a pointer to a member of the query maker, so it needs the manager's maker as its
    // object. The query is local, and one that could not be built is dropped here and does not
    // reach the unit.
    if (!(manager.statementMaker().*make)(query, printerKey, record)) return false;
    unit.push_back(query);
    return true;
}

// The statements that replace the printer's flash-memory rows by the items `parse` reads.
bool appendFlashMemory(uint64_t printerKey, JsonBody body, bool (*parse)(JsonBody, std::vector<FlashMemoryRecord>&),
                       std::vector<Query>& unit) {
    // With an empty body or a zero key the stored rows are kept. A body that yields no items is a
    // different case: the DELETE below is still queued, and the rows are cleared.
    if (body.length() == 0 || printerKey == 0) return true;
    std::vector<FlashMemoryRecord> items;
    parse(body, items);
    std::vector<Query> queries;
    // Goes in before the inserts, since statements of a unit depend on their order here: run
    // later, it would delete the new rows too.
    add(queries, VekBoundStatement(u"DELETE FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ?;").key(printerKey));
    for (const FlashMemoryRecord& item : items) {
        // Only an image is dropped for want of a name; an item of another type is stored with an
        // empty ITEM_NAME.
        if (item.ITEM_TYPE == FlashMemoryRecord::TYPE_NV_IMAGE && item.ITEM_NAME.isEmpty()) continue;
        // ITEM_NUMBER is one unsigned byte; a slot it cannot hold is left out, not the report.
        if (item.ITEM_NUMBER < 0 || item.ITEM_NUMBER > 255) continue;
        // If an item clashes with a unique key of the table, for example because the report lists
        // it twice, the statement does not fail: the later name overwrites the earlier one. A
        // value that cannot be bound makes add return false and gives up the whole replacement.
        if (!add(queries, VekBoundStatement(u"INSERT INTO TB_PRINTER_FLASHMEMORY (RECORD_KEY, ITEM_TYPE, ITEM_NUMBER, "
                                    u"ITEM_NAME) VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE ITEM_NAME = VALUES(ITEM_NAME);")
                               .key(printerKey)
                               .key(item.ITEM_TYPE)
                               .number(item.ITEM_NUMBER)
                               .text(item.ITEM_NAME)))
            return false;
    }
    // Three named items numbered 3, 255 and 256 leave three statements to append: the DELETE and
    // the inserts for 3 and 255.
    return appendAll(unit, queries);
}

}  // namespace

// Each settings group: the statement builder and the operation that commits it.
#define VEK_SETTINGS_GROUP(OPERATION, APPEND, RECORD, READ, MAKE)                                          \
    bool VekBackEndDbManager::APPEND(uint64_t printerKey, JsonBody body, std::vector<Query>& unit) {      \
        return appendSettingsGroup<RECORD>(*this, printerKey, body, READ, &VekBackEndDbQueryMaker::MAKE, unit); \
    }                                                                                                       \
    bool VekBackEndDbManager::OPERATION(uint64_t printerKey, JsonBody body) {                              \
        std::vector<Query> unit;                                                                            \
        return APPEND(printerKey, body, unit) && commitStatements(unit);                                   \
    }
// This line defines appendSavePrinterStatistic, which reads the body with parsePrinterStatistic
// into a PrinterStatisticRecord and has makeSavePrinterStatistic build the statement, and
// savePrinterStatistic, which commits the result. The && in the macro keeps a unit that failed to
// build from being committed. For an empty body the builder still returns true, so
// commitStatements is called with an empty unit.
VEK_SETTINGS_GROUP(savePrinterStatistic, appendSavePrinterStatistic, PrinterStatisticRecord, parsePrinterStatistic, makeSavePrinterStatistic)
VEK_SETTINGS_GROUP(savePrinterBase, appendSavePrinterBase, PrinterBaseRecord, parsePrinterBase, makeSavePrinterBase)
VEK_SETTINGS_GROUP(savePrinterNetwork, appendSavePrinterNetwork, PrinterNetworkRecord, parseNetworkSettings, makeSavePrinterNetwork)
VEK_SETTINGS_GROUP(savePrinterBluetooth, appendSavePrinterBluetooth, PrinterBluetoothRecord, parsePrinterBluetooth, makeSavePrinterBluetooth)
VEK_SETTINGS_GROUP(savePrinterSerial, appendSavePrinterSerial, PrinterSerialRecord, parsePrinterSerial, makeSavePrinterSerial)
VEK_SETTINGS_GROUP(savePrinterPower, appendSavePrinterPower, PrinterPowerRecord, parsePrinterPower, makeSavePrinterPower)
VEK_SETTINGS_GROUP(savePrinterSnmp, appendSavePrinterSnmp, PrinterSnmpRecord, parsePrinterSnmp, makeSavePrinterSnmp)
#undef VEK_SETTINGS_GROUP

bool VekBackEndDbManager::selectPrinterBase(uint64_t recordKey, PrinterBaseRecord& b) {
    constexpr auto& T = TB_PRINTER_BASE;
    // The record is filled inside the callback, so without a row for the key b keeps the values
    // the caller gave it.
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_BASE WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // The fallback -1 becomes 4294967295 in the cast to uint32_t, so for
                         // DARKNESS and SPEED that value marks a number that could not be read.
                         b.DARKNESS = static_cast<uint32_t>(R::number(row, T.at("DARKNESS"), -1));
                         b.SPEED = static_cast<uint32_t>(R::number(row, T.at("SPEED"), -1));
                         b.PRINTER_TYPE = R::text(row, T.at("PRINTER_TYPE"));
                         b.MEDIA_TYPE = R::text(row, T.at("MEDIA_TYPE"));
                         // This field takes the number without a cast, so here the fallback stays
                         // -1. A stored -1 cannot be told from it.
                         b.TEAR_OFF_POSITION = R::number(row, T.at("TEAR_OFF_POSITION"), -1);
                         b.PRINT_LABEL_ORIENTATION = R::text(row, T.at("PRINT_LABEL_ORIENTATION"));
                         b.LABEL_OFFSET = R::number(row, T.at("LABEL_OFFSET"), -1);
                         b.PRINT_WIDTH_OF_LABEL = R::number(row, T.at("PRINT_WIDTH_OF_LABEL"), -1);
                         b.PRINT_HEIGHT_OF_LABEL = R::number(row, T.at("PRINT_HEIGHT_OF_LABEL"), -1);
                         b.LEFT_MARGIN = R::number(row, T.at("LEFT_MARGIN"), -1);
                         b.TOP_MARGIN = R::number(row, T.at("TOP_MARGIN"), -1);
                         b.OPERATION_METHOD_TYPE = R::text(row, T.at("OPERATION_METHOD_TYPE"));
                         b.MEDIA_FEED_OPTIONS = R::text(row, T.at("MEDIA_FEED_OPTIONS"));
                         b.CUTTING = R::text(row, T.at("CUTTING"));
                         b.BUZZER_AFTER_CUT = R::text(row, T.at("BUZZER_AFTER_CUT"));
                         b.BUZZER_COUNT = R::number(row, T.at("BUZZER_COUNT"), -1);
                         b.PAPER_SAVING_LEVEL = R::number(row, T.at("PAPER_SAVING_LEVEL"), -1);
                         b.PAPER_SAVING_CORRECTION_CUT = R::text(row, T.at("PAPER_SAVING_CORRECTION_CUT"));
                         b.SUPPORT_INTERFACE = R::number(row, T.at("SUPPORT_INTERFACE"), -1);
                     });
}

bool VekBackEndDbManager::selectPrinterBluetooth(uint64_t recordKey, PrinterBluetoothRecord& b) {
    constexpr auto& T = TB_PRINTER_BLUETOOTH;
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_BLUETOOTH WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // The yes-or-no columns go through flagOf, while the mode columns are
                         // kept as the text in the row.
                         b.SUPPORT = flagOf(row, T.at("SUPPORT"));
                         b.ENABLED = flagOf(row, T.at("ENABLED"));
                         b.NAME = R::text(row, T.at("NAME"));
                         b.BLUETOOTH_MODE = R::text(row, T.at("BLUETOOTH_MODE"));
                         b.ENCRYPTION = flagOf(row, T.at("ENCRYPTION"));
                         b.CONNECT_MODE = R::text(row, T.at("CONNECT_MODE"));
                         b.SSP_MODE = R::text(row, T.at("SSP_MODE"));
                         // Secrets are read through secretOf instead of R::text. It gets the table
                         // and the record key besides the column, so the key passed has to be that
                         // of the row being read.
                         b.PIN_CODE = secretOf(*this, row, T, T.at("PIN_CODE"), recordKey);
                         b.DONGLE_OPTION = flagOf(row, T.at("DONGLE_OPTION"));
                     });
}

bool VekBackEndDbManager::selectPrinterNetwork(uint64_t recordKey, PrinterNetworkRecord& n) {
    constexpr auto& T = TB_PRINTER_NETWORK;
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_NETWORK WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         n.NETWORK_TYPE = R::text(row, T.at("NETWORK_TYPE"));
                         n.DHCP = flagOf(row, T.at("DHCP"));
                         n.IP_ADDRESS = R::text(row, T.at("IP_ADDRESS"));
                         n.SUBNET = R::text(row, T.at("SUBNET"));
                         n.GATEWAY = R::text(row, T.at("GATEWAY"));
                         // The fallback 65535 is the largest uint16_t, so the cast keeps it
                         // unchanged. It is also a valid port number, so a caller cannot tell the
                         // two apart.
                         n.PORT_NUMBER = static_cast<uint16_t>(R::unsignedNumber(row, T.at("PORT_NUMBER"), 65535));
                         n.SSID = R::text(row, T.at("SSID"));
                         n.WLAN_MODE = R::text(row, T.at("WLAN_MODE"));
                         n.AUTHENTICATION = R::text(row, T.at("AUTHENTICATION"));
                         n.ENCRYPTION = R::text(row, T.at("ENCRYPTION"));
                         // The four key and password columns of this table go through secretOf
                         // with the same recordKey that selected the row; the other text columns,
                         // EAP_ID and SYSTEM_ID among them, are read as they are.
                         n.WEP_64_KEY = secretOf(*this, row, T, T.at("WEP_64_KEY"), recordKey);
                         n.WLAN_KEY = secretOf(*this, row, T, T.at("WLAN_KEY"), recordKey);
                         n.EAP_MODE = R::text(row, T.at("EAP_MODE"));
                         n.EAP_ID = R::text(row, T.at("EAP_ID"));
                         n.EAP_PASSWORD = secretOf(*this, row, T, T.at("EAP_PASSWORD"), recordKey);
                         n.RF_MODE = R::text(row, T.at("RF_MODE"));
                         // As with the other casts of a -1 fallback, an unreadable time arrives as
                         // 4294967295 and not as 0, so it cannot pass for a stored zero.
                         n.INACTIVITY_TIME = static_cast<uint32_t>(R::number(row, T.at("INACTIVITY_TIME"), -1));
                         n.SYSTEM_ID = R::text(row, T.at("SYSTEM_ID"));
                         n.SYSTEM_PASSWORD = secretOf(*this, row, T, T.at("SYSTEM_PASSWORD"), recordKey);
                         n.DNS = R::text(row, T.at("DNS"));
                     });
}

bool VekBackEndDbManager::selectPrinterPower(uint64_t recordKey, PrinterPowerRecord& p) {
    constexpr auto& T = TB_PRINTER_POWER;
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_POWER WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         p.SAVE = flagOf(row, T.at("SAVE"));
                         // Both times use 4294967295 for a value that could not be read. Check for
                         // it before calculating with them, since adding 1 wraps around to 0.
                         p.SAVE_TIME = static_cast<uint32_t>(R::number(row, T.at("SAVE_TIME"), -1));
                         p.OFF = flagOf(row, T.at("OFF"));
                         p.OFF_TIME = static_cast<uint32_t>(R::number(row, T.at("OFF_TIME"), -1));
                     });
}

bool VekBackEndDbManager::selectPrinterSerial(uint64_t recordKey, PrinterSerialRecord& s) {
    constexpr auto& T = TB_PRINTER_SERIAL;
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_SERIAL WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // BAUDRATE and DATA_LENGTH are numbers with the fallback 4294967295; the
                         // remaining serial settings stay text, so a new value of theirs needs no
                         // change here.
                         s.BAUDRATE = static_cast<uint32_t>(R::number(row, T.at("BAUDRATE"), -1));
                         s.DATA_LENGTH = static_cast<uint32_t>(R::number(row, T.at("DATA_LENGTH"), -1));
                         s.STOP_BIT = R::text(row, T.at("STOP_BIT"));
                         s.PARITY = R::text(row, T.at("PARITY"));
                         s.FLOW_CONTROL = R::text(row, T.at("FLOW_CONTROL"));
                         s.SER_SET_MOTE = R::text(row, T.at("SER_SET_MOTE"));
                     });
}

bool VekBackEndDbManager::selectPrinterSnmp(uint64_t recordKey, PrinterSnmpRecord& s) {
    constexpr auto& T = TB_PRINTER_SNMP;
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_SNMP WHERE RECORD_KEY = ?;", recordKey),
                     [&](const DBRecord& row) {
                         // The switches of this table are read as text and not through flagOf,
                         // unlike those of the Bluetooth and power tables, so callers have to
                         // compare words.
                         s.ENABLE = R::text(row, T.at("ENABLE"));
                         // READKEY, RWKEY, TRAP_KEY and the two V3 passwords are the secrets of
                         // this row. A column that moves into or out of this set needs its read
                         // changed to match.
                         s.READKEY = secretOf(*this, row, T, T.at("READKEY"), recordKey);
                         s.RWKEY = secretOf(*this, row, T, T.at("RWKEY"), recordKey);
                         s.TRAP_ENABLE = R::text(row, T.at("TRAP_ENABLE"));
                         s.TRAP_IP = R::text(row, T.at("TRAP_IP"));
                         s.TRAP_KEY = secretOf(*this, row, T, T.at("TRAP_KEY"), recordKey);
                         s.V3_SUPPORT = R::text(row, T.at("V3_SUPPORT"));
                         s.V3_NAME = R::text(row, T.at("V3_NAME"));
                         s.V3_AUTHEN_PWD = secretOf(*this, row, T, T.at("V3_AUTHEN_PWD"), recordKey);
                         s.V3_PRIVACY_PWD = secretOf(*this, row, T, T.at("V3_PRIVACY_PWD"), recordKey);
                         // For the protocol numbers 0 may be a stored value, so the fallback is
                         // -1, seen by callers as 4294967295.
                         s.V3_AUTHEN_PROTOCOL = static_cast<uint32_t>(R::number(row, T.at("V3_AUTHEN_PROTOCOL"), -1));
                         s.V3_PRIVACY_PROTOCOL = static_cast<uint32_t>(R::number(row, T.at("V3_PRIVACY_PROTOCOL"), -1));
                         s.V3_ENABLE = R::text(row, T.at("V3_ENABLE"));
                         s.TRAP_SUPPORT = R::text(row, T.at("TRAP_SUPPORT"));
                     });
}

// Shares appendFlashMemory with the image list; only the parser differs. The items carry their own
// ITEM_TYPE, which is how both kinds fit in one table.
bool VekBackEndDbManager::appendReplaceTemplates(uint64_t printerKey, JsonBody body, std::vector<Query>& unit) {
    return appendFlashMemory(printerKey, body, parseTemplateList, unit);
}

bool VekBackEndDbManager::appendReplaceNvImages(uint64_t printerKey, JsonBody body, std::vector<Query>& unit) {
    return appendFlashMemory(printerKey, body, parseNvImageList, unit);
}

// Stands alone as one commit. A caller that has more to store for the printer should use the
// append method, so that everything lands in the same unit.
bool VekBackEndDbManager::replaceTemplates(uint64_t printerKey, JsonBody body) {
    std::vector<Query> unit;
    return appendReplaceTemplates(printerKey, body, unit) && commitStatements(unit);
}

bool VekBackEndDbManager::replaceNvImages(uint64_t printerKey, JsonBody body) {
    std::vector<Query> unit;
    return appendReplaceNvImages(printerKey, body, unit) && commitStatements(unit);
}

bool VekBackEndDbManager::selectFlashMemory(uint64_t printerKey, FlashMemoryRecord& out) {
    constexpr auto& T = TB_PRINTER_FLASHMEMORY;
    // Only the first row is used, so the ordering decides the result: the lowest ITEM_TYPE, and
    // within it the lowest ITEM_NUMBER. With items (1, 4), (0, 7) and (0, 2) the record receives
    // type 0, number 2.
    return readFirst(*this, keyed(u"SELECT * FROM TB_PRINTER_FLASHMEMORY WHERE RECORD_KEY = ? ORDER BY ITEM_TYPE, ITEM_NUMBER;", printerKey),
                     [&](const DBRecord& row) {
                         out.ITEM_TYPE = static_cast<uint32_t>(R::number(row, T.at("ITEM_TYPE"), 0));
                         out.ITEM_NUMBER = R::number(row, T.at("ITEM_NUMBER"), 0);
                         out.ITEM_NAME = R::text(row, T.at("ITEM_NAME"));
                     });
}

// Replaces the whole list: an empty vector appends just the DELETE and so clears the printer's
// peripherals. There is no test for a zero key here, unlike in the builders that take a JSON body.
bool VekBackEndDbManager::appendReplaceHoxPeripherals(uint64_t printerKey,
                                                      const std::vector<HoxPeripheralRecord>& records,
                                                      std::vector<Query>& unit) {
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_HOX_PERIPHERAL WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxPeripheralRecord& r : records) {
        // The binds follow the order of the question marks, so a column added to the list needs
        // its bind at the same position.
        if (!add(queries, VekBoundStatement(u"INSERT INTO TB_HOX_PERIPHERAL (RECORD_KEY, DEVICE_TYPE, DEVICE_ID, VID, PID) "
                                    u"VALUES (?, ?, ?, ?, ?);")
                               .key(printerKey)
                               .text(r.DEVICE_TYPE)
                               .text(r.DEVICE_ID)
                               .text(r.VID)
                               .text(r.PID)))
            return false;
    }
    return appendAll(unit, queries);
}

bool VekBackEndDbManager::appendReplaceHoxSerialPort(uint64_t printerKey, const std::vector<HoxSerialRecord>& records,
                                                     std::vector<Query>& unit) {
    std::vector<Query> queries;
    add(queries, VekBoundStatement(u"DELETE FROM TB_HOX_SERIALPORT WHERE RECORD_KEY = ?;").key(printerKey));
    for (const HoxSerialRecord& r : records) {
        // The element is added first and filled in place through back(). If the maker refuses a
        // record, the unfinished element disappears with the local list and the unit is not
        // changed.
        queries.emplace_back();
        if (!statementMaker().makeInsertHoxSerialPort(queries.back(), printerKey, r)) return false;
    }
    return appendAll(unit, queries);
}

// Works like the peripherals, with one DELETE and an insert for each record, but this table takes
// no DEVICE_ID. Two records give three statements.
bool VekBackEndDbManager::appendReplaceHoxCustom(uint64_t printerKey, const std::vector<HoxCustomRecord>& records,
                                                 std::vector<Query>& unit) {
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
    return appendAll(unit, queries);
}

bool VekBackEndDbManager::appendSavePrinterDipSwitch(uint64_t printerKey, const DipSwitchRecord& record,
                                                     std::vector<Query>& unit) {
    // A single statement, built in a list of one so that it can go through appendAll. There is no
    // DELETE, so replacing an existing row is left to the statement the maker builds.
    std::vector<Query> queries(1);
    if (!statementMaker().makeSavePrinterDipSwitch(queries[0], printerKey, record)) return false;
    return appendAll(unit, queries);
}

// The DELETE and its inserts are passed to commitStatements as one unit. Committing them
// separately could leave the printer without peripherals if an insert failed.
bool VekBackEndDbManager::replaceHoxPeripherals(uint64_t printerKey, const std::vector<HoxPeripheralRecord>& records) {
    std::vector<Query> unit;
    return appendReplaceHoxPeripherals(printerKey, records, unit) && commitStatements(unit);
}

bool VekBackEndDbManager::replaceHoxSerialPort(uint64_t printerKey, const std::vector<HoxSerialRecord>& records) {
    std::vector<Query> unit;
    return appendReplaceHoxSerialPort(printerKey, records, unit) && commitStatements(unit);
}

bool VekBackEndDbManager::replaceHoxCustom(uint64_t printerKey, const std::vector<HoxCustomRecord>& records) {
    std::vector<Query> unit;
    return appendReplaceHoxCustom(printerKey, records, unit) && commitStatements(unit);
}

bool VekBackEndDbManager::savePrinterDipSwitch(uint64_t printerKey, const DipSwitchRecord& record) {
    // The unit starts empty, so the commit holds nothing but this printer's switch settings.
    std::vector<Query> unit;
    return appendSavePrinterDipSwitch(printerKey, record, unit) && commitStatements(unit);
}

}  // namespace Uvra
