/*
 * Reads the web console's assignment lists and fleet-wide settings, and writes two of the
 * assignment bodies back as text. The assignment parsers fill their aggregate straight from
 * readBody. The setting parsers go through readWithLogin, which takes "login_id" itself, passes
 * other members to a visitor working on a copy, and replaces the caller's login id and payload
 * only after the whole body was read. Some visitors depend on member order, since a list is
 * interpreted by the value read before it.
 */
#include "FleetRequestParsers.h"

#include <utility>

#include "DruTime.h"
#include "RequestFieldReader.h"

namespace Uvra {

namespace {

using Minus = RequestFieldReader::Minus;
constexpr auto SKIP = RequestFieldReader::NotNumeric::Skip;
// Marks that no tag has been read yet, so a body tag of 4294967295 counts as none.
constexpr uint32_t TAG_UNSET = 0xFFFFFFFFu;

// The login id with whatever else a fleet-setting body fills, read and replaced together.
template <class Payload>
struct WithLogin {
    DruString loginId;
    Payload payload;
};

template <class Payload, class Visit>
bool readWithLogin(const void* bytes, uint32_t length, DruString& loginId, Payload& out, Visit visit) {
    // Starts from copies of the caller's values: a field the body omits keeps its old value, and
    // list entries are added after those already in the vector. A failed read returns before the
    // moves, so neither output changes.
    WithLogin<Payload> both{loginId, out};
    const bool read = RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, both,
                                                   [&](RequestFieldReader& r, const JsonMember& m, WithLogin<Payload>& w) {
        if (m.is("login_id")) r.text(m, w.loginId);
        else visit(r, m, w.payload);
    });
    if (!read) return false;
    loginId = std::move(both.loginId);
    out = std::move(both.payload);
    return true;
}

// A string converted to u32 without the numeric test; a refused text fails the body.
bool convertedText(RequestFieldReader& r, const JsonMember& m, uint32_t& value) {
    // False has two meanings: a value that is not a string, which is ignored, or a refused text,
    // which also marks the reader failed. Callers tell them apart with r.failed().
    const DruString* text = r.stringOf(m);
    return text != nullptr && r.convert(*text, value);
}

struct NotifyState {
    NotifyFlags flags;
    uint32_t switchValue = 0;
};

void readStatusList(RequestFieldReader& r, const JsonMember& list, NotifyState& s) {
    list.visitElements([&](const JsonMember& element) {
        uint32_t index = 0;
        // The range test must come before the array access. Since switchValue is the flag read so
        // far, "flag":"1" followed by "status":["2"] sets entry 2 to "Y"; with "status" first, the
        // same body writes "N" there.
        if (r.failed() || !convertedText(r, element, index) || index >= NotifyFlags::COUNT) return;
        s.flags.entries[index] = DruString(s.switchValue == 1 ? u"Y" : u"N");
    });
}

void readTagUsers(RequestFieldReader& r, const JsonMember& object, std::vector<UserTagNotifyEntry>& out) {
    uint32_t tag = TAG_UNSET;
    object.visitMembers([&](const JsonMember& m) {
        if (r.failed()) return;
        if (m.is("tag")) {
            convertedText(r, m, tag);
        } else if (m.is("user")) {
            m.visitElements([&](const JsonMember& user) {
                const DruString* text = r.failed() ? nullptr : r.stringOf(user);
                // A user is paired with the latest tag before it: "tag":"5","user":["a","b"] gives
                // (5,a) and (5,b), while a user list placed ahead of its tag adds nothing.
                if (tag != TAG_UNSET && text != nullptr) out.push_back(UserTagNotifyEntry{tag, *text});
            });
        }
    });
}

void readIpLocation(RequestFieldReader& r, const JsonMember& object, std::vector<IpLocationEntry>& out) {
    IpLocationEntry entry;
    object.visitMembers([&](const JsonMember& m) {
        if (r.failed()) return;
        if (m.is("ip")) r.text(m, entry.IP);
        else if (m.is("location")) r.text(m, entry.LOCATION);
    });
    if (r.failed()) return;
    if (!entry.IP.isEmpty() && !entry.LOCATION.isEmpty()) out.push_back(std::move(entry));
}

// A numeric text into a signed field; a value over the field's width fails the body.
void smtpNumber(RequestFieldReader& r, const JsonMember& m, int32_t& field) { r.number(m, field, SKIP); }

void readSmtpMember(RequestFieldReader& r, const JsonMember& m, SmtpSettings& s) {
    if (m.is("id")) {
        if (r.stringOf(m) == nullptr) return;
        uint32_t id = 1;
        // number returns false both for text that is not numeric and for a value too large. Only
        // the first falls back to 1, so "abc" stores ID 1 and "7" stores 7; the second leaves the
        // reader failed and the body is refused.
        if (!r.number(m, id, SKIP) && !r.failed()) id = 1;  // empty or not numeric
        s.ID = id;
    } else if (m.is("host")) {
        r.text(m, s.HOST);
    } else if (m.is("port")) {
        smtpNumber(r, m, s.PORT);
    } else if (m.is("username")) {
        r.text(m, s.USERNAME);
    } else if (m.is("password")) {
        r.text(m, s.PASSWORD);
    } else if (m.is("from_address")) {
        r.text(m, s.FROM_ADDRESS);
    } else if (m.is("enable_ssl")) {
        smtpNumber(r, m, s.ENABLE_SSL);
    } else if (m.is("require_auth")) {
        smtpNumber(r, m, s.REQUIRE_AUTH);
    } else if (m.is("loginuserid")) {
        const DruString* text = r.stringOf(m);
        if (text == nullptr) return;
        s.REGUSER = *text;
        s.MODUSER = *text;
        s.REGDATE = DruTime();
        // Copied rather than read from the clock again, so both dates are identical.
        s.MODDATE = s.REGDATE;
    }
}

template <class KeyedList>
DruString writeKeyedList(DruString text, const KeyedList& keys) {
    text.append(u"\t\"printer_id\":[\r\n");
    for (size_t i = 0; i < keys.size(); ++i) {
        // Keys are written in quotes because the parsers take numbers only from strings. The comma
        // follows the line break, so keys 7 and 9 give "7", a new line, then a comma and "9"; an
        // empty list gives just the brackets.
        text.appendFormat(u"\t\t\"%I64u\"\r\n", keys[i]);
        if (i + 1 < keys.size()) text.append(u",");
    }
    text.append(u"\t]\r\n}");
    return text;
}

}  // namespace

