/*
 * Fans a profile or a single resource out to printers by filling one inquiry per printer and
 * starting it. The JSON entry points parse the request, read the rows they need, turn tags into
 * printer keys and pass the list through `once` to `applyToEach` or `pushToEach`. Those loops end
 * in `applyProfileToPrinter` or `pushOne`, which both check that the printer has a session, open
 * the inquiry, queue messages under its number and only then call `trySendNextInquiryMessage`.
 * Early exits return NO_INQUIRY, and the order of the queueing calls is the order in which the
 * messages enter the inquiry.
 */
#include "VekApplyOperations.h"

#include "FleetRequestParsers.h"
#include "TagSelection.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekCommandFrames.h"
#include "VekDeviceManager.h"
#include "VekDeviceSettingsOperations.h"
#include "VekFilePushes.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"

#include <algorithm>
#include <set>

namespace Uvra {

namespace {

// Report requests wait as long as the server's ordinary requests; the command frame has its own
// limit.
constexpr uint32_t REPORT_TIMEOUT_MS = VekBackEndServer::REQUEST_TIMEOUT_MS;

} // namespace

// The set only answers whether a key was seen before, while the vector keeps the caller's order:
// {7, 3, 7} becomes {7, 3}. The order matters because the list operations return the result of a
// late entry.
std::vector<uint64_t> VekApplyOperations::once(const std::vector<uint64_t>& keys)
{
    std::vector<uint64_t> out;
    std::set<uint64_t> seen;
    for (uint64_t key : keys)
        if (seen.insert(key).second) out.push_back(key);
    return out;
}

// ---- profiles

bool VekApplyOperations::loadProfile(uint64_t profileKey, ProfileSettings& out)
{
    // A profile's settings are read with the same queries as a printer's, with the profile key in
    // place of the printer key. The chain stops at the first failed read, so on false `out` may be
    // partly filled and must not be used. The resource list is not read here; the two list
    // operations fill it after this succeeds.
    VekBackEndDbManager* database = _server.services().database.get();
    return database != nullptr && database->selectProfile(profileKey, out.profile) &&
           database->selectPrinterBase(profileKey, out.base) &&
           database->selectPrinterBluetooth(profileKey, out.bluetooth) &&
           database->selectPrinterNetwork(profileKey, out.network) &&
           database->selectPrinterPower(profileKey, out.power) &&
           database->selectPrinterSerial(profileKey, out.serial) && database->selectPrinterSnmp(profileKey, out.snmp);
}

int32_t VekApplyOperations::applyProfileToPrinters(JsonBody body, uint64_t actingUser)
{
    ProfilePrinters request;
    ProfileSettings profile;
    // The order of the tests matters: the database is tested before it is used, and parsing must
    // fill the profile key before the reads that depend on it.
    if (!_server.services().database ||
        !parseProfilePrinters(body.bytes(), static_cast<uint32_t>(body.length()), request) ||
        !loadProfile(request.profileKey, profile) ||
        !_server.services().database->selectResourcesOfProfile(request.profileKey, profile.resources))
        return NO_INQUIRY;
    return applyToEach(profile, once(request.printerKeys), actingUser);
}

int32_t VekApplyOperations::applyProfileToTags(JsonBody body, uint64_t actingUser)
{
    ProfileTags request;
    ProfileSettings profile;
    std::vector<uint64_t> printerKeys;
    VekBackEndDbManager* database = _server.services().database.get();
    // The tag lookup can return a printer more than once, so its result goes through `once` below
    // before anything is opened. A failed lookup ends the request before any printer is touched.
    if (database == nullptr || !parseProfileTags(body.bytes(), static_cast<uint32_t>(body.length()), request) ||
        !loadProfile(request.profileKey, profile) || !database->selectPrinterKeysOfTags(request.tagKeys, printerKeys) ||
        !database->selectResourcesOfProfile(request.profileKey, profile.resources))
        return NO_INQUIRY;
    return applyToEach(profile, once(printerKeys), actingUser);
}

int32_t VekApplyOperations::applyToEach(const ProfileSettings& profile, const std::vector<uint64_t>& printerKeys,
                                        uint64_t actingUser)
{
    VekDeviceManager* devices = _server.services().devices.get();
    // A profile key without a row is the empty profile, of no printer's kind.
    if (devices == nullptr || profile.profile.EMULATION == 0) return NO_INQUIRY;
    // Only a printer of the profile's kind changes this. If the first printer starts inquiry 12
    // and the second is unknown or of another kind, 12 is returned; if the second is of the right
    // kind but offline, the result becomes NO_INQUIRY although inquiry 12 is running.
    int32_t result = NO_INQUIRY;
    for (uint64_t key : printerKeys) {
        PrinterRecord printer;
        if (!devices->findByKey(key, printer)) continue;
        if (printer.EMULATION == profile.profile.EMULATION) {
            result = applyProfileToPrinter(profile, key, actingUser);
        } else {
            // The database pointer is not tested here because both callers return earlier when it
            // is null.
            _server.services().database->queueLog(
                {.user = actingUser, .related = key, .printer = key, .profile = profile.profile.PROFILE_KEY},
                stringTableText(TEXT_PROFILE_OTHER_KIND), profile.profile.NAME, printer.NAME);
        }
    }
    return result;
}

int32_t VekApplyOperations::applyProfileToPrinter(const ProfileSettings& profile, uint64_t printerKey,
                                                  uint64_t actingUser)
{
    const VekBackEndServer::Services& services = _server.services();
    PrinterRecord printer;
    if (!services.devices || !services.database || !services.inquiries ||
        !services.devices->findByKey(printerKey, printer))
        return NO_INQUIRY;
    const uint64_t profileKey = profile.profile.PROFILE_KEY;
    // A handle of -1 means the printer has no session. Testing it before `open` keeps an offline
    // printer from leaving an empty inquiry behind.
    if (printer.sessionHandle == -1) {
        services.database->queueLog(
            {.user = actingUser, .related = printerKey, .printer = printerKey, .profile = profileKey},
            stringTableText(TEXT_PROFILE_PRINTER_OFFLINE), profile.profile.NAME);
        return NO_INQUIRY;
    }
    // The printer's own base row supplies both the values to compare with and the interface bits
    // that `queueSettings` tests. It is read before the inquiry is opened, so a failed read leaves
    // nothing to expire.
    PrinterBaseRecord storedBase;
    if (!services.database->selectPrinterBase(printerKey, storedBase)) return NO_INQUIRY;
    const uint32_t inquiry = services.inquiries->open(printerKey, actingUser);
    std::vector<uint16_t> reports;
    // The commands are queued now, but their report ids are held back until the files and the
    // command frame are queued too. With settings disabled the list stays empty and no report is
    // requested.
    if (profile.profile.SETTING_ENABLE == u"y") reports = queueSettings(profile, printer, storedBase, inquiry);
    // A failed file returns before the send below, so this call does not start what it has already
    // queued.
    if (!queueFiles(profile, printer, inquiry, actingUser)) return NO_INQUIRY;
    queueCommandFrame(profile, printer, inquiry, actingUser);
    // Queued last, so the printer is asked for its values after the messages that may change them.
    for (uint16_t id : reports) services.inquiries->pushMessage(inquiry, printerKey, id, REPORT_TIMEOUT_MS);
    services.inquiries->extendTimeout(inquiry, printerKey, PROFILE_EXTRA_MS);
    // With nothing queued the inquiry reads WAIT until it expires.
    _server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, printerKey);
    return static_cast<int32_t>(inquiry);
}

