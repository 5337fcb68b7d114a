#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "DruString.h"
#include "Query.h"
#include "QueryMaker.h"
#include "VekSecretProtector.h"

namespace Uvra {

struct BatteryRecord;
struct DipSwitchRecord;
struct HoxSerialRecord;
struct LogRecord;
struct PrinterBaseRecord;
struct PrinterBluetoothRecord;
struct PrinterNetworkRecord;
struct PrinterPowerRecord;
struct PrinterRecord;
struct PrinterSerialRecord;
struct PrinterSnmpRecord;
struct PrinterStatisticRecord;
struct ProfileRecord;
struct ResourceRecord;
struct ScheduleRecord;
struct SmtpSettings;
struct UserInviteRecord;
struct UserRecord;

// The product's statements. Each builder replaces the query's text and values: every text
// goes in as a bound value (escaped by the connection), numbers in decimal. A builder returns
// false and leaves the query empty when a text cannot reach the database unchanged (an
// embedded NUL, broken UTF-16) or a credential cannot be protected; callers then run nothing.
// Credential columns (Wi-Fi, EAP and device-account secrets, the Bluetooth PIN, SNMP
// communities and passwords, the SMTP password) are written in the protector's form, bound to
// their table, column and row key. A record's credentials are always clear text (from a
// request, a printer report or a reveal): a text that looks protected is protected as it is.
class VekBackEndDbQueryMaker : public QueryMaker {
public:
    // `protector` may be shared with readers that must reveal the credentials again.
    VekBackEndDbQueryMaker(int32_t type, const DruString& databaseName,
                           std::shared_ptr<const VekSecretProtector> protector);
    ~VekBackEndDbQueryMaker() override;

    const VekSecretProtector* protector() const { return _protector.get(); }

    bool makeSelectPrinters(Query& query);
    bool makeSelectUsers(Query& query);
    bool makeSelectBatteryBySerial(Query& query, const DruString& serialNumber);
    // An empty id list selects nothing ("IN (NULL)").
    bool makeSelectTagPrinters(Query& query, const std::vector<uint32_t>& tagIds);
    bool makeUpdatePrinterStatus(Query& query, const DruString& status, uint32_t networkStatus,
                                 uint32_t batteryLevel, const DruString& cashDrawer, uint64_t printerKey);

    bool makeSavePrinter(Query& query, const PrinterRecord& record);
    bool makeSavePrinterBase(Query& query, uint64_t recordKey, const PrinterBaseRecord& record);
    bool makeSavePrinterNetwork(Query& query, uint64_t recordKey, const PrinterNetworkRecord& record);
    bool makeSavePrinterStatistic(Query& query, uint64_t recordKey, const PrinterStatisticRecord& record);
    bool makeSavePrinterBluetooth(Query& query, uint64_t recordKey, const PrinterBluetoothRecord& record);
    bool makeSavePrinterSerial(Query& query, uint64_t recordKey, const PrinterSerialRecord& record);
    bool makeSavePrinterPower(Query& query, uint64_t recordKey, const PrinterPowerRecord& record);
    bool makeSavePrinterDipSwitch(Query& query, uint64_t recordKey, const DipSwitchRecord& record);
    bool makeSavePrinterSnmp(Query& query, uint64_t recordKey, const PrinterSnmpRecord& record);
    // With `keyExpression`, the battery's key is that expression of the server's (a session
    // variable set by an earlier statement of the same unit) instead of the record's.
    bool makeSaveBattery(Query& query, const BatteryRecord& record, const char* keyExpression = nullptr);
    bool makeInsertBatteryHistory(Query& query, const BatteryRecord& record, const char* keyExpression = nullptr);
    bool makeInsertResource(Query& query, const ResourceRecord& record);
    bool makeSaveProfile(Query& query, const ProfileRecord& record);
    // Columns by the repeat word ("poweron", "once", "repeat", compared exactly); any other
    // word leaves the query empty (true), so a statement list skips it.
    bool makeSaveSchedule(Query& query, const ScheduleRecord& record);
    bool makeSaveUserInvite(Query& query, const UserInviteRecord& record);
    bool makeSaveUser(Query& query, const UserRecord& record);
    bool makeSaveSmtpSettings(Query& query, const SmtpSettings& record);
    // With `batteryKeyExpression`, the related id and the battery id are that expression.
    bool makeInsertLog(Query& query, const LogRecord& record, const char* batteryKeyExpression = nullptr);
    bool makeInsertHoxSerialPort(Query& query, uint64_t recordKey, const HoxSerialRecord& record);

    // A new TB_USER row, or the columns of the row with that USER_KEY. Unlike an upsert, a
    // LOGIN_ID or EMAIL_ADDRESS that another user holds makes the statement fail instead of
    // rewriting that user's row.
    bool makeInsertUser(Query& query, const UserRecord& record);
    bool makeUpdateUser(Query& query, const UserRecord& record);
    // The profile row of `makeSaveProfile` when its key is not stored; a stored row stays as it is.
    bool makeInsertProfileIfMissing(Query& query, const ProfileRecord& record);
    // UPDATE table SET each credential column WHERE keyColumn = rowKey: each clear text
    // protected for that row (a settings row copied to another key is bound to it again).
    bool makeUpdateCredentials(Query& query, std::string_view table, std::string_view keyColumn, uint64_t rowKey,
                               const std::vector<std::pair<std::string_view, DruString>>& clearColumns);

private:
    // The TB_USER row's columns, the key first; with `upsert`, a stored key updates the row.
    bool makeUserStatement(Query& query, const UserRecord& record, bool upsert);

    std::shared_ptr<const VekSecretProtector> _protector;
};

}  // namespace Uvra
