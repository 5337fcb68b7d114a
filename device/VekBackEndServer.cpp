/*
 * Serves the printers' connections: it answers registration and login questions, binds each
 * established session to its printer, and sends the messages queued for an inquiry. A login passes
 * from deviceAuthenticated to connected, and its end arrives at sessionDisconnected, which sets
 * the printer offline. Status changes and log rows are queued to the database's writer, and
 * follow-up notifications hang on those writes. Outgoing messages are popped and sent under a lock
 * chosen by handle, so one connection's messages keep their order. _lock guards the settings held
 * in memory, and the services are tested for null because the server can exist without them.
 */
#include "VekBackEndServer.h"

#include "DiscoveredPrinter.h"
#include "DruException.h"
#include "DruLockGuard.h"
#include "DruUuid.h"
#include "InvalidHandleException.h"
#include "PrinterRecord.h"
#include "SendQueueConfig.h"
#include "SmtpSettings.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServerSession.h"
#include "VekConstants.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekLocalScanner.h"
#include "VekMaintenanceOperations.h"
#include "VekScheduleOperations.h"
#include "VekSendAcknowledgements.h"
#include "VekStringTable.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace Uvra {

namespace {

// Numbers of texts in the string table; log looks them up to word its rows.
constexpr uint32_t TEXT_CONNECTED = 10;
constexpr uint32_t TEXT_AUTHENTICATED = 400;
constexpr uint32_t TEXT_REJECTED = 401;

// Entries are assigned by id, so a second start only writes the same names again. The map is
// filled without a lock, which is why start does it before the port is opened.
void fillMessageNames()
{
    static const std::pair<uint32_t, const char16_t*> names[] = {
        {1000, u"JOD_REQUEST_REGISTER_KEY"},
        {1001, u"JOD_RESPONSE_REGISTER_KEY"},
        {1009, u"JOD_REQUEST_REGISTER"},
        {1010, u"JOD_REQUEST_REGISTER_ALT"},
        {1011, u"JOD_RESPONSE_REGISTER"},
        {2000, u"JOD_REQUEST_CONNECT_KEY"},
        {2001, u"JOD_RESPONSE_CONNECT_KEY"},
        {2010, u"JOD_REQUEST_LOGIN"},
        {2011, u"JOD_RESPONSE_LOGIN"},
        {2012, u"JOD_REQUEST_CIPHER"},
        {2013, u"JOD_RESPONSE_CIPHER"},
        {2020, u"JOD_RESPONSE_LOGIN_FAILED"},
        {2100, u"JOD_REQUEST_ALIVE_CHECK"},
        {2101, u"JOD_RESPONSE_ALIVE_CHECK"},
        {3000, u"TAVO_REQUEST_PRINTER_INFO"},
        {3001, u"TAVO_RESPONSE_PRINTER_INFO"},
        {3002, u"TAVO_REQUEST_PRINTER_STATUS"},
        {3003, u"TAVO_RESPONSE_PRINTER_STATUS"},
        {3004, u"TAVO_REQUEST_STATISTIC"},
        {3005, u"TAVO_RESPONSE_STATISTIC"},
        {3006, u"TAVO_REQUEST_BASE"},
        {3007, u"TAVO_RESPONSE_BASE"},
        {3008, u"TAVO_REQUEST_NETWORK"},
        {3009, u"TAVO_RESPONSE_NETWORK"},
        {3010, u"TAVO_REQUEST_BLUETOOTH"},
        {3011, u"TAVO_RESPONSE_BLUETOOTH"},
        {3012, u"TAVO_REQUEST_SERIAL"},
        {3013, u"TAVO_RESPONSE_SERIAL"},
        {3014, u"TAVO_REQUEST_POWER"},
        {3015, u"TAVO_RESPONSE_POWER"},
        {3016, u"TAVO_REQUEST_TEMPLATE"},
        {3017, u"TAVO_RESPONSE_TEMPLATE"},
        {3018, u"TAVO_REQUEST_SNMP"},
        {3019, u"TAVO_RESPONSE_SNMP"},
        {3020, u"TAVO_REQUEST_BATTERY_STATUS"},
        {3021, u"TAVO_RESPONSE_BATTERY_STATUS"},
        {3097, u"TAVO_REQUEST_INFO_ALL_WLAN"},
        {3098, u"TAVO_REQUEST_INFO_ALL"},
        {3099, u"TAVO_RESPONSE_INFO_ALL"},
        {3100, u"JOD_SEND_CONFIGURATION"},
        {3101, u"JOD_RECEIVE_CONFIGURATION"},
        {3102, u"JOD_SEND_LAN"},
        {3103, u"JOD_RECEIVE_LAN"},
        {3104, u"JOD_SEND_WIRELESS_LAN"},
        {3105, u"JOD_RECEIVE_WIRELESS_LAN"},
        {3200, u"JOD_SCHEDULE_REGISTER"},
        {3201, u"JOD_RESPONSE_SCHEDULE_REGISTER"},
        {3202, u"JOD_RESPONSE_PRINTER_RESTART"},
        {3203, u"JOD_SCHEDULE_START"},
        {3204, u"JOD_RESPONSE_SCHEDULE_START"},
        {3300, u"JOD_SEND_JSON_CONFIGURATION"},
        {3301, u"JOD_RECEIVE_JSON_CONFIGURATION"},
        {3302, u"JOD_SEND_JSON_LAN"},
        {3303, u"JOD_RECEIVE_JSON_LAN"},
        {3304, u"JOD_SEND_JSON_WIRELESS_LAN"},
        {3305, u"JOD_RECEIVE_JSON_WIRELESS_LAN"},
        {3306, u"JOD_SEND_JSON_BLUETOOTH"},
        {3307, u"JOD_RECEIVE_JSON_BLUETOOTH"},
        {3308, u"JOD_SEND_JSON_SERIALPORT"},
        {3309, u"JOD_RECEIVE_JSON_SERIALPORT"},
        {3310, u"JOD_SEND_JSON_SNMP"},
        {3311, u"JOD_RECEIVE_JSON_SNMP"},
        {3312, u"JOD_SEND_JSON_HOX_SERIAL"},
        {3313, u"JOD_RECEIVE_JSON_HOX_SERIAL"},
        {3314, u"JOD_SEND_JSON_HOX_CUSTOM"},
        {3315, u"JOD_RECEIVE_JSON_HOX_CUSTOM"},
        {3316, u"JOD_SEND_JSON_HOX_CUSTOM_INIT"},
        {3317, u"JOD_RECEIVE_JSON_HOX_CUSTOM_INIT"},
        {4000, u"TAVO_SEND_TEMPLATE"},
        {4001, u"TAVO_RECEIVE_TEMPLATE"},
        {4002, u"TAVO_SEND_IMAGE"},
        {4003, u"TAVO_RECEIVE_IMAGE"},
        {4004, u"TAVO_SEND_FONT"},
        {4005, u"TAVO_RECEIVE_FONT"},
        {4006, u"TAVO_SEND_FIRMWARE"},
        {4007, u"TAVO_RECEIVE_FIRMWARE"},
        {4008, u"POS_SEND_NVIMAGE"},
        {4009, u"POS_RECEIVE_NVIMAGE"},
        {4010, u"POS_SEND_FIRMWARE_KELM"},
        {4011, u"POS_RECEIVE_FIRMWARE_KELM"},
        {4012, u"POS_SEND_FIRMWARE_ZEMU"},
        {4013, u"POS_RECEIVE_FIRMWARE_ZEMU"},
        {4014, u"POS_SEND_FONT"},
        {4015, u"POS_RECEIVE_FONT"},
        {4016, u"JOD_SEND_FIRMWARE"},
        {4017, u"JOD_RECEIVE_FIRMWARE"},
        {5000, u"POS_REQUEST_PRINTER_INFO"},
        {5001, u"POS_RESPONSE_PRINTER_INFO"},
        {5002, u"POS_REQUEST_PRINTER_STATUS"},
        {5003, u"POS_RESPONSE_PRINTER_STATUS"},
        {5004, u"POS_REQUEST_STATISTIC"},
        {5005, u"POS_RESPONSE_STATISTIC"},
        {5006, u"POS_REQUEST_BASE"},
        {5007, u"POS_RESPONSE_BASE"},
        {5008, u"POS_REQUEST_NETWORK"},
        {5009, u"POS_RESPONSE_NETWORK"},
        {5010, u"POS_REQUEST_BLUETOOTH"},
        {5011, u"POS_RESPONSE_BLUETOOTH"},
        {5012, u"POS_REQUEST_SERIAL"},
        {5013, u"POS_RESPONSE_SERIAL"},
        {5014, u"POS_REQUEST_POWER"},
        {5015, u"POS_RESPONSE_POWER"},
        {5016, u"POS_REQUEST_NVIMAGE"},
        {5017, u"POS_RESPONSE_NVIMAGE"},
        {5018, u"POS_REQUEST_HOX_PERIPHERAL"},
        {5019, u"POS_RESPONSE_HOX_PERIPHERAL"},
        {5020, u"POS_REQUEST_HOX_SERIAL"},
        {5021, u"POS_RESPONSE_HOX_SERIAL"},
        {5022, u"POS_REQUEST_HOX_CUSTOM"},
        {5023, u"POS_RESPONSE_HOX_CUSTOM"},
        {5024, u"POS_REQUEST_SNMP"},
        {5025, u"POS_RESPONSE_SNMP"},
        {5026, u"POS_REQUEST_BATTERY_STATUS"},
        {5027, u"POS_RESPONSE_BATTERY_STATUS"},
        {5028, u"POS_REQUEST_DIP_SWITCH"},
        {5029, u"POS_RESPONSE_DIP_SWITCH"},
        {5097, u"POS_REQUEST_INFO_ALL_WLAN"},
        {5098, u"POS_REQUEST_INFO_ALL"},
        {5099, u"POS_RESPONSE_PINFORMATION_ALL"},
    };
    for (const auto& [id, name] : names) messageNameMap[id] = DruString(name);
}

// Ids whose requests are written to the event log when sent.
bool loggedWhenSent(uint16_t id)
{
    // The alive check (2100) lies outside these ranges and adds no log row, and neither do the
    // 4000s. 3098 and 5098 are logged, while the answers 3099 and 5099 are just past the end.
    return (id >= 3000 && id <= 3098) || (id >= 3300 && id <= 3317) || (id >= 5000 && id <= 5098);
}

// An exception skips the rest of the work and ends here with a line on stderr, so the caller goes
// on with its next step.
template <class Work>
void guarded(const char* what, int32_t handle, const Work& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s of handle %d: %s\n", what, handle, error.what());
    } catch (...) {
        std::fprintf(stderr, "%s of handle %d failed\n", what, handle);
    }
}

} // namespace

