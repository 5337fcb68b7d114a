#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "DiscoveredPrinter.h"
#include "DruObject.h"
#include "DruRecursiveLock.h"
#include "DruString.h"
#include "PrinterRecord.h"

namespace Uvra {

class VekBackEndDbManager;

// The registered printers, kept in memory in the order they were added, and
// found by session handle, printer key, serial number or authentication key.
// Whatever the lookup, the first match in list order wins; a key of 0 means "no printer".
// Lookups by serial number, authentication key, printer key and session handle go through
// indexes (a login asks several of them of a list of thousands, and every report asks by
// handle). Callers get copies, never references into the list.
//
// Lock order: _lock first, then the database manager's call lock (addDevice writes while
// holding _lock, at start-up; registerDiscovered writes without it; detachSession only queues
// its log row) or its lock of retired printers.
// The database manager calls into this list too (a profile made from a printer, a rename),
// but only while it does not hold its call lock, so the order holds.
class VekDeviceManager : public DruObject {
public:
    // The database manager must outlive this list.
    explicit VekDeviceManager(VekBackEndDbManager& database);
    ~VekDeviceManager() override;
    VekDeviceManager(const VekDeviceManager&) = delete;
    VekDeviceManager& operator=(const VekDeviceManager&) = delete;

    // Adds every TB_PRINTER row as addDevice does (start-up, and again when the database comes
    // back), the new printers marked offline in a few statements; false when the rows could not
    // be read. A printer whose delete has begun (retired, see VekBackEndDbManager) is not listed
    // again, by this load or by addDevice.
    bool load();

    uint64_t keyOfHandle(int32_t handle);
    uint64_t keyOfSerial(const DruString& serial);
    int32_t handleOfKey(uint64_t key);
    DruString nameOfKey(uint64_t key);
    DruString serialOfKey(uint64_t key);
    int32_t connectionTypeOfKey(uint64_t key);
    int32_t emulationOfKey(uint64_t key);
    int32_t emulationOfHandle(int32_t handle);
    DruString serialOfAuthKey(const DruString& authKey);
    DruString authKeyOfSerial(const DruString& serial);
    bool isRegistered(const DruString& serial);

    // Copies NAME, LOCATION, SERIAL_NUMBER and IPV4_INTERNAL_ADDRESS; the target is
    // left alone when no printer has the key.
    bool summaryOfKey(uint64_t key, PrinterRecord& target);
    bool findBySerial(const DruString& serial, PrinterRecord& target);
    bool findByHandle(int32_t handle, PrinterRecord& target);
    bool findByKey(uint64_t key, PrinterRecord& target);

    // The printer of the serial number is served by the handle from now on; previous gets the
    // handle that served it until now (-1: none). False when no printer has that serial number.
    bool attachSession(int32_t handle, const DruString& serial);
    bool attachSession(int32_t handle, const DruString& serial, int32_t& previous);
    // Frees the printer of the handle and writes a log row; nothing when no
    // printer holds the handle.
    void detachSession(int32_t handle);
    // Changes fields of the listed printer in place, under the list's lock: `change` only sets
    // fields and calls nothing out; the printer's serial number, auth key, key and session
    // handle stay as they are whatever it does. This is the only way a listed record changes
    // besides the session calls above and the renames below: no whole record taken earlier is
    // ever put back, so a change never undoes another made meanwhile (a new session's handle).
    // `after` (when given) gets a copy of the record as changed. Memory only; false when no
    // printer has the key (or the handle).
    using FieldChange = std::function<void(PrinterRecord&)>;
    bool changeByKey(uint64_t key, const FieldChange& change, PrinterRecord* after = nullptr);
    bool changeByHandle(int32_t handle, const FieldChange& change, PrinterRecord* after = nullptr);
    // Memory only: the rows are deleted by the database operation. `removed` (when given) gets
    // the record as it left the list; false when no printer had the key.
    bool removeDevice(uint64_t key, PrinterRecord* removed = nullptr);
    // Memory only: the NAME and LOCATION of the printer with the key; false when none has it.
    bool renameByKey(uint64_t key, const DruString& name, const DruString& location);
    // Memory only: the LOCATION of the printer with the key; false when none has it.
    bool relocateByKey(uint64_t key, const DruString& location);
    // The keys of the listed printers, in list order, at the time of the call.
    std::vector<uint64_t> keys();

    // The printer load at start: appends a copy unless the same printer is listed,
    // and marks the new one offline in the database.
    void addDevice(const PrinterRecord& record);
    // Registration of a printer found by the local scanner: a new key, its TB_PRINTER
    // row and a log row. A printer already listed only takes over a changed
    // connection type. True when the printer is listed with its row stored: false when
    // the key or the row could not be written (nothing is listed then).
    bool registerDiscovered(const DiscoveredPrinter& discovered, const DruString& authKey,
                            const DruString& location);

    // True when both records are the same printer: equal serial numbers and equal
    // authentication keys.
    static bool sameIdentity(const PrinterRecord& a, const PrinterRecord& b);
    // The record a discovery entry describes (no key, no session).
    static PrinterRecord recordOf(const DiscoveredPrinter& discovered, const DruString& authKey,
                                  const DruString& location);

private:
    // The first printer the predicate accepts, or null; the caller holds _lock.
    template <class Match>
    PrinterRecord* find(const Match& match);
    // The first printer with the serial number, authentication key or printer key, or null;
    // the caller holds _lock.
    PrinterRecord* findSerial(const DruString& serial);
    PrinterRecord* findAuthKey(const DruString& authKey);
    PrinterRecord* findKey(uint64_t key);
    PrinterRecord* findHandle(int32_t handle);
    // The printer at the position is served by the handle (-1: none) from now on, in the
    // handle index too. The caller holds _lock.
    void setHandle(size_t position, int32_t handle);
    void indexHandleOf(size_t position);
    // Lists the last printer in the indexes (an earlier one with the same value stays first).
    void indexLast();
    // Appends the printer and lists it in the indexes; the caller holds _lock.
    void append(PrinterRecord record);
    // After a printer left the list.
    void rebuildIndexes();
    // `change` applied to the printer (the caller holds _lock), its identity and session kept.
    static void changeFields(PrinterRecord& printer, const FieldChange& change, PrinterRecord* after);

    VekBackEndDbManager& _database;
    DruRecursiveLock _lock;
    std::vector<PrinterRecord> _printers; // guarded by _lock
    // Position in _printers of the first printer with each value. guarded by _lock
    std::unordered_map<DruString, size_t> _firstBySerial;
    std::unordered_map<DruString, size_t> _firstByAuthKey;
    std::unordered_map<uint64_t, size_t> _firstByKey;
    // Each handle value held (-1 included): the position of its first printer and how many
    // printers hold it. guarded by _lock
    struct HandleEntry {
        size_t first;
        size_t count;
    };
    std::unordered_map<int32_t, HandleEntry> _byHandle;
};

} // namespace Uvra
