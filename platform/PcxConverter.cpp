/*
 * Turns one BMP or PCX image into three black-and-white files: a PCX, a BMP and a raw bit image
 * with a short header. Control runs one way from convertPCX: the source is read whole into memory,
 * decoded to one gray level per pixel with the top row first, reduced to black or white dots, then
 * encoded three times from that same bitmap. The decoders check sizes and offsets against the
 * buffer before they touch pixels, so their inner loops index without checks. No state is kept
 * between calls.
 */
#include "PcxConverter.h"

#include <fstream>
#include <sys/stat.h>

#include "DruAtomicFile.h"

namespace Uvra {

namespace {

// Bytes go through uint8_t because a plain char may be signed, and 0xFF would otherwise widen to a
// huge value. Nothing is range-checked here: callers must already know that at + 1 lies inside the
// buffer.
uint32_t u16At(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t u32At(const std::string& b, size_t at) { return u16At(b, at) | u16At(b, at + 2) << 16; }

void putU16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void putU32(std::string& out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// The weights add up to 1000, so 255, 255, 255 gives exactly 255 and the result always fits a
// byte.
uint8_t grayOf(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000); }

bool sizeOk(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= PcxConverter::MAX_SIDE && height <= PcxConverter::MAX_SIDE;
}

// The size limit is tested before the buffer is allocated, and non-regular files are turned away
// before opening, since opening a pipe could block. A file that shrinks after stat gives a short
// read and so false.
bool readFile(const DruString& path, std::string& bytes) {
    std::string name = path.toUtf8();
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<uint64_t>(info.st_size) > PcxConverter::MAX_SOURCE_BYTES) return false;
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    bytes.assign(static_cast<size_t>(info.st_size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<size_t>(in.gcount()) == bytes.size();
}

// A new owner-only file (exclusive creation, so never through a link) renamed into place: a
// link already at the name is replaced, not followed.
bool writeFile(const DruString& path, const std::string& bytes) {
    return DruAtomicFile::write(path.toUtf8(), bytes.data(), bytes.size(), 0600, false);
}

}  // namespace

// Fills `out` only after every check has passed, so a false return leaves it untouched.
bool PcxConverter::decodeBmp(const std::string& b, Gray& out) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
    uint32_t dataAt = u32At(b, 10), dibSize = u32At(b, 14);
    // A header of at least 40 bytes means at least 54 bytes in all, which covers the fixed-offset
    // reads below.
    if (dibSize < 40 || b.size() < 14 + static_cast<size_t>(dibSize) || dibSize > b.size()) return false;
    int32_t width = static_cast<int32_t>(u32At(b, 18)), height = static_cast<int32_t>(u32At(b, 22));
    uint32_t bpp = u16At(b, 28), compression = u32At(b, 30), colours = u32At(b, 46);
    bool topDown = height < 0;
    // A negative height marks rows stored top first. It is widened before negation because the
    // lowest int32_t has no positive counterpart.
    int64_t rows = topDown ? -static_cast<int64_t>(height) : height;
    if (width <= 0 || !sizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(rows))) return false;
    if (!(compression == 0 || (compression == 3 && bpp == 32))) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    std::vector<uint8_t> palette;
    if (bpp <= 8) {
        // A colour count of 0 means a full palette, for example 16 entries at 4 bits per pixel.
        uint32_t count = colours ? colours : (1u << bpp);
        if (count > 256) return false;
        size_t at = 14 + dibSize;
        if (at + count * 4 > b.size()) return false;
        // Entries are four bytes in the order blue, green, red, unused, hence the descending
        // offsets.
        for (uint32_t i = 0; i < count; ++i)
            palette.push_back(grayOf(static_cast<uint8_t>(b[at + i * 4 + 2]), static_cast<uint8_t>(b[at + i * 4 + 1]),
                                     static_cast<uint8_t>(b[at + i * 4])));
    }
    // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits need 30 bytes and take (240 +
    // 31) / 32 * 4 = 32.
    uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    // The first test must come first: it keeps the subtraction in the second from wrapping.
    if (dataAt > b.size() || stride * static_cast<uint64_t>(rows) > b.size() - dataAt) return false;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(rows);
    out.level.assign(static_cast<size_t>(out.width) * out.height, 255);
    for (uint32_t y = 0; y < out.height; ++y) {
        size_t row = dataAt + stride * (topDown ? y : out.height - 1 - y);
        for (uint32_t x = 0; x < out.width; ++x) {
            uint8_t level = 255;
            if (bpp <= 8) {
                uint32_t bit = x * bpp;
                uint32_t byte = static_cast<uint8_t>(b[row + bit / 8]);
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 gives bit 4 and a
                // shift of 0, so the low half of the byte is taken.
                uint32_t index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A short palette can leave an index without an entry; such a pixel becomes black.
                level = index < palette.size() ? palette[index] : 0;
            } else {
                size_t at = row + static_cast<size_t>(x) * (bpp / 8);
                level = grayOf(static_cast<uint8_t>(b[at + 2]), static_cast<uint8_t>(b[at + 1]), static_cast<uint8_t>(b[at]));
            }
            out.level[static_cast<size_t>(y) * out.width + x] = level;
        }
    }
    return true;
}

bool PcxConverter::decodePcx(const std::string& b, Gray& out) {
    if (b.size() < 128 || b[0] != 0x0A || b[2] != 1) return false;
    uint32_t bpp = static_cast<uint8_t>(b[3]), planes = static_cast<uint8_t>(b[65]), lineBytes = u16At(b, 66);
    uint32_t xmin = u16At(b, 4), ymin = u16At(b, 6), xmax = u16At(b, 8), ymax = u16At(b, 10);
    if (xmax < xmin || ymax < ymin) return false;
    // Both corners are inclusive, so 0 to 99 is 100 pixels.
    uint64_t width = xmax - xmin + 1ull, height = ymax - ymin + 1ull;
    if (!sizeOk(width, height)) return false;
    bool paletted8 = bpp == 8 && planes == 1, rgb = bpp == 8 && planes == 3, planar = bpp == 1 && planes >= 1 && planes <= 4;
    if (!paletted8 && !rgb && !planar) return false;
    uint64_t neededBytes = (width * bpp + 7) / 8;
    // The lower bound keeps the pixel reads inside their own plane line; the upper one limits
    // padding. A 17-pixel line at 1 bit needs 3 bytes, so 3 to 19 are accepted.
    if (lineBytes < neededBytes || lineBytes > neededBytes + 16) return false;
    // Decode the run-length data of every plane of every row; one pair of bytes gives at most
    // 63, so a claim the file cannot hold is refused before anything is allocated.
    uint64_t total = static_cast<uint64_t>(lineBytes) * planes * height;
    if (total > 63ull * (b.size() - 128)) return false;
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(total));
    size_t at = 128;
    // The data is read as one stream, so a run may cross from one line or plane to the next.
    // Stopping at `total` leaves a trailing palette undecoded.
    while (data.size() < total && at < b.size()) {
        uint8_t c = static_cast<uint8_t>(b[at++]);
        uint32_t run = 1;
        // Two set top bits mark a count in the low six: C5 07 yields five bytes of 07. A count of
        // 0 consumes both bytes and yields none.
        if ((c & 0xC0) == 0xC0) {
            run = c & 0x3F;
            if (at >= b.size()) return false;
            c = static_cast<uint8_t>(b[at++]);
        }
        for (uint32_t i = 0; i < run && data.size() < total; ++i) data.push_back(c);
    }
    if (data.size() < total) return false;
    std::vector<uint8_t> palette;
    if (paletted8) {
        // The 256-colour palette is the last 768 bytes of the file, with the marker 0x0C just
        // before it.
        if (b.size() < 128 + 769 || static_cast<uint8_t>(b[b.size() - 769]) != 0x0C) return false;
        size_t p = b.size() - 768;
        for (uint32_t i = 0; i < 256; ++i)
            palette.push_back(grayOf(static_cast<uint8_t>(b[p + i * 3]), static_cast<uint8_t>(b[p + i * 3 + 1]),
                                     static_cast<uint8_t>(b[p + i * 3 + 2])));
    } else if (planar) {
        for (uint32_t i = 0; i < 16; ++i)
            palette.push_back(grayOf(static_cast<uint8_t>(b[16 + i * 3]), static_cast<uint8_t>(b[17 + i * 3]),
                                     static_cast<uint8_t>(b[18 + i * 3])));
        // With two equal grays every pixel would look alike, so bit 0 is taken as black and bit 1
        // as white.
        if (planes == 1 && palette[0] == palette[1]) palette[0] = 0, palette[1] = 255;  // no palette given
    }
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.level.assign(static_cast<size_t>(width * height), 255);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* row = data.data() + static_cast<size_t>(y) * planes * lineBytes;
        for (uint32_t x = 0; x < out.width; ++x) {
            uint8_t level;
            if (paletted8) {
                level = palette[row[x]];
            } else if (rgb) {
                // Each row holds its red, green and blue lines one after another.
                level = grayOf(row[x], row[lineBytes + x], row[2 * lineBytes + x]);
            } else {
                uint32_t index = 0;
                // Plane p supplies bit p of the index: bits 1, 0, 1 from planes 0 to 2 give 5.
                // Four planes reach 15 at most, within the 16 entries.
                for (uint32_t p = 0; p < planes; ++p) index |= ((row[p * lineBytes + x / 8] >> (7 - x % 8)) & 1u) << p;
                level = palette[index];
            }
            out.level[static_cast<size_t>(y) * out.width + x] = level;
        }
    }
    return true;
}