VekBackEndServer::VekBackEndServer() : VekBackEndServer(DEFAULT_SESSIONS, 0, DEFAULT_IDLE_TIMEOUT) {}

VekBackEndServer::VekBackEndServer(int32_t sessions, int32_t workers, int32_t idleTimeout)
    : VekBackEndServerFacade(sessions, workers, idleTimeout), _aliveChecker(*this),
      _transfers([this](uint32_t inquiry, uint64_t printerKey) {
          // The queue is looked up at each call, not captured, because the services are not yet
          // known when the server is constructed.
          VekInquiryQueue* inquiries = _services.inquiries.get();
          // A transfer counts as running only while its inquiry still awaits this printer's answer
          // and has not expired; with no queue, none does.
          return inquiries != nullptr && inquiries->isAwaitingAnswer(inquiry, printerKey) &&
                 inquiries->state(inquiry) != VekInquiryQueue::STATE_EXPIRED;
      })
{
}

// The dispatcher must stop before the members its callbacks use are destroyed.
VekBackEndServer::~VekBackEndServer() { stop(); }

bool VekBackEndServer::setBatteryInterval(uint32_t rounds)
{
    // The range is tested before the cast to a signed number. A refused value leaves the interval
    // as it was.
    if (rounds > MAX_BATTERY_INTERVAL) return false;
    _aliveChecker.setBatteryInterval(static_cast<int32_t>(rounds));
    return true;
}

