/*
 * Stands in for the real operations: overrides log what they were given and, where they return
 * something, answer with a preset value, so no database or printer is involved. Two private
 * helpers do the logging, record for calls with their arguments and reach for reads that leave
 * just a name. Both write under one mutex and the accessors return copies, so a test can look
 * while other threads are still calling. The preset results lie outside that mutex, so set them
 * before the calls start.
 */
#pragma once

// Front-end operations that record what reaches them, for tests of the front end's routing.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DruException.h"
#include "JodFrontEndOperations.h"

namespace Uvra::test {

// Records every call with its body and acting user; results are set per test. `reached` lists
// every operation that ran, also the reads that answer with what they return (the interval, the
// counts, the found printers), so that the operation a route reaches can be named whatever it is.
class RecordingOperations : public JodFrontEndOperations {
public:
    // One logged call. `extra` holds further arguments as text and is empty when there are none:
    // refreshDeviceItems with key 5 and item "abc" gives "5 abc". `actingUser` stays 0 for
    // operations that take no user.
    struct Call {
        std::string name;
        std::string body;
        uint64_t actingUser = 0;
        std::string extra;
    };

    // Answer of the bool operations, except countPrintersByStatus, which uses countsOk.
    bool dbResult = true;
    // Answer of the int32_t operations, except batteryInterval, which is fixed at 7.
    int32_t deviceResult = 17;
    bool throwInTag = false;
    // Runs on the caller's thread before insertTag is logged and with _lock free, so the hook may
    // block or call calls() without deadlock.
    std::function<void()> onInsertTag;
    std::vector<JodFoundPrinter> found;
    std::vector<uint32_t> occurrences;
    bool countsOk = true;
    JodPrinterCounts counts;

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _calls;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        // Works on the copy from calls() and takes no lock of its own, because std::mutex must not
        // be locked twice by one thread.
        for (const Call& c : calls()) out.push_back(c.name);
        return out;
    }
    // Every operation that ran, in order, the reads included.
    std::vector<std::string> reached()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _reached;
    }
    void clear()
    {
        // Both logs are emptied under one lock, so no call can end up in just one of them. The
        // preset results keep their values.
        std::lock_guard<std::mutex> guard(_lock);
        _calls.clear();
        _reached.clear();
    }

// #NAME logs the method's own name, so DB_OP(saveUser) records "saveUser" and the two cannot drift
// apart.
#define DB_OP(NAME)                                                        \
    bool NAME(JsonBody body, uint64_t user) override                       \
    {                                                                      \
        record(#NAME, body, user);                                         \
        return dbResult;                                                   \
    }
#define DEVICE_OP(NAME)                                                    \
    int32_t NAME(JsonBody body, uint64_t user) override                    \
    {                                                                      \
        record(#NAME, body, user);                                         \
        return deviceResult;                                               \
    }
    DB_OP(saveUserInvite) DB_OP(saveUser) DB_OP(deleteUser) DB_OP(deleteUserInvite) DB_OP(updateUserPassword)
    DB_OP(insertProfileFromPrinter) DB_OP(replacePrinterTags) DB_OP(addPrintersToTags)
    DB_OP(updatePrinterNameLocation) DB_OP(updateBatteryName) DB_OP(updateTag) DB_OP(deleteTag)
    DB_OP(attachPrintersToTag) DB_OP(detachPrintersFromTag) DB_OP(insertResource) DB_OP(updateResource)
    DB_OP(deleteResource) DB_OP(insertProfile) DB_OP(insertHoxCustomProfile) DB_OP(deleteProfile)
    DB_OP(attachResourcesToProfile) DB_OP(detachResourcesFromProfile) DB_OP(copyProfile)
    DB_OP(updateProfileCommand) DB_OP(updateProfileName) DB_OP(updateProfileSettingEnable)
    DB_OP(insertSchedule) DB_OP(updateSchedule) DB_OP(updateScheduleTags) DB_OP(deleteSchedule)
    DB_OP(renameSchedule) DB_OP(updateNotifyEmail) DB_OP(updateSmtp) DB_OP(updateIpLocations)
    DB_OP(reapplyIpLocations)
    DEVICE_OP(modifyDeviceSettings) DEVICE_OP(printConfiguration) DEVICE_OP(factoryReset) DEVICE_OP(calibrate)
    DEVICE_OP(resetPrinter) DEVICE_OP(requestPrinterStatus) DEVICE_OP(updateFirmware) DEVICE_OP(deleteDevice)
    DEVICE_OP(applyHoxSetting) DEVICE_OP(applyHoxSerial) DEVICE_OP(addHoxCustom) DEVICE_OP(defaultHoxCustom)
    DEVICE_OP(applyProfileToPrinters) DEVICE_OP(applyProfileToTags) DEVICE_OP(pushResourceToPrinters)
    DEVICE_OP(pushResourceToTags) DEVICE_OP(suspendSchedule) DEVICE_OP(resumeSchedule)
    DEVICE_OP(setBatteryInterval)
#undef DB_OP
#undef DEVICE_OP

    bool insertTag(JsonBody body, uint64_t user) override
    {
        if (onInsertTag) onInsertTag();
        record("insertTag", body, user);
        // Thrown after recording, so a failed call still shows up in calls() and reached().
        if (throwInTag) throw DruException(DruString(u"test"));
        return dbResult;
    }
    int32_t refreshDevice(JsonBody body, uint64_t key, uint64_t user) override
    {
        record("refreshDevice", body, user, std::to_string(key));
        return deviceResult;
    }
    int32_t refreshDeviceItems(JsonBody body, uint64_t key, const DruString& item, uint64_t user) override
    {
        record("refreshDeviceItems", body, user, std::to_string(key) + " " + item.toUtf8());
        return deviceResult;
    }
    int32_t batteryInterval() override
    {
        reach("batteryInterval");
        return 7;
    }
    void startScan() override { record("startScan", JsonBody("", 0), 0); }
    void stopScan() override { record("stopScan", JsonBody("", 0), 0); }
    bool requestRegistration(const DruString& serial) override
    {
        record("requestRegistration", JsonBody("", 0), 0, serial.toUtf8());
        return dbResult;
    }
    std::vector<JodFoundPrinter> foundPrinters() override
    {
        reach("foundPrinters");
        return found;
    }
    void reloadSchedules() override { record("reloadSchedules", JsonBody("", 0), 0); }
    std::vector<uint32_t> nextOccurrences(uint64_t key) override
    {
        record("nextOccurrences", JsonBody("", 0), 0, std::to_string(key));
        return occurrences;
    }
    bool countPrintersByStatus(JodPrinterCounts& out) override
    {
        reach("countPrintersByStatus");
        // Filled even when countsOk is false, so a test can check that the caller ignores the
        // counts then.
        out = counts;
        return countsOk;
    }

private:
    void reach(const char* name)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _reached.push_back(name);
    }
    void record(const char* name, JsonBody body, uint64_t user, std::string extra = {})
    {
        std::lock_guard<std::mutex> guard(_lock);
        _reached.push_back(name);
        // A null body becomes "", since building a std::string from a null pointer is undefined.
        // The bytes are copied, so the log stays valid after the request's buffer is gone.
        _calls.push_back({name, std::string(body.bytes() ? body.bytes() : "", body.length()), user, extra});
    }
    std::mutex _lock;
    std::vector<Call> _calls;      // guarded by _lock
    std::vector<std::string> _reached;  // guarded by _lock
};

}  // namespace Uvra::test
