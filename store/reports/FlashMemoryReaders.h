#pragma once

#include <vector>

#include "FlashMemoryRecord.h"
#include "JsonBody.h"

// Readers of the flash-memory reports: a label printer's stored templates and a receipt
// printer's NV-image list. Bodies are untrusted and read as the other report readers read them
// (string members of the root object only); member names here are compared case-sensitively.
// Nothing throws; the readers keep no state.
namespace Uvra {

// Appends one template record (type 1) per member "template<digits>", in document order; false,
// appending nothing, when the body is not a JSON object. A number no u32 holds is skipped.
bool parseTemplateList(JsonBody body, std::vector<FlashMemoryRecord>& out);

// Appends exactly one NV-image record (type 3) when the body is a JSON object: number 1 and the
// list text of the last member beginning with "nv_list", else number -1 and no name; the counts
// come from a member beginning with "nv_memory" ("used/total", both decimal). False otherwise.
bool parseNvImageList(JsonBody body, std::vector<FlashMemoryRecord>& out);

}  // namespace Uvra
