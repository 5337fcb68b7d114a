#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "DruString.h"
#include "JsonBody.h"

namespace Uvra {

// One printer found by the local scanner, as the console lists it.
struct JodFoundPrinter {
    uint8_t registered = 0;
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 4> ipv4{};
    uint8_t emulation = 0;
    uint8_t printerType = 0;
    uint8_t connectionType = 0;
    DruString modelName;
    DruString serialNumber;
    DruString firmwareVersion;
};

// TB_PRINTER rows counted by NETWORK_STATUS.
struct JodPrinterCounts {
    int32_t offline = 0;
    int32_t online = 0;
    int32_t error = 0;
    int32_t warning = 0;
    int32_t total = 0;
};

// Everything the web front end asks of the rest of the service: the database, device-server,
// scanner, scheduler and settings operations its commands name. Called on the front end's
// thread, on its database worker (the commands that may wait for the database) and on its
// password workers (the user commands), so calls may overlap; an implementation takes the locks
// of the components it calls. `actingUser` is the key of the authenticated console user (0 when the user list has
// none); it is the user every log row names, whatever the body says.
//
// Each operation here answers as a failure (false, -1, nothing found): that is what a service
// without the named component gives. The binding of the running service overrides those whose
// component it has.
class JodFrontEndOperations {
public:
    virtual ~JodFrontEndOperations();

    // User commands.
    virtual bool saveUserInvite(JsonBody body, uint64_t actingUser);
    virtual bool saveUser(JsonBody body, uint64_t actingUser);
    virtual bool deleteUser(JsonBody body, uint64_t actingUser);
    virtual bool deleteUserInvite(JsonBody body, uint64_t actingUser);
    virtual bool updateUserPassword(JsonBody body, uint64_t actingUser);

    // Printer and battery data.
    virtual bool insertProfileFromPrinter(JsonBody body, uint64_t actingUser);
    virtual bool replacePrinterTags(JsonBody body, uint64_t actingUser);
    virtual bool addPrintersToTags(JsonBody body, uint64_t actingUser);
    virtual bool updatePrinterNameLocation(JsonBody body, uint64_t actingUser);
    virtual bool updateBatteryName(JsonBody body, uint64_t actingUser);

    // Tags and resources.
    virtual bool insertTag(JsonBody body, uint64_t actingUser);
    virtual bool updateTag(JsonBody body, uint64_t actingUser);
    virtual bool deleteTag(JsonBody body, uint64_t actingUser);
    virtual bool attachPrintersToTag(JsonBody body, uint64_t actingUser);
    virtual bool detachPrintersFromTag(JsonBody body, uint64_t actingUser);
    virtual bool insertResource(JsonBody body, uint64_t actingUser);
    virtual bool updateResource(JsonBody body, uint64_t actingUser);
    virtual bool deleteResource(JsonBody body, uint64_t actingUser);

    // Profiles.
    virtual bool insertProfile(JsonBody body, uint64_t actingUser);
    virtual bool insertHoxCustomProfile(JsonBody body, uint64_t actingUser);
    virtual bool deleteProfile(JsonBody body, uint64_t actingUser);
    virtual bool attachResourcesToProfile(JsonBody body, uint64_t actingUser);
    virtual bool detachResourcesFromProfile(JsonBody body, uint64_t actingUser);
    virtual bool copyProfile(JsonBody body, uint64_t actingUser);
    virtual bool updateProfileCommand(JsonBody body, uint64_t actingUser);
    virtual bool updateProfileName(JsonBody body, uint64_t actingUser);
    virtual bool updateProfileSettingEnable(JsonBody body, uint64_t actingUser);

    // Schedules (the scheduler reloads after the first four).
    virtual bool insertSchedule(JsonBody body, uint64_t actingUser);
    virtual bool updateSchedule(JsonBody body, uint64_t actingUser);
    virtual bool updateScheduleTags(JsonBody body, uint64_t actingUser);
    virtual bool deleteSchedule(JsonBody body, uint64_t actingUser);
    virtual bool renameSchedule(JsonBody body, uint64_t actingUser);

    // Device-server commands: the inquiry number, or -1 when nothing was started.
    virtual int32_t modifyDeviceSettings(JsonBody body, uint64_t actingUser);
    virtual int32_t printConfiguration(JsonBody body, uint64_t actingUser);
    virtual int32_t factoryReset(JsonBody body, uint64_t actingUser);
    virtual int32_t calibrate(JsonBody body, uint64_t actingUser);
    virtual int32_t resetPrinter(JsonBody body, uint64_t actingUser);
    virtual int32_t requestPrinterStatus(JsonBody body, uint64_t actingUser);
    virtual int32_t updateFirmware(JsonBody body, uint64_t actingUser);
    virtual int32_t deleteDevice(JsonBody body, uint64_t actingUser);
    virtual int32_t refreshDevice(JsonBody body, uint64_t printerKey, uint64_t actingUser);
    virtual int32_t refreshDeviceItems(JsonBody body, uint64_t printerKey, const DruString& item,
                                       uint64_t actingUser);
    virtual int32_t applyHoxSetting(JsonBody body, uint64_t actingUser);
    virtual int32_t applyHoxSerial(JsonBody body, uint64_t actingUser);
    virtual int32_t addHoxCustom(JsonBody body, uint64_t actingUser);
    virtual int32_t defaultHoxCustom(JsonBody body, uint64_t actingUser);
    virtual int32_t applyProfileToPrinters(JsonBody body, uint64_t actingUser);
    virtual int32_t applyProfileToTags(JsonBody body, uint64_t actingUser);
    virtual int32_t pushResourceToPrinters(JsonBody body, uint64_t actingUser);
    virtual int32_t pushResourceToTags(JsonBody body, uint64_t actingUser);
    virtual int32_t suspendSchedule(JsonBody body, uint64_t actingUser);
    virtual int32_t resumeSchedule(JsonBody body, uint64_t actingUser);

    // Fleet settings.
    virtual bool updateNotifyEmail(JsonBody body, uint64_t actingUser);
    virtual bool updateSmtp(JsonBody body, uint64_t actingUser);
    virtual bool updateIpLocations(JsonBody body, uint64_t actingUser);
    virtual bool reapplyIpLocations(JsonBody body, uint64_t actingUser);
    // The result is not looked at by the console's command.
    virtual int32_t setBatteryInterval(JsonBody body, uint64_t actingUser);
    // Alive-check rounds between battery requests.
    virtual int32_t batteryInterval();

    // Local scanner.
    virtual void startScan();
    virtual void stopScan();
    virtual bool requestRegistration(const DruString& serialNumber);
    // The found printers in ascending serial-number order, copied under the scanner's lock.
    virtual std::vector<JodFoundPrinter> foundPrinters();

    // Scheduler.
    virtual void reloadSchedules();
    // Packed DruTime values of the schedule's pending due times, earliest first.
    virtual std::vector<uint32_t> nextOccurrences(uint64_t scheduleKey);

    // Dashboard.
    virtual bool countPrintersByStatus(JodPrinterCounts& out);
};

}  // namespace Uvra
