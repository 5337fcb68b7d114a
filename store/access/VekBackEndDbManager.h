#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DBManager.h"
#include "DruString.h"
#include "GroupWriter.h"
#include "JsonBody.h"
#include "LogEntry.h"
#include "VekAgentDistributor.h"
#include "VekAgentNumber.h"
#include "VekBackEndDbQueryMaker.h"
#include "VekLogText.h"
#include "VekPrinterTags.h"
#include "VekResourceFolder.h"
#include "VekSecretProtector.h"

namespace Uvra {

struct BatteryRecord;
struct IpLocationEntry;
struct LogRecord;
struct SmtpSettings;
struct UserTagNotifyEntry;
struct PrinterRecord;
struct ScheduleRecord;
struct UserInviteRecord;
struct UserRecord;
class VekDeviceManager;
class VekUserManager;
struct DipSwitchRecord;
struct FlashMemoryRecord;
struct HoxCustomRecord;
struct HoxPeripheralRecord;
struct HoxSerialRecord;
struct PrinterBaseRecord;
struct PrinterBluetoothRecord;
struct PrinterNetworkRecord;
struct PrinterPowerRecord;
struct PrinterSerialRecord;
struct PrinterSnmpRecord;
struct PrinterStatusCounts;
struct ProfileRecord;
struct ResourceRecord;
struct TagSelection;

// The product's data access over the one MariaDB channel (channel 0). Every operation that
// calls the database takes a `VekAgentNumber` lease first and holds the manager's recursive
// call lock for its whole call, so that work is serialised; operations nest on one thread. The
// statement builders of queued units (`append...`, `...Statement`) and the queued writes take
// no lease and call no database: device threads use them.
// Reads take cells by column position (`VekRowReader`), the positions taken from the table
// descriptions (VekTables.h); each write is one list of statements run as one transaction
// (all or nothing). Lock order: the caller's own lock (printer list,
// scheduler, ...) may be held when calling in; the loads call their sinks under the call lock.
//
// The operations are grouped by domain below; each group is implemented in the source file
// named in its heading (VekBackEndDbManager<Domain>.cpp beside this header).
class VekBackEndDbManager : public DBManager {
public:
    // ---- Set-up, channel, keys and the event log (VekBackEndDbManager.cpp) ----
    static const char* const DEFAULT_CREDENTIAL_KEY_FILE;  // "./bin/credential.key"

    VekBackEndDbManager();
    ~VekBackEndDbManager() override;

    // Where the key of the credential columns is kept (made on first use); set before
    // `initialize`.
    void setCredentialKeyFile(const std::string& path) { _credentialKeyFile = path; }

    // Loads the credential key, then starts the layer with one channel to the server at
    // `host` (a path beginning with "/" names a unix socket) and brings the schema up to date.
    // True when the layer started. Runs before other threads use the manager.
    //
    // A key file that is missing is made anew only when the database holds no protected value
    // (a new key would leave such values unreadable for good); while the database cannot be
    // asked, no key is made and the question waits for `settleCredentialKey`.
    bool initialize(const DruString& host, const DruString& user, const DruString& password,
                    const DruString& databaseName);
    // After `initialize`: empty when the credential key is loaded or was made; otherwise one
    // line for the administrator naming the key file, what is wrong with it and what to do (a
    // service must not start then). Read on the thread that initialized.
    const std::string& credentialKeyProblem() const { return _credentialKeyProblem; }
    // True while the key file is missing and the database has not yet answered whether stored
    // values need it.
    bool credentialKeyPending() const { return _credentialKeyPending.load(); }
    // While pending: asks the database and makes the key when no stored value is protected.
    // Returns the problem line when protected values need the missing key (it stays unmade:
    // credentials neither read nor written), else empty. Any one thread at a time.
    std::string settleCredentialKey();
    // After a failed `initialize`: true when the server could be reached, so the failure was
    // the schema (a table that cannot be created or brought up to date), which must stop the
    // service's start-up; false when the server was unreachable (later calls connect again).
    bool schemaRefused() const { return _schemaRefused; }
    // After a failed `initialize`: the server's answer to the connection attempt (its error
    // number and text; 1045 is a refused login, 2002 and 2003 a server that cannot be
    // reached), so that start-up can name the cause.
    int32_t connectErrorCode() const { return _connectErrorCode; }
    const DruString& connectErrorMessage() const { return _connectErrorMessage; }

    bool checkChannels() override;
    std::unique_ptr<QueryMakerFactory> createQueryMakerFactory() override;

    // Seconds a database call may wait for the server (connect, and each read or write);
    // set before `initialize`. A call that runs out of time counts as a dropped connection.
    void setCallTimeouts(uint32_t connectSeconds, uint32_t readWriteSeconds);

