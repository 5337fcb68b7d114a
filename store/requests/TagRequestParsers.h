#pragma once

#include <cstdint>

#include "DruString.h"
#include "PrinterKeysAndTagIds.h"
#include "PrinterTagIds.h"
#include "ResourceRecord.h"
#include "TagPrinterKeys.h"
#include "TagRecord.h"

// Readers of the web console's tag, printer-tag and resource request bodies (UTF-8 JSON, not
// NUL-terminated, at most JsonReport::BODY_LIMIT bytes). Member names are compared ASCII
// case-insensitively, values are JSON strings (ids as decimal text), lists are arrays of such
// strings, and a later single value replaces an earlier one while list elements accumulate.
// Each reader returns false, leaving the caller's record untouched, when the body is not one
// JSON object or holds a numeric text its field cannot hold; otherwise it sets only what the
// body gives and returns true. A text that is not numeric is skipped. Nothing throws; the
// readers keep no state.
namespace Uvra {

// "login_id".
bool parseLoginId(const void* bytes, uint32_t length, DruString& loginId);
// "printer_id" (one key), "tag_id" (list).
bool parsePrinterWithTags(const void* bytes, uint32_t length, PrinterTagIds& out);
// "printer_id" (list), "tag_id" (list).
bool parsePrintersAndTags(const void* bytes, uint32_t length, PrinterKeysAndTagIds& out);
// "tag_id" (one id), "printer_id" (list).
bool parseTagWithPrinters(const void* bytes, uint32_t length, TagPrinterKeys& out);
// The object "tag" ("id", "name", "description", "reguser", "moduser") and "login_id".
bool parseTagRequest(const void* bytes, uint32_t length, TagRecord& out);
// The object "resource" ("id", "type", "upload_name", "original_name", "friendly_name", "path",
// "size", "description", "chk_dither") and "login_id".
bool parseResourceRequest(const void* bytes, uint32_t length, ResourceRecord& out);

}  // namespace Uvra
