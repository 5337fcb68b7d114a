#pragma once

#include <cstdint>
#include <vector>

#include "DruString.h"
#include "ScheduleRecord.h"
#include "UserInviteRecord.h"
#include "UserRecord.h"

// Readers of the web console's schedule, invitation and user request bodies (UTF-8 JSON, not
// NUL-terminated, at most JsonReport::BODY_LIMIT bytes). Member names are compared ASCII
// case-insensitively in each reader's key order, values are JSON strings, id lists arrays of
// strings; a member of another type is skipped, a later value replaces an earlier one and
// list elements accumulate. Numeric means an optional "-" and decimal digits, read in the
// field's width (a "-" negates in that width). Each reader returns false, leaving the caller's
// record untouched, when the body is not one JSON object or a numeric text does not fit its
// field. Nothing throws; no state is kept.
namespace Uvra {

// Also false for a "day_of_month" that fails its check while the frequency is "monthly".
bool parseScheduleRequest(const void* bytes, uint32_t length, ScheduleRecord& out);
// Appends one record per object of every "invite" array, in order.
bool parseInviteRequest(const void* bytes, uint32_t length, std::vector<UserInviteRecord>& out);
// ACTIVE is true unless the body holds a numeric "active" other than 1.
bool parseUserRequest(const void* bytes, uint32_t length, UserRecord& out);

// Whether a "day_of_month" text names days 1..31: "a-b" or "a~b" (a <= b), a comma list, or
// one day.
bool isValidDayOfMonth(const DruString& text);

}  // namespace Uvra