    // Whether channel 0 has a connection (as far as the last call knows), and an attempt to
    // make one when it has not; a new connection runs the schema check first.
    bool isChannelUp() const;
    bool reconnect();

    // A new key from the server ("SELECT uuid_short();"); 0 on any failure.
    uint64_t newRecordKey();

    // Report store units. An `append...` operation builds the statements that the operation of
    // the same name would commit and appends them to `unit` without running them or taking the
    // call lock (nothing is appended when one cannot be built: false); `commitStatements` runs
    // a unit as one transaction, so the store work of a report commits together or not at all.
    // An empty unit writes nothing and counts as done.
    bool commitStatements(const std::vector<Query>& unit);

    // The product's statement maker of channel 0 (null before the channel was started).
    VekBackEndDbQueryMaker* productQueryMaker();
    // The product's statements for units built off the call lock (the device side): the same
    // statements, made without a connection; any thread, once `initialize` has run.
    VekBackEndDbQueryMaker& statementMaker() { return *_statements; }
    // The credential protector shared with the readers that must reveal credentials.
    std::shared_ptr<const VekSecretProtector> credentialProtector() const { return _protector; }
    VekAgentDistributor& distributor() { return _distributor; }

    // Event-log writers: one TB_LOG row each, in a transaction of its own, after the caller's
    // own work; the writer names the row's LOG_TYPE. `format` is a string-table text
    // (`VekLogText`); the stored text is cut to 255 code units. `entry.user` is the
    // authenticated user's key (0: none, LOG_USER stays NULL); callers never take it from a
    // request body.
#define VEK_LOG_WRITER(NAME, TYPE)                                                       \
    template <class... Args>                                                             \
    bool NAME(const LogEntry& entry, DruString format, const Args&... args) {            \
        return writeLog(TYPE, entry, VekLogText::format(format, args...));               \
    }
    VEK_LOG_WRITER(insertLog, LOG_PRINTER)
    // A printer-status row: `entry.sub` names its kind.
    VEK_LOG_WRITER(insertPrinterStatusLog, LOG_PRINTER)
    VEK_LOG_WRITER(insertTagUpdateLog, LOG_TAG_UPDATE)
    VEK_LOG_WRITER(insertResourceLog, LOG_RESOURCE)
    VEK_LOG_WRITER(insertScheduleLog, LOG_SCHEDULE)
    VEK_LOG_WRITER(insertUserLog, LOG_USER_ACCOUNT)
    VEK_LOG_WRITER(insertProfileLog, LOG_PROFILE)
    VEK_LOG_WRITER(insertTagLog, LOG_TAG)
#undef VEK_LOG_WRITER
    // A battery row names the battery twice: as the related id and as BATTERY_ID.
    template <class... Args>
    bool insertBatteryLog(uint64_t userKey, uint64_t batteryKey, DruString format, const Args&... args) {
        return writeLog(LOG_BATTERY, {.user = userKey, .related = batteryKey, .battery = batteryKey},
                        VekLogText::format(format, args...));
    }

private:
    // TB_LOG.LOG_TYPE: what the row is about.
    enum LogType : int32_t {
        LOG_TAG_UPDATE = 0,
        LOG_PRINTER = 1,
        LOG_RESOURCE = 2,
        LOG_SCHEDULE = 3,
        LOG_USER_ACCOUNT = 4,
        LOG_PROFILE = 5,
        LOG_TAG = 6,
        LOG_BATTERY = 7,
    };
    bool writeLog(LogType type, const LogEntry& entry, const DruString& content);
    // The INSERT of one TB_LOG row (empty when it cannot be built); with
    // `batteryKeyExpression`, the related id and battery id are that server-side expression.
    Query logStatement(LogType type, const LogEntry& entry, const DruString& content,
                       const char* batteryKeyExpression = nullptr);
    // Runs a whole-table read; false when the server refused it.
    bool readAll(const Query& query, DBResultSet& rows);
    // INSERT INTO target (columns) SELECT columns FROM source WHERE keyColumn = sourceKey, the
    // columns read from the catalogue of the configured schema in table order; with
    // `newKey`, the key column takes that value. False when the catalogue gave no columns.
    bool makeRowCopy(const char* source, const char* target, const char* keyColumn,
                     uint64_t sourceKey, const uint64_t* newKey, Query& copy);

    // How many stored values have the protected form (-1 when the database did not answer).
    int64_t countProtectedValues();
    // "the credential key file F does not exist, but ..." for `count` protected values.
    std::string missingKeyProblem(int64_t count) const;

    std::shared_ptr<VekSecretProtector> _protector;
    std::shared_ptr<VekBackEndDbQueryMaker> _statements;
    VekPrinterTags _printerTags;
    std::string _credentialKeyFile;
    std::string _credentialKeyProblem;
    std::atomic<bool> _credentialKeyPending{false};
    bool _schemaRefused = false;
    int32_t _connectErrorCode = 0;
    DruString _connectErrorMessage;
    VekAgentDistributor _distributor;

