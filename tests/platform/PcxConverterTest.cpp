/*
 * Checks the image converter from two sides. The first tests work in memory: dot patterns are
 * encoded, decoded into gray values and turned back into black dots, and damaged input must be
 * refused by the decoders. The later ones run convertPCX on real files in a fresh folder under
 * /tmp, where one source gives three output files, and look at what is left on disk. The NV file
 * size expected there follows from the byte layout pinned down by the in-memory NV test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PcxConverter.h"

using namespace Uvra;

namespace {

// Dots are stored row by row, so dot (x, y) is black[y * width + x]. The pattern repeats after
// three dots rather than eight, so neighbouring bytes differ and a swapped byte or shifted row
// shows up: at width 8, row 0 has dots 0, 3 and 6 and row 1 has dots 2 and 5.
PcxConverter::Bitmap checker(uint32_t width, uint32_t height) {
    PcxConverter::Bitmap b{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) b.black.push_back((x + y) % 3 == 0);
    return b;
}

PcxConverter::Bitmap bitmapOf(const PcxConverter::Gray& gray) { return PcxConverter::toBitmap(gray, false); }

TEST(PcxConverterTest, OwnEncodingsDecodeToTheSameDots) {
    // The widths cover a row shorter than a byte, one dot past two bytes, a whole number of bytes,
    // and two dots past sixteen bytes, so padding at the row end must not come back as dots.
    for (auto [w, h] : {std::pair{1u, 1u}, {17u, 3u}, {64u, 5u}, {130u, 2u}}) {
        PcxConverter::Bitmap source = checker(w, h);
        PcxConverter::Gray gray;
        ASSERT_TRUE(PcxConverter::decodePcx(PcxConverter::encodePcx(source), gray)) << w;
        EXPECT_EQ(bitmapOf(gray).black, source.black) << "pcx " << w << "x" << h;
        ASSERT_TRUE(PcxConverter::decodeBmp(PcxConverter::encodeBmp(source), gray)) << w;
        EXPECT_EQ(bitmapOf(gray).black, source.black) << "bmp " << w << "x" << h;
    }
}

TEST(PcxConverterTest, NvRasterHasSizeColourAndRows) {
    PcxConverter::Bitmap b{10, 2, std::vector<bool>(20, false)};
    b.black[0] = true;   // first dot of the first row: top bit
    b.black[19] = true;  // last dot of the second row
    std::string nv = PcxConverter::encodeNv(b);
    // Width 10 and height 2 come first as little-endian 16-bit values, then the colour byte 0x31,
    // then two bytes a row. Dot 19 is x = 9 in row 1, the second bit of that row's second byte,
    // hence 0x40. The length 9 is given because the text holds zero bytes.
    EXPECT_EQ(nv, std::string("\x0A\x00\x02\x00\x31\x80\x00\x00\x40", 9));
}

TEST(PcxConverterTest, DitheringKeepsTheMeanGray) {
    PcxConverter::Gray gray{32, 32, std::vector<uint8_t>(32 * 32, 128)};
    PcxConverter::Bitmap threshold = PcxConverter::toBitmap(gray, false);
    PcxConverter::Bitmap dithered = PcxConverter::toBitmap(gray, true);
    // Gray 128 falls on the white side of the plain threshold, so no dot is black.
    EXPECT_EQ(std::count(threshold.black.begin(), threshold.black.end(), true), 0);
    long black = std::count(dithered.black.begin(), dithered.black.end(), true);
    // Half of the 1024 dots would be 512; the two bounds accept 410 to 613.
    EXPECT_GT(black, 32 * 32 * 4 / 10);
    EXPECT_LT(black, 32 * 32 * 6 / 10);
}

TEST(PcxConverterTest, HostileSourcesAreRefusedWithoutWriting) {
    PcxConverter::Gray gray;
    std::string bmp = PcxConverter::encodeBmp(checker(8, 8));
    std::string huge = bmp;
    huge[18] = '\xFF', huge[19] = '\xFF', huge[20] = '\xFF', huge[21] = '\x7F';  // width 2^31-1
    std::string truncated = bmp.substr(0, bmp.size() - 4);
    std::string pcx = PcxConverter::encodePcx(checker(8, 8));
    // A PCX header takes 128 bytes, which leaves two bytes of run data for eight rows.
    std::string shortRuns = pcx.substr(0, 130);
    for (const std::string& bad : {std::string(), std::string("BM"), huge, truncated}) EXPECT_FALSE(PcxConverter::decodeBmp(bad, gray));
    for (const std::string& bad : {std::string(), shortRuns, bmp}) EXPECT_FALSE(PcxConverter::decodePcx(bad, gray));

    char pattern[] = "/tmp/vek-pcx-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::ofstream(dir + "/bad.bmp", std::ios::binary) << huge;
    EXPECT_FALSE(PcxConverter::convertPCX(0, DruString(dir + "/bad.bmp"), DruString(dir + "/a"), DruString(dir + "/b"),
                                          DruString(dir + "/c"), 1));
    EXPECT_FALSE(std::filesystem::exists(dir + "/a"));
    std::ofstream(dir + "/good.pcx", std::ios::binary) << pcx;
    EXPECT_TRUE(PcxConverter::convertPCX(8, DruString(dir + "/good.pcx"), DruString(dir + "/a"), DruString(dir + "/b"),
                                         DruString(dir + "/c"), 0));
    std::ifstream nv(dir + "/c", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(nv)), std::istreambuf_iterator<char>());
    // Five header bytes and eight rows of one byte each make 13.
    EXPECT_EQ(bytes.size(), 5u + 8u);
    std::filesystem::remove_all(dir);
}

// Links planted at the output names (to a file outside the folder, and dangling into it) are
// replaced by the new forms: nothing outside is written or made, and each form is owner-only.
TEST(PcxConverterTest, ALinkAtAnOutputNameIsReplacedNotFollowed) {
    char pattern[] = "/tmp/vek-pcx-links-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path base = pattern, folder = base / "resources", outside = base / "outside";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "victim", std::ios::binary) << "keep";
    std::ofstream(folder / "up.bmp", std::ios::binary) << PcxConverter::encodeBmp(checker(8, 8));
    std::filesystem::create_symlink(outside / "victim", folder / "up.pcx");
    std::filesystem::create_symlink(outside / "made", folder / "up.dither");
    std::filesystem::create_symlink(outside / "victim", folder / "up.onv");

    ASSERT_TRUE(PcxConverter::convertPCX(PcxConverter::MODE_BMP, DruString((folder / "up.bmp").string()),
                                         DruString((folder / "up.pcx").string()), DruString((folder / "up.dither").string()),
                                         DruString((folder / "up.onv").string()), 1));
    std::ifstream victim(outside / "victim", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>()), "keep");
    EXPECT_FALSE(std::filesystem::exists(outside / "made"));
    for (const char* name : {"up.pcx", "up.dither", "up.onv"}) {
        // symlink_status looks at the name itself; status would follow a link and report the file
        // behind it.
        std::filesystem::file_status status = std::filesystem::symlink_status(folder / name);
        EXPECT_TRUE(std::filesystem::is_regular_file(status)) << name;
        EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "up.onv"), 5u + 8u);
    // The source and the three outputs.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 4)
        << "no temporary file is left";
    std::filesystem::remove_all(base);
}

}  // namespace
