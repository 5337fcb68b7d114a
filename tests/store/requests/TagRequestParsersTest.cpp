/*
 * Checks the parsers that turn a JSON request body into printer, tag and resource values. The
 * tests hand bodies to a parser through one helper, then look at both its verdict and what is left
 * in the output. A member of the wrong kind is passed over and the body still succeeds, while
 * malformed text or a number too large for its field refuses the whole body. Outputs hold known
 * values beforehand, so a refused body that stored part of its contents would show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonReport.h"
#include "TagRequestParsers.h"

using namespace Uvra;

namespace {

// The length comes from the string's size, not from a terminator, so a body with a NUL inside
// reaches the parser whole.
template <class Record>
bool parse(bool (*parser)(const void*, uint32_t, Record&), const std::string& body, Record& out) {
    return parser(body.data(), static_cast<uint32_t>(body.size()), out);
}

// Names match in any letter case but only as a whole, so login_idx is ignored, and of two login_id
// members the later wins. A NUL after the closing brace ends the body whatever follows, whereas a
// second object or a stray x there refuses it.
TEST(TagRequestParsersTest, LoginIdFromWellFormedAndHostileBodies) {
    const struct {
        std::string body;
        bool ok;
        const char16_t* loginId;  // "keep" is the caller's value
    } cases[] = {
        {R"({"login_id":"admin"})", true, u"admin"},
        {R"({"LOGIN_ID":"Admin"})", true, u"Admin"},
        {R"({"login_id":"a","login_id":"b"})", true, u"b"},
        {R"({"login_id":""})", true, u""},
        {R"({"login_idx":"a","xlogin_id":"b"})", true, u"keep"},
        {R"({"login_id":5})", true, u"keep"},
        {R"({"login_id":null,"login_id":true,"login_id":["a"],"login_id":{"login_id":"a"}})", true, u"keep"},
        {R"({})", true, u"keep"},
        {" \t\r\n{\"login_id\":\"x\"}\r\n", true, u"x"},
        {R"({"login_id":"caf\u00e9 \ud83d\ude00"})", true, u"caf\u00e9 \U0001F600"},
        {std::string(R"({"login_id":"a"})") + '\0' + "trailing bytes", true, u"a"},
        {"{\"other\":\"\xff\",\"login_id\":\"a\"}", true, u"a"},
        // A value that is not whole UTF-8 text is a malformed body, not a shorter text.
        {R"({"login_id":"a\u0000b"})", false, u"keep"},
        {"{\"login_id\":\"a\xff" "b\"}", false, u"keep"},
        {"{\"login_id\":\"\xc3\"}", false, u"keep"},
        {R"({"login_id":"\udc00"})", false, u"keep"},
        {R"({"login_id":"\ud800"})", false, u"keep"},
        {"", false, u"keep"},
        {"   ", false, u"keep"},
        {R"({"login_id":"a")", false, u"keep"},
        {R"({"login_id":"a"}{"login_id":"b"})", false, u"keep"},
        {R"({"login_id":"a"} x)", false, u"keep"},
        {R"([{"login_id":"a"}])", false, u"keep"},
        {R"("login_id")", false, u"keep"},
        {R"({/*c*/"login_id":"a"})", false, u"keep"},
        {R"({'login_id':'a'})", false, u"keep"},
        {"{\"login_id\":\"a\tb\"}", false, u"keep"},
        {R"({"login_id":"a",})", false, u"keep"},
    };
    for (const auto& c : cases) {
        // An ignored member and a refused body both leave the preset text, so only the verdict
        // tells them apart.
        DruString loginId(u"keep");
        EXPECT_EQ(parse(parseLoginId, c.body, loginId), c.ok) << c.body;
        EXPECT_EQ(loginId, DruString(c.loginId)) << c.body;
    }
}

TEST(TagRequestParsersTest, BodyIsReadOnlyUpToItsLengthAndWithinTheBound) {
    // Not NUL-terminated: the bytes after the length are never read.
    const std::string buffer = R"({"login_id":"a"}{"junk")";
    DruString loginId;
    // The object is exactly 16 bytes long; reading one byte further would meet a second opening
    // brace and get the body refused.
    EXPECT_TRUE(parseLoginId(buffer.data(), 16, loginId));
    EXPECT_EQ(loginId, DruString(u"a"));

    // A long value is taken whole; a body past the bound is refused before it is parsed.
    const std::string longValue(1 << 20, 'n');
    EXPECT_TRUE(parse(parseLoginId, R"({"login_id":")" + longValue + "\"}", loginId));
    EXPECT_EQ(loginId.length(), longValue.size());
    // The padding alone is as long as the limit, so the whole body exceeds it. The login_id before
    // it is valid, so the unchanged length below shows that b was not stored.
    std::string oversized = R"({"login_id":"b","pad":")" + std::string(JsonReport::BODY_LIMIT, 'x') + "\"}";
    EXPECT_FALSE(parse(parseLoginId, oversized, loginId));
    EXPECT_EQ(loginId.length(), longValue.size());

    // Deep nesting neither exhausts the stack nor hides the members around it.
    const std::string deep = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"login_id":"c"})";
    EXPECT_TRUE(parse(parseLoginId, deep, loginId));
    EXPECT_EQ(loginId, DruString(u"c"));

    EXPECT_FALSE(parseLoginId(nullptr, 5, loginId));
    EXPECT_FALSE(parseLoginId(nullptr, 0, loginId));
}

