/*
 * Supplies the fallback behaviour of the front end's operations: the calls have no side effects
 * and read neither the request body nor the acting user. JodFrontEndServer makes a plain object of
 * this class when it is built without operations, so its handlers can call through the pointer
 * without a null test. A derived class overrides what it can carry out, and the rest falls through
 * to the answers here. Those answers are chosen for how the server reads them: false and negative
 * numbers become status 500, while empty lists and silent returns have meanings of their own.
 */
#include "JodFrontEndOperations.h"

namespace Uvra {

// Every default answers as a missing component does.

JodFrontEndOperations::~JodFrontEndOperations() = default;
// The server's route table turns false into status 500. The body is not looked at, so a
// well-formed and a broken body get the same answer.
bool JodFrontEndOperations::saveUserInvite(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::saveUser(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::deleteUser(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::deleteUserInvite(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateUserPassword(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::insertProfileFromPrinter(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::replacePrinterTags(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::addPrintersToTags(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updatePrinterNameLocation(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateBatteryName(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::insertTag(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateTag(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::deleteTag(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::attachPrintersToTag(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::detachPrintersFromTag(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::insertResource(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateResource(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::deleteResource(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::insertProfile(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::insertHoxCustomProfile(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::deleteProfile(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::attachResourcesToProfile(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::detachResourcesFromProfile(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::copyProfile(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateProfileCommand(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateProfileName(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateProfileSettingEnable(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::insertSchedule(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateSchedule(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateScheduleTags(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::deleteSchedule(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::renameSchedule(JsonBody, uint64_t) { return false; }
// The value has to be negative: replyDeviceResult takes 0 and above as a real inquiry number, so a
// default of 0 would be sent to the console as inquiry 0 instead of status 500.
int32_t JodFrontEndOperations::modifyDeviceSettings(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::printConfiguration(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::factoryReset(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::calibrate(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::resetPrinter(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::requestPrinterStatus(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::updateFirmware(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::deleteDevice(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::refreshDevice(JsonBody, uint64_t, uint64_t) { return -1; }
int32_t JodFrontEndOperations::refreshDeviceItems(JsonBody, uint64_t, const DruString&, uint64_t) { return -1; }
int32_t JodFrontEndOperations::applyHoxSetting(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::applyHoxSerial(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::addHoxCustom(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::defaultHoxCustom(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::applyProfileToPrinters(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::applyProfileToTags(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::pushResourceToPrinters(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::pushResourceToTags(JsonBody, uint64_t) { return -1; }
// Suspend and resume return a number themselves, unlike the other schedule changes, so their
// failure is -1 and not false.
int32_t JodFrontEndOperations::suspendSchedule(JsonBody, uint64_t) { return -1; }
int32_t JodFrontEndOperations::resumeSchedule(JsonBody, uint64_t) { return -1; }
bool JodFrontEndOperations::updateNotifyEmail(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateSmtp(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::updateIpLocations(JsonBody, uint64_t) { return false; }
bool JodFrontEndOperations::reapplyIpLocations(JsonBody, uint64_t) { return false; }
// The console's command ignores this -1 and still answers 200 "OK".
int32_t JodFrontEndOperations::setBatteryInterval(JsonBody, uint64_t) { return -1; }
// Not a failure value: the console is sent it as it stands, as "battery":"10".
int32_t JodFrontEndOperations::batteryInterval() { return 10; }  // the alive checker's default
// With nothing to return, a start or stop that does nothing still reaches the console as 200 "OK".
void JodFrontEndOperations::startScan() {}
void JodFrontEndOperations::stopScan() {}
bool JodFrontEndOperations::requestRegistration(const DruString&) { return false; }
// The server answers an empty list with status 404.
std::vector<JodFoundPrinter> JodFrontEndOperations::foundPrinters() { return {}; }
// The route table calls this only after a schedule change has returned true.
void JodFrontEndOperations::reloadSchedules() {}
// An empty list is a normal answer here: the reply is still JSON, with no entries under
// "next_schedule".
std::vector<uint32_t> JodFrontEndOperations::nextOccurrences(uint64_t) { return {}; }
// The counts are left untouched, and the server then keeps its plain "OK" reply and sends no JSON.
bool JodFrontEndOperations::countPrintersByStatus(JodPrinterCounts&) { return false; }

}  // namespace Uvra