void VekBackEndServer::setBatteryIntervalWriter(std::function<void(int32_t)> writer)
{
    DruLockGuard guard(_lock);
    _batteryIntervalWriter = std::move(writer);
}

void VekBackEndServer::writeBatteryInterval(int32_t rounds)
{
    std::function<void(int32_t)> writer;
    {
        DruLockGuard guard(_lock);
        // The copy keeps the function alive for the call even if setBatteryIntervalWriter replaces
        // it meanwhile. An empty one means nothing is written.
        writer = _batteryIntervalWriter;
    }
    if (writer) writer(rounds);  // outside _lock: it writes a file
}

void VekBackEndServer::start(uint16_t port, uint32_t bindAddress)
{
    fillMessageNames();
    listen(port, CommonSession::MODE_PLAIN, bindAddress);
    // Set only after listen has returned: should listen throw, the flag is still false and
    // stopThreads has no threads to join.
    _threadsRunning.store(true);
    _aliveChecker.run(false);
    _mailSender.run(false);
    // Has to come before reloadSettings, which lays the flags found in the database over the
    // notification settings.
    initNotifySettings();
    reloadSettings();
}

void VekBackEndServer::reloadSettings()
{
    VekBackEndDbManager* database = _services.database.get();
    if (database == nullptr) return;
    // Held across all the reads, so that two reloads cannot mix an older result over a newer one.
    // _lock is taken only for the short merge, and the database is not read under it.
    std::lock_guard<std::mutex> change(_settingsChangeLock);
    // A failed read leaves what was there.
    std::map<DruString, DruString> flags;
    if (database->selectMailStatus(flags)) {
        DruLockGuard guard(_lock);
        // Flags are merged word by word: a word the database does not hold keeps its value. The
        // recipients and locations below are handed over as complete lists.
        for (const auto& [word, flag] : flags) _notifySettings[word] = flag;
    }
    std::vector<UserTagNotifyEntry> recipients;
    if (database->selectUserTagNotify(recipients)) setNotifyRecipients(recipients);
    std::vector<IpLocationEntry> locations;
    if (database->selectIpLocations(locations)) setIpLocations(locations);
    SmtpSettings smtp;
    if (database->selectSmtpSettings(smtp)) _mailSender.setSmtpSettings(smtp);
}

void VekBackEndServer::stop()
{
    // Connections end first, because their ends still queue status writes; the flush then
    // completes those, and the two threads stop last so that they are still running while the
    // writes finish.
    VekBackEndServerFacade::stop();
    // The queued writes of the last connections may notify through this server.
    if (_services.database) _services.database->flushQueuedWrites();
    stopThreads();
}

void VekBackEndServer::stopThreads()
{
    // The exchange lets one caller through. The destructor calls stop again, and that second pass
    // finds false and returns without joining twice.
    if (!_threadsRunning.exchange(false)) return;
    _aliveChecker.quit();
    _aliveChecker.join();
    _mailSender.quit();
    _mailSender.join();
}

// ---- handshake questions

DruString VekBackEndServer::serialNumberOfAuthKey(const DruString& authKey)
{
    return _services.devices ? _services.devices->serialOfAuthKey(authKey) : DruString();
}

DruString VekBackEndServer::authKeyOfSerialNumber(const DruString& serialNumber)
{
    // registerDevice takes an empty answer to mean that no key is stored for the serial number.
    return _services.devices ? _services.devices->authKeyOfSerial(serialNumber) : DruString();
}