std::vector<uint16_t> VekApplyOperations::queueSettings(const ProfileSettings& profile, const PrinterRecord& printer,
                                                        const PrinterBaseRecord& stored, uint32_t inquiry)
{
    using Settings = VekDeviceSettingsOperations;
    Settings settings(_server);
    // The interface bits come from the printer's stored row, not from the profile, so a profile
    // with serial settings queues none for a printer without that bit. The braced list below is
    // evaluated from top to bottom, and each queue call runs while its pair is built, so the
    // written order of the groups is their order in the inquiry. Base and power have no bit to
    // test.
    const int32_t bits = stored.SUPPORT_INTERFACE;
    const int32_t emulation = profile.profile.EMULATION;
    // A profile never changes network settings; the printer's own Bluetooth name, pairing mode
    // and PIN are left out.
    const std::pair<bool, uint16_t> groups[] = {
        {(bits & Settings::SUPPORTS_SERIAL) && settings.queueSerialCommand(printer, profile.serial, inquiry),
         VekBackEndServer::familyId(emulation, TAVO_REQUEST_SERIAL, POS_REQUEST_SERIAL)},
        {(bits & Settings::SUPPORTS_BLUETOOTH) && settings.queueBluetoothCommand(printer, profile.bluetooth, inquiry, true),
         VekBackEndServer::familyId(emulation, TAVO_REQUEST_BLUETOOTH, POS_REQUEST_BLUETOOTH)},
        {settings.queueBaseCommand(printer, profile.base, stored, inquiry),
         VekBackEndServer::familyId(emulation, TAVO_REQUEST_BASE, POS_REQUEST_BASE)},
        {settings.queuePowerCommand(printer, profile.power, inquiry),
         VekBackEndServer::familyId(emulation, TAVO_REQUEST_POWER, POS_REQUEST_POWER)},
        {(bits & Settings::SUPPORTS_SNMP) && settings.queueSnmpCommand(printer, profile.snmp, inquiry),
         VekBackEndServer::familyId(emulation, TAVO_REQUEST_SNMP, POS_REQUEST_SNMP)},
    };
    // Only groups whose command was really queued are reported on. If just base and SNMP were
    // queued, the result holds the base id and then the SNMP id, each already chosen for the
    // printer family by `familyId`.
    std::vector<uint16_t> reports;
    for (const auto& [queued, id] : groups)
        if (queued) reports.push_back(id);
    return reports;
}

