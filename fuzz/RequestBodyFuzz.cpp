// Every web-request body reader over arbitrary bodies: none may crash, throw or leak, and a
// reader that refuses a body must leave its record exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DeviceRequestParsers.h"
#include "FleetRequestParsers.h"
#include "ProfileRequestParsers.h"
#include "ScheduleUserRequestParsers.h"
#include "TagRequestParsers.h"

using namespace Uvra;

namespace {

void check(bool condition) {
    // Aborting makes the fuzzer keep the input that broke the rule.
    if (!condition) abort();
}

}  // namespace

// Each reader gets the same bytes. The checks run only when a reader refuses, comparing fields
// with the values they had before the call; what an accepted body yields is not compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);

    // Starts with a text of its own, so that a refusing reader that clears the string is noticed
    // as well as one that fills it.
    DruString loginId(u"keep");
    if (!parseLoginId(data, length, loginId)) check(loginId == u"keep");
    PrinterTagIds printerTags;
    // Both fields are tested because a reader that stores the key and then refuses the body over
    // its tags would leave a half-filled record.
    if (!parsePrinterWithTags(data, length, printerTags)) check(printerTags.printerKey == 0 && printerTags.tagIds.empty());
    PrinterKeysAndTagIds both;
    if (!parsePrintersAndTags(data, length, both)) check(both.printerKeys.empty() && both.tagIds.empty());
    TagPrinterKeys tagPrinters;
    if (!parseTagWithPrinters(data, length, tagPrinters)) check(tagPrinters.tagId == 0 && tagPrinters.printerKeys.empty());
    TagRecord tag;
    if (!parseTagRequest(data, length, tag)) check(tag.ID == 0 && tag.NAME.isEmpty() && tag.loginId.isEmpty());
    ResourceRecord resource;
    if (!parseResourceRequest(data, length, resource)) check(resource.SIZE == 0 && resource.PATH.isEmpty());

    ProfileSettings profile;
    if (!parseProfileRequest(data, length, profile)) check(profile.base.DARKNESS == 0 && profile.loginId.isEmpty());
    // A second record is needed: the profile reader may have filled the first, and the check
    // relies on hoxCustom being empty beforehand.
    ProfileSettings custom;
    if (!parseHoxCustomRequest(data, length, custom)) check(custom.hoxCustom.empty());
    ProfileResourceIds resources;
    if (!parseProfileResources(data, length, resources)) check(resources.resourceIds.empty());

    ScheduleRecord schedule;
    if (!parseScheduleRequest(data, length, schedule)) check(schedule.NAME.isEmpty() && schedule.tagIds.empty());
    std::vector<UserInviteRecord> invites;
    if (!parseInviteRequest(data, length, invites)) check(invites.empty());
    UserRecord user;
    if (!parseUserRequest(data, length, user)) check(!user.ACTIVE && user.LOGIN_ID.isEmpty());

    DeviceSettingsRequest device;
    // Looks at the request's own field and at one in the nested printer record, so a write to
    // either before a refusal is caught.
    if (!parseDeviceSettingsRequest(data, length, device)) check(device.loginId.isEmpty() && device.printer.NAME.isEmpty());
    HoxSettingsRequest gateway;
    if (!parseHoxSettingsRequest(data, length, gateway)) check(gateway.serial.DEVICE_ID.isEmpty() && gateway.custom.VID.isEmpty());
    ProfilePrinters profilePrinters;
    if (!parseProfilePrinters(data, length, profilePrinters)) check(profilePrinters.printerKeys.empty());
    ResourceTags resourceTags;
    if (!parseResourceTags(data, length, resourceTags)) check(resourceTags.tagKeys.empty() && resourceTags.destination.isEmpty());
    // Shared by the four readers that follow. It is sure to hold "keep" only until the first of
    // them accepts a body, so the later checks look at their own records and leave the login out.
    DruString fleetLogin(u"keep");
    NotifyFlags flags;
    // A fresh NotifyFlags has "N" in its first entry, so the unchanged state is tested against
    // that and not against an empty text.
    if (!parseNotifySettings(data, length, fleetLogin, flags)) check(fleetLogin == u"keep" && flags.entries[0] == u"N");
    std::vector<UserTagNotifyEntry> recipients;
    if (!parseNotifyRecipients(data, length, fleetLogin, recipients)) check(recipients.empty());
    SmtpSettings smtp;
    // The date of a fresh record is not valid, so a valid one after a refusal would mean that the
    // reader had written it.
    if (!parseSmtpSettings(data, length, fleetLogin, smtp)) check(smtp.HOST.isEmpty() && !smtp.REGDATE.isValid());
    std::vector<IpLocationEntry> locations;
    if (!parseIpLocations(data, length, fleetLogin, locations)) check(locations.empty());
    return 0;
}