DruString VekBackEndServer::serialOfChannel(int32_t channel)
{
    // The lookup may give no session, or one of another type; both end in an empty serial number,
    // on which the callers give up. A channel is not a handle: handleOfChannel converts between
    // them.
    auto* session = dynamic_cast<VekBackEndServerSession*>(this->session(channel));
    return session != nullptr ? session->serialNumber() : DruString();
}

void VekBackEndServer::deviceAuthenticated(int32_t channel)
{
    DruString serial = serialOfChannel(channel);
    if (serial.isEmpty() || !_services.devices) return;
    // A key of 0 stands for a serial number that is not registered; there is then no status to set
    // and no row to log.
    uint64_t key = _services.devices->keyOfSerial(serial);
    if (key == 0) return;
    setStatus(key, u"authenticating", false);
    log(key, TEXT_AUTHENTICATED);
    // Until the session is established its printer is not bound to it; should it end before,
    // its end still sets the printer offline.
    const int32_t handle = handleOfChannel(channel);
    std::lock_guard<std::mutex> guard(_loginsLock);
    // The entry is taken out again by whichever comes first for this handle: connected,
    // deviceRejected or sessionDisconnected.
    _loginsNotAttached[handle] = key;
}

// Finding and erasing happen under one lock, so a pending login is handed to a single caller;
// anyone asking later gets 0.
uint64_t VekBackEndServer::takeLoginNotAttached(int32_t handle)
{
    std::lock_guard<std::mutex> guard(_loginsLock);
    auto it = _loginsNotAttached.find(handle);
    if (it == _loginsNotAttached.end()) return 0;
    const uint64_t key = it->second;
    _loginsNotAttached.erase(it);
    return key;
}

void VekBackEndServer::setOffline(uint64_t printerKey)
{
    // The notification waits until the status write is done. It captures the key by value because
    // it runs later on the writer's thread, when this call has long returned.
    setStatus(printerKey, u"offline", true, [this, printerKey] { notifyOffline(printerKey); });
}

void VekBackEndServer::deviceRejected(int32_t channel)
{
    // Comes before the early returns, so the pending login is dropped even when the printer cannot
    // be identified.
    takeLoginNotAttached(handleOfChannel(channel));
    DruString serial = serialOfChannel(channel);
    if (serial.isEmpty() || !_services.devices) return;
    uint64_t key = _services.devices->keyOfSerial(serial);
    if (key == 0) return;
    // A failed handshake of a second connection leaves the printer's established session online.
    if (_services.devices->handleOfKey(key) != -1) {
        log(key, TEXT_REJECTED);
        return;
    }
    setStatus(key, u"offline", false);
    // The notification hangs on the log row, the second of the two writes, so both have been
    // queued before it can run.
    log(key, TEXT_REJECTED, 0, [this, key] { notifyOffline(key); });
}

bool VekBackEndServer::allowReRegistration(const DruString& serialNumber)
{
    // Only a registered printer needs a grant, since a first registration passes without one.
    if (!_services.devices || !_services.devices->isRegistered(serialNumber)) return false;
    DruLockGuard guard(_lock);
    // Grants stay until a registration uses them, so their number is capped. A full set refuses
    // every request, even for a serial number it already holds.
    if (_reRegistrationGrants.size() >= MAX_REREGISTRATION_GRANTS) return false;
    _reRegistrationGrants.insert(serialNumber);
    return true;
}

void VekBackEndServer::registerDevice(const DruString& serial, const DruString& waitText, DruString& authKeyOut)
{
    // An empty result is the refusal, so the output is cleared first and each early return below
    // leaves it that way.
    authKeyOut.clear();
    VekDeviceManager* devices = _services.devices.get();
    if (devices == nullptr || serial.isEmpty()) return;
    DruString known = devices->authKeyOfSerial(serial);
    {
        // Handing out a stored key would give the printer's identity to anyone who knows its
        // serial number. A grant is used up by the registration it was made for.
        DruLockGuard guard(_lock);
        // The erase comes first in the condition so that a grant is used up even if no key is
        // stored. A new serial number passes without a grant; a known one passes only with it, and
        // by then the grant is spent even if a later step refuses.
        if (_reRegistrationGrants.erase(serial) == 0 && !known.isEmpty()) {
            std::fprintf(stderr, "registration of an already registered printer refused\n");
            return;
        }
    }
    // The shared pointer keeps this scanner alive until the registration is finished, even if
    // another one is set meanwhile.
    std::shared_ptr<VekLocalScanner> scanner = _scanner.load();
    // A wait text has to be accepted by the scanner, so with a text but no scanner the
    // registration is refused. Without a text this step is skipped.
    if (!waitText.isEmpty() && (!scanner || !scanner->addAcknowledgedFromText(waitText))) return;
    authKeyOut = known;
    // A printer that registers again under a grant keeps its stored key; only a new one gets a
    // fresh UUID with the hyphens taken out.
    if (authKeyOut.isEmpty()) {
        authKeyOut = DruUuid(true).toString();
        authKeyOut.replaceOccurrences(DruString(u"-"), DruString(), true);
    }
    DiscoveredPrinter entry;
    if (scanner) scanner->takeAcknowledged(serial, entry);
    // Without a scanner entry the printer is still registered under the serial number it gave.
    if (entry.serialNumber.isEmpty()) entry.serialNumber = serial;
    DruString address;
    // The casts pass each address byte as the int that %d expects. locationOfAddress compares
    // whole texts, so a location entry must be written the same way, without leading zeros.
    address.format(u"%d.%d.%d.%d", int32_t(entry.ipv4[0]), int32_t(entry.ipv4[1]), int32_t(entry.ipv4[2]),
                   int32_t(entry.ipv4[3]));
    // The key is handed out only once the printer's row is stored: a printer told a key that
    // was never stored could not log in again. Without it the printer is refused and retries.
    if (!devices->registerDiscovered(entry, authKeyOut, locationOfAddress(address))) authKeyOut.clear();
}