// Text that is not a number is skipped: 3, x, an empty string and 0012 give 3 and 12. A number
// that overflows refuses the body, so 4294967296 also discards the valid 1 before it. Repeated
// tag_id arrays add up in order with their duplicates, so 1 followed by 2 and 1 gives 1, 2, 1,
// while a repeated printer_id replaces the earlier one.
TEST(TagRequestParsersTest, PrinterWithTags) {
    const struct {
        std::string body;
        bool ok;
        uint64_t printerKey;
        std::vector<uint32_t> tagIds;
    } cases[] = {
        {R"({"printer_id":"123","tag_id":["3","x","","0012"]})", true, 123, {3, 12}},
        {R"({"PRINTER_ID":"18446744073709551615","Tag_Id":["4294967295"]})", true, UINT64_MAX, {UINT32_MAX}},
        {R"({"printer_id":"-1"})", true, UINT64_MAX, {}},  // a minus wraps in the field's width
        {R"({"printer_id":"1","printer_id":"2"})", true, 2, {}},
        {R"({"tag_id":["1"],"tag_id":["2","1"]})", true, 0, {1, 2, 1}},
        {R"({"tag_id":[]})", true, 0, {}},
        {R"({"tag_id":[1,"2",null,["3"],{"a":"4"},true]})", true, 0, {2}},
        {R"({"tag_id":"3","printer_id":["5"]})", true, 0, {}},
        {R"({"printer_id":"12a","printer_id":" 12","printer_id":"+12","printer_id":12})", true, 0, {}},
        {R"({"printer_id":"18446744073709551616"})", false, 0, {}},
        {R"({"printer_id":"--1"})", false, 0, {}},
        {R"({"printer_id":"12\u0000x"})", false, 0, {}},
        {R"({"tag_id":["1\u00002"]})", false, 0, {}},
        {R"({"tag_id":["1","4294967296"]})", false, 0, {}},
        {R"({"tag_id":["1"]})" "{}", false, 0, {}},
    };
    for (const auto& c : cases) {
        // A new record for each case keeps tag numbers from one case out of the next; its printer
        // key starts at 0.
        PrinterTagIds ids;
        EXPECT_EQ(parse(parsePrinterWithTags, c.body, ids), c.ok) << c.body;
        EXPECT_EQ(ids.printerKey, c.printerKey) << c.body;
        EXPECT_EQ(ids.tagIds, c.tagIds) << c.body;
    }
}