PcxConverter::Bitmap PcxConverter::toBitmap(const Gray& gray, bool dither) {
    Bitmap bitmap;
    bitmap.width = gray.width;
    bitmap.height = gray.height;
    bitmap.black.assign(gray.level.size(), false);
    if (!dither) {
        // Without dithering the cut is fixed: 127 is black, 128 is white.
        for (size_t i = 0; i < gray.level.size(); ++i) bitmap.black[i] = gray.level[i] < 128;
        return bitmap;
    }
    // Floyd-Steinberg: each dot's error goes 7/16 right, 3/16, 5/16 and 1/16 to the row below.
    std::vector<int32_t> current(gray.width + 2, 0), next(gray.width + 2, 0);
    // Pixel x uses slot x + 1. The spare slot at each end absorbs error pushed past the edges, so
    // the loop needs no edge cases.
    for (uint32_t y = 0; y < gray.height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (uint32_t x = 0; x < gray.width; ++x) {
            size_t i = static_cast<size_t>(y) * gray.width + x;
            // Errors are stored in sixteenths and divided only here. Level 100 turns black with
            // error 100 and passes 700 right; a neighbour of 200 becomes 200 + 43 = 243, white,
            // with error -12.
            int32_t value = gray.level[i] + current[x + 1] / 16;
            bool black = value < 128;
            bitmap.black[i] = black;
            int32_t error = value - (black ? 0 : 255);
            current[x + 2] += error * 7;
            next[x] += error * 3;
            next[x + 1] += error * 5;
            next[x + 2] += error;
        }
        std::swap(current, next);
    }
    return bitmap;
}

