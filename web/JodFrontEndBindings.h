#pragma once

#include <memory>
#include <mutex>

#include "JodFrontEndOperations.h"

namespace Uvra {

class VekBackEndDbManager;
class VekBackEndServer;
class VekDeviceManager;
class VekLocalScanner;
class VekScheduler;
class VekUserManager;

// The front end's operations in the running service: each call goes to the component that
// carries it out; without that component it keeps the failure answer of the base.
class JodFrontEndBindings : public JodFrontEndOperations {
public:
    // Any may be null (a service whose start-up step did not make it): its operations fail.
    JodFrontEndBindings(std::shared_ptr<VekBackEndDbManager> database, std::shared_ptr<VekUserManager> users,
                        std::shared_ptr<VekDeviceManager> devices = nullptr,
                        std::shared_ptr<VekBackEndServer> server = nullptr);
    ~JodFrontEndBindings() override;

    bool saveUserInvite(JsonBody body, uint64_t actingUser) override;
    bool saveUser(JsonBody body, uint64_t actingUser) override;
    bool deleteUserInvite(JsonBody body, uint64_t actingUser) override;
    bool updateUserPassword(JsonBody body, uint64_t actingUser) override;
    bool deleteUser(JsonBody body, uint64_t actingUser) override;

    bool updatePrinterNameLocation(JsonBody body, uint64_t actingUser) override;
    bool insertTag(JsonBody body, uint64_t actingUser) override;
    bool updateTag(JsonBody body, uint64_t actingUser) override;
    bool deleteTag(JsonBody body, uint64_t actingUser) override;
    bool attachPrintersToTag(JsonBody body, uint64_t actingUser) override;
    bool detachPrintersFromTag(JsonBody body, uint64_t actingUser) override;
    bool replacePrinterTags(JsonBody body, uint64_t actingUser) override;
    bool addPrintersToTags(JsonBody body, uint64_t actingUser) override;
    bool insertResource(JsonBody body, uint64_t actingUser) override;
    bool updateResource(JsonBody body, uint64_t actingUser) override;
    bool deleteResource(JsonBody body, uint64_t actingUser) override;
    bool updateBatteryName(JsonBody body, uint64_t actingUser) override;
    bool countPrintersByStatus(JodPrinterCounts& out) override;
    bool insertProfileFromPrinter(JsonBody body, uint64_t actingUser) override;
    bool insertProfile(JsonBody body, uint64_t actingUser) override;
    bool insertHoxCustomProfile(JsonBody body, uint64_t actingUser) override;
    bool deleteProfile(JsonBody body, uint64_t actingUser) override;
    bool attachResourcesToProfile(JsonBody body, uint64_t actingUser) override;
    bool detachResourcesFromProfile(JsonBody body, uint64_t actingUser) override;
    bool copyProfile(JsonBody body, uint64_t actingUser) override;
    bool updateProfileCommand(JsonBody body, uint64_t actingUser) override;
    bool updateProfileName(JsonBody body, uint64_t actingUser) override;
    bool insertSchedule(JsonBody body, uint64_t actingUser) override;
    bool updateSchedule(JsonBody body, uint64_t actingUser) override;
    bool updateScheduleTags(JsonBody body, uint64_t actingUser) override;
    bool deleteSchedule(JsonBody body, uint64_t actingUser) override;
    bool renameSchedule(JsonBody body, uint64_t actingUser) override;
    bool updateProfileSettingEnable(JsonBody body, uint64_t actingUser) override;
    // The alive checker's rounds between battery requests (the base's default without a server).
    int32_t batteryInterval() override;

    // The scanner is made after the front end has started; until it is set, its commands fail.
    void setLocalScanner(std::shared_ptr<VekLocalScanner> scanner);
    void startScan() override;
    void stopScan() override;
    bool requestRegistration(const DruString& serialNumber) override;
    std::vector<JodFoundPrinter> foundPrinters() override;

    // The scheduler is made before the front end; set it before the front end starts.
    void setScheduler(std::shared_ptr<VekScheduler> scheduler) { _scheduler = std::move(scheduler); }
    void reloadSchedules() override;
    std::vector<uint32_t> nextOccurrences(uint64_t scheduleKey) override;

    // Printer commands through the device server (-1 without one): each starts an exchange with
    // the printer and returns its inquiry number at once.
    int32_t modifyDeviceSettings(JsonBody body, uint64_t actingUser) override;
    int32_t printConfiguration(JsonBody body, uint64_t actingUser) override;
    int32_t factoryReset(JsonBody body, uint64_t actingUser) override;
    int32_t calibrate(JsonBody body, uint64_t actingUser) override;
    int32_t resetPrinter(JsonBody body, uint64_t actingUser) override;
    int32_t requestPrinterStatus(JsonBody body, uint64_t actingUser) override;
    int32_t deleteDevice(JsonBody body, uint64_t actingUser) override;
    int32_t refreshDevice(JsonBody body, uint64_t printerKey, uint64_t actingUser) override;
    int32_t refreshDeviceItems(JsonBody body, uint64_t printerKey, const DruString& item,
                               uint64_t actingUser) override;
    int32_t applyHoxSetting(JsonBody body, uint64_t actingUser) override;
    int32_t applyHoxSerial(JsonBody body, uint64_t actingUser) override;
    int32_t addHoxCustom(JsonBody body, uint64_t actingUser) override;
    int32_t defaultHoxCustom(JsonBody body, uint64_t actingUser) override;
    int32_t updateFirmware(JsonBody body, uint64_t actingUser) override;
    // Profiles and resources applied to printers, or to the printers of tags: the last target
    // printer's inquiry number.
    int32_t applyProfileToPrinters(JsonBody body, uint64_t actingUser) override;
    int32_t applyProfileToTags(JsonBody body, uint64_t actingUser) override;
    int32_t pushResourceToPrinters(JsonBody body, uint64_t actingUser) override;
    int32_t pushResourceToTags(JsonBody body, uint64_t actingUser) override;

    // Schedule suspend and resume: the number of a completed inquiry.
    int32_t suspendSchedule(JsonBody body, uint64_t actingUser) override;
    int32_t resumeSchedule(JsonBody body, uint64_t actingUser) override;

    // Fleet settings through the device server (false or -1 without one).
    bool updateNotifyEmail(JsonBody body, uint64_t actingUser) override;
    bool updateSmtp(JsonBody body, uint64_t actingUser) override;
    bool updateIpLocations(JsonBody body, uint64_t actingUser) override;
    bool reapplyIpLocations(JsonBody body, uint64_t actingUser) override;
    int32_t setBatteryInterval(JsonBody body, uint64_t actingUser) override;

private:
    std::shared_ptr<VekBackEndDbManager> _database;
    std::shared_ptr<VekUserManager> _users;
    std::shared_ptr<VekDeviceManager> _devices;
    std::shared_ptr<VekBackEndServer> _server;
    std::shared_ptr<VekScheduler> _scheduler;  // set before the front end starts, then only read
    std::shared_ptr<VekLocalScanner> localScanner();

    std::mutex _scannerLock;
    std::shared_ptr<VekLocalScanner> _scanner;  // guarded by _scannerLock
};

}  // namespace Uvra