    // Conventions of the groups below. Start-up loads hand every row of the table to the sink
    // in the order returned, under the call lock; true when the statement ran (rows or none),
    // false when the connection cannot be made or the server refused the statement. Reads
    // take cells by the described column; a field whose column is not read keeps the caller's
    // value. "Ran" reads return true when the statement ran, rows or none, and leave the
    // output as it was when there was no row; credential columns come back in clear; list
    // outputs are appended to unless said otherwise. Writes run their statements as one
    // transaction and write their log rows afterwards (a log row that fails does not change
    // the result). `actingUser` / `actingUserKey` is the authenticated console user's key
    // (0: none); a body's "login_id" is never used for it.

public:
    // ---- Queued device-side writes (VekBackEndDbManagerQueued.cpp) ----
    // Status changes, log rows and reports of the device side never wait for the database:
    // they go to group writers (`GroupWriter`), which commit many printers' rows in one
    // transaction each on connections of their own, side by side. A unit goes to the writer of
    // its `orderKey` (the printer's key), so one printer's units are committed and completed in
    // submission order. The rows are those the immediate writes give. `done` runs on the
    // writer's thread once the unit is stored or refused. What waits for the database is
    // bounded once for all writers (`setWriteBounds`). With group writes off (tests comparing
    // results), each unit commits at once on the caller's thread, as the immediate writes do.
    static constexpr size_t GROUP_WRITERS = 8;
    void setGroupWrites(bool on) { _groupWrites.store(on); }
    // Queues one unit of writes; when it cannot be queued (what waits for the database reached
    // its bound) its completion runs at once on the caller's thread, every step skipped.
    void queueWrite(GroupWriter::Unit unit);
    // The bound of what waits for the database (units, bytes); at any time.
    void setWriteBounds(size_t maxUnits, size_t maxBytes);
    // The printer's status, and with `writeLog` the printer-status log row when the update
    // was stored (as `updatePrinterStatus` does).
    void queuePrinterStatus(const DruString& status, uint32_t batteryLevel, const DruString& cashDrawer,
                            uint64_t printerKey, bool writeLog, std::function<void(bool)> done = {});
    // A device-event log row about the printer (related id and printer id both the key).
    template <class... Args>
    void queuePrinterLog(uint64_t userKey, uint64_t printerKey, DruString format, const Args&... args) {
        queuePrinterLogText(userKey, printerKey, VekLogText::format(format, args...));
    }
    // The statements of a printer-status update and of its log row (empty when they cannot
    // be built), for callers that put them into units of their own.
    Query printerStatusStatement(const DruString& status, uint32_t batteryLevel,
                                 const DruString& cashDrawer, uint64_t printerKey);
    Query printerStatusLogStatement(const DruString& status, uint32_t batteryLevel, uint64_t printerKey);
    Query printerLogStatement(uint64_t userKey, uint64_t printerKey, const DruString& content);
    // Queued forms of `insertLog` and `insertResourceLog`, for device-side rows that name more
    // than the printer (a profile, a resource): the same rows, in order with the printer's other
    // queued writes.
    template <class... Args>
    void queueLog(const LogEntry& entry, DruString format, const Args&... args) {
        queueLogText(LOG_PRINTER, entry, VekLogText::format(format, args...));
    }
    template <class... Args>
    void queueResourceLog(const LogEntry& entry, DruString format, const Args&... args) {
        queueLogText(LOG_RESOURCE, entry, VekLogText::format(format, args...));
    }
    // The queued form of `insertScheduleLog`, for the rows of schedules sent to printers.
    template <class... Args>
    void queueScheduleLog(const LogEntry& entry, DruString format, const Args&... args) {
        queueLogText(LOG_SCHEDULE, entry, VekLogText::format(format, args...));
    }
    // Waits until the queued writes submitted so far are stored or given up. Never under the
    // call lock or a lock that a completion takes.
    void flushQueuedWrites();
    // The writers' counters added up, the units they hold and the bytes the bound counts.
    GroupWriter::Counters writeCounters();
    size_t writesHeld();
    size_t writeBytesHeld();

    // Start-up: marks each printer "offline" with its printer-status log row, as
    // `updatePrinterStatus` with the log flag does for each, in a few statements (the printers
    // sharing a battery level and cash-drawer text in one UPDATE; the log rows as multi-row
    // INSERTs); one transaction for the statuses, one for the log rows.
    bool markPrintersOffline(const std::vector<PrinterRecord>& printers);

private:
    void queuePrinterLogText(uint64_t userKey, uint64_t printerKey, const DruString& content);
    void queueLogText(LogType type, const LogEntry& entry, const DruString& content);
    // Hands the unit to the writer of its order key and true (the writer completes it); or,
    // with group writes off, runs its steps at once, and false with the outcomes (every step
    // skipped when the writer refused it): the caller completes it (a refused `unit` keeps its
    // completion).
    bool takeUnit(GroupWriter::Unit& unit, GroupWriter::Outcomes& outcomes);
    GroupWriter::Outcomes runStepsNow(const GroupWriter::Unit& unit);
    void startGroupWriter(const DBChannelConfig& config);
    void stopGroupWriters();