TEST(TagRequestParsersTest, PrintersAndTagsAndTagWithPrinters) {
    PrinterKeysAndTagIds both;
    // Both members are arrays for this parser, so the later printer_id of 9, a plain string, is
    // ignored and the keys stay 1 and 2.
    EXPECT_TRUE(parse(parsePrintersAndTags, R"({"printer_id":["1","x","2"],"TAG_ID":["5"],"printer_id":"9"})", both));
    EXPECT_EQ(both.printerKeys, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(both.tagIds, (std::vector<uint32_t>{5}));
    // The 7 is valid and comes before the number that exceeds 64 bits, so storing elements as they
    // are read would show here.
    EXPECT_FALSE(parse(parsePrintersAndTags, R"({"printer_id":["7","99999999999999999999"]})", both));
    EXPECT_EQ(both.printerKeys, (std::vector<uint64_t>{1, 2}));  // a refused body changes nothing

    TagPrinterKeys tag;
    EXPECT_TRUE(parse(parseTagWithPrinters, R"({"tag_id":"7","printer_id":["10","","11"]})", tag));
    EXPECT_EQ(tag.tagId, 7u);
    EXPECT_EQ(tag.printerKeys, (std::vector<uint64_t>{10, 11}));
    // This parser wants one tag and an array of printers. With the shapes swapped both members are
    // ignored and the call still succeeds.
    EXPECT_TRUE(parse(parseTagWithPrinters, R"({"tag_id":["8"],"printer_id":"12"})", tag));
    EXPECT_EQ(tag.tagId, 7u);
    EXPECT_FALSE(parse(parseTagWithPrinters, R"({"tag_id":"4294967296"})", tag));
}

TEST(TagRequestParsersTest, TagRequest) {
    TagRecord tag;
    // The tag's fields come from the nested object and the login id from the top level. The
    // regdate member is accepted but not taken over, which leaves REGDATE invalid.
    EXPECT_TRUE(parse(parseTagRequest,
                      R"({"tag":{"id":"5","name":"Floor 1","description":"d","reguser":"r","moduser":"m","regdate":"x"},)"
                      R"("login_id":"admin","name":"top level is not the tag's"})",
                      tag));
    EXPECT_EQ(tag.ID, 5u);
    EXPECT_EQ(tag.NAME, DruString(u"Floor 1"));
    EXPECT_EQ(tag.DESCRIPTION, DruString(u"d"));
    EXPECT_EQ(tag.REGUSER, DruString(u"r"));
    EXPECT_EQ(tag.MODUSER, DruString(u"m"));
    EXPECT_EQ(tag.loginId, DruString(u"admin"));
    EXPECT_FALSE(tag.REGDATE.isValid());

    // Each case starts from tag 5 named Floor 1. Two tag objects at the top level are merged, so
    // the name a from the first and the id 6 from the second both hold, but a tag nested in a tag
    // is ignored.
    const struct {
        std::string body;
        bool ok;
        uint32_t id;
        const char16_t* name;
    } cases[] = {
        {R"({"tag":{"id":""}})", true, 5, u"Floor 1"},
        {R"({"tag":{"id":"7a"}})", true, 5, u"Floor 1"},
        {R"({"Tag":{"ID":"9","NAME":""}})", true, 9, u""},
        {R"({"tag":{}})", true, 5, u"Floor 1"},
        {R"({"tag":"x","tag":["y"],"tag":null})", true, 5, u"Floor 1"},
        {R"({"tag":{"tag":{"id":"3"}},"id":"4"})", true, 5, u"Floor 1"},
        {R"({"tag":{"name":"a"},"tag":{"id":"6"}})", true, 6, u"a"},
        {R"({"tag":{"name":"changed","id":"99999999999"}})", false, 5, u"Floor 1"},
        {R"({"tag":{"name":"changed"})", false, 5, u"Floor 1"},
    };
    for (const auto& c : cases) {
        TagRecord t = tag;
        EXPECT_EQ(parse(parseTagRequest, c.body, t), c.ok) << c.body;
        EXPECT_EQ(t.ID, c.id) << c.body;
        EXPECT_EQ(t.NAME, DruString(c.name)) << c.body;
    }
}

TEST(TagRequestParsersTest, ResourceRequest) {
    ResourceRecord res;
    res.SIZE = 77;
    EXPECT_TRUE(parse(parseResourceRequest,
                      R"({"login_id":"u","resource":{"ID":"3","type":"4","upload_name":"up.bmp","original_name":"logo.bmp",)"
                      R"("friendly_name":"Logo","path":"img/up.bmp","size":"","description":"d","chk_dither":"1","pcx_size":"9"}})",
                      res));
    EXPECT_EQ(res.ID, 3u);
    EXPECT_EQ(res.TYPE, 4);
    EXPECT_EQ(res.UPLOAD_NAME, DruString(u"up.bmp"));
    EXPECT_EQ(res.ORIGINAL_NAME, DruString(u"logo.bmp"));
    EXPECT_EQ(res.FRIENDLY_NAME, DruString(u"Logo"));
    EXPECT_EQ(res.PATH, DruString(u"img/up.bmp"));
    EXPECT_EQ(res.SIZE, 77u);  // empty text keeps the caller's size
    EXPECT_EQ(res.DESCRIPTION, DruString(u"d"));
    EXPECT_EQ(res.CHK_DITHER, 1u);
    // The body gives a pcx_size of 9, but this parser does not take that member from a request.
    EXPECT_EQ(res.PCX_SIZE, 0u);
    EXPECT_EQ(res.loginId, DruString(u"u"));

    EXPECT_TRUE(parse(parseResourceRequest, R"({"resource":{"size":"1024","type":"4294967295","chk_dither":"y"}})", res));
    EXPECT_EQ(res.SIZE, 1024u);
    // 4294967295 still fits in 32 bits and is accepted; in the signed field the same bits read as
    // -1.
    EXPECT_EQ(res.TYPE, -1);
    EXPECT_EQ(res.CHK_DITHER, 1u);
    EXPECT_FALSE(parse(parseResourceRequest, R"({"resource":{"path":"other","size":"4294967296"}})", res));
    EXPECT_EQ(res.PATH, DruString(u"img/up.bmp"));
    EXPECT_FALSE(parse(parseResourceRequest, R"({"resource":{"size":"1"}} {})", res));
    EXPECT_EQ(res.SIZE, 1024u);
}

}  // namespace
