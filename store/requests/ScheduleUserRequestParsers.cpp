/*
 * Fills schedule, invitation and user records from JSON request bodies. Each public parser hands
 * readBody a callback that matches one member name at a time and passes the value to the reader,
 * which converts it or marks the body as failed. Schedules and users get an extra copy of the
 * record, because defaults or derived values are set around the parse and must not reach the
 * caller if it fails. Most members may come in any order, but the days of the month depend on a
 * frequency already read.
 */
#include "ScheduleUserRequestParsers.h"

#include <algorithm>

#include "DruException.h"
#include "DruStringTokenizer.h"
#include "RequestFieldReader.h"
#include "VekRowReader.h"

namespace Uvra {

namespace {

using Minus = RequestFieldReader::Minus;

// A numeric text naming a day 1..31.
bool dayOf(const DruString& text, int64_t& day) {
    if (!isNumericText(text)) return false;
    try {
        day = text.toInt64();
    } catch (const DruException&) {
        return false;  // more digits than any day has
    }
    // The numeric test lets a minus through, so the lower bound is what turns away a text such as
    // "-3".
    return day >= 1 && day <= 31;
}

bool isDayRange(const DruString& text, const char16_t* separator) {
    const std::vector<DruString> pieces = DruStringTokenizer::pieces(text, DruString(separator));
    int64_t first = 0;
    int64_t last = 0;
    // The size test must come first because the pieces are indexed after it. "5-20" passes, "20-5"
    // does not, and "5-5" is a range of one day.
    return pieces.size() == 2 && dayOf(pieces[0], first) && dayOf(pieces[1], last) && first <= last;
}

size_t countOf(const DruString& text, char16_t c) {
    const std::u16string_view view = text.view();
    return static_cast<size_t>(std::count(view.begin(), view.end(), c));
}

// Only a monthly schedule has days of the month; its frequency must come before them.
void readDayOfMonth(RequestFieldReader& r, const JsonMember& m, ScheduleRecord& s) {
    // FREQUENCY may also come from the caller's record, since parsing starts on a copy of it. With
    // any other frequency the member is ignored unchecked, so even "99" does not fail the body.
    if (s.FREQUENCY != u"monthly") return;
    const DruString* text = r.stringOf(m);
    if (text == nullptr) return;
    if (isValidDayOfMonth(*text)) s.DAY_OF_MONTH = *text;
    else r.fail();
}

void readTime(RequestFieldReader& r, const JsonMember& m, DruTime& field) {
    // The reader is not failed over a text that names no time; parseScheduleRequest checks the end
    // time with isValid() later.
    if (const DruString* text = r.stringOf(m)) field = timeFromDbText(*text);
}

void readScheduleMember(RequestFieldReader& r, const JsonMember& m, ScheduleRecord& s) {
    // Numbers here use the default NotNumeric::Skip: "abc" as an id leaves the field alone, while
    // digits beyond its width refuse the body.
    if (m.is("schedule_id")) r.number(m, s.SCHEDULE_KEY);
    else if (m.is("name")) r.text(m, s.NAME);
    else if (m.is("src")) r.text(m, s.SCHEDULE_SRC);
    else if (m.is("dest")) r.text(m, s.SCHEDULE_DEST);
    else if (m.is("profile_id")) r.number(m, s.profileKey);
    else if (m.is("resource_id")) r.appendNumbers(m, s.resourceIds);
    else if (m.is("tag_id")) r.appendNumbers(m, s.tagIds);
    else if (m.is("repeat")) r.text(m, s.SCHEDULE_REPEAT);
    else if (m.is("frequency")) r.text(m, s.FREQUENCY);
    else if (m.is("days")) r.text(m, s.DAYS);
    else if (m.is("months")) r.text(m, s.MONTHS);
    else if (m.is("day_of_month")) readDayOfMonth(r, m, s);
    else if (m.is("schedule_date")) readTime(r, m, s.SCHEDULE_TIME);
    else if (m.is("start_date")) readTime(r, m, s.SCHEDULE_START);
    else if (m.is("end_date")) readTime(r, m, s.SCHEDULE_END);
    else if (m.is("description")) r.text(m, s.DESCRIPTION);
    else if (m.is("login_id")) r.text(m, s.loginId);
}

UserInviteRecord readInvite(RequestFieldReader& r, const JsonMember& object) {
    // A fresh record for each element keeps values from carrying over between invitations. After a
    // failure midway the half-filled record is still returned and appended, but to a list that
    // readBody then drops.
    UserInviteRecord invite;
    invite.USER_ROLE = -1;  // no role unless the invitation names one
    object.visitMembers([&](const JsonMember& m) {
        if (r.failed()) return;
        if (m.is("login_id")) r.text(m, invite.LOGIN_ID);
        else if (m.is("email")) r.text(m, invite.EMAIL_ADDRESS);
        else if (m.is("user_role")) r.number(m, invite.USER_ROLE);
        else if (m.is("full_name")) r.text(m, invite.FULL_NAME);
        else if (m.is("token")) r.text(m, invite.TOKEN);
        else if (m.is("host_id")) r.text(m, invite.HOST_USER);
    });
    return invite;
}

void readUserMember(RequestFieldReader& r, const JsonMember& m, UserRecord& u) {
    // "login_id" fills loginId and "user_id" fills LOGIN_ID. Both are text fields, so swapping
    // them would still compile.
    if (m.is("login_id")) {
        r.text(m, u.loginId);
    } else if (m.is("user_key")) {
        r.number(m, u.USER_KEY);
    } else if (m.is("user_id")) {
        r.text(m, u.LOGIN_ID);
    } else if (m.is("email")) {
        r.text(m, u.EMAIL_ADDRESS);
    } else if (m.is("pwd")) {
        r.text(m, u.USER_PWD);
    } else if (m.is("full_name")) {
        r.text(m, u.FULL_NAME);
    } else if (m.is("user_role")) {
        r.number(m, u.USER_ROLE);
    } else if (m.is("active")) {
        // Any number but 1 clears the flag, so "0", "2" and "-1" all give false; a text that is
        // not numeric leaves it as it is.
        int32_t active = 0;
        if (r.number(m, active)) u.ACTIVE = (active == 1);
    }
}

}  // namespace

// The first separator test that matches decides the form, and forms cannot be mixed: "1-5,10"
// holds one "-", so it is split into "1" and "5,10", and the second is no day. "1-2-3" holds two,
// falls through to the single-day test and fails there.
bool isValidDayOfMonth(const DruString& text) {
    if (countOf(text, u'-') == 1) return isDayRange(text, u"-");
    if (countOf(text, u'~') == 1) return isDayRange(text, u"~");
    if (countOf(text, u',') > 0) {
        int64_t day = 0;
        // Neither order nor repeats matter in a list: "15,3,3" passes.
        for (const DruString& piece : DruStringTokenizer::pieces(text, DruString(u","))) {
            if (!dayOf(piece, day)) return false;
        }
        return true;
    }
    int64_t day = 0;
    return dayOf(text, day);
}

bool parseScheduleRequest(const void* bytes, uint32_t length, ScheduleRecord& out) {
    ScheduleRecord copy = out;
    if (!RequestFieldReader::readBody(bytes, length, Minus::OneMinus, copy, readScheduleMember)) return false;
    // A repeating schedule without an end runs from its start.
    if (copy.SCHEDULE_REPEAT == u"repeat" && !copy.SCHEDULE_END.isValid()) {
        // Must wait until the whole body is read, as the dates may follow "repeat". SCHEDULE_TIME
        // is replaced even when the body gave a "schedule_date".
        copy.SCHEDULE_END = copy.SCHEDULE_START;
        copy.SCHEDULE_TIME = copy.SCHEDULE_START;
    }
    out = std::move(copy);
    return true;
}

bool parseInviteRequest(const void* bytes, uint32_t length, std::vector<UserInviteRecord>& out) {
    // Records already in out stay in front of the new ones. A body without "invite" succeeds and
    // adds nothing.
    return RequestFieldReader::readBody(bytes, length, Minus::OneMinus, out,
                                        [](RequestFieldReader& r, const JsonMember& m, std::vector<UserInviteRecord>& list) {
        if (!m.is("invite")) return;
        m.visitElements([&](const JsonMember& element) {
            if (!r.failed() && element.isObject()) list.push_back(readInvite(r, element));
        });
    });
}

bool parseUserRequest(const void* bytes, uint32_t length, UserRecord& out) {
    UserRecord copy = out;
    // Set before reading so that "active" can still override it. It also replaces a false the
    // caller's record came with, though only once the body is accepted.
    copy.ACTIVE = true;  // the column's default when the body says nothing
    if (!RequestFieldReader::readBody(bytes, length, Minus::OneMinus, copy, readUserMember)) return false;
    out = std::move(copy);
    return true;
}

}  // namespace Uvra