bool VekApplyOperations::queueFiles(const ProfileSettings& profile, const PrinterRecord& printer, uint32_t inquiry,
                                    uint64_t actingUser)
{
    // Files are pushed in the order of the profile's resource list, all under the one inquiry.
    VekFilePushes pushes(_server);
    for (const ResourceRecord& resource : profile.resources) {
        bool pushed = false;
        // Firmware and images have their own push methods; every other type goes through the
        // general one.
        if (resource.TYPE == ResourceRecord::TYPE_FIRMWARE) pushed = pushes.pushFirmwareFile(resource, printer, inquiry);
        else if (resource.TYPE == ResourceRecord::TYPE_IMAGE) pushed = pushes.pushImageFile(resource, printer, inquiry);
        else pushed = pushes.pushFileResource(resource, printer, inquiry);
        // The first failure ends the loop: later files are not tried, while earlier ones stay
        // queued and logged.
        if (!pushed) return false;
        _server.services().database->queueLog(
            {.user = actingUser, .related = printer.RECORD_KEY, .printer = printer.RECORD_KEY,
             .profile = profile.profile.PROFILE_KEY, .resource = resource.ID},
            stringTableText(TEXT_PROFILE_RESOURCE_QUEUED), printer.NAME, profile.profile.NAME,
            resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    }
    return true;
}

void VekApplyOperations::queueCommandFrame(const ProfileSettings& profile, const PrinterRecord& printer,
                                           uint32_t inquiry, uint64_t actingUser)
{
    // Does nothing unless the profile is for label printers and a frame can be built from its
    // command text. Neither case is a failure, so the caller carries on with the report requests.
    std::vector<uint8_t> frame;
    if (profile.profile.EMULATION != VekBackEndServer::EMULATION_LABEL ||
        !VekCommandFrames::profileCommandFrame(profile.profile.COMMAND, frame))
        return;
    // The frame's bytes are moved into the call, so `frame` must not be read afterwards. The
    // inquiry queue and the database were tested by `applyProfileToPrinter`.
    _server.services().inquiries->pushBytes(inquiry, printer.RECORD_KEY, JOD_SEND_CONFIGURATION, std::move(frame),
                                            PROFILE_COMMAND_TIMEOUT_MS);
    _server.services().database->queueLog(
        {.user = actingUser, .related = printer.RECORD_KEY, .printer = printer.RECORD_KEY,
         .profile = profile.profile.PROFILE_KEY},
        stringTableText(TEXT_PROFILE_COMMAND_SENT), profile.profile.NAME);
}

// ---- resources

int32_t VekApplyOperations::pushResourceToPrinters(JsonBody body, uint64_t actingUser)
{
    ResourcePrinters request;
    // The database needs no test here, since `pushToEach` makes it before its first read.
    if (!parseResourcePrinters(body.bytes(), static_cast<uint32_t>(body.length()), request)) return NO_INQUIRY;
    return pushToEach(request.resourceKey, once(request.printerKeys), actingUser);
}

int32_t VekApplyOperations::pushResourceToTags(JsonBody body, uint64_t actingUser)
{
    ResourceTags request;
    std::vector<uint64_t> printerKeys;
    VekBackEndDbManager* database = _server.services().database.get();
    // Here the database is needed already to find the printers, so it is tested before parsing.
    if (database == nullptr || !parseResourceTags(body.bytes(), static_cast<uint32_t>(body.length()), request) ||
        !database->selectPrintersOfTags(TagSelection{request.destination, request.tagKeys}, printerKeys))
        return NO_INQUIRY;
    return pushToEach(request.resourceKey, once(printerKeys), actingUser);
}

int32_t VekApplyOperations::pushToEach(uint32_t resourceId, const std::vector<uint64_t>& printerKeys,
                                       uint64_t actingUser)
{
    ResourceRecord resource;
    VekBackEndDbManager* database = _server.services().database.get();
    // An id without a row has nothing to push.
    if (database == nullptr || !database->selectResource(resourceId, resource) || resource.ID == 0) return NO_INQUIRY;
    int32_t result = NO_INQUIRY;
    // Unlike `applyToEach`, every key overwrites the result: 5 from the first printer followed by
    // an offline one gives NO_INQUIRY, though inquiry 5 was started.
    for (uint64_t key : printerKeys) result = pushAnyResource(resource, key, actingUser);
    return result;
}

int32_t VekApplyOperations::pushAnyResource(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser)
{
    // Choosing by type first means that the type tests in `pushImage` and `pushFirmware` always
    // pass on this path; they matter to direct callers.
    if (resource.TYPE == ResourceRecord::TYPE_IMAGE) return pushImage(resource, printerKey, actingUser);
    if (resource.TYPE == ResourceRecord::TYPE_FIRMWARE) return pushFirmware(resource, printerKey, actingUser);
    return pushResource(resource, printerKey, actingUser);
}

int32_t VekApplyOperations::pushResource(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser)
{
    return pushOne(resource, printerKey, actingUser, FileKind::OTHER);
}

int32_t VekApplyOperations::pushImage(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser)
{
    if (resource.TYPE != ResourceRecord::TYPE_IMAGE) return NO_INQUIRY;
    return pushOne(resource, printerKey, actingUser, FileKind::IMAGE);
}

int32_t VekApplyOperations::pushFirmware(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser)
{
    if (resource.TYPE != ResourceRecord::TYPE_FIRMWARE) return NO_INQUIRY;
    return pushOne(resource, printerKey, actingUser, FileKind::FIRMWARE);
}

int32_t VekApplyOperations::pushOne(const ResourceRecord& resource, uint64_t printerKey, uint64_t actingUser,
                                    FileKind kind)
{
    const VekBackEndServer::Services& services = _server.services();
    PrinterRecord printer;
    if (!services.devices || !services.database || !services.inquiries ||
        !services.devices->findByKey(printerKey, printer))
        return NO_INQUIRY;
    // One entry serves both the offline log and the success log, so both name the same user,
    // printer and resource.
    const LogEntry entry{.user = actingUser, .related = printerKey, .printer = printerKey, .resource = resource.ID};
    if (printer.sessionHandle == -1) {
        // The word for the log follows the kind of push; for OTHER it comes from the resource's
        // own type, as that kind covers several.
        const int32_t word = kind == FileKind::IMAGE      ? ResourceRecord::TYPE_IMAGE
                             : kind == FileKind::FIRMWARE ? ResourceRecord::TYPE_FIRMWARE
                                                          : resource.TYPE;
        services.database->queueLog(entry, stringTableText(TEXT_RESOURCE_PRINTER_OFFLINE), resourceTypeName(word),
                                     resource.FRIENDLY_NAME, printer.NAME);
        return NO_INQUIRY;
    }
    // Opened only once the printer is known to have a session, so the offline return above leaves
    // no inquiry.
    const uint32_t inquiry = services.inquiries->open(printerKey, actingUser);
    VekFilePushes pushes(_server);
    const bool pushed = kind == FileKind::IMAGE      ? pushes.pushImageFile(resource, printer, inquiry)
                        : kind == FileKind::FIRMWARE ? pushes.pushFirmwareFile(resource, printer, inquiry)
                                                     : pushes.pushFileResource(resource, printer, inquiry);
    // Returns before the success log and the send, so "queued" is logged only for a file that was
    // accepted.
    if (!pushed) return NO_INQUIRY;
    services.database->queueResourceLog(entry, stringTableText(TEXT_RESOURCE_QUEUED), printer.NAME,
                                         resourceTypeName(resource.TYPE), resource.FRIENDLY_NAME);
    _server.trySendNextInquiryMessage(printer.sessionHandle, inquiry, printerKey);
    return static_cast<int32_t>(inquiry);
}

} // namespace Uvra
