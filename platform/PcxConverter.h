#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DruString.h"

namespace Uvra {

// The image converter that storing an image resource runs: it turns an uploaded picture into
// the black-and-white forms the printers take. One call reads the source (a PCX file in mode
// MODE_PCX, a BMP file otherwise), reduces it to one bit per dot (Floyd-Steinberg dithered with
// flag 1, a fixed threshold with flag 0) and writes three files:
// - the PCX form: a 1-bit PCX (version 5, RLE, 0 = black) for label printers;
// - the preview form: the same dots as a 1-bit BMP, which the console shows;
// - the NV form: the raster of a receipt printer's NV graphics (width and height as 16-bit
//   little-endian numbers, the colour byte 0x31, then the rows, 1 = black, first dot in the
//   top bit).
// Sources are untrusted: the file size and the dimensions are bounded before anything is
// allocated, and a file that is no such image writes nothing. Stateless; any thread may call.
class PcxConverter {
public:
    static constexpr int32_t MODE_BMP = 0;
    static constexpr int32_t MODE_PCX = 8;
    static constexpr uint64_t MAX_SOURCE_BYTES = 64u << 20;
    static constexpr uint32_t MAX_SIDE = 8192;

    // One bit per dot, row by row; true = black.
    struct Bitmap {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<bool> black;
    };

    // True when all three files were written. Each is written whole to a new owner-only file
    // beside its path and renamed over it, so a link at an output name is replaced, never
    // followed, and no reader sees a half-written form.
    static bool convertPCX(int32_t mode, const DruString& source, const DruString& pcxPath,
                           const DruString& ditherPath, const DruString& nvPath, int32_t flag);

    // The pieces, for tests: decoding to gray (0 black .. 255 white) and the three encoders.
    struct Gray {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> level;
    };
    static bool decodeBmp(const std::string& bytes, Gray& out);
    static bool decodePcx(const std::string& bytes, Gray& out);
    static Bitmap toBitmap(const Gray& gray, bool dither);
    static std::string encodePcx(const Bitmap& bitmap);
    static std::string encodeBmp(const Bitmap& bitmap);
    static std::string encodeNv(const Bitmap& bitmap);
};

}  // namespace Uvra
