/*
 * Fills tag, printer and resource records from JSON request bodies. Each parser gives readBody a
 * callback that picks root members by name; for tags and resources the callback goes one level
 * down, through readObject, into a nested object whose members land in the same record as the root
 * "login_id". Parsing starts from the caller's record, so fields the body leaves out keep their
 * values and lists grow behind what they already held. Callers wanting only the body's values must
 * pass an empty record.
 */
#include "TagRequestParsers.h"

#include "JsonReport.h"
#include "RequestFieldReader.h"

namespace Uvra {

namespace {

using Minus = RequestFieldReader::Minus;


// Sees only members inside the "tag" object, so a "login_id" nested there is ignored; the root one
// is read by parseTagRequest.
void readTagMember(RequestFieldReader& r, const JsonMember& m, TagRecord& tag) {
    if (m.is("id")) r.number(m, tag.ID);
    else if (m.is("name")) r.text(m, tag.NAME);
    else if (m.is("description")) r.text(m, tag.DESCRIPTION);
    else if (m.is("reguser")) r.text(m, tag.REGUSER);
    else if (m.is("moduser")) r.text(m, tag.MODUSER);
}

void readResourceMember(RequestFieldReader& r, const JsonMember& m, ResourceRecord& res) {
    if (m.is("id")) {
        r.number(m, res.ID);
    } else if (m.is("type")) {
        // Read as unsigned and then cast, so the upper half of the 32-bit range is accepted and
        // turns negative: "4294967295" is stored as -1. Reading straight into an int32_t would
        // refuse the body instead.
        uint32_t type = 0;
        if (r.number(m, type)) res.TYPE = static_cast<int32_t>(type);
    } else if (m.is("upload_name")) {
        r.text(m, res.UPLOAD_NAME);
    } else if (m.is("original_name")) {
        r.text(m, res.ORIGINAL_NAME);
    } else if (m.is("friendly_name")) {
        r.text(m, res.FRIENDLY_NAME);
    } else if (m.is("path")) {
        r.text(m, res.PATH);
    } else if (m.is("size")) {
        r.number(m, res.SIZE);
    } else if (m.is("description")) {
        r.text(m, res.DESCRIPTION);
    } else if (m.is("chk_dither")) {
        r.number(m, res.CHK_DITHER);
    }
}

// Visits the members of a nested object; a member of that name holding another type is skipped.
template <class Record>
void readObject(RequestFieldReader& r, const JsonMember& m, Record& record,
                void (*readMember)(RequestFieldReader&, const JsonMember&, Record&)) {
    m.visitMembers([&](const JsonMember& inner) {
        // readBody tests for failure only between root members, so nested members need their own
        // test to stop the reading.
        if (!r.failed()) readMember(r, inner, record);
    });
}

}  // namespace

// The record is the string itself. Success does not mean a login id was present: without the
// member, loginId keeps what the caller passed in, so a caller that needs one must clear it first
// and check it afterwards.
bool parseLoginId(const void* bytes, uint32_t length, DruString& loginId) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, loginId, [](RequestFieldReader& r, const JsonMember& m, DruString& out) {
        if (m.is("login_id")) r.text(m, out);
    });
}

bool parsePrinterWithTags(const void* bytes, uint32_t length, PrinterTagIds& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, PrinterTagIds& rec) {
        // The same record takes one printer and many tags, so "printer_id" must be a single string
        // here; an array is skipped.
        if (m.is("printer_id")) r.number(m, rec.printerKey);
        else if (m.is("tag_id")) r.appendNumbers(m, rec.tagIds);
    });
}

bool parsePrintersAndTags(const void* bytes, uint32_t length, PrinterKeysAndTagIds& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, PrinterKeysAndTagIds& rec) {
        // Here "printer_id" is a list, so a lone string adds nothing and the call still succeeds.
        if (m.is("printer_id")) r.appendNumbers(m, rec.printerKeys);
        else if (m.is("tag_id")) r.appendNumbers(m, rec.tagIds);
    });
}

bool parseTagWithPrinters(const void* bytes, uint32_t length, TagPrinterKeys& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, TagPrinterKeys& rec) {
        // Under ManyMinus a text such as "--5" counts as numeric and then fails to convert, which
        // refuses the body. Under OneMinus it would be skipped as not numeric.
        if (m.is("tag_id")) r.number(m, rec.tagId);
        else if (m.is("printer_id")) r.appendNumbers(m, rec.printerKeys);
    });
}

bool parseTagRequest(const void* bytes, uint32_t length, TagRecord& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, TagRecord& rec) {
        // A second "tag" object is read into the same record: its members replace those given
        // before, and the rest stay.
        if (m.is("tag")) readObject(r, m, rec, readTagMember);
        else if (m.is("login_id")) r.text(m, rec.loginId);
    });
}

bool parseResourceRequest(const void* bytes, uint32_t length, ResourceRecord& out) {
    return RequestFieldReader::readBody(bytes, length, Minus::ManyMinus, out, [](RequestFieldReader& r, const JsonMember& m, ResourceRecord& rec) {
        if (m.is("resource")) readObject(r, m, rec, readResourceMember);
        else if (m.is("login_id")) r.text(m, rec.loginId);
    });
}

}  // namespace Uvra
