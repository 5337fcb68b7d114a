/*
 * Feeds small JSON bodies to the fleet request parsers and compares the filled records with
 * expected values. The two helpers turn a string into the pointer and byte count a parser takes,
 * the second also passing the login text that some parsers return apart from the record. Most
 * tables use a fresh record per body, so a refused body must leave the defaults behind.
 * Assignments are also written out as text and parsed again, and the SMTP test swaps the global
 * clock while it runs.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "DruTime.h"
#include "FleetRequestParsers.h"

using namespace Uvra;

namespace {

// Out is deduced from the parser's own signature, so passing a record of another type does not
// compile. The size travels separately from the pointer, so no terminator is relied on.
template <class Out>
bool parse(bool (*parser)(const void*, uint32_t, Out&), const std::string& body, Out& out) {
    return parser(body.data(), static_cast<uint32_t>(body.size()), out);
}

template <class Out>
bool parseWithLogin(bool (*parser)(const void*, uint32_t, DruString&, Out&), const std::string& body, DruString& login, Out& out) {
    return parser(body.data(), static_cast<uint32_t>(body.size()), login, out);
}

// Keys arrive as JSON strings. Text that is no number is skipped in a list and leaves a single key
// at 0, and a bare JSON number is passed over, so ["1",2,null,"","-"] yields just 1. A repeated
// printer_id adds to the list. 18446744073709551616 is 2^64, one above the 64-bit range, and
// refuses the whole body.
TEST(FleetRequestParsersTest, AssignmentBodies) {
    const struct {
        std::string body;
        bool ok;
        uint64_t key;
        std::vector<uint64_t> printers;
    } cases[] = {
        {R"({"profile_id":"7","printer_id":["12","x","13"]})", true, 7, {12, 13}},
        {R"({"PROFILE_ID":"x","Printer_Id":["1",2,null,"","-"]})", true, 0, {1}},
        {R"({"printer_id":["1"],"printer_id":["2"]})", true, 0, {1, 2}},
        {R"({"profile_id":7,"printer_id":"12"})", true, 0, {}},
        {R"({"printer_id":["18446744073709551616"]})", false, 0, {}},
        {R"({"profile_id":"7","printer_id":["1"])", false, 0, {}},
        {R"(["7"])", false, 0, {}},
    };
    // A new record for each body shows that nothing leaks out of a refused one: the body lacking
    // its closing brace has already given profile_id 7 and printer 1, yet the key must still be 0
    // and the list empty.
    for (const auto& c : cases) {
        ProfilePrinters p;
        EXPECT_EQ(parse(parseProfilePrinters, c.body, p), c.ok) << c.body;
        EXPECT_EQ(p.profileKey, c.key) << c.body;
        EXPECT_EQ(p.printerKeys, c.printers) << c.body;
    }

    ProfileTags pt;
    ASSERT_TRUE(parse(parseProfileTags, std::string(R"({"profile_id":"9","tag_id":["3","t","4"]})"), pt));
    EXPECT_EQ(pt.profileKey, 9u);
    EXPECT_EQ(pt.tagKeys, (std::vector<uint32_t>{3, 4}));
    // Tag keys are 32 bits wide, so 4294967296 (2^32) is refused here, though it would fit a
    // printer key. resource_id has the same limit below.
    EXPECT_FALSE(parse(parseProfileTags, std::string(R"({"tag_id":["4294967296"]})"), pt));

    ResourcePrinters rp;
    ASSERT_TRUE(parse(parseResourcePrinters, std::string(R"({"resource_id":"4","printer_id":["5"]})"), rp));
    EXPECT_EQ(rp.resourceKey, 4u);
    EXPECT_EQ(rp.printerKeys, (std::vector<uint64_t>{5}));
    EXPECT_FALSE(parse(parseResourcePrinters, std::string(R"({"resource_id":"4294967296"})"), rp));

    ResourceTags rt;
    ASSERT_TRUE(parse(parseResourceTags, std::string(R"({"resource_id":"4","tag_id":["1","2"],"DEST":"and"})"), rt));
    EXPECT_EQ(rt.resourceKey, 4u);
    EXPECT_EQ(rt.tagKeys, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(rt.destination, DruString(u"and"));
}

TEST(FleetRequestParsersTest, WrittenAssignmentsReadBack) {
    ProfilePrinters p;
    p.profileKey = 7;
    p.printerKeys = {1, 2};
    const DruString text = writeProfilePrinters(p);
    // The layout is compared character by character. The comma opens the line of the second key,
    // ahead of its tabs, instead of closing the line of the first.
    EXPECT_EQ(text, DruString(u"{\r\n\t\"profile_id\":\"7\",\r\n\t\"printer_id\":[\r\n\t\t\"1\"\r\n,\t\t\"2\"\r\n\t]\r\n}"));
    const std::string utf8 = text.toUtf8();
    ProfilePrinters back;
    ASSERT_TRUE(parse(parseProfilePrinters, utf8, back));
    EXPECT_EQ(back.profileKey, 7u);
    EXPECT_EQ(back.printerKeys, p.printerKeys);

    ResourcePrinters r;
    // The largest 32-bit and 64-bit keys must survive writing and reading, which would fail if
    // either passed through a signed or narrower type.
    r.resourceKey = 4294967295u;
    r.printerKeys = {18446744073709551615ull};
    EXPECT_EQ(writeResourcePrinters(r),
              DruString(u"{\r\n\t\"resource_id\":\"4294967295\",\r\n\t\"printer_id\":[\r\n\t\t\"18446744073709551615\"\r\n\t]\r\n}"));
    ResourcePrinters backR;
    ASSERT_TRUE(parse(parseResourcePrinters, writeResourcePrinters(r).toUtf8(), backR));
    EXPECT_EQ(backR.resourceKey, r.resourceKey);
    EXPECT_EQ(backR.printerKeys, r.printerKeys);

    // An empty record still writes both members: key 0 as text and a list with its brackets on
    // separate lines.
    EXPECT_EQ(writeResourcePrinters(ResourcePrinters{}), DruString(u"{\r\n\t\"resource_id\":\"0\",\r\n\t\"printer_id\":[\r\n\t]\r\n}"));
}

// Joins the entries into one string, so a whole set of flags can be compared at once. Position 0
// follows the flag member and position n follows status n.
std::string flagsOf(const NotifyFlags& f) {
    std::string s;
    for (const DruString& e : f.entries) s += e.toUtf8();
    return s;
}

// A status counts when a flag of 1 came before it: status 1, 3 and 14 after flag 1 set positions
// 0, 1, 3 and 14. With the order reversed, or with flag 2, position 0 alone is Y, and a later flag
// 0 turns everything back to N. Status 15 and above is ignored, while "--1" or a flag beyond 32
// bits refuses the body.
TEST(FleetRequestParsersTest, NotifySettings) {
    const struct {
        std::string body;
        bool ok;
        std::string flags;
    } cases[] = {
        {R"({"login_id":"admin","flag":"1","status":["1","3","14"]})", true, "YYNYNNNNNNNNNNY"},
        {R"({"status":["1"],"flag":"1"})", true, "YNNNNNNNNNNNNNN"},
        {R"({"flag":"2","status":["1"]})", true, "YNNNNNNNNNNNNNN"},
        {R"({"flag":"1","status":["2"],"flag":"0"})", true, "NNNNNNNNNNNNNNN"},
        {R"({"status":["1"]})", true, "NNNNNNNNNNNNNNN"},
        {R"({"FLAG":"1","Status":["15","4294967295",1,"0"]})", true, "YNNNNNNNNNNNNNN"},
        {R"({"flag":"x"})", false, "NNNNNNNNNNNNNNN"},
        {R"({"flag":"1","status":["--1"]})", false, "NNNNNNNNNNNNNNN"},
        {R"({"flag":"99999999999"})", false, "NNNNNNNNNNNNNNN"},
        {R"({"flag":"1")", false, "NNNNNNNNNNNNNNN"},
    };
    for (const auto& c : cases) {
        DruString login;
        NotifyFlags flags;
        EXPECT_EQ(parseWithLogin(parseNotifySettings, c.body, login, flags), c.ok) << c.body;
        EXPECT_EQ(flagsOf(flags), c.flags) << c.body;
    }
    DruString login;
    NotifyFlags flags;
    ASSERT_TRUE(parseWithLogin(parseNotifySettings, std::string(R"({"Login_Id":"admin"})"), login, flags));
    EXPECT_EQ(login, DruString(u"admin"));
}

// The nested lists are flattened to one entry per tag and user. The tag must precede its users:
// "early" is dropped because its tag follows, and "untagged" because it has none. The number 7 and
// the "junk" element are skipped, leaving ann, bob and cy.
TEST(FleetRequestParsersTest, NotifyRecipients) {
    DruString login;
    std::vector<UserTagNotifyEntry> out;
    ASSERT_TRUE(parseWithLogin(parseNotifyRecipients,
                               std::string(R"({"login_id":"admin","taguser":[
                                   {"tag":"3","user":["ann","bob"]},
                                   {"user":["early"],"tag":"4"},
                                   {"TAG":"5","USER":["cy",7]},
                                   "junk",
                                   {"user":["untagged"]}]})"),
                               login, out));
    EXPECT_EQ(login, DruString(u"admin"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].tagKey, 3u);
    EXPECT_EQ(out[0].userId, DruString(u"ann"));
    EXPECT_EQ(out[1].userId, DruString(u"bob"));
    EXPECT_EQ(out[2].tagKey, 5u);
    EXPECT_EQ(out[2].userId, DruString(u"cy"));

    // Starting with one entry shows that a refusal neither clears nor extends the caller's list.
    // The bodies fail in three ways: a tag that is no number, a cut-off list, and a user name
    // containing a NUL character.
    std::vector<UserTagNotifyEntry> kept{{1, u"old"}};
    EXPECT_FALSE(parseWithLogin(parseNotifyRecipients, std::string(R"({"taguser":[{"tag":"x","user":["a"]}]})"), login, kept));
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_FALSE(parseWithLogin(parseNotifyRecipients, std::string(R"({"taguser":[)"), login, kept));
    EXPECT_FALSE(parseWithLogin(parseNotifyRecipients, std::string(R"({"taguser":[{"tag":"1","user":["a\u0000b"]}]})"), login, kept));
    EXPECT_EQ(kept.size(), 1u);
}

std::time_t fixedClock() { return 1700000000; }

TEST(FleetRequestParsersTest, SmtpSettings) {
    // The clock must be fixed before parsing, because the parser stamps the record with the
    // current time. It is put back to nullptr afterwards so later tests don't run on the frozen
    // second.
    DruTime::setClock(fixedClock);
    DruString login;
    SmtpSettings s;
    ASSERT_TRUE(parseWithLogin(parseSmtpSettings,
                               std::string(R"({"login_id":"admin","id":"3","host":"mail.test","port":"587","username":"u",
                                   "password":"p\"w\\","from_address":"a@b","enable_ssl":"1","require_auth":"1","loginUserId":"ops"})"),
                               login, s));
    DruTime::setClock(nullptr);
    EXPECT_EQ(login, DruString(u"admin"));
    EXPECT_EQ(s.ID, 3u);
    EXPECT_EQ(s.HOST, DruString(u"mail.test"));
    EXPECT_EQ(s.PORT, 587);
    EXPECT_EQ(s.PASSWORD, DruString(u"p\"w\\"));
    EXPECT_EQ(s.FROM_ADDRESS, DruString(u"a@b"));
    EXPECT_EQ(s.ENABLE_SSL, 1);
    EXPECT_EQ(s.REQUIRE_AUTH, 1);
    // loginUserId fills both user fields of the record, while login_id goes to the separate login
    // argument.
    EXPECT_EQ(s.REGUSER, DruString(u"ops"));
    EXPECT_EQ(s.MODUSER, DruString(u"ops"));
    DruTime expected;
    expected.setLocal(fixedClock());
    EXPECT_EQ(s.REGDATE.packed(), expected.packed());
    EXPECT_EQ(s.MODDATE.packed(), expected.packed());

    // An id that is present but no number becomes 1, while a missing id or a bare JSON number
    // leaves 0. A later empty port does not erase the 25 read before it. 2147483648 is one above
    // the signed 32-bit maximum and refuses the body.
    const struct {
        std::string body;
        bool ok;
        uint32_t id;
        int32_t port;
    } cases[] = {
        {R"({"host":"h"})", true, 0, 0},
        {R"({"id":""})", true, 1, 0},
        {R"({"id":"abc","port":"x"})", true, 1, 0},
        {R"({"id":7})", true, 0, 0},
        {R"({"id":"4294967296"})", false, 0, 0},
        {R"({"port":"2147483648"})", false, 0, 0},
        {R"({"port":"25","PORT":""})", true, 0, 25},
        {R"({"port":)", false, 0, 0},
    };
    for (const auto& c : cases) {
        SmtpSettings t;
        EXPECT_EQ(parseWithLogin(parseSmtpSettings, c.body, login, t), c.ok) << c.body;
        EXPECT_EQ(t.ID, c.id) << c.body;
        EXPECT_EQ(t.PORT, c.port) << c.body;
        // None of these bodies carries loginUserId, and the date stays unset even when parsing
        // succeeds, unlike with the full body above.
        EXPECT_FALSE(t.REGDATE.isValid()) << c.body;
    }
}

// An entry needs a non-empty ip and a location to be kept, so the second and third are dropped, as
// is the array element. In the fourth the later ip replaces "x", but the later location is a
// number and leaves "Dock" in place.
TEST(FleetRequestParsersTest, IpLocations) {
    DruString login;
    std::vector<IpLocationEntry> out;
    ASSERT_TRUE(parseWithLogin(parseIpLocations,
                               std::string(R"({"login_id":"admin","LIST":[
                                   {"ip":"10.0.0.1","location":"Hall"},
                                   {"ip":"","location":"Nowhere"},
                                   {"ip":"10.0.0.2"},
                                   {"ip":"x","ip":"10.0.0.3","location":"Dock","location":7},
                                   ["10.0.0.4","Roof"]]})"),
                               login, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].IP, DruString(u"10.0.0.1"));
    EXPECT_EQ(out[0].LOCATION, DruString(u"Hall"));
    EXPECT_EQ(out[1].IP, DruString(u"10.0.0.3"));
    EXPECT_EQ(out[1].LOCATION, DruString(u"Dock"));
    EXPECT_FALSE(parseWithLogin(parseIpLocations, std::string("not json"), login, out));
    EXPECT_EQ(out.size(), 2u);
}

}  // namespace