    std::shared_ptr<GroupWriter::Bound> _writeBound;
    std::vector<std::unique_ptr<GroupWriter>> _writers;  // made at initialize, then only read
    std::atomic<bool> _groupWrites{true};
    uint32_t _connectTimeout = 10;
    uint32_t _readWriteTimeout = 30;

public:
    // ---- Printers and their batteries (VekBackEndDbManagerPrinters.cpp) ----
    bool loadPrinters(const std::function<void(const PrinterRecord&)>& addDevice);
    // Inserts the printer's TB_PRINTER row, or updates the columns a printer may change when
    // the key exists; one statement, one transaction.
    bool savePrinter(const PrinterRecord& record);
    bool appendSavePrinter(const PrinterRecord& record, std::vector<Query>& unit);
    // A report's change of the printer's row: the columns only reports change in the list
    // (FIRMWARE, BATTERY_TYPE, HOX_FIRMWARE, LCD_OPTION, IPV4_INTERNAL_ADDRESS) and the
    // CONNECTION_TYPE the list took from the scanner, as the record has them; an UPDATE, so that
    // it never writes back a row that was deleted, nor a column the console owns (NAME, LOCATION).
    bool appendUpdateReportedPrinter(const PrinterRecord& record, std::vector<Query>& unit);
    // Sets PRINTER_STATUS (unless `status` is empty), BATTERY_LEVEL, NETWORK_STATUS (derived
    // from the word) and CASHDRAWER of the printer's row; with `writeLog`, a successful update
    // writes a printer-status log row (text 200 with the level when it is not 0, else 201).
    bool updatePrinterStatus(const DruString& status, uint32_t batteryLevel,
                             const DruString& cashDrawer, uint64_t printerKey, bool writeLog);
    bool appendUpdatePrinterStatus(const DruString& status, uint32_t batteryLevel, const DruString& cashDrawer,
                                   uint64_t printerKey, std::vector<Query>& unit);
    // The printer-status log row of `updatePrinterStatus`.
    void logPrinterStatus(const DruString& status, uint32_t batteryLevel, uint64_t printerKey);
    static uint32_t networkStatusOf(const DruString& status);
    bool countPrintersByStatus(PrinterStatusCounts& out);
    // The printer's rows of every printer table, its tag links and its power-on schedule rows,
    // in one transaction; batteries and log rows stay. The printer is retired first (see
    // "Deleted printers") and the delete is queued to its printer's group writer, after the
    // units accepted before, and waited for, so that none of them writes a row back. False when
    // it failed, when that writer cannot reach the database, or when no outcome came within twice
    // the call time-out (the delete then stays queued). Never on a writer's thread.
    bool deletePrinter(uint64_t printerKey);
    // What a rename needs of the in-memory printer list. Called without the call lock held, so
    // the list may take its own lock and call into this manager.
    struct PrinterListAccess {
        std::function<bool(uint64_t key, PrinterRecord& copy)> find;
        std::function<bool(uint64_t key, const DruString& name, const DruString& location)> rename;
    };
    // Body {"record_key", "name", "location"}: the row's NAME and LOCATION, then the listed
    // printer's name and location (so that nothing writes the old location back from memory);
    // false for an unknown key or a key that is no decimal number.
    bool updatePrinterNameLocation(JsonBody body, uint64_t actingUser, const PrinterListAccess& printers);
    bool updatePrinterBattery(uint64_t printerKey, uint32_t batteryLevel, const DruString& serialNumber);
    // The statement of `updatePrinterBattery` (empty when it cannot be built), for queued units.
    Query printerBatteryStatement(uint64_t printerKey, uint32_t batteryLevel, const DruString& serialNumber);
    // LOCATION of the printer's row, nothing else; one transaction.
    bool updatePrinterLocation(uint64_t printerKey, const DruString& location);
    // The battery's row and a history row; then a battery log row (text 125).
    bool saveBatteryStatus(const BatteryRecord& battery);
    bool appendSaveBatteryStatus(const BatteryRecord& battery, std::vector<Query>& unit);
    // The battery log row of `saveBatteryStatus`.
    void logBatteryStored(uint64_t batteryKey);
    Query batteryStoredLogStatement(uint64_t batteryKey);
    // A reported battery's row and history row for a queued unit, built without a read: the
    // server finds the battery's key when the unit runs (the stored row with the same serial
    // number, else a new key) and keeps it in a session variable of the connection for the
    // statements that follow. The rows are those of `saveBatteryStatus` with the key
    // `selectBatteryBySerial` or `newRecordKey` gives.
    bool appendSaveReportedBattery(const BatteryRecord& battery, std::vector<Query>& unit);
    // The battery log row of those rows, for a later step of the unit: it finds the key again
    // the same way, so that it also runs alone on another connection (the writer's retry after a
    // lost connection) once the rows are stored.
    bool appendReportedBatteryLog(const DruString& serialNumber, std::vector<Query>& unit);
    // True only when a row was read.
    bool selectBattery(uint64_t batteryKey, BatteryRecord& out);
    bool selectBatteryBySerial(const DruString& serialNumber, BatteryRecord& out);
    // Body {"record_key", "name"}: the battery's display name.
    bool updateBatteryName(JsonBody body, uint64_t actingUser);

