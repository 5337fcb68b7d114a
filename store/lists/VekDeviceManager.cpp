/*
 * Keeps the printer list in a vector and finds printers through hash maps that lead from a value
 * to a position in it. Rows come in through load, addDevice and registerDiscovered, which end in
 * append, and leave through removeDevice, which builds the maps anew. Lookups use a pointer into
 * the vector only while they hold _lock, and hand out copies. The session handle is the one
 * indexed value that changes on a listed printer, through setHandle. The database reads and writes
 * of load and registerDiscovered run without _lock, so both check the list again before they
 * append.
 */
#include "VekDeviceManager.h"

#include <algorithm>
#include <unordered_set>

#include "DruLockGuard.h"
#include "VekBackEndDbManager.h"
#include "VekStringTable.h"

namespace Uvra {

namespace {

// Log texts of the printer list.
constexpr uint32_t kTextRegistered = 0;
constexpr uint32_t kTextDetached = 2;

// The listed printer at the position an index holds for the value, or null.
template <class Index, class Value>
PrinterRecord* at(const Index& index, const Value& value, std::vector<PrinterRecord>& printers) {
    auto it = index.find(value);
    return it == index.end() ? nullptr : &printers[it->second];
}

} // namespace

VekDeviceManager::VekDeviceManager(VekBackEndDbManager& database) : _database(database) {}

VekDeviceManager::~VekDeviceManager() = default;

template <class Match>
PrinterRecord* VekDeviceManager::find(const Match& match) {
    // Walks the whole list. A test on serial number and authentication key together needs this,
    // since each index knows just the first printer of a single value and a later one could hold
    // the pair.
    auto it = std::find_if(_printers.begin(), _printers.end(), match);
    return it == _printers.end() ? nullptr : &*it;
}

PrinterRecord* VekDeviceManager::findSerial(const DruString& serial) { return at(_firstBySerial, serial, _printers); }

PrinterRecord* VekDeviceManager::findAuthKey(const DruString& authKey) { return at(_firstByAuthKey, authKey, _printers); }

PrinterRecord* VekDeviceManager::findKey(uint64_t key) { return at(_firstByKey, key, _printers); }

PrinterRecord* VekDeviceManager::findHandle(int32_t handle) {
    auto it = _byHandle.find(handle);
    return it == _byHandle.end() ? nullptr : &_printers[it->second.first];
}

// Example: handles -1, 7, -1 at positions 0, 1, 2, and position 0 gets 7. The entry of 7 goes from
// first 1, count 1 to first 0, count 2. The entry of -1 drops to count 1, and as its first printer
// left, the walk from position 1 finds position 2.
void VekDeviceManager::setHandle(size_t position, int32_t handle) {
    PrinterRecord& p = _printers[position];
    const int32_t old = p.sessionHandle;
    if (old == handle) return;
    p.sessionHandle = handle;
    HandleEntry& added = _byHandle.try_emplace(handle, HandleEntry{position, 0}).first->second;
    added.first = std::min(added.first, position);
    ++added.count;
    // Searched after the insertion, which may rehash the map and void an iterator taken before.
    // The old value must be indexed already, since the result is used without a test for end.
    auto left = _byHandle.find(old);
    // An entry goes with its last printer. In the other branch the walk needs no bound: the count
    // is above 0 and position was the first holder, so the next one lies behind it.
    if (--left->second.count == 0) {
        _byHandle.erase(left);
    } else if (left->second.first == position) {
        // Another printer holds the old value too: the next one in list order is first now.
        size_t next = position + 1;
        while (_printers[next].sessionHandle != old) ++next;
        left->second.first = next;
    }
}

// Must be called once for each printer, in rising position: try_emplace keeps the position that
// came first, and a second call would leave a count that is too high.
void VekDeviceManager::indexHandleOf(size_t position) {
    HandleEntry& entry = _byHandle.try_emplace(_printers[position].sessionHandle, HandleEntry{position, 0}).first->second;
    ++entry.count;
}

// emplace leaves an existing entry alone: with serial numbers A, B, A the third printer adds none
// and A still leads to position 0. The list must not be empty here.
void VekDeviceManager::indexLast() {
    const size_t last = _printers.size() - 1;
    const PrinterRecord& p = _printers[last];
    _firstBySerial.emplace(p.SERIAL_NUMBER, last);
    _firstByAuthKey.emplace(p.AUTH_KEY, last);
    _firstByKey.emplace(p.RECORD_KEY, last);
    indexHandleOf(last);
}

void VekDeviceManager::append(PrinterRecord record) {
    // The operator was last told what the printer's row says.
    record.notifiedStatus = record.PRINTER_STATUS;
    // May move the vector to new memory, which voids a PrinterRecord pointer taken before. The
    // indexes hold positions and so stay right.
    _printers.push_back(std::move(record));
    indexLast();
}

// Erasing a printer moves the later ones down by one. With serial numbers A, B, A, once position 0
// is erased, B leads to 0 and A to 1. The maps are emptied first because emplace would keep old
// positions and the handle counts would add up.
void VekDeviceManager::rebuildIndexes() {
    _firstBySerial.clear();
    _firstByAuthKey.clear();
    _firstByKey.clear();
    _byHandle.clear();
    for (size_t i = 0; i < _printers.size(); ++i) {
        _firstBySerial.emplace(_printers[i].SERIAL_NUMBER, i);
        _firstByAuthKey.emplace(_printers[i].AUTH_KEY, i);
        _firstByKey.emplace(_printers[i].RECORD_KEY, i);
        indexHandleOf(i);
    }
}

// False leaves the list as it was; true says that the rows were read, even when none of them was
// new.
bool VekDeviceManager::load() {
    std::vector<PrinterRecord> rows;
    if (!_database.loadPrinters([&rows](const PrinterRecord& record) { rows.push_back(record); })) return false;
    // The printers' tags come with them (the status mail reads them from memory).
    _database.loadPrinterTags();
    // As addDevice for each row, with the listed identities kept in a set. The new printers
    // are marked offline before they are listed, so that a login (once the port is open, or
    // after a reload) can only come later and its status stands.
    auto identity = [](const PrinterRecord& p) {
        // The NUL between the parts keeps pairs apart: without it, AB with C and A with BC would
        // both give ABC.
        std::u16string id(p.SERIAL_NUMBER.view());
        id.push_back(u'\0');
        id.append(p.AUTH_KEY.view());
        return id;
    };
    std::vector<PrinterRecord> added;
    {
        DruLockGuard guard(_lock);
        std::unordered_set<std::u16string> listed;
        for (const PrinterRecord& p : _printers) listed.insert(identity(p));
        // insert also turns down a row repeated within rows. The retired test comes first, so that
        // a retired row does not use up its identity for a later row with another key.
        for (PrinterRecord& row : rows)
            if (!_database.isPrinterRetired(row.RECORD_KEY) && listed.insert(identity(row)).second)
                added.push_back(std::move(row));
    }
    _database.markPrintersOffline(added);
    DruLockGuard guard(_lock);
    // Built anew, since addDevice or registerDiscovered may have listed one of these printers
    // while the lock was free.
    std::unordered_set<std::u16string> listed;
    for (const PrinterRecord& p : _printers) listed.insert(identity(p));
    // A delete may have begun while the rows were marked.
    for (PrinterRecord& p : added)
        if (!_database.isPrinterRetired(p.RECORD_KEY) && listed.insert(identity(p)).second) append(std::move(p));
    return true;
}

uint64_t VekDeviceManager::keyOfHandle(int32_t handle) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findHandle(handle);
    return p ? p->RECORD_KEY : 0;
}

