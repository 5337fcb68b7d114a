#pragma once

#include <cstdint>
#include <vector>

#include "DruString.h"
#include "IpLocationEntry.h"
#include "NotifyFlags.h"
#include "ProfilePrinters.h"
#include "ProfileTags.h"
#include "ResourcePrinters.h"
#include "ResourceTags.h"
#include "SmtpSettings.h"
#include "UserTagNotifyEntry.h"

// Readers of the web console's assignment and fleet-setting bodies, by the rules of
// TagRequestParsers.h: one JSON object, names compared ASCII case-insensitively, string values,
// decimal-text numbers, arrays of strings for lists. Each returns false, leaving the caller's
// outputs untouched, when the body is not one JSON object or a number cannot be converted into
// its field; otherwise true. Values of the wrong JSON type are ignored. Nothing throws; no state.
namespace Uvra {

// "profile_id" and the list "printer_id"; non-numeric ids are skipped.
bool parseProfilePrinters(const void* bytes, uint32_t length, ProfilePrinters& out);
// "profile_id" and the list "tag_id".
bool parseProfileTags(const void* bytes, uint32_t length, ProfileTags& out);
// "resource_id" and the list "printer_id".
bool parseResourcePrinters(const void* bytes, uint32_t length, ResourcePrinters& out);
// "resource_id", the list "tag_id" and the text "dest".
bool parseResourceTags(const void* bytes, uint32_t length, ResourceTags& out);

// "login_id", "flag" (the switch value F) and "status" (entry indexes set to "Y" when the F read
// so far is 1, else "N"). Every entry ends "N" when the final F is 0. Indexes outside the list
// are ignored.
bool parseNotifySettings(const void* bytes, uint32_t length, DruString& loginId, NotifyFlags& flags);
// "login_id" and "taguser": objects of a "tag" and a "user" list; each user after its tag is
// appended as one recipient.
bool parseNotifyRecipients(const void* bytes, uint32_t length, DruString& loginId,
                           std::vector<UserTagNotifyEntry>& recipients);
// "login_id" and the mail server's fields; "loginUserId" names the registering and modifying
// user and stamps both dates with the current local time.
bool parseSmtpSettings(const void* bytes, uint32_t length, DruString& loginId, SmtpSettings& settings);
// "login_id" and "list": objects of "ip" and "location", appended when both are non-empty.
bool parseIpLocations(const void* bytes, uint32_t length, DruString& loginId, std::vector<IpLocationEntry>& entries);

// The texts a schedule hands to the profile and resource operations; each reads back through
// parseProfilePrinters or parseResourcePrinters to the same key and list.
DruString writeProfilePrinters(const ProfilePrinters& in);
DruString writeResourcePrinters(const ResourcePrinters& in);

}  // namespace Uvra