// Lines are padded to an even byte count: 17 pixels take 4 bytes. Width and height must be at
// least 1, as the header stores them minus one; the decoders ensure that.
std::string PcxConverter::encodePcx(const Bitmap& bitmap) {
    uint32_t lineBytes = (bitmap.width + 15) / 16 * 2;
    std::string out(128, '\0');
    out[0] = 0x0A, out[1] = 5, out[2] = 1, out[3] = 1;
    auto put16 = [&out](size_t at, uint32_t v) {
        out[at] = static_cast<char>(v & 0xFF);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    put16(8, bitmap.width - 1);
    put16(10, bitmap.height - 1);
    put16(12, 203);
    put16(14, 203);
    out[19] = out[20] = out[21] = static_cast<char>(0xFF);  // colour 1 white, colour 0 black
    out[65] = 1;
    put16(66, lineBytes);
    put16(68, 1);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        // Lines start all white and black dots clear their bit, so padding stays white.
        std::string line(lineBytes, static_cast<char>(0xFF));
        for (uint32_t x = 0; x < bitmap.width; ++x)
            if (bitmap.black[static_cast<size_t>(y) * bitmap.width + x]) line[x / 8] &= static_cast<char>(~(0x80 >> (x % 8)));
        // Runs stop at the line end and at 63, the most six bits can hold: 100 bytes of FF become
        // FF FF, then E5 FF for the other 37.
        for (size_t i = 0; i < line.size();) {
            size_t run = 1;
            while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
            uint8_t c = static_cast<uint8_t>(line[i]);
            // A single byte with both top bits set would be read back as a count, so it is written
            // as a run of one: C0 becomes C1 C0.
            if (run > 1 || (c & 0xC0) == 0xC0) out += static_cast<char>(0xC0 | run);
            out += static_cast<char>(c);
            i += run;
        }
    }
    return out;
}

