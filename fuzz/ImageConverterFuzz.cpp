// Arbitrary bytes as an uploaded BMP or PCX image: decoding must stay within its bounds, and a
// decoded image must reduce to dots and encode to all three printer forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PcxConverter.h"

using namespace Uvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    PcxConverter::Gray gray;
    for (bool pcx : {false, true}) {
        bool decoded = pcx ? PcxConverter::decodePcx(bytes, gray) : PcxConverter::decodeBmp(bytes, gray);
        if (!decoded) continue;
        if (static_cast<uint64_t>(gray.width) * gray.height > 1u << 20) continue;  // keep runs quick
        PcxConverter::Bitmap bitmap = PcxConverter::toBitmap(gray, size % 2 == 0);
        PcxConverter::encodePcx(bitmap);
        PcxConverter::encodeBmp(bitmap);
        PcxConverter::encodeNv(bitmap);
    }
    return 0;
}