// ---- connection events

void VekBackEndServer::connected(int32_t handle)
{
    VekDeviceManager* devices = _services.devices.get();
    if (devices == nullptr) return;
    // From here attachSession binds the printer to the handle, so the login must no longer be
    // listed as pending.
    takeLoginNotAttached(handle);
    guarded("connect", handle, [&] {
        auto* session = dynamic_cast<VekBackEndServerSession*>(sessionByHandle(handle));
        if (session == nullptr) return;
        DruString serial = session->serialNumber();
        int32_t previous = -1;
        // The session is bound before anything is sent on it, because requests and replies find
        // their printer through the handle. A failed binding ends the work here, with no alive
        // checks and no information request.
        if (!devices->attachSession(handle, serial, previous)) return;
        // One printer, one session: a new login replaces the session the printer had.
        if (previous != -1 && previous != handle) {
            try {
                disconnect(previous, false, false);
            } catch (const InvalidHandleException&) {
                // That session has ended meanwhile.
            }
        }
        PrinterRecord printer;
        // A printer with emulation 0 stays connected, but is neither checked for being alive nor
        // asked for its information.
        if (!devices->findBySerial(serial, printer) || printer.EMULATION == 0) return;
        int32_t misses = 0;
        if (printer.CONNECTION_TYPE == CONNECTION_TYPE_SLOW) {
            setStatus(printer.RECORD_KEY, u"preparing", false);
            // A slow connection starts its miss count two below the 0 that others begin with.
            misses = -2;
        }
        _aliveChecker.addSession(handle, misses);
        log(printer.RECORD_KEY, TEXT_CONNECTED);
        // The user key 0 marks a request the server makes on its own, not for a user.
        requestInfoAll(handle, printer.RECORD_KEY, printer.EMULATION, printer.CONNECTION_TYPE, 0);
    });
}

void VekBackEndServer::sessionDisconnected(int32_t handle, int32_t, uint64_t)
{
    // These clean-ups need no device manager, so they come before the test for one and happen in
    // any case.
    _aliveChecker.removeSession(handle);
    _transfers.forget(handle);
    // What its exchanges still had to send will never leave.
    if (_services.inquiries) _services.inquiries->abandonSentOn(handle);
    VekDeviceManager* devices = _services.devices.get();
    if (devices == nullptr) return;
    guarded("disconnect", handle, [&] {
        // The printer must be looked up before detachSession below, which ends the binding between
        // handle and printer.
        if (uint64_t key = devices->keyOfHandle(handle)) {
            setOffline(key);
            return;
        }
        // A session that ended after its login was accepted but before it was established
        // (cut at the handshake deadline, say): its printer goes offline too, unless another
        // session of it is established.
        const uint64_t key = takeLoginNotAttached(handle);
        if (key != 0 && devices->handleOfKey(key) == -1) setOffline(key);
    });
    // A guard of its own: if setting the status offline throws, the handle is still detached.
    guarded("detach", handle, [&] { devices->detachSession(handle); });
}

void VekBackEndServer::onReceive_JOD_RESPONSE_ALIVE_CHECK(int32_t handle) { _aliveChecker.aliveAnswered(handle); }

int32_t VekBackEndServer::requestInfoAll(int32_t handle, uint64_t printerKey, int32_t emulation, int32_t connectionType,
                                         uint64_t userKey)
{
    // The operations object lives only for this call, as in the forwarding methods below, so
    // nothing a later reply needs may be kept in it.
    return VekMaintenanceOperations(*this).requestInfoAll(handle, printerKey, emulation, connectionType, userKey);
}

void VekBackEndServer::acknowledge(int32_t handle, Packet& packet, const char16_t* topic, bool resetsIdle)
{
    VekSendAcknowledgements(*this).onReceiveReply(handle, packet, DruString(topic), resetsIdle);
}

void VekBackEndServer::onReceive_JOD_RECEIVE_JSON(int32_t handle, Packet& packet)
{
    VekSendAcknowledgements(*this).onReceiveJsonReply(handle, packet);
}

// ---- schedules

void VekBackEndServer::registerPowerOnSchedule(uint64_t printerKey, uint64_t scheduleKey)
{
    VekScheduleOperations(*this).registerPowerOnSchedule(printerKey, scheduleKey);
}

void VekBackEndServer::runSchedule(uint64_t scheduleKey) { VekScheduleOperations(*this).runSchedule(scheduleKey); }