    // ---- Printer settings, flash memory and gateway peripherals
    //      (VekBackEndDbManagerPrinterSettings.cpp) ----
    // Printer settings reports: each stores one settings group of the printer (insert, or update
    // of every column but the key). The body is the decrypted report; members it lacks, or a
    // body that is no JSON, leave the record's defaults, which are stored. An empty body or
    // printer key 0 writes nothing and returns true. Credential columns are stored protected.
    bool savePrinterStatistic(uint64_t printerKey, JsonBody body);
    bool savePrinterBase(uint64_t printerKey, JsonBody body);
    bool savePrinterNetwork(uint64_t printerKey, JsonBody body);
    bool savePrinterBluetooth(uint64_t printerKey, JsonBody body);
    bool savePrinterSerial(uint64_t printerKey, JsonBody body);
    bool savePrinterPower(uint64_t printerKey, JsonBody body);
    bool savePrinterSnmp(uint64_t printerKey, JsonBody body);
    bool appendSavePrinterStatistic(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendSavePrinterBase(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendSavePrinterNetwork(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendSavePrinterBluetooth(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendSavePrinterSerial(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendSavePrinterPower(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendSavePrinterSnmp(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    // A settings row of a printer or a profile (the same tables, keyed by either).
    bool selectPrinterBase(uint64_t recordKey, PrinterBaseRecord& out);
    bool selectPrinterBluetooth(uint64_t recordKey, PrinterBluetoothRecord& out);
    bool selectPrinterNetwork(uint64_t recordKey, PrinterNetworkRecord& out);
    bool selectPrinterPower(uint64_t recordKey, PrinterPowerRecord& out);
    bool selectPrinterSerial(uint64_t recordKey, PrinterSerialRecord& out);
    bool selectPrinterSnmp(uint64_t recordKey, PrinterSnmpRecord& out);
    // The printer's flash-memory rows replaced by the templates (or the NV-image list) of the
    // report; an empty body or key 0 does nothing and returns true.
    bool replaceTemplates(uint64_t printerKey, JsonBody body);
    bool replaceNvImages(uint64_t printerKey, JsonBody body);
    bool appendReplaceTemplates(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    bool appendReplaceNvImages(uint64_t printerKey, JsonBody body, std::vector<Query>& unit);
    // The printer's first flash-memory item, by type and then number.
    bool selectFlashMemory(uint64_t printerKey, FlashMemoryRecord& out);
    bool replaceHoxPeripherals(uint64_t printerKey, const std::vector<HoxPeripheralRecord>& records);
    bool replaceHoxSerialPort(uint64_t printerKey, const std::vector<HoxSerialRecord>& records);
    bool replaceHoxCustom(uint64_t printerKey, const std::vector<HoxCustomRecord>& records);
    bool savePrinterDipSwitch(uint64_t printerKey, const DipSwitchRecord& record);
    bool appendReplaceHoxPeripherals(uint64_t printerKey, const std::vector<HoxPeripheralRecord>& records,
                                     std::vector<Query>& unit);
    bool appendReplaceHoxSerialPort(uint64_t printerKey, const std::vector<HoxSerialRecord>& records,
                                    std::vector<Query>& unit);
    bool appendReplaceHoxCustom(uint64_t printerKey, const std::vector<HoxCustomRecord>& records,
                                std::vector<Query>& unit);
    bool appendSavePrinterDipSwitch(uint64_t printerKey, const DipSwitchRecord& record, std::vector<Query>& unit);

    // ---- Tags (VekBackEndDbManagerTags.cpp) ----
    // Every printer's tags as the tag operations below left them, kept in memory for the
    // status mail: read with the printer list (`loadPrinterTags`), changed by each operation
    // once its rows are committed (under the call lock, so that a load and a change never
    // cross). `tagsOfPrinter` takes no database call and no call lock; any thread.
    std::vector<uint32_t> tagsOfPrinter(uint64_t printerKey) const { return _printerTags.tagsOf(printerKey); }
    bool loadPrinterTags();
    // Appends the printer's tag ids in ascending order; false (list unchanged) when the
    // query failed.
    bool selectTagsOfPrinter(uint64_t printerKey, std::vector<uint32_t>& tagIds);
    // One printer key per TB_TAG_PRINTER row of the tags (a printer once per matching tag).
    bool selectPrinterKeysOfTags(const std::vector<uint32_t>& tagIds, std::vector<uint64_t>& out);
    // The printers of a tag selection, each once, in the text order of their decimal keys.
    bool selectPrintersOfTags(const TagSelection& selection, std::vector<uint64_t>& out);
    // Body {"printer_id", "tag_id": [...]}: the printer's tags become exactly those listed.
    bool replacePrinterTags(JsonBody body, uint64_t actingUser);
    // Body {"printer_id": [...], "tag_id": [...]}: every pair added; none removed.
    bool addPrintersToTags(JsonBody body, uint64_t actingUser);
    // Console requests with the raw JSON body; each write is one transaction, its log rows
    // follow it.
    // {"tag": {"name", "description", "reguser"}}: all three required.
    bool insertTag(JsonBody body, uint64_t actingUser);
    // {"tag": {"id", "name", "description", "moduser"}}: all but the id required.
    bool updateTag(JsonBody body, uint64_t actingUser);
    // {"tag": {"id"}}: the tag and its printer and schedule links.
    bool deleteTag(JsonBody body, uint64_t actingUser);
    // {"tag_id", "printer_id": [...]}: pairs added (or removed); false for an empty list.
    bool attachPrintersToTag(JsonBody body, uint64_t actingUser);
    bool detachPrintersFromTag(JsonBody body, uint64_t actingUser);

    // ---- Resources (VekBackEndDbManagerResources.cpp) ----
    // The folder uploaded resources are kept in (made owner-only when missing). Image
    // conversions, and the file pushes that read through `resourceFolder`, touch only files
    // inside it; unset, no image is converted and no file is pushed. Set before other threads
    // use the manager; false when the folder cannot be made.
    bool setResourceFolder(const std::string& folder) { return _resourceFolder.setUp(folder); }
    const VekResourceFolder& resourceFolder() const { return _resourceFolder; }
    // {"resource": {...}}: the row; an image (type 4) gets its printer-ready forms first. An
    // upload name that is a path, not a plain file name, is refused.
    bool insertResource(JsonBody body, uint64_t actingUser);
    // The id of the row with the record's TYPE, UPLOAD_NAME, ORIGINAL_NAME and SIZE; true when
    // the statement ran (the id is left as it was when no row matched).
    bool selectResourceId(ResourceRecord& record);
    // Friendly name, description, dither choice (and with it the preview and PCX size).
    bool updateResource(JsonBody body, uint64_t actingUser);
    // The row and its schedule and profile links; the files stay. False for id 0.
    bool deleteResource(JsonBody body, uint64_t actingUser);
    bool selectResource(uint32_t resourceId, ResourceRecord& out);
    // The profile's resources by ascending id.
    bool selectResourcesOfProfile(uint64_t profileKey, std::vector<ResourceRecord>& out);

private:
    VekResourceFolder _resourceFolder;

public:
    // ---- Profiles (VekBackEndDbManagerProfiles.cpp) ----
    // A TB_PROFILE row, one row per settings table keyed by the profile key, custom
    // peripheral entries and resource links. Each write takes the request body as sent
    // (UTF-8 JSON, not NUL-terminated); a body that does not read or an id that is no decimal
    // number writes nothing.
    bool selectProfile(uint64_t profileKey, ProfileRecord& out);
    // Flat body "printer_id", "profile_name": a new profile with the printer's settings rows.
    bool insertProfileFromPrinter(const void* body, uint32_t length, uint64_t actingUserKey,
                                  VekDeviceManager& printers);
    // Writes the profile row (a stored one changes only its name and description) and every
    // settings row whole.
    bool insertProfile(const void* body, uint32_t length, uint64_t actingUserKey);
    // Adds the body's custom peripheral entries, making the profile row when it is missing.
    bool insertHoxCustomProfile(const void* body, uint32_t length, uint64_t actingUserKey);
    bool deleteProfile(const void* body, uint32_t length, uint64_t actingUserKey);
    bool attachResourcesToProfile(const void* body, uint32_t length, uint64_t actingUserKey);
    bool detachResourcesFromProfile(const void* body, uint32_t length, uint64_t actingUserKey);
    // Flat body "profile_id" (the source), "profile_name": a copy under a new key with the
    // source's settings rows and resource links (not its custom entries).
    bool copyProfile(const void* body, uint32_t length, uint64_t actingUserKey);
    bool updateProfileCommand(const void* body, uint32_t length, uint64_t actingUserKey);
    bool updateProfileName(const void* body, uint32_t length, uint64_t actingUserKey);
    bool updateProfileSettingEnable(const void* body, uint32_t length);

private:
    // Appends one copy per settings table from the source key's row to the target key; a
    // table whose columns cannot be read gets none. The copied credentials are protected again
    // for the target row (each reveals only in its own row); false when they cannot be.
    bool appendSettingsCopies(uint64_t sourceKey, uint64_t targetKey, std::vector<Query>& queries);
    // The stored profile row (but its image and dates); false when the query failed or found no row.
    bool readStoredProfile(uint64_t profileKey, ProfileRecord& profile);
    // One UPDATE of TB_PROFILE from a flat body: the columns take the members' texts.
    bool updateProfileColumns(const void* body, uint32_t length,
                              const std::vector<std::pair<const char*, const char16_t*>>& columns,
                              uint64_t& profileKey, std::map<DruString, DruString>& fields);
    bool changeProfileResources(const void* body, uint32_t length, uint64_t actingUserKey, bool attach);

public:
    // ---- Schedules (VekBackEndDbManagerSchedules.cpp) ----
    // Record operations take a schedule read from a request body. Each write is one
    // transaction; a power-on schedule's printer rows are a second one. The caller reloads
    // the scheduler afterwards.
    bool loadSchedules(const std::function<void(const ScheduleRecord&)>& addSchedule);
    bool loadPowerOnEntries(const std::function<void(uint64_t scheduleKey, uint64_t printerKey)>& add);
    // Creates or rewrites the schedule with its resources or profile and its tags; a key of
    // 0 is replaced by a new one.
    bool insertSchedule(const ScheduleRecord& schedule, uint64_t actingUserKey);
    // Rewrites what a stored schedule sends (source, description, profile, resources); its
    // name, destination and timing stay as stored.
    bool updateSchedule(const ScheduleRecord& schedule, uint64_t actingUserKey);
    bool updateScheduleTags(const ScheduleRecord& schedule, uint64_t actingUserKey);
    // The same three from a schedule request body.
    bool insertSchedule(const void* body, uint32_t length, uint64_t actingUserKey);
    bool updateSchedule(const void* body, uint32_t length, uint64_t actingUserKey);
    bool updateScheduleTags(const void* body, uint32_t length, uint64_t actingUserKey);
    // Flat bodies: "schedule_id" / "schedule_id", "name".
    bool deleteSchedule(const void* body, uint32_t length, uint64_t actingUserKey);
    bool renameSchedule(const void* body, uint32_t length, uint64_t actingUserKey);
    bool insertScheduleSuspend(uint64_t scheduleKey, uint64_t actingUserKey);
    bool deleteScheduleSuspend(uint64_t scheduleKey, uint64_t actingUserKey);
    // Appends the statements that replace the schedule's power-on rows: one per printer that
    // carries a stored tag of the schedule ("and": every stored tag). False when the printers
    // cannot be read; the deletion is appended all the same.
    bool replacePowerOnEntries(const ScheduleRecord& schedule, std::vector<Query>& queries);
    bool deletePowerOnOfPrinter(uint64_t printerKey);
    // The kinds of content the schedule sends, joined by ":" ("configuration", "firmware",
    // "image", "font", "template"); empty when none.
    DruString scheduleResourceList(const ScheduleRecord& schedule);
    // True only when a row was read.
    bool selectSchedule(uint64_t scheduleKey, ScheduleRecord& out);
    // Decimal printer key -> the decimal ids of its tags that the schedule names, joined in
    // ascending tag order (the order of `selectTagIdsOfSchedule`, so that the two compare).
    bool selectTagPrintersOfSchedule(uint64_t scheduleKey, std::map<DruString, DruString>& out);
    bool selectProfileKeysOfSchedule(uint64_t scheduleKey, uint64_t& profileKey);
    bool selectResourceIdsOfSchedule(uint64_t scheduleKey, std::vector<uint32_t>& out);
    // The schedule's tag ids merged into `out`, which ends sorted without repeats.
    bool selectTagIdsOfSchedule(uint64_t scheduleKey, std::vector<uint32_t>& out);
    // The keys of TB_SCHEDULE_SUSPEND, ascending and each once; `out` is replaced once the
    // statement ran.
    bool selectSuspendedSchedules(std::vector<uint64_t>& out);

private:
    // Appends the schedule's resource rows or its profile row, as its source word says.
    void appendScheduleContent(const ScheduleRecord& schedule, std::vector<Query>& queries);
    // The TYPE of each resource the schedule sends (its profile's or its own), by resource id.
    bool readResourceTypes(const ScheduleRecord& schedule, std::vector<int32_t>& types);
    bool runPowerOnEntries(const ScheduleRecord& schedule);

public:
    // ---- Console users and invitations (VekBackEndDbManagerUsers.cpp) ----
    // Passwords reach TB_USER and the user list only in their stored hash form; an empty
    // password is refused. After a commit the user list is brought into step under the call
    // lock (call lock, then the list's lock).
    bool loadUsers(const std::function<void(const UserRecord&)>& addUser);
    // The users into the user list (`VekUserManager::addUser` for each row).
    bool loadUsers(VekUserManager& users);
    // The user list becomes the rows of TB_USER; left as it was when they cannot be read.
    bool reloadUsers(VekUserManager& users);
    bool saveUserInvite(const std::vector<UserInviteRecord>& invites, uint64_t actingUserKey);
    // Confirms an invitation: removes it and adds the user under a new key.
    bool deleteUserInvite(const UserRecord& user, uint64_t actingUserKey, VekUserManager& users);
    // Rewrites the user of USER_KEY (or adds it when the key is not stored); an empty "pwd"
    // keeps the stored password.
    bool saveUser(const UserRecord& user, uint64_t actingUserKey, VekUserManager& users);
    // The same three from an invitation or user request body.
    bool saveUserInvite(const void* body, uint32_t length, uint64_t actingUserKey);
    bool deleteUserInvite(const void* body, uint32_t length, uint64_t actingUserKey, VekUserManager& users);
    bool saveUser(const void* body, uint32_t length, uint64_t actingUserKey, VekUserManager& users);
    // Flat bodies: "user_key", "user_old_pwd", "user_new_pwd" / "user_key".
    bool updateUserPassword(const void* body, uint32_t length, uint64_t actingUserKey, VekUserManager& users);
    bool deleteUser(const void* body, uint32_t length, uint64_t actingUserKey, VekUserManager& users);
    // True with the user's LOGIN_ID when the row exists; `loginId` unchanged otherwise.
    bool selectLoginId(uint64_t userKey, DruString& loginId);

private:
    // Whether the user row exists, and its USER_PWD; false when the query failed.
    bool readUserPassword(uint64_t userKey, bool& exists, DruString& stored);

public:
    // ---- Mail and fleet settings (VekBackEndDbManagerMail.cpp) ----
    // The settings writes replace their whole table (or row) in one transaction and write no
    // log row; the caller logs. The SMTP password is written in the credential protector's form.
    bool saveSmtpSettings(const SmtpSettings& settings);
    bool selectSmtpSettings(SmtpSettings& out);
    // status_flag of every TB_MAILSTATUS row whose printer_status is a key of the map.
    bool updateMailStatus(const std::map<DruString, DruString>& flags);
    // Lower-cased status word -> flag text; a later row wins.
    bool selectMailStatus(std::map<DruString, DruString>& out);
    bool replaceUserTagNotify(const std::vector<UserTagNotifyEntry>& entries);
    // The console's notify settings in one transaction: the flag of each status word, in the
    // order given (a word without a row gets one, its `Key` the word's position, so that the
    // flag is read again at the next start), and TB_USER_TAG_NOTIFY replaced by the recipients.
    bool saveNotifySettings(const std::vector<std::pair<DruString, DruString>>& flags,
                            const std::vector<UserTagNotifyEntry>& recipients);
    // Replaces `out` with one entry per row once the statement ran.
    bool selectUserTagNotify(std::vector<UserTagNotifyEntry>& out);
    bool replaceIpLocations(const std::vector<IpLocationEntry>& entries);
    bool selectIpLocations(std::vector<IpLocationEntry>& out);

    // ---- Deleted printers (VekBackEndDbManagerDeletes.cpp) ----
    // A printer whose delete has begun is retired, and nothing writes its rows again: the device
    // side's units that write a printer's own rows (its reports: its TB_PRINTER row, its
    // setting, flash-memory and gateway rows) go through `queuePrinterRows`, which refuses the
    // unit of a retired printer (its completion runs at once, every step skipped). A unit
    // accepted before the retirement waits in the group writer of its printer ahead of the
    // delete, which `deletePrinter` queues to the same writer after it. The printer list does
    // not take a retired printer's row again either (a reload).
    // The most recent MAX_RETIRED_PRINTERS keys are kept; key 0 (no printer) is never retired.
    // Any thread; _retiredLock is taken alone, or before a group writer's queue lock (a
    // submit), and with group writes off across the run of an accepted unit.
    static constexpr size_t MAX_RETIRED_PRINTERS = 65536;
    void retirePrinter(uint64_t printerKey);
    bool isPrinterRetired(uint64_t printerKey);
    // `queueWrite` for a unit of the rows of the printer `unit.orderKey`, unless it is retired.
    void queuePrinterRows(GroupWriter::Unit unit);

private:
    std::mutex _retiredLock;
    std::unordered_set<uint64_t> _retired;  // guarded by _retiredLock
    std::deque<uint64_t> _retiredOrder;     // guarded by _retiredLock: oldest first
};

}  // namespace Uvra