uint64_t VekDeviceManager::keyOfSerial(const DruString& serial) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findSerial(serial);
    return p ? p->RECORD_KEY : 0;
}

// -1 has two meanings here: no printer has the key, or the printer has no session.
int32_t VekDeviceManager::handleOfKey(uint64_t key) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    return p ? p->sessionHandle : -1;
}

DruString VekDeviceManager::nameOfKey(uint64_t key) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    return p ? p->NAME : DruString();
}

DruString VekDeviceManager::serialOfKey(uint64_t key) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    return p ? p->SERIAL_NUMBER : DruString();
}

int32_t VekDeviceManager::connectionTypeOfKey(uint64_t key) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    return p ? p->CONNECTION_TYPE : 0;
}

int32_t VekDeviceManager::emulationOfKey(uint64_t key) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    return p ? p->EMULATION : 0;
}

int32_t VekDeviceManager::emulationOfHandle(int32_t handle) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findHandle(handle);
    return p ? p->EMULATION : 0;
}

DruString VekDeviceManager::serialOfAuthKey(const DruString& authKey) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findAuthKey(authKey);
    return p ? p->SERIAL_NUMBER : DruString();
}

DruString VekDeviceManager::authKeyOfSerial(const DruString& serial) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findSerial(serial);
    return p ? p->AUTH_KEY : DruString();
}