void VekBackEndServer::onReceive_JOD_RESPONSE_SCHEDULE_REGISTER(int32_t handle, Packet& packet)
{
    VekScheduleOperations(*this).onScheduleRegistered(handle, packet);
}

void VekBackEndServer::onReceive_JOD_RESPONSE_PRINTER_RESTART(int32_t handle, Packet& packet)
{
    VekScheduleOperations(*this).onPrinterRestarted(handle, packet);
}

void VekBackEndServer::onReceive_JOD_RESPONSE_SCHEDULE_START(int32_t handle, Packet& packet)
{
    VekScheduleOperations(*this).onScheduleStarted(handle, packet);
}

// Status changes and log rows go to the database's group writer: no worker waits for the
// database. `then` runs once the write is done (stored or not), on the writer's thread.
void VekBackEndServer::setStatus(uint64_t printerKey, const char16_t* status, bool writeLog,
                                 std::function<void()> then)
{
    // Without a database nothing is queued, and then is dropped without being run.
    if (!_services.database) return;
    std::function<void(bool)> done;
    // The writer reports success as a bool, which is ignored here because then runs either way.
    // With no then, done stays empty.
    if (then) done = [then = std::move(then)](bool) { then(); };
    _services.database->queuePrinterStatus(DruString(status), 0, DruString(), printerKey, writeLog, std::move(done));
}

void VekBackEndServer::log(uint64_t printerKey, uint32_t text, uint64_t userKey, std::function<void()> then)
{
    if (!_services.database) return;
    std::function<void(bool)> done;
    if (then) done = [then = std::move(then)](bool) { then(); };
    // The text is worded now, when the event happens, and not later when the writer gets to the
    // row.
    GroupWriter::Unit unit = GroupWriter::Unit::of(
        {_services.database->printerLogStatement(userKey, printerKey, VekLogText::format(stringTableText(text)))}, {},
        {}, std::move(done));
    // All log rows of one printer carry its key as their order key.
    unit.orderKey = printerKey;
    _services.database->queueWrite(std::move(unit));
}

// ---- one printer per session

uint64_t VekBackEndServer::ownPrinterKeyBySerial(int32_t handle, const DruString& serialNumber)
{
    if (!_services.devices) return 0;
    // Asked of every status and information report: the key and its serial number, not a copy of the record.
    const uint64_t key = _services.devices->keyOfHandle(handle);
    // A report may name only the printer bound to its own handle. The test for 0 refuses a session
    // that has no printer yet, and on a mismatch the connection is closed, unlike in
    // ownPrinterKeyByKey.
    if (key != 0 && _services.devices->serialOfKey(key) == serialNumber) return key;
    // An unregistered serial number or another printer's: the session is not trusted further.
    std::fprintf(stderr, "handle %d named a printer that is not its own; refused and closed\n", handle);
    disconnectSession(handle);
    return 0;
}

uint64_t VekBackEndServer::ownPrinterKeyByKey(int32_t handle, uint64_t printerKey)
{
    // Here a mismatch only gives 0 and the connection stays open. Testing own against 0 keeps a
    // handle without a printer from matching a message that names key 0.
    uint64_t own = _services.devices ? _services.devices->keyOfHandle(handle) : 0;
    if (own != 0 && own == printerKey) return own;
    return 0;
}

// ---- session cipher

std::shared_ptr<VekCipher> VekBackEndServer::cipherOf(int32_t handle)
{
    auto* session = dynamic_cast<VekBackEndServerSession*>(sessionByHandle(handle));
    std::shared_ptr<VekCipher> cipher = session != nullptr ? session->cipher() : nullptr;
    // Throwing stops the send or the read, so a payload cannot go on unencrypted. The shared
    // pointer returned keeps the cipher alive while it is used, even if the session ends
    // meanwhile.
    if (!cipher) throw DruException(DruString(u"VekBackEndServer: the session has no cipher"));
    return cipher;
}

void VekBackEndServer::encryptPayload(int32_t handle, const DruString& text, std::vector<uint8_t>& output)
{
    // The cipher works on the UTF-8 bytes of the text, so the output length follows those and not
    // the number of characters.
    std::string utf8 = text.toUtf8();
    cipherOf(handle)->encrypt(std::vector<uint8_t>(utf8.begin(), utf8.end()), output);
}

void VekBackEndServer::decryptPayload(int32_t handle, const std::vector<uint8_t>& input, std::vector<uint8_t>& output)
{
    cipherOf(handle)->decrypt(input, output);
}

void VekBackEndServer::decryptBody(int32_t handle, Packet& packet, std::vector<uint8_t>& output)
{
    // Takes everything from the packet's current position to its end, so fields ahead of the
    // encrypted part must have been read already. The position is not moved here.
    const uint8_t* body = packet.buffer() + packet.position();
    decryptPayload(handle, std::vector<uint8_t>(body, body + packet.remains()), output);
}

// ---- send path

