/*
 * Takes the web console's JSON requests for fleet-wide settings and puts them into force. A
 * request is parsed completely before any lock is taken, so a malformed body changes nothing. The
 * operations that return bool then take the settings change lock, write the database, update the
 * server's copy in memory, release the lock and add a log row. Reapplying the location list also
 * walks the device list and touches only printers whose location differs. The battery interval
 * goes another way: it uses neither database nor lock, takes effect in memory first and is then
 * written to the configuration file.
 */
#include "VekFleetSettingsOperations.h"

#include "DeviceReportReaders.h"
#include "DruDecimal.h"
#include "FleetRequestParsers.h"
#include "LogEntry.h"
#include "PrinterRecord.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekStringTable.h"

#include <rapidjson/document.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Uvra {

namespace {

constexpr int32_t NOTHING_CHANGED = -1;

// The length is compared first, so the loop stays inside the name and "battery1" cannot match by
// its prefix. Only A to Z are folded, independent of any locale: "BATTERY" and "Battery" both
// match.
bool isBatteryName(const rapidjson::Value& name)
{
    static const char word[] = "battery";
    if (name.GetStringLength() != sizeof word - 1) return false;
    const char* text = name.GetString();
    for (size_t i = 0; i + 1 < sizeof word; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The decimal value of the text, or -1 when it is no decimal integer of 0 up to the limit.
int64_t intervalOf(const char* text, size_t length)
{
    // The limit itself is excluded: "999" gives 999, "1000" gives -1. Zero is a valid interval,
    // which is why failure needs a negative value.
    uint64_t value = 0;
    constexpr uint64_t largest = VekFleetSettingsOperations::BATTERY_INTERVAL_LIMIT - 1;
    return DruDecimal::parse(std::string_view(text, length), largest, value) ? static_cast<int64_t>(value) : -1;
}

LogEntry userEntry(uint64_t actingUser) { return {.user = actingUser, .related = actingUser}; }

}  // namespace

// Both parsers read the same body and both must succeed, so flags are never stored without their
// recipients.
bool VekFleetSettingsOperations::updateNotifyEmail(JsonBody body, uint64_t actingUser)
{
    VekBackEndDbManager* database = _server.services().database.get();
    NotifyFlags flags;
    std::vector<UserTagNotifyEntry> recipients;
    DruString loginId;  // the body's; the log names the authenticated user
    const uint32_t length = static_cast<uint32_t>(body.length());
    if (database == nullptr || !parseNotifySettings(body.bytes(), length, loginId, flags) ||
        !parseNotifyRecipients(body.bytes(), length, loginId, recipients))
        return false;
    // Keys and values are paired by position, so notifyKeys() and the flag entries must keep the
    // same order.
    std::vector<std::pair<DruString, DruString>> stored;
    for (size_t i = 0; i < NotifyFlags::COUNT; ++i) stored.emplace_back(VekBackEndServer::notifyKeys()[i], flags.entries[i]);
    {
        // Held across both steps: otherwise two simultaneous requests could leave one's settings
        // in the database and the other's in memory.
        std::lock_guard<std::mutex> change(_server.settingsChangeLock());
        if (!database->saveNotifySettings(stored, recipients)) return false;
        _server.replaceNotifySettings(flags, recipients);
    }
    database->insertUserLog(userEntry(actingUser), stringTableText(TEXT_NOTIFY_CHANGED));
    return true;
}

bool VekFleetSettingsOperations::updateSmtp(JsonBody body, uint64_t actingUser)
{
    VekBackEndDbManager* database = _server.services().database.get();
    SmtpSettings settings;
    DruString loginId;
    if (database == nullptr ||
        !parseSmtpSettings(body.bytes(), static_cast<uint32_t>(body.length()), loginId, settings))
        return false;
    {
        std::lock_guard<std::mutex> change(_server.settingsChangeLock());
        // Returning here leaves the mail sender on its previous account.
        if (!database->saveSmtpSettings(settings)) return false;
        _server.mailSender().setSmtpSettings(settings);
    }
    database->insertUserLog(userEntry(actingUser), stringTableText(TEXT_SMTP_CHANGED));
    return true;
}

// Replaces the list only; no printer row is rewritten here, which is the work of
// reapplyIpLocations.
bool VekFleetSettingsOperations::updateIpLocations(JsonBody body, uint64_t actingUser)
{
    VekBackEndDbManager* database = _server.services().database.get();
    std::vector<IpLocationEntry> locations;
    DruString loginId;
    if (database == nullptr ||
        !parseIpLocations(body.bytes(), static_cast<uint32_t>(body.length()), loginId, locations))
        return false;
    {
        std::lock_guard<std::mutex> change(_server.settingsChangeLock());
        if (!database->replaceIpLocations(locations)) return false;
        _server.setIpLocations(locations);
    }
    database->insertUserLog(userEntry(actingUser), stringTableText(TEXT_LOCATIONS_REPLACED));
    return true;
}

// The body must parse as flat JSON, but none of its members is used.
bool VekFleetSettingsOperations::reapplyIpLocations(JsonBody body, uint64_t actingUser)
{
    VekBackEndDbManager* database = _server.services().database.get();
    VekDeviceManager* devices = _server.services().devices.get();
    FlatJsonMap members;
    if (database == nullptr || devices == nullptr ||
        !parseFlatJson(body.bytes(), static_cast<uint32_t>(body.length()), members))
        return false;
    {
        std::lock_guard<std::mutex> change(_server.settingsChangeLock());
        std::vector<IpLocationEntry> locations;
        if (!database->selectIpLocations(locations)) return false;  // the list in memory stays
        // Must precede the loop, which asks the server for each printer's location.
        _server.setIpLocations(locations);
        for (uint64_t key : devices->keys()) {
            PrinterRecord printer;
            if (!devices->findByKey(key, printer)) continue;  // gone meanwhile
            const DruString location = _server.locationOfAddress(printer.IPV4_INTERNAL_ADDRESS);
            if (location == printer.LOCATION) continue;
            // Only the location is written: the rest of the row may have moved on since the copy.
            if (database->updatePrinterLocation(key, location)) devices->relocateByKey(key, location);
        }
    }
    database->insertUserLog(userEntry(actingUser), stringTableText(TEXT_LOCATIONS_APPLIED));
    return true;
}

int32_t VekFleetSettingsOperations::setBatteryInterval(JsonBody body, uint64_t)
{
    rapidjson::Document document;
    document.Parse(body.bytes(), body.length());
    if (document.HasParseError() || !document.IsObject()) return NOTHING_CHANGED;
    const rapidjson::Value* last = nullptr;
    // Runs to the end without a break so that a later duplicate wins: "battery": "5" followed by
    // "Battery": "7" gives 7. If the last one is not a string, an earlier valid one does not
    // count.
    for (const auto& member : document.GetObject())
        if (isBatteryName(member.name)) last = &member.value;
    // A value the service would not take at its next start is neither used nor written.
    if (last == nullptr || !last->IsString()) return NOTHING_CHANGED;
    const int64_t rounds = intervalOf(last->GetString(), last->GetStringLength());
    // The server may refuse the value too; the file is then left as it was.
    if (rounds < 0 || !_server.setBatteryInterval(static_cast<uint32_t>(rounds))) return NOTHING_CHANGED;
    _server.writeBatteryInterval(static_cast<int32_t>(rounds));
    return 0;
}

}  // namespace Uvra