bool parseProfilePrinters(const void* bytes, uint32_t length, ProfilePrinters& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ProfilePrinters& p) {
        if (m.is("profile_id")) r.number(m, p.profileKey, SKIP);
        else if (m.is("printer_id")) r.appendNumbers(m, p.printerKeys);
    });
}

bool parseProfileTags(const void* bytes, uint32_t length, ProfileTags& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ProfileTags& p) {
        if (m.is("profile_id")) r.number(m, p.profileKey, SKIP);
        else if (m.is("tag_id")) r.appendNumbers(m, p.tagKeys);
    });
}

bool parseResourcePrinters(const void* bytes, uint32_t length, ResourcePrinters& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ResourcePrinters& p) {
        if (m.is("resource_id")) r.number(m, p.resourceKey, SKIP);
        else if (m.is("printer_id")) r.appendNumbers(m, p.printerKeys);
    });
}

bool parseResourceTags(const void* bytes, uint32_t length, ResourceTags& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ResourceTags& p) {
        if (m.is("resource_id")) r.number(m, p.resourceKey, SKIP);
        else if (m.is("tag_id")) r.appendNumbers(m, p.tagKeys);
        else if (m.is("dest")) r.text(m, p.destination);
    });
}

bool parseNotifySettings(const void* bytes, uint32_t length, DruString& loginId, NotifyFlags& flags) {
    NotifyState state{flags, 0};
    const bool read = readWithLogin(bytes, length, loginId, state, [](RequestFieldReader& r, const JsonMember& m, NotifyState& s) {
        if (m.is("flag")) {
            // Any non-zero flag turns entry 0 to "Y", but listed entries need exactly 1: flag "2"
            // gives "Y" at entry 0 and "N" at the listed ones.
            if (convertedText(r, m, s.switchValue)) s.flags.entries[0] = DruString(s.switchValue != 0 ? u"Y" : u"N");
        } else if (m.is("status")) {
            readStatusList(r, m, s);
        }
    });
    if (!read) return false;
    // Runs after the whole body so that the last flag decides. switchValue starts at 0, so a body
    // without "flag" also ends with each entry "N".
    if (state.switchValue == 0) state.flags.entries.fill(DruString(u"N"));
    flags = std::move(state.flags);
    return true;
}

bool parseNotifyRecipients(const void* bytes, uint32_t length, DruString& loginId,
                           std::vector<UserTagNotifyEntry>& recipients) {
    return readWithLogin(bytes, length, loginId, recipients,
                         [](RequestFieldReader& r, const JsonMember& m, std::vector<UserTagNotifyEntry>& out) {
        if (!m.is("taguser")) return;
        m.visitElements([&](const JsonMember& object) {
            if (!r.failed()) readTagUsers(r, object, out);
        });
    });
}

bool parseSmtpSettings(const void* bytes, uint32_t length, DruString& loginId, SmtpSettings& settings) {
    return readWithLogin(bytes, length, loginId, settings, readSmtpMember);
}

bool parseIpLocations(const void* bytes, uint32_t length, DruString& loginId, std::vector<IpLocationEntry>& entries) {
    return readWithLogin(bytes, length, loginId, entries,
                         [](RequestFieldReader& r, const JsonMember& m, std::vector<IpLocationEntry>& out) {
        if (m.is("list")) m.visitElements([&](const JsonMember& object) { readIpLocation(r, object, out); });
    });
}

DruString writeProfilePrinters(const ProfilePrinters& in) {
    // Passes an object still open after its key line; writeKeyedList adds the list and the closing
    // brace.
    return writeKeyedList(DruString::withFormat(u"{\r\n\t\"profile_id\":\"%I64u\",\r\n", in.profileKey), in.printerKeys);
}

DruString writeResourcePrinters(const ResourcePrinters& in) {
    return writeKeyedList(DruString::withFormat(u"{\r\n\t\"resource_id\":\"%u\",\r\n", in.resourceKey), in.printerKeys);
}

}  // namespace Uvra