bool VekBackEndServer::sendNextInquiryMessage(int32_t handle, uint32_t inquiry, uint64_t printerKey)
{
    VekInquiryQueue* inquiries = _services.inquiries.get();
    if (inquiries == nullptr) return false;
    // One handle always gets the same lock, and it is held from the pop to the send, so two
    // threads cannot swap that connection's messages. Handles that differ by INQUIRY_SEND_STRIPES
    // share a lock and only wait for each other. The cast keeps the index from being negative.
    std::lock_guard<std::mutex> guard(_inquirySendLocks[static_cast<uint32_t>(handle) % INQUIRY_SEND_STRIPES]);
    uint16_t id = 0;
    DruString text;
    std::vector<uint8_t> bytes;
    // The message leaves the queue before it is sent, so one whose send throws cannot be fetched
    // again; trySendNextInquiryMessage reports that as LOST.
    if (!inquiries->popMessage(inquiry, printerKey, id, text, bytes, handle)) return false;
    // The content decides the form: text goes out as encrypted JSON, schedule bytes as they are,
    // other bytes behind the inquiry number. Of the messages without content, the alive check is a
    // bare header and the rest carry the inquiry number alone.
    if (!text.isEmpty()) sendEncryptedJson(handle, id, text);
    else if (!bytes.empty() && (id == JOD_SCHEDULE_REGISTER || id == JOD_SCHEDULE_START)) sendRawBody(handle, id, bytes);
    else if (!bytes.empty()) sendInquiryBody(handle, id, inquiry, bytes);
    else if (id == JOD_REQUEST_ALIVE_CHECK) sendHeader(handle, id);
    else sendInquiryNumber(handle, id, inquiry);
    // Reached only when the send did not throw. The message id serves as the number of the log
    // text too, and the inquiry's context is passed as the user key.
    if (loggedWhenSent(id)) log(printerKey, id, inquiries->context(inquiry, printerKey));
    return true;
}

VekBackEndServer::SendOutcome VekBackEndServer::trySendNextInquiryMessage(int32_t handle, uint32_t inquiry,
                                                                          uint64_t printerKey)
{
    // DruException has its own handler first, because its text comes from message() and not from
    // what().
    try {
        return sendNextInquiryMessage(handle, inquiry, printerKey) ? SendOutcome::SENT : SendOutcome::NOTHING_LEFT;
    } catch (const DruException& error) {
        std::fprintf(stderr, "message of inquiry %u to handle %d lost: %s\n", inquiry, handle,
                     error.message().toUtf8().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "message of inquiry %u to handle %d lost: %s\n", inquiry, handle, error.what());
    } catch (...) {
        std::fprintf(stderr, "message of inquiry %u to handle %d lost\n", inquiry, handle);
    }
    // The lost message is already off the queue, so the rest of this printer's exchange is given
    // up instead of going on with a gap.
    if (_services.inquiries) _services.inquiries->abandon(inquiry, printerKey);
    return SendOutcome::LOST;
}

namespace {

// The packet a send of the calling thread is built in. Every sender builds in a packet of its own
// thread, so messages for different printers are built and encrypted in parallel; nothing is
// shared between senders but each connection's send queue. One connection's messages leave in
// the order they are queued, which its context keeps under that connection's own send lock, and
// the session cipher starts its keystream afresh for every message, so no other order is needed.
// Nothing the send calls comes back into a writer, so the packet is never in use twice.
class OutgoingPacket {
public:
    explicit OutgoingPacket(uint16_t id) : _packet(threadPacket()) { _packet.writeHeader(id, PTYPE_NEW); }
    // A packet grown for a large body (a file push) gives the memory back.
    ~OutgoingPacket() { _packet.shrink(); }
    // A copy would write into the same thread's packet, so copying is ruled out.
    OutgoingPacket(const OutgoingPacket&) = delete;
    OutgoingPacket& operator=(const OutgoingPacket&) = delete;

    Packet& packet() { return _packet; }

private:
    static Packet& threadPacket()
    {
        // Made at a thread's first send and kept until the thread ends, so later messages need no
        // new packet.
        thread_local Packet packet(true, Packet::DEFAULT_CAPACITY);
        return packet;
    }

    Packet& _packet;
};

} // namespace

void VekBackEndServer::flushResponse(int32_t handle, Packet& packet)
{
    // The body must be complete before this point. The same packet is used for the thread's next
    // message, so sendPacket must be finished with it when it returns.
    packet.flip(false);
    sendPacket(handle, packet, SEND_QUEUE_MAIN, 0, true);
}

void VekBackEndServer::sendHeader(int32_t handle, uint16_t id)
{
    OutgoingPacket out(id);
    flushResponse(handle, out.packet());
}

void VekBackEndServer::sendInquiryNumber(int32_t handle, uint16_t id, uint32_t inquiry)
{
    OutgoingPacket out(id);
    out.packet().writeUint32(inquiry);
    flushResponse(handle, out.packet());
}

void VekBackEndServer::sendEncryptedJson(int32_t handle, uint16_t id, const DruString& json)
{
    std::vector<uint8_t> sealed;
    // Encrypting comes before the packet is begun: if the session has no cipher, this throws and
    // no half-built message exists.
    encryptPayload(handle, json, sealed);
    OutgoingPacket out(id);
    out.packet().writeBytes(sealed.data(), static_cast<uint32_t>(sealed.size()));
    flushResponse(handle, out.packet());
}