bool VekDeviceManager::isRegistered(const DruString& serial) {
    DruLockGuard guard(_lock);
    return findSerial(serial) != nullptr;
}

bool VekDeviceManager::summaryOfKey(uint64_t key, PrinterRecord& target) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    if (!p) return false;
    target.NAME = p->NAME;
    target.LOCATION = p->LOCATION;
    target.SERIAL_NUMBER = p->SERIAL_NUMBER;
    target.IPV4_INTERNAL_ADDRESS = p->IPV4_INTERNAL_ADDRESS;
    return true;
}

bool VekDeviceManager::findBySerial(const DruString& serial, PrinterRecord& target) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findSerial(serial);
    if (p) target = *p;
    return p != nullptr;
}

bool VekDeviceManager::findByHandle(int32_t handle, PrinterRecord& target) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findHandle(handle);
    if (p) target = *p;
    return p != nullptr;
}

bool VekDeviceManager::findByKey(uint64_t key, PrinterRecord& target) {
    DruLockGuard guard(_lock);
    const PrinterRecord* p = findKey(key);
    if (p) target = *p;
    return p != nullptr;
}

bool VekDeviceManager::attachSession(int32_t handle, const DruString& serial) {
    int32_t previous = -1;
    return attachSession(handle, serial, previous);
}

// The old handle is read before setHandle overwrites it. Another printer that holds the new handle
// keeps it, and lookups by handle then give the earlier of the two in the list.
bool VekDeviceManager::attachSession(int32_t handle, const DruString& serial, int32_t& previous) {
    DruLockGuard guard(_lock);
    PrinterRecord* p = findSerial(serial);
    previous = p ? p->sessionHandle : -1;
    if (p) setHandle(static_cast<size_t>(p - _printers.data()), handle);
    return p != nullptr;
}

// A session that was already replaced frees nothing: after attachSession moves a printer from 5 to
// 9, and with no other printer on 5, detachSession(5) returns without a log row and the newer
// session stays.
void VekDeviceManager::detachSession(int32_t handle) {
    DruLockGuard guard(_lock);
    PrinterRecord* p = findHandle(handle);
    if (!p) return;
    setHandle(static_cast<size_t>(p - _printers.data()), -1);
    _database.queuePrinterLog(0, p->RECORD_KEY, stringTableText(kTextDetached));
}

void VekDeviceManager::changeFields(PrinterRecord& printer, const FieldChange& change, PrinterRecord* after) {
    // Copies, as change may write over the fields. All four are keys of the indexes, which would
    // lead to the wrong printer if one changed here.
    const DruString serial = printer.SERIAL_NUMBER, authKey = printer.AUTH_KEY;
    const uint64_t key = printer.RECORD_KEY;
    const int32_t handle = printer.sessionHandle;
    change(printer);
    printer.SERIAL_NUMBER = serial;
    printer.AUTH_KEY = authKey;
    printer.RECORD_KEY = key;
    printer.sessionHandle = handle;
    if (after) *after = printer;
}

// change runs under _lock with a reference into the vector, so it must not add or remove printers:
// that could move the record away under it.
bool VekDeviceManager::changeByKey(uint64_t key, const FieldChange& change, PrinterRecord* after) {
    DruLockGuard guard(_lock);
    PrinterRecord* p = findKey(key);
    if (p) changeFields(*p, change, after);
    return p != nullptr;
}

bool VekDeviceManager::changeByHandle(int32_t handle, const FieldChange& change, PrinterRecord* after) {
    // The index would answer -1 with the first printer without a session, and the change would
    // land there.
    if (handle == -1) return false;  // the value of every printer without a session
    DruLockGuard guard(_lock);
    PrinterRecord* p = findHandle(handle);
    if (p) changeFields(*p, change, after);
    return p != nullptr;
}

bool VekDeviceManager::renameByKey(uint64_t key, const DruString& name, const DruString& location) {
    DruLockGuard guard(_lock);
    PrinterRecord* p = findKey(key);
    if (!p) return false;
    p->NAME = name;
    p->LOCATION = location;
    return true;
}

