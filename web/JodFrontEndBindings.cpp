/*
 * Routes front-end requests to the database manager, the device server, the local scanner and the
 * scheduler. A method first checks that the objects it needs exist, then forwards the body and
 * returns the answer it gets. When one is missing the request is refused quietly: false for bool
 * methods, -1 for printer commands, an empty list for queries, and nothing at all for void
 * methods. Printer commands and fleet settings go through short-lived operation objects built
 * around the server, while edits of users, tags, resources, profiles and schedules go to the
 * database manager. The scanner can be swapped while requests run, so it alone is read under a
 * lock.
 */
#include "JodFrontEndBindings.h"

#include "ScheduleUserRequestParsers.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"
#include "PrinterRecord.h"
#include "PrinterStatusCounts.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "DruTime.h"
#include "VekApplyOperations.h"
#include "VekDeviceManager.h"
#include "VekDeviceSettingsOperations.h"
#include "VekFleetSettingsOperations.h"
#include "VekScheduleOperations.h"
#include "VekMaintenanceOperations.h"
#include "VekLocalScanner.h"
#include "VekScheduler.h"
#include "VekUserManager.h"

namespace Uvra {

// Any of the four may be null. The methods test what they need on each call, so a partly equipped
// instance still serves the rest.
JodFrontEndBindings::JodFrontEndBindings(std::shared_ptr<VekBackEndDbManager> database,
                                         std::shared_ptr<VekUserManager> users,
                                         std::shared_ptr<VekDeviceManager> devices,
                                         std::shared_ptr<VekBackEndServer> server)
    : _database(std::move(database)), _users(std::move(users)), _devices(std::move(devices)), _server(std::move(server))
{
}

JodFrontEndBindings::~JodFrontEndBindings() = default;

bool JodFrontEndBindings::saveUserInvite(JsonBody body, uint64_t actingUser)
{
    std::vector<UserInviteRecord> invites;
    // The order matters: the null test comes first, and the body must parse before the database
    // manager is called, so a malformed request never reaches it.
    if (!_database || !parseInviteRequest(body.bytes(), uint32_t(body.length()), invites)) return false;
    return _database->saveUserInvite(invites, actingUser);
}

bool JodFrontEndBindings::saveUser(JsonBody body, uint64_t actingUser)
{
    UserRecord user;
    // The user manager is passed on by reference, so it has to be tested here; a null one could
    // not be reported further down.
    if (!_database || !_users || !parseUserRequest(body.bytes(), uint32_t(body.length()), user)) return false;
    return _database->saveUser(user, actingUser, *_users);
}

bool JodFrontEndBindings::deleteUserInvite(JsonBody body, uint64_t actingUser)
{
    UserRecord user;
    // Uses the same parser as saveUser, not the invite parser of saveUserInvite, so the body must
    // describe a user and not a list of invites.
    if (!_database || !_users || !parseUserRequest(body.bytes(), uint32_t(body.length()), user)) return false;
    return _database->deleteUserInvite(user, actingUser, *_users);
}

bool JodFrontEndBindings::updateUserPassword(JsonBody body, uint64_t actingUser)
{
    if (!_database || !_users) return false;
    // The body is handed over unparsed, unlike in saveUser, so judging its content is left to the
    // database manager.
    return _database->updateUserPassword(body.bytes(), uint32_t(body.length()), actingUser, *_users);
}

bool JodFrontEndBindings::deleteUser(JsonBody body, uint64_t actingUser)
{
    if (!_database || !_users) return false;
    return _database->deleteUser(body.bytes(), uint32_t(body.length()), actingUser, *_users);
}

// Passing null detaches the scanner, after which scans do nothing and registration requests return
// false. A call already running on the old scanner keeps its own reference and finishes on it.
void JodFrontEndBindings::setLocalScanner(std::shared_ptr<VekLocalScanner> scanner)
{
    std::lock_guard<std::mutex> guard(_scannerLock);
    _scanner = std::move(scanner);
}

// Returns a copy so that the lock is released before the scanner is used. A slow scan call then
// does not hold up setLocalScanner, and the scanner lives on if it is replaced meanwhile. Use this
// instead of reading _scanner directly.
std::shared_ptr<VekLocalScanner> JodFrontEndBindings::localScanner()
{
    std::lock_guard<std::mutex> guard(_scannerLock);
    return _scanner;
}

void JodFrontEndBindings::startScan()
{
    if (auto scanner = localScanner()) scanner->startScan();
}

void JodFrontEndBindings::stopScan()
{
    if (auto scanner = localScanner()) scanner->stopScan();
}

bool JodFrontEndBindings::requestRegistration(const DruString& serialNumber)
{
    // Fetched once, so the null test and the request concern the same scanner even if another
    // thread swaps it in between.
    auto scanner = localScanner();
    if (!scanner || !scanner->requestRegistration(serialNumber)) return false;
    // The console asked for this printer: a registered one may receive its key once more.
    if (_server) _server->allowReRegistration(serialNumber);
    return true;
}

std::vector<JodFoundPrinter> JodFrontEndBindings::foundPrinters()
{
    std::vector<JodFoundPrinter> out;
    auto scanner = localScanner();
    // No scanner looks the same to the caller as a scan that found nothing.
    if (!scanner) return out;
    // Copies field by field into the front end's own type. A field added to both types stays at
    // its default until it is also copied here.
    for (const DiscoveredPrinter& found : scanner->foundPrinters()) {
        JodFoundPrinter p;
        p.registered = found.registered;
        p.mac = found.mac;
        p.ipv4 = found.ipv4;
        p.emulation = found.emulation;
        p.printerType = found.printerType;
        p.connectionType = found.connectionType;
        p.modelName = found.modelName;
        p.serialNumber = found.serialNumber;
        p.firmwareVersion = found.firmwareVersion;
        out.push_back(std::move(p));
    }
    return out;
}

// ---- printers and batteries --------------------------------------------------------------------

bool JodFrontEndBindings::updatePrinterNameLocation(JsonBody body, uint64_t actingUser)
{
    if (!_database || !_devices) return false;
    VekBackEndDbManager::PrinterListAccess printers;
    // The callbacks below capture this raw pointer, not a shared one. They are valid while
    // _devices holds the manager, so they must not be kept beyond this call.
    VekDeviceManager* devices = _devices.get();
    // Gives the database manager two narrow functions instead of the whole device manager: find
    // fills the caller's record, rename changes the entry in the device list.
    printers.find = [devices](uint64_t key, PrinterRecord& copy) { return devices->findByKey(key, copy); };
    printers.rename = [devices](uint64_t key, const DruString& name, const DruString& location) {
        return devices->renameByKey(key, name, location);
    };
    return _database->updatePrinterNameLocation(body, actingUser, printers);
}

bool JodFrontEndBindings::updateBatteryName(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateBatteryName(body, actingUser);
}

bool JodFrontEndBindings::countPrintersByStatus(JodPrinterCounts& out)
{
    // Counted into a local first, so `out` is left untouched when the database is missing or the
    // count fails.
    PrinterStatusCounts counts;
    if (!_database || !_database->countPrintersByStatus(counts)) return false;
    out.offline = counts.offline;
    out.online = counts.online;
    out.error = counts.error;
    out.warning = counts.warning;
    out.total = counts.total;
    return true;
}

int32_t JodFrontEndBindings::batteryInterval()
{
    // Falls back to the base class's interval rather than NOTHING_STARTED, because a caller would
    // take -1 for an interval.
    return _server ? _server->aliveChecker().batteryInterval() : JodFrontEndOperations::batteryInterval();
}

// ---- printer commands --------------------------------------------------------------------------

namespace {

// Answer of the int32_t commands when there is no server. It is not zero, so it counts as true if
// converted to bool; compare the number instead.
constexpr int32_t NOTHING_STARTED = -1;

}  // namespace

int32_t JodFrontEndBindings::modifyDeviceSettings(JsonBody body, uint64_t actingUser)
{
    // The operations object is a temporary that is gone once the call returns, so it cannot carry
    // state from one request to the next. The other printer commands follow the same pattern.
    return _server ? VekDeviceSettingsOperations(*_server).modifyDeviceSettings(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::refreshDevice(JsonBody body, uint64_t printerKey, uint64_t actingUser)
{
    // The printer key comes as its own argument beside the body, and both are passed on without
    // being compared here.
    return _server ? VekDeviceSettingsOperations(*_server).refreshDevice(body, printerKey, actingUser)
                   : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::refreshDeviceItems(JsonBody body, uint64_t printerKey, const DruString& item,
                                                uint64_t actingUser)
{
    return _server ? VekDeviceSettingsOperations(*_server).refreshDeviceItems(body, printerKey, item, actingUser)
                   : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::applyHoxSetting(JsonBody body, uint64_t actingUser)
{
    // The four Hox commands go through the device settings operations, the same class that serves
    // modifyDeviceSettings.
    return _server ? VekDeviceSettingsOperations(*_server).applyHoxSetting(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::applyHoxSerial(JsonBody body, uint64_t actingUser)
{
    return _server ? VekDeviceSettingsOperations(*_server).applyHoxSerial(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::addHoxCustom(JsonBody body, uint64_t actingUser)
{
    return _server ? VekDeviceSettingsOperations(*_server).addHoxCustom(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::defaultHoxCustom(JsonBody body, uint64_t actingUser)
{
    return _server ? VekDeviceSettingsOperations(*_server).defaultHoxCustom(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::printConfiguration(JsonBody body, uint64_t actingUser)
{
    // From here to updateFirmware the commands go through the maintenance operations instead.
    return _server ? VekMaintenanceOperations(*_server).printConfiguration(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::factoryReset(JsonBody body, uint64_t actingUser)
{
    return _server ? VekMaintenanceOperations(*_server).factoryReset(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::calibrate(JsonBody body, uint64_t actingUser)
{
    return _server ? VekMaintenanceOperations(*_server).calibrate(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::resetPrinter(JsonBody body, uint64_t actingUser)
{
    return _server ? VekMaintenanceOperations(*_server).resetPrinter(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::requestPrinterStatus(JsonBody body, uint64_t actingUser)
{
    return _server ? VekMaintenanceOperations(*_server).requestPrinterStatus(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::deleteDevice(JsonBody body, uint64_t actingUser)
{
    // Goes through the server and returns a number, unlike deleteUser or deleteTag, which go to
    // the database manager and return bool.
    return _server ? VekMaintenanceOperations(*_server).deleteDevice(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::updateFirmware(JsonBody body, uint64_t actingUser)
{
    return _server ? VekMaintenanceOperations(*_server).updateFirmware(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::applyProfileToPrinters(JsonBody body, uint64_t actingUser)
{
    // Passes the body on whole. Which printers are meant is worked out behind this call, as it is
    // for the tag variant below.
    return _server ? VekApplyOperations(*_server).applyProfileToPrinters(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::applyProfileToTags(JsonBody body, uint64_t actingUser)
{
    return _server ? VekApplyOperations(*_server).applyProfileToTags(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::pushResourceToPrinters(JsonBody body, uint64_t actingUser)
{
    return _server ? VekApplyOperations(*_server).pushResourceToPrinters(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::pushResourceToTags(JsonBody body, uint64_t actingUser)
{
    return _server ? VekApplyOperations(*_server).pushResourceToTags(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::suspendSchedule(JsonBody body, uint64_t actingUser)
{
    // Suspending and resuming need the server, whereas inserting, updating and deleting a schedule
    // need the database manager. One group can therefore work while the other is refused.
    return _server ? VekScheduleOperations(*_server).suspendSchedule(body, actingUser) : NOTHING_STARTED;
}

int32_t JodFrontEndBindings::resumeSchedule(JsonBody body, uint64_t actingUser)
{
    return _server ? VekScheduleOperations(*_server).resumeSchedule(body, actingUser) : NOTHING_STARTED;
}

// ---- fleet settings ----------------------------------------------------------------------------

bool JodFrontEndBindings::updateNotifyEmail(JsonBody body, uint64_t actingUser)
{
    // && stops at a null server, so *_server is not dereferenced and no operations object is
    // built.
    return _server && VekFleetSettingsOperations(*_server).updateNotifyEmail(body, actingUser);
}

bool JodFrontEndBindings::updateSmtp(JsonBody body, uint64_t actingUser)
{
    return _server && VekFleetSettingsOperations(*_server).updateSmtp(body, actingUser);
}

bool JodFrontEndBindings::updateIpLocations(JsonBody body, uint64_t actingUser)
{
    return _server && VekFleetSettingsOperations(*_server).updateIpLocations(body, actingUser);
}

bool JodFrontEndBindings::reapplyIpLocations(JsonBody body, uint64_t actingUser)
{
    return _server && VekFleetSettingsOperations(*_server).reapplyIpLocations(body, actingUser);
}

int32_t JodFrontEndBindings::setBatteryInterval(JsonBody body, uint64_t actingUser)
{
    // The one fleet setting that returns a number, so a missing server gives -1 here and not
    // false.
    return _server ? VekFleetSettingsOperations(*_server).setBatteryInterval(body, actingUser) : NOTHING_STARTED;
}

// ---- tags and resources ------------------------------------------------------------------------

bool JodFrontEndBindings::insertTag(JsonBody body, uint64_t actingUser)
{
    // False covers both a missing database manager and a change it turned down; the caller cannot
    // tell them apart. This holds for the tag and resource edits that follow.
    return _database && _database->insertTag(body, actingUser);
}

bool JodFrontEndBindings::updateTag(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateTag(body, actingUser);
}

bool JodFrontEndBindings::deleteTag(JsonBody body, uint64_t actingUser)
{
    return _database && _database->deleteTag(body, actingUser);
}

bool JodFrontEndBindings::attachPrintersToTag(JsonBody body, uint64_t actingUser)
{
    return _database && _database->attachPrintersToTag(body, actingUser);
}

bool JodFrontEndBindings::detachPrintersFromTag(JsonBody body, uint64_t actingUser)
{
    return _database && _database->detachPrintersFromTag(body, actingUser);
}

bool JodFrontEndBindings::replacePrinterTags(JsonBody body, uint64_t actingUser)
{
    return _database && _database->replacePrinterTags(body, actingUser);
}

bool JodFrontEndBindings::addPrintersToTags(JsonBody body, uint64_t actingUser)
{
    return _database && _database->addPrintersToTags(body, actingUser);
}

bool JodFrontEndBindings::insertResource(JsonBody body, uint64_t actingUser)
{
    // Calls the database manager and not the server; sending a resource to printers is a separate
    // request, pushResourceToPrinters or pushResourceToTags.
    return _database && _database->insertResource(body, actingUser);
}

bool JodFrontEndBindings::updateResource(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateResource(body, actingUser);
}

bool JodFrontEndBindings::deleteResource(JsonBody body, uint64_t actingUser)
{
    return _database && _database->deleteResource(body, actingUser);
}

// ---- scheduler ---------------------------------------------------------------------------------

void JodFrontEndBindings::reloadSchedules()
{
    // Unlike _scanner, _scheduler is read without a lock, so it must not be replaced while
    // requests are being served.
    if (_scheduler) _scheduler->reload();
}

std::vector<uint32_t> JodFrontEndBindings::nextOccurrences(uint64_t scheduleKey)
{
    std::vector<uint32_t> packed;
    if (!_scheduler) return packed;
    // One value out for each value in, in the scheduler's order: three occurrences give three
    // packed times. Callers receive DruTime's packed form, not seconds, so they must not subtract
    // two entries to get a duration in seconds.
    for (uint32_t seconds : _scheduler->nextOccurrences(scheduleKey)) {
        DruTime when(DruTime::INVALID);
        // The input is unsigned 32-bit, so with a 64-bit time_t values above 2147483647 stay
        // positive.
        when.setLocal(static_cast<std::time_t>(seconds));
        packed.push_back(when.packed());
    }
    return packed;
}

// ---- profiles and schedules --------------------------------------------------------------------

bool JodFrontEndBindings::insertProfileFromPrinter(JsonBody body, uint64_t actingUser)
{
    // Both objects are needed, since the database manager receives the device manager by reference
    // as well as the body.
    if (!_database || !_devices) return false;
    return _database->insertProfileFromPrinter(body.bytes(), uint32_t(body.length()), actingUser, *_devices);
}

// The acting user is left unnamed because the database call takes none; the neighbouring profile
// edits do pass it on.
bool JodFrontEndBindings::updateProfileSettingEnable(JsonBody body, uint64_t)
{
    return _database && _database->updateProfileSettingEnable(body.bytes(), uint32_t(body.length()));
}

bool JodFrontEndBindings::insertProfile(JsonBody body, uint64_t actingUser)
{
    // Profile and schedule edits pass the raw bytes with a 32-bit length, where the tag edits pass
    // the JsonBody itself. A body must therefore be shorter than 4 GiB to keep its true length.
    return _database && _database->insertProfile(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::insertHoxCustomProfile(JsonBody body, uint64_t actingUser)
{
    return _database && _database->insertHoxCustomProfile(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::deleteProfile(JsonBody body, uint64_t actingUser)
{
    return _database && _database->deleteProfile(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::attachResourcesToProfile(JsonBody body, uint64_t actingUser)
{
    return _database && _database->attachResourcesToProfile(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::detachResourcesFromProfile(JsonBody body, uint64_t actingUser)
{
    return _database && _database->detachResourcesFromProfile(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::copyProfile(JsonBody body, uint64_t actingUser)
{
    return _database && _database->copyProfile(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::updateProfileCommand(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateProfileCommand(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::updateProfileName(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateProfileName(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::insertSchedule(JsonBody body, uint64_t actingUser)
{
    // Neither this nor the four schedule edits below call reloadSchedules; asking the scheduler to
    // reload is a separate operation.
    return _database && _database->insertSchedule(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::updateSchedule(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateSchedule(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::updateScheduleTags(JsonBody body, uint64_t actingUser)
{
    return _database && _database->updateScheduleTags(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::deleteSchedule(JsonBody body, uint64_t actingUser)
{
    return _database && _database->deleteSchedule(body.bytes(), uint32_t(body.length()), actingUser);
}

bool JodFrontEndBindings::renameSchedule(JsonBody body, uint64_t actingUser)
{
    return _database && _database->renameSchedule(body.bytes(), uint32_t(body.length()), actingUser);
}

}  // namespace Uvra