std::string PcxConverter::encodeBmp(const Bitmap& bitmap) {
    uint32_t stride = (bitmap.width + 31) / 32 * 4;
    // Pixels start at 62, after the 14-byte file header, the 40-byte info header and two 4-byte
    // colours.
    uint32_t dataAt = 14 + 40 + 8, size = dataAt + stride * bitmap.height;
    std::string out = "BM";
    putU32(out, size);
    putU32(out, 0);
    putU32(out, dataAt);
    putU32(out, 40);
    putU32(out, bitmap.width);
    putU32(out, bitmap.height);
    putU16(out, 1);
    putU16(out, 1);
    putU32(out, 0);
    putU32(out, stride * bitmap.height);
    putU32(out, 7992);  // 203 dots per inch
    putU32(out, 7992);
    putU32(out, 2);
    putU32(out, 0);
    putU32(out, 0);           // colour 0: black
    putU32(out, 0x00FFFFFF);  // colour 1: white
    // A positive height means bottom row first. Testing before the decrement lets the unsigned
    // counter finish at row 0.
    for (uint32_t y = bitmap.height; y-- > 0;) {
        std::string line(stride, '\0');
        for (uint32_t x = 0; x < bitmap.width; ++x)
            if (!bitmap.black[static_cast<size_t>(y) * bitmap.width + x]) line[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        out += line;
    }
    return out;
}

// Here a set bit is black, the reverse of the other two encoders; rows run top first and are
// padded only to whole bytes, so 10 pixels take 2.
std::string PcxConverter::encodeNv(const Bitmap& bitmap) {
    uint32_t lineBytes = (bitmap.width + 7) / 8;
    std::string out;
    putU16(out, bitmap.width);
    putU16(out, bitmap.height);
    out += static_cast<char>(0x31);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        std::string line(lineBytes, '\0');
        for (uint32_t x = 0; x < bitmap.width; ++x)
            if (bitmap.black[static_cast<size_t>(y) * bitmap.width + x]) line[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        out += line;
    }
    return out;
}

// Any mode other than MODE_PCX is decoded as BMP, and a nonzero `flag` dithers all three outputs.
// A source that can't be read or decoded leaves the targets untouched.
bool PcxConverter::convertPCX(int32_t mode, const DruString& source, const DruString& pcxPath,
                              const DruString& ditherPath, const DruString& nvPath, int32_t flag) {
    std::string bytes;
    Gray gray;
    if (!readFile(source, bytes)) return false;
    if (!(mode == MODE_PCX ? decodePcx(bytes, gray) : decodeBmp(bytes, gray))) return false;
    Bitmap bitmap = toBitmap(gray, flag != 0);
    // Writing stops at the first failure, and files already written stay in place.
    return writeFile(pcxPath, encodePcx(bitmap)) && writeFile(ditherPath, encodeBmp(bitmap)) &&
           writeFile(nvPath, encodeNv(bitmap));
}

}  // namespace Uvra