bool VekDeviceManager::relocateByKey(uint64_t key, const DruString& location) {
    DruLockGuard guard(_lock);
    PrinterRecord* p = findKey(key);
    if (p) p->LOCATION = location;
    return p != nullptr;
}

std::vector<uint64_t> VekDeviceManager::keys() {
    DruLockGuard guard(_lock);
    std::vector<uint64_t> out;
    out.reserve(_printers.size());
    for (const PrinterRecord& printer : _printers) out.push_back(printer.RECORD_KEY);
    return out;
}

bool VekDeviceManager::removeDevice(uint64_t key, PrinterRecord* removed) {
    DruLockGuard guard(_lock);
    PrinterRecord* p = findKey(key);
    if (!p) return false;
    // Copied before the erase, after which p no longer points at this printer.
    if (removed) *removed = *p;
    _printers.erase(_printers.begin() + (p - _printers.data()));
    rebuildIndexes();
    return true;
}

void VekDeviceManager::addDevice(const PrinterRecord& record) {
    DruLockGuard guard(_lock);
    if (_database.isPrinterRetired(record.RECORD_KEY)) return;
    if (find([&record](const PrinterRecord& p) { return sameIdentity(p, record); })) return;
    append(record);
    // Written before _lock is let go, so attachSession can give this printer a session only after
    // the offline mark.
    _database.updatePrinterStatus(DruString(u"offline"), record.BATTERY_LEVEL, record.CASHDRAWER,
                                  record.RECORD_KEY, true);
}

bool VekDeviceManager::registerDiscovered(const DiscoveredPrinter& discovered, const DruString& authKey,
                                          const DruString& location) {
    PrinterRecord record = recordOf(discovered, authKey, location);
    auto known = [&record](const PrinterRecord& p) { return sameIdentity(p, record); };
    {
        DruLockGuard guard(_lock);
        if (PrinterRecord* listed = find(known)) {
            listed->CONNECTION_TYPE = record.CONNECTION_TYPE;
            return true;
        }
    }
    // The database is called without the list's lock, so that the printers' lookups never wait
    // for it; registrations come one at a time (the list's changes of the same printer are
    // checked again below, and the row's serial number is unique).
    record.RECORD_KEY = _database.newRecordKey();
    // A key of 0 ends the registration before a row is written, as 0 stands for no printer.
    if (record.RECORD_KEY == 0 || !_database.savePrinter(record)) return false;
    {
        DruLockGuard guard(_lock);
        // The printer can be listed by now, for instance by a load that read the row just saved.
        // Then only the connection type is taken over and no log row is queued.
        if (PrinterRecord* listed = find(known)) {
            listed->CONNECTION_TYPE = record.CONNECTION_TYPE;
            return true;
        }
        append(record);
    }
    _database.queuePrinterLog(0, record.RECORD_KEY, stringTableText(kTextRegistered));
    return true;
}

// Two records with one serial number and different authentication keys count as two printers. The
// printer key is left out, as a record from recordOf has none yet.
bool VekDeviceManager::sameIdentity(const PrinterRecord& a, const PrinterRecord& b) {
    return a.SERIAL_NUMBER == b.SERIAL_NUMBER && a.AUTH_KEY == b.AUTH_KEY;
}

PrinterRecord VekDeviceManager::recordOf(const DiscoveredPrinter& d, const DruString& authKey,
                                         const DruString& location) {
    PrinterRecord r;
    r.SERIAL_NUMBER = d.serialNumber;
    r.AUTH_KEY = authKey;
    r.MODEL = d.modelName;
    r.FIRMWARE = d.firmwareVersion;
    r.HOX_FIRMWARE = d.gatewayFirmware;
    r.MAC_ADDRESS.format(u"%02x:%02x:%02x:%02x:%02x:%02x", d.mac[0], d.mac[1], d.mac[2], d.mac[3], d.mac[4],
                         d.mac[5]);
    r.IPV4_INTERNAL_ADDRESS.format(u"%d.%d.%d.%d", d.ipv4[0], d.ipv4[1], d.ipv4[2], d.ipv4[3]);
    r.EMULATION = d.emulation;
    r.DEVICE_TYPE = d.printerType;
    r.CONNECTION_TYPE = d.connectionType;
    r.LOCATION = location;
    return r;
}

} // namespace Uvra
