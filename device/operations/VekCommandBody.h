#pragma once

#include "DeviceReportReaders.h"
#include "DruString.h"
#include "JsonBody.h"

#include <cstdint>

namespace Uvra {

// The flat JSON body of a console command to one printer: member names matched exactly, every
// value a string. Lives for one request; nothing here throws.
class VekCommandBody {
public:
    // False when the body is not one JSON object.
    bool parse(JsonBody body);
    // "record_key" as an unsigned 64-bit decimal; false when missing, empty, not all digits or
    // out of range.
    bool printerKey(uint64_t& key) const { return unsignedMember(u"record_key", key); }
    bool unsignedMember(const char16_t* name, uint64_t& value) const;

private:
    FlatJsonMap _members;
};

} // namespace Uvra