void VekBackEndServer::sendRawBody(int32_t handle, uint16_t id, const std::vector<uint8_t>& bytes)
{
    // The bytes go out without encryption and without an inquiry number in front, so they must
    // already hold the complete body.
    OutgoingPacket out(id);
    out.packet().writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    flushResponse(handle, out.packet());
}

void VekBackEndServer::sendInquiryBody(int32_t handle, uint16_t id, uint32_t inquiry, const std::vector<uint8_t>& bytes)
{
    OutgoingPacket out(id);
    // The number precedes the bytes, in the same place where sendInquiryNumber puts it.
    out.packet().writeUint32(inquiry);
    out.packet().writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    flushResponse(handle, out.packet());
}

// ---- file transfers

void VekBackEndServer::raiseTransferAllowance(int32_t handle, uint64_t printerKey, uint32_t inquiry, uint16_t id,
                                              uint32_t allowanceMs)
{
    if (handle == -1) return;  // -1 would name every connection
    uint32_t largest = _transfers.add(handle, printerKey, inquiry, id, allowanceMs);
    // The timeout is twice the connection's largest allowance, but not below the server's own.
    // With an idle timeout of 30000, a largest allowance of 60000 gives 120000, and one of 10000
    // leaves 30000.
    setIdleTimeout(handle, std::max(static_cast<uint32_t>(idleTimeout()), 2 * largest));
    // The alive checker needs the allowance as well, since it judges a connection separately from
    // the idle timeout.
    _aliveChecker.extendGrace(handle, largest);
}

void VekBackEndServer::endTransfer(int32_t handle, uint32_t inquiry, uint16_t sentId)
{
    if (handle == -1) return;
    // What remains is the largest allowance of the transfers still running on this connection.
    // With none left it is 0, and the timeout falls back to the server's own.
    uint32_t remaining = _transfers.finish(handle, inquiry, sentId);
    setIdleTimeout(handle, std::max(static_cast<uint32_t>(idleTimeout()), 2 * remaining));
    printerAnswered(handle);
}

void VekBackEndServer::printerAnswered(int32_t handle)
{
    _aliveChecker.clearMisses(handle);
    // Answers also arrive while other transfers are still running, so their grace is extended
    // again; with none running nothing is extended. A handle of -1 is not looked up.
    if (uint32_t remaining = handle == -1 ? 0 : _transfers.largest(handle)) _aliveChecker.extendGrace(handle, remaining);
}

// ---- alive checker requests

void VekBackEndServer::request(int32_t handle, uint64_t printerKey, uint16_t id)
{
    VekInquiryQueue* inquiries = _services.inquiries.get();
    if (inquiries == nullptr) return;
    // Opens an inquiry with user key 0, queues its single message and sends it at once. A failure
    // ends in the guard and does not reach the caller.
    guarded("request", handle, [&] {
        uint32_t inquiry = inquiries->open(printerKey, 0);
        inquiries->pushMessage(inquiry, printerKey, id, REQUEST_TIMEOUT_MS);
        sendNextInquiryMessage(handle, inquiry, printerKey);
    });
}

void VekBackEndServer::requestAliveCheck(int32_t handle)
{
    uint64_t key = _services.devices ? _services.devices->keyOfHandle(handle) : 0;
    // Key 0 means that no printer is bound to the handle, so there is nobody to ask.
    if (key != 0) request(handle, key, JOD_REQUEST_ALIVE_CHECK);
}

void VekBackEndServer::requestBatteryStatus(int32_t handle)
{
    if (!_services.devices) return;
    int32_t emulation = _services.devices->emulationOfHandle(handle);
    uint16_t id = 0;
    // Label and receipt printers are asked with different ids. Any other emulation leaves id at 0,
    // and then no request is made.
    if (emulation == EMULATION_LABEL) id = TAVO_REQUEST_BATTERY_STATUS;
    else if (emulation == EMULATION_RECEIPT || emulation == EMULATION_RECEIPT_2) id = POS_REQUEST_BATTERY_STATUS;
    uint64_t key = id != 0 ? _services.devices->keyOfHandle(handle) : 0;
    if (key != 0) request(handle, key, id);
}

void VekBackEndServer::disconnectSession(int32_t handle)
{
    // The callers only want the session gone, so an exception is no failure to them; one that has
    // already ended satisfies that.
    try {
        disconnect(handle, false, false);
    } catch (...) {
        // The connection ended on its own meanwhile.
    }
}

// ---- IP locations

DruString VekBackEndServer::locationOfAddress(const DruString& address)
{
    DruLockGuard guard(_lock);
    // The first entry with this address wins, so the order of the list decides between duplicates.
    // An unknown address gives an empty text.
    for (const IpLocationEntry& entry : _ipLocations)
        if (entry.IP == address) return entry.LOCATION;
    return DruString();
}

void VekBackEndServer::setIpLocations(const std::vector<IpLocationEntry>& locations)
{
    DruLockGuard guard(_lock);
    // Replaces the whole list; entries missing from the new one are gone.
    _ipLocations = locations;
}

std::vector<IpLocationEntry> VekBackEndServer::ipLocations()
{
    DruLockGuard guard(_lock);
    // Returns a copy made under the lock, so the caller can walk through it while setIpLocations
    // replaces the original.
    return _ipLocations;
}

} // namespace Uvra
