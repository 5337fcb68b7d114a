// Files pushed to printers end to end: resources stored through the console in a resource folder,
// pushed by the console's resource, profile and firmware commands, and checked byte for byte by
// the test printer in the form its family takes, then acknowledged.
#include "ConsolePrinterFixture.h"

#include <filesystem>
#include <fstream>

#include "PcxConverter.h"

using namespace Uvra;
using namespace Uvra::test;

namespace {

// The SQL text and the JSON bodies in the profile tests spell this key out as 9001, so a new value
// has to be changed there too.
constexpr uint64_t PROFILE = 9001;
constexpr uint32_t TAG = 5;

// Gives the tests a resource folder under the fixture's directory and helpers that treat a
// resource's row and its file separately. createResource and storeResource add rows, writeFile
// adds files, and the two meet by upload name when a push reads the file, so a test can make them
// disagree on purpose. Pushes go through pushTo or updateFirmware, receivesFile checks what
// arrived, and receivesNothingMore checks that nothing else did.
class FilePushesTest : public ConsolePrinterFixture {
protected:
    void SetUp() override
    {
        ConsolePrinterFixture::SetUp();
        // A fatal failure or a skip in the base SetUp returns from that function alone, so it must
        // be tested here before manager and dir are used.
        if (HasFatalFailure() || IsSkipped()) return;
        folder = dir + "/resources";
        ASSERT_TRUE(manager.setResourceFolder(folder));
    }

    // Bytes of every value, zeros included.
    static std::string pattern(size_t size, uint8_t seed)
    {
        std::string bytes(size, '\0');
        // 7 shares no factor with 256, so 256 consecutive bytes hold each value once; seed 1 gives
        // 1, 8, 15 and so on. Another seed shifts each byte, so two files with different seeds
        // differ at each position. A file under 256 bytes holds just some of the values.
        for (size_t i = 0; i < size; ++i) bytes[i] = char(uint8_t(i * 7 + seed));
        return bytes;
    }
    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a push can read it. They are returned so that the caller can keep them as the
        // expected block.
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return bytes;
    }
    std::string readFile(const std::string& name)
    {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        // A missing file reads as an empty string, not as a failure, so the caller has to know
        // that the file exists.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A resource stored through the console; its id. `friendly` is JSON text.
    uint32_t createResource(int type, const std::string& upload, size_t size, const std::string& friendly = "file",
                            const std::string& original = "", const std::string& path = "")
    {
        // The names go into the JSON as they are, so a caller escapes them itself. The size is
        // what the row will claim and need not match the file.
        const std::string body = "{\"resource\":{\"type\":\"" + std::to_string(type) + "\",\"upload_name\":\"" + upload +
                                 "\",\"original_name\":\"" + (original.empty() ? upload : original) +
                                 "\",\"friendly_name\":\"" + friendly + "\",\"path\":\"" + path + "\",\"size\":\"" +
                                 std::to_string(size) + "\"},\"login_id\":\"mallory\"}";
        HttpsReply reply = post("/resource/create", body);
        EXPECT_EQ(reply.status, 200) << body;
        // Takes the newest row as the one just created, which holds as long as nothing else adds
        // resources in between. A refused create is reported above, but the id returned is then
        // that of an older row.
        return uint32_t(std::stoul(db.scalar("SELECT MAX(ID) FROM " + q("TB_RESOURCE"))));
    }
    // A row written straight into the table, for what the console would not store.
    uint32_t storeResource(int type, const std::string& path, const std::string& upload, int64_t size)
    {
        // The values are joined into the SQL text unescaped, so the arguments must not contain a
        // single quote.
        EXPECT_TRUE(db.exec("INSERT INTO " + q("TB_RESOURCE") +
                            " (TYPE, UPLOAD_NAME, ORIGINAL_NAME, FRIENDLY_NAME, PATH, SIZE, PREVIEW_NAME) VALUES (" +
                            std::to_string(type) + ", '" + upload + "', '" + upload + "', 'bad', '" + path + "', " +
                            std::to_string(size) + ", '')"));
        return uint32_t(std::stoul(db.scalar("SELECT MAX(ID) FROM " + q("TB_RESOURCE"))));
    }
    HttpsReply pushTo(uint32_t resource, const std::vector<uint64_t>& printers)
    {
        std::string list;
        // Keys are sent as quoted strings with a comma before each but the first: 3 and 4 become
        // "3","4", and an empty list gives an empty array.
        for (uint64_t key : printers) list += (list.empty() ? "\"" : ",\"") + std::to_string(key) + "\"";
        return post("/resource/apply_printer",
                    "{\"resource_id\":\"" + std::to_string(resource) + "\",\"printer_id\":[" + list + "]}");
    }
    HttpsReply updateFirmware(uint32_t resource, uint64_t printer)
    {
        return post("/device/firmware_update", "{\"record_key\":\"" + std::to_string(printer) + "\",\"resource_id\":\"" +
                                                   std::to_string(resource) + "\",\"login_id\":\"mallory\"}");
    }
    // The next message is the file push `id` of the inquiry with exactly these block bytes.
    static ::testing::AssertionResult receivesFile(DevicePrinter& printer, uint16_t id, int64_t inquiry,
                                                   const std::string& block)
    {
        std::optional<DevicePrinter::FilePush> push = printer.nextFilePush();
        if (!push) return ::testing::AssertionFailure() << "no file push; expected " << id;
        // The inquiry is narrowed to 32 bits because that is how the push carries it. On a
        // mismatch the message gives sizes instead of contents, as a block can be megabytes of
        // binary data.
        if (push->id != id || push->inquiry != uint32_t(inquiry) || !push->checksumOk || push->block != block)
            return ::testing::AssertionFailure() << "got " << push->id << " of inquiry " << push->inquiry << ", "
                                                 << push->block.size() << " bytes, checksum "
                                                 << (push->checksumOk ? "right" : "wrong") << "; expected " << id
                                                 << " of inquiry " << inquiry << ", " << block.size() << " bytes";
        return ::testing::AssertionSuccess();
    }
    // Nothing reached the printer before the status request that this sends now.
    void receivesNothingMore(DevicePrinter& printer, uint64_t key, uint16_t statusId)
    {
        int64_t status = command("/device/memory_battery", keyBody(key));
        // The status request serves as a marker: a message sent earlier on the connection would be
        // read first and fail the comparison, so no waiting time is needed to show silence. The
        // message id depends on the printer: 3002 for the 0x30 printers here, 5002 for the 0x40
        // and 0x60 ones.
        EXPECT_TRUE(printer.nextFrameIs(statusId, DevicePrinter::u32(uint32_t(status))));
    }
    // The literal 5 is the tag that the profile request names in its tag_id list. The assertion
    // ends just this helper, not the calling test.
    void tagPrinter(uint64_t key) { ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_TAG_PRINTER") + " VALUES (5, " + std::to_string(key) + ")")); }

    std::string folder;
};

}  // namespace

TEST_F(FilePushesTest, FilesReachThePrinterByteForByteInTheirFamilysMessage)
{
    auto label = connect("FP-L", 0x30, 0x33);
    auto receipt = connect("FP-R", 0x40, 0x33);
    auto escpos = connect("FP-E", 0x50, 0x33);
    // These rows are created before their files exist, since the files are read at push time. The
    // image tests write the file first, because creating an image converts it.
    const uint32_t font = createResource(5, "font.ttf", 3000);
    // A file longer than its stored size goes out whole: what is read is what is sent.
    const uint32_t templ = createResource(6, "label.prn", 600);
    const uint32_t config = createResource(7, "setup.cfg", 40);
    const uint32_t bfs = createResource(3, "fw.bfs", 5000);
    // The two firmware names differ just in the case of the extension, and that decides the
    // message: the label printer gets fw.bfs as 4016 but fw.BFS as 4006. The folder must therefore
    // be on a file system that tells the two names apart.
    const uint32_t other = createResource(3, "fw.BFS", 4096);
    const std::string files[] = {writeFile("font.ttf", pattern(3000, 1)), writeFile("label.prn", pattern(700, 2)),
                                 writeFile("setup.cfg", pattern(40, 3)), writeFile("fw.bfs", pattern(5000, 4)),
                                 writeFile("fw.BFS", pattern(4096, 5))};
    struct Case {
        DevicePrinter* printer;
        std::string serial;
        uint32_t resource;
        // Refers into the files array, which has to stay alive as long as the cases do.
        const std::string& file;
        bool firmwareUpdate;  // through device/firmware_update, else resource/apply_printer
        uint16_t id;
        const char* topic;
    };
    // One resource can need different messages: the font goes to the label printer as 4004 and to
    // the receipt printer as 4014. Firmware is sent over both routes, and the route shows up in
    // the log row, not in the form of the file.
    const Case cases[] = {
        {label.get(), "FP-L", font, files[0], false, 4004, "font"},
        {receipt.get(), "FP-R", font, files[0], false, 4014, "font"},
        {label.get(), "FP-L", templ, files[1], false, 4000, "template"},
        {escpos.get(), "FP-E", config, files[2], false, 3100, "configuration"},
        {label.get(), "FP-L", bfs, files[3], false, 4016, "firmware"},
        {receipt.get(), "FP-R", bfs, files[3], true, 4012, "firmware"},
        {escpos.get(), "FP-E", bfs, files[3], true, 4016, "firmware"},
        {label.get(), "FP-L", other, files[4], true, 4006, "firmware"},
        {receipt.get(), "FP-R", other, files[4], false, 4010, "firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial + " " + std::to_string(c.id));
        const uint64_t key = keyOf(c.serial);
        // Counting the rows first lets the check at the end of the loop see this case's rows
        // alone, as the printers are used by several cases.
        const size_t logged = logRows(key).size();
        HttpsReply reply = c.firmwareUpdate ? updateFirmware(c.resource, key) : pushTo(c.resource, {key});
        const int64_t inquiry = inquiryOf(reply);
        ASSERT_GE(inquiry, 0) << reply.body;
        ASSERT_TRUE(receivesFile(*c.printer, c.id, inquiry, c.file));
        // The file has arrived but is not yet answered, so the inquiry must still be open;
        // delivery alone does not complete it.
        EXPECT_EQ(poll(inquiry), "WAIT");
        // The answer's id is the push's id plus one: a font sent as 4004 is answered with 4005,
        // which also appears as the second log row, "101 #4005".
        c.printer->acknowledge(c.id + 1, uint32_t(inquiry), c.topic, "completed");
        ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
        EXPECT_EQ(logRowsSince(key, logged), (std::vector<std::string>{c.firmwareUpdate ? "101 #25" : "101 #108",
                                                                       "101 #" + std::to_string(c.id + 1)}));
    }
    // A template for a receipt printer is pushed as nothing at all.
    const size_t logged = logRows(keyOf("FP-R")).size();
    int64_t inquiry = inquiryOf(pushTo(templ, {keyOf("FP-R")}));
    ASSERT_GE(inquiry, 0);
    // The request is accepted and gets an inquiry, but with nothing sent there is no answer to
    // settle it, so it stays at WAIT and just the request's own row is logged.
    EXPECT_EQ(poll(inquiry), "WAIT");
    EXPECT_EQ(logRowsSince(keyOf("FP-R"), logged), (std::vector<std::string>{"101 #108"}));
    receivesNothingMore(*receipt, keyOf("FP-R"), 5002);
    // The resource rows carry the resource's id.
    manager.flushQueuedWrites();
    // The font went to this printer in exactly one case, so one row is expected. The count would
    // miss it if the queued log writes were not flushed first.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_LOG") + " WHERE LOG_TYPE = 2 AND RESOURCE_ID = " +
                        std::to_string(font) + " AND PRINTER_ID = " + std::to_string(keyOf("FP-L"))),
              "1");
}

TEST_F(FilePushesTest, ImagesAreConvertedInTheFolderAndSentInTheirPrintersForm)
{
    auto label = connect("FI-L", 0x30, 0x33);
    auto receipt = connect("FI-R", 0x40, 0x33);
    auto escpos = connect("FI-E", 0x50, 0x33);
    auto full = connect("FI-F", 0x40, 0x33);
    PcxConverter::Bitmap bitmap{16, 3, std::vector<bool>(48)};
    // Blackens 16 of the 48 dots. As 16 is not a multiple of 3 the pattern shifts from row to row,
    // starting at columns 0, 2 and 1, so no two rows are alike.
    for (size_t i = 0; i < bitmap.black.size(); i += 3) bitmap.black[i] = true;
    writeFile("logo.bin", PcxConverter::encodeBmp(bitmap));
    // Quotes would end the image command's name field early.
    const uint32_t image = createResource(4, "logo.bin", 0, "Lo\\\"go's name!", "Logo.BMP");
    // Both the dithered and the undithered forms are made at creation, whichever the resource
    // uses. Checking that they exist matters because readFile would turn a missing one into an
    // empty expected value.
    for (const char* form : {".pcx", ".dither", ".onv", ".ndi.pcx", ".ndi", ".nnv"})
        EXPECT_TRUE(std::filesystem::exists(folder + "/logo.bin" + form)) << form;
    // The codes are hexadecimal and separated by colons. With 3F the highest, the image must get
    // 40, not an unused lower code such as 02; FI-E has no row here and starts at 00.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER_FLASHMEMORY") + " VALUES (" + std::to_string(keyOf("FI-R")) +
                        ", 3, 1, '20:1:3F')"));
    // With FF listed there is no code above the highest one, so this printer counts as full
    // although lower codes are absent from the list.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER_FLASHMEMORY") + " VALUES (" + std::to_string(keyOf("FI-F")) +
                        ", 3, 1, '3F:FF')"));

    // Not dithered: the label printer gets "IS<size>,'<name>'", the PCX form and CR CR; the
    // receipt printers an NV graphics command with the next free key code.
    const std::string pcx = readFile("logo.bin.ndi.pcx");
    int64_t inquiry = inquiryOf(pushTo(image, {keyOf("FI-L")}));
    // The stored name is Lo"go's name! once the JSON is decoded; the command carries it without
    // the double quote, the apostrophe and the exclamation mark. The size counts the PCX bytes
    // alone, not the command text or the two carriage returns.
    ASSERT_TRUE(receivesFile(*label, 4002, inquiry, "IS" + std::to_string(pcx.size()) + ",'Logos name'" + pcx + "\r\r"));
    label->acknowledge(4003, uint32_t(inquiry), "image", "completed");
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));

    const std::string nv = readFile("logo.bin.nnv");
    for (auto [printer, serial, key] : {std::tuple{receipt.get(), "FI-R", "40"}, std::tuple{escpos.get(), "FI-E", "00"}}) {
        inquiry = inquiryOf(pushTo(image, {keyOf(serial)}));
        // receivesFile does not fit here, because the image is wrapped in a command with a key
        // code; readNvImage takes the block apart so that code and raster can be compared
        // separately.
        std::optional<DevicePrinter::FilePush> push = printer->nextFilePush();
        ASSERT_TRUE(push && push->id == 4008 && push->inquiry == uint32_t(inquiry) && push->checksumOk) << serial;
        std::string code, raster;
        ASSERT_TRUE(DevicePrinter::readNvImage(push->block, code, raster)) << DevicePrinter::hex(push->block.substr(0, 16));
        EXPECT_EQ(code, key) << serial;
        EXPECT_EQ(raster, nv) << serial;
        printer->acknowledge(4009, uint32_t(inquiry), "image", "completed");
        ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
    }
    // Every key code is taken: nothing is overwritten.
    EXPECT_EQ(pushTo(image, {keyOf("FI-F")}).status, 500);
    EXPECT_EQ(logRows(keyOf("FI-F")).back(), "101 #134");
    receivesNothingMore(*full, keyOf("FI-F"), 5002);

    // Dithered: the other converted forms.
    ASSERT_EQ(post("/resource/modify", "{\"resource\":{\"id\":\"" + std::to_string(image) +
                                           "\",\"type\":\"4\",\"upload_name\":\"logo.bin\",\"friendly_name\":\"logo\","
                                           "\"chk_dither\":\"1\"}}")
                  .status,
              200);
    // Read after the modify request, so the expected bytes are those in the folder at the time of
    // the push. The new friendly name must show up in the command as well.
    const std::string dithered = readFile("logo.bin.pcx");
    inquiry = inquiryOf(pushTo(image, {keyOf("FI-L")}));
    ASSERT_TRUE(receivesFile(*label, 4002, inquiry, "IS" + std::to_string(dithered.size()) + ",'logo'" + dithered + "\r\r"));
    inquiry = inquiryOf(pushTo(image, {keyOf("FI-E")}));
    std::optional<DevicePrinter::FilePush> push = escpos->nextFilePush();
    std::string code, raster;
    // The test of push comes first so that an absent message fails the assertion instead of being
    // dereferenced.
    ASSERT_TRUE(push && DevicePrinter::readNvImage(push->block, code, raster));
    EXPECT_EQ(raster, readFile("logo.bin.onv"));
}

namespace {

// A 24-bit BMP whose dots lie just either side of the threshold, varying dot by dot: its
// threshold form is noise, its dithered form even, so the two PCX forms differ much in size.
std::string nearThresholdBmp(uint32_t width, uint32_t height)
{
    auto put = [](std::string& out, uint32_t value, int bytes) {
        // Writes the lowest byte first, as BMP headers require: 54 in four bytes becomes 36 00 00
        // 00 in hexadecimal.
        for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
    };
    // BMP rows are padded to a multiple of four bytes: 64 dots need 192 bytes and no padding,
    // while 5 dots need 15 and take 16.
    const uint32_t stride = (width * 3 + 3) / 4 * 4;
    std::string bmp = "BM";
    // The dots start at 54, after a 14-byte file header and a 40-byte information header. For 64
    // by 16 dots the file size is 54 + 192 * 16 = 3126.
    put(bmp, 54 + stride * height, 4), put(bmp, 0, 4), put(bmp, 54, 4);
    put(bmp, 40, 4), put(bmp, width, 4), put(bmp, height, 4), put(bmp, 1, 2), put(bmp, 24, 2);
    // Six zero fields fill the information header up to its 40 bytes; they mean no compression, no
    // stated image size or resolution, and no palette.
    for (int i = 0; i < 6; ++i) put(bmp, 0, 4);
    for (uint32_t y = 0; y < height; ++y) {
        std::string row(stride, '\0');
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t i = y * width + x;
            // Bit 13 of the wrapped 32-bit product picks the grey, so the noise is the same on
            // each run: dot 0 gives 128 and dot 1 gives 127. The three colour bytes are equal,
            // which keeps the dot grey.
            row.replace(x * 3, 3, 3, char((i * 2654435761u) >> 13 & 1 ? 127 : 128));
        }
        bmp += row;
    }
    return bmp;
}

}  // namespace

TEST_F(FilePushesTest, AnImageStoredDitheredIsSentWholeInItsDitheredForms)
{
    auto label = connect("FD-L", 0x30, 0x33);
    auto escpos = connect("FD-E", 0x50, 0x33);
    writeFile("grey.bin", nearThresholdBmp(64, 16));
    // Posted directly because createResource sends no chk_dither; here the image is dithered from
    // its creation, not through a later change.
    ASSERT_EQ(post("/resource/create", "{\"resource\":{\"type\":\"4\",\"upload_name\":\"grey.bin\",\"original_name\":"
                                       "\"grey.bmp\",\"friendly_name\":\"grey\",\"path\":\"\",\"size\":\"0\","
                                       "\"chk_dither\":\"1\"},\"login_id\":\"mallory\"}")
                  .status,
              200);
    const uint32_t image = uint32_t(std::stoul(db.scalar("SELECT MAX(ID) FROM " + q("TB_RESOURCE"))));
    const std::string dithered = readFile("grey.bin.pcx");
    // With forms of equal size, a command that took its size from one form and its bytes from the
    // other would still look right.
    ASSERT_LT(dithered.size(), readFile("grey.bin.ndi.pcx").size()) << "the fixture must tell the two forms apart";

    int64_t inquiry = inquiryOf(pushTo(image, {keyOf("FD-L")}));
    ASSERT_GE(inquiry, 0);
    ASSERT_TRUE(receivesFile(*label, 4002, inquiry, "IS" + std::to_string(dithered.size()) + ",'grey'" + dithered + "\r\r"));
    inquiry = inquiryOf(pushTo(image, {keyOf("FD-E")}));
    ASSERT_GE(inquiry, 0);
    std::optional<DevicePrinter::FilePush> push = escpos->nextFilePush();
    std::string code, raster;
    ASSERT_TRUE(push && push->checksumOk && DevicePrinter::readNvImage(push->block, code, raster));
    EXPECT_EQ(raster, readFile("grey.bin.onv"));
}

TEST_F(FilePushesTest, BadStoredFilesAreRefusedWithALogRowAndNothingSent)
{
    auto label = connect("FB-L", 0x30, 0x33);
    auto other = connect("FB-X", 0x60, 0x33);
    const uint64_t key = keyOf("FB-L");
    std::ofstream(dir + "/secret.bin", std::ios::binary) << "secret bytes";
    // The link lies inside the folder but leads out of it, so a check of the path's text alone
    // would let it through.
    std::filesystem::create_symlink(dir + "/secret.bin", folder + "/link.ttf");
    writeFile("short.ttf", "0123456789");
    struct Case {
        uint32_t resource;
        uint64_t printer;
        const char* event;
    };
    // The rows for secret.bin claim 6 bytes, fewer than the file's 12, so size cannot be why they
    // are refused. short.ttf has 10 bytes: a claim of 11 gives #132, while the 100 MiB claim gives
    // #133, so that limit is applied before the file's length is compared. A claim of 0 is treated
    // like a missing file.
    const Case cases[] = {
        {storeResource(5, "/etc", "passwd", 10), key, "#130"},
        {storeResource(5, "..", "secret.bin", 6), key, "#130"},
        {storeResource(5, folder + "/..", "secret.bin", 6), key, "#130"},
        {storeResource(3, "", "../secret.bin", 6), key, "#130"},
        {createResource(5, "link.ttf", 6), key, "#130"},
        {createResource(5, "gone.ttf", 6), key, "#131"},
        {createResource(5, "short.ttf", 11), key, "#132"},
        {createResource(3, "short.ttf", 100u << 20), key, "#133"},
        {createResource(5, "short.ttf", 0), key, "#131"},
        {createResource(3, "short.ttf", 10), keyOf("FB-X"), "#135"},
        {createResource(8, "short.ttf", 10), key, "#135"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resource) + " " + c.event);
        EXPECT_EQ(pushTo(c.resource, {c.printer}).status, 500);
        EXPECT_EQ(logRows(c.printer).back(), std::string("101 ") + c.event);
    }
    // Picked by position: 0 is the path outside the folder and 6 the file shorter than its row
    // says. Inserting a case before them would change what is tested.
    for (const Case& c : {cases[0], cases[6]}) {
        EXPECT_EQ(updateFirmware(c.resource, c.printer).status, 500);
        EXPECT_EQ(logRows(c.printer).back(), std::string("101 ") + c.event);
    }
    // Unknown resources and offline printers start nothing; an offline printer's row says so.
    const uint64_t offline = registerPrinter("FB-O", 0x30, 0x33, 0x32);
    EXPECT_EQ(pushTo(987654, {key}).status, 500);
    EXPECT_EQ(updateFirmware(987654, key).status, 500);
    // This resource gave #132 on the connected printer. Here the row is #109, so the missing
    // connection is noticed before the file is looked at.
    EXPECT_EQ(pushTo(cases[6].resource, {offline}).status, 500);
    EXPECT_EQ(logRows(offline).back(), "101 #109");
    EXPECT_EQ(post("/resource/apply_printer", "{\"resource_id\":").status, 500);
    // One check per printer at the end covers the refused pushes above, since a stray file from
    // one of them would still be waiting ahead of the status message.
    receivesNothingMore(*label, key, 3002);
    receivesNothingMore(*other, keyOf("FB-X"), 5002);
    EXPECT_EQ(post("/info/interval", "").status, 200);
}

TEST_F(FilePushesTest, ProfileAppliedToATagReachesExactlyItsPrintersInOrder)
{
    // An offline label printer of the tag, two label printers of the tag, one label printer
    // outside it, and a receipt printer of the tag (another kind than the profile), in the order
    // of their keys.
    const uint64_t offline = registerPrinter("FT-O", 0x30, 0x33, 0x32);
    auto first = connect("FT-1", 0x30, 0x33);
    auto second = connect("FT-2", 0x30, 0x33);
    auto outside = connect("FT-3", 0x30, 0x33);
    auto receipt = connect("FT-R", 0x40, 0x33);
    for (const char* serial : {"FT-1", "FT-2", "FT-R"}) tagPrinter(keyOf(serial));
    tagPrinter(offline);
    // The printers are stored with 4 and the profile with 6, so there is a difference to send. The
    // other value is equal on both sides, and the setting message carries nothing but the speed.
    for (const char* serial : {"FT-1", "FT-2", "FT-3"}) storeBase(keyOf(serial), 4, 0);
    storeBase(PROFILE, 6, 0);
    const uint32_t font = createResource(5, "night.ttf", 2048);
    const std::string fontBytes = writeFile("night.ttf", pattern(2048, 9));
    // Emulation 48 is 0x30, the kind the label printers connect with, which is why the tagged
    // receipt printer is passed over.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE") + " (PROFILE_KEY, NAME, EMULATION, COMMAND, SETTING_ENABLE) "
                        "VALUES (9001, 'night', 48, '~JA', 'y')"));
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (9001, " + std::to_string(font) + ")"));

    const size_t logged[] = {logRows(keyOf("FT-1")).size(), logRows(keyOf("FT-2")).size()};
    const int64_t last = command("/profile/basedon_tag_printer", "{\"profile_id\":\"9001\",\"tag_id\":[\"5\"]}");
    ASSERT_GE(last, 0);
    // Each printer of the tag gets setting commands, files, the command frame, report requests.
    std::vector<uint32_t> inquiries;
    for (const std::string serial : {"FT-1", "FT-2"}) {
        SCOPED_TRACE(serial);
        const bool isFirst = serial == "FT-1";
        DevicePrinter& printer = isFirst ? *first : *second;
        std::string json;
        ASSERT_TRUE(printer.nextSealedIs(3300, json));
        // The reply names just the last printer's inquiry, so each printer's own number is taken
        // from its first message. The later messages must then carry the same number.
        const uint32_t inquiry = uint32_t(std::stoul(DevicePrinter::member(json, "bes_inquiry_id")));
        inquiries.push_back(inquiry);
        EXPECT_EQ(json, "{\"bes_inquiry_id\":\"" + std::to_string(inquiry) + "\",\"speed\":\"6\"}");
        printer.acknowledge(3301, inquiry, "setting", "completed");
        ASSERT_TRUE(receivesFile(printer, 4004, inquiry, fontBytes));
        printer.acknowledge(4005, inquiry, "font", "completed");
        ASSERT_TRUE(printer.nextFrameIs(3100, DevicePrinter::u32(inquiry) + "~JA\n\xED"));
        printer.acknowledge(3101, inquiry, "configuration", "completed");
        ASSERT_TRUE(printer.nextFrameIs(3006, DevicePrinter::u32(inquiry)));
        // The report request 3006 is left unanswered here, so the inquiry ends as all sent and not
        // as a success.
        ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_ALL_SENT));
        // The last message's log row is committed by the group writer after the send.
        const std::vector<std::string> expected{"101 #71",   "101 #70",   "101 #3300", "101 #3301",
                                                "101 #4005", "101 #3101", "101 #3006"};
        const size_t since = logged[isFirst ? 0 : 1];
        // Waits for enough rows, then the next line compares them exactly, so a surplus or
        // misplaced row still fails.
        EXPECT_TRUE(eventually([&] { return logRowsSince(keyOf(serial), since).size() >= expected.size(); }));
        EXPECT_EQ(logRowsSince(keyOf(serial), since), expected);
    }
    EXPECT_EQ(uint32_t(last), inquiries.back()) << "the console reads the last printer's inquiry";
    EXPECT_EQ(logRows(keyOf("FT-R")).back(), "101 #136");
    EXPECT_EQ(logRows(offline).back(), "101 #72");
    receivesNothingMore(*outside, keyOf("FT-3"), 3002);
    receivesNothingMore(*receipt, keyOf("FT-R"), 5002);

    // Settings disabled: only the files and the command frame, to the listed printer.
    ASSERT_TRUE(db.exec("UPDATE " + q("TB_PROFILE") + " SET SETTING_ENABLE = 'n' WHERE PROFILE_KEY = 9001"));
    int64_t inquiry = command("/profile/apply_printer", "{\"profile_id\":\"9001\",\"printer_id\":[\"" +
                                                            std::to_string(keyOf("FT-3")) + "\"]}");
    // The stored values of FT-3 still differ from the profile's, so a setting command would arrive
    // here first if the disabled flag were ignored.
    ASSERT_TRUE(receivesFile(*outside, 4004, inquiry, fontBytes));
    outside->acknowledge(4005, uint32_t(inquiry), "font", "completed");
    ASSERT_TRUE(outside->nextFrameIs(3100, DevicePrinter::u32(uint32_t(inquiry)) + "~JA\n\xED"));
    outside->acknowledge(3101, uint32_t(inquiry), "configuration", "completed");
    // No report request follows in this mode, so the two answers are enough for a success.
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));

    // A file that cannot be pushed stops the profile for that printer: nothing is sent.
    std::filesystem::remove(folder + "/night.ttf");
    EXPECT_EQ(post("/profile/apply_printer", "{\"profile_id\":\"9001\",\"printer_id\":[\"" +
                                                 std::to_string(keyOf("FT-3")) + "\"]}")
                  .status,
              500);
    // The font is now missing, and the command frame must be held back with it; the check that
    // follows would otherwise find the 3100 message.
    EXPECT_EQ(logRows(keyOf("FT-3")).back(), "101 #131");
    receivesNothingMore(*outside, keyOf("FT-3"), 3002);
    EXPECT_EQ(post("/profile/basedon_tag_printer", "{\"profile_id\":\"424242\",\"tag_id\":[\"5\"]}").status, 500);
    EXPECT_EQ(post("/profile/apply_printer", "not json").status, 500);
}

TEST_F(FilePushesTest, APushNeverCutsShortALargerFileStillOnItsWay)
{
    auto printer = connect("FA-1", 0x30, 0x33);
    const uint64_t key = keyOf("FA-1");
    const int32_t handle = handleOf("FA-1");
    // A profile with a small font, then a 4 MiB firmware: 553095 ms for the firmware.
    const uint32_t font = createResource(5, "small.ttf", 1000);
    const uint32_t firmware = createResource(3, "big.bin", 4u << 20);
    const std::string fontBytes = writeFile("small.ttf", pattern(1000, 3));
    const std::string firmwareBytes = writeFile("big.bin", pattern(4u << 20, 8));
    // No command text is set and settings are off, so the profile consists of its two files, and
    // the firmware's answer completes it.
    ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE") + " (PROFILE_KEY, NAME, EMULATION, SETTING_ENABLE) "
                        "VALUES (9001, 'update', 48, 'n')"));
    for (uint32_t id : {font, firmware})
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PROFILE_RESOURCE") + " VALUES (9001, " + std::to_string(id) + ")"));
    // Reads the printer's count of missed checks; a negative value is grace still to be used up.
    // The handle was looked up once, so the printer must keep this connection for the whole test.
    auto misses = [&] {
        VekBackEndAliveChecker::Counts counts;
        EXPECT_TRUE(server->aliveChecker().counts(handle, counts));
        return counts.misses;
    };

    int64_t inquiry = command("/profile/apply_printer", "{\"profile_id\":\"9001\",\"printer_id\":[\"" +
                                                            std::to_string(key) + "\"]}");
    // The grace covers the firmware as soon as the request returns, although the small font is
    // sent first. A count of -9 goes with the 553095 ms noted above, a little over nine minutes.
    EXPECT_EQ(misses(), -9);
    ASSERT_TRUE(receivesFile(*printer, 4004, inquiry, fontBytes));
    // A small push meanwhile, and the small files' answers, leave the firmware's grace.
    const int64_t other = inquiryOf(pushTo(font, {key}));
    // This font belongs to another inquiry and arrives between the profile's two files. If the
    // grace were simply set by the latest push, the count would rise to the small file's -1.
    ASSERT_TRUE(receivesFile(*printer, 4004, other, fontBytes));
    EXPECT_EQ(misses(), -9);
    printer->acknowledge(4005, uint32_t(inquiry), "font", "completed");
    ASSERT_TRUE(receivesFile(*printer, 4006, inquiry, firmwareBytes));
    EXPECT_EQ(misses(), -9);
    // Reports meanwhile show the printer alive; the firmware keeps its grace. The second report
    // stored means the first was handled whole.
    auto status = [&] {
        return db.scalar("SELECT PRINTER_STATUS FROM " + q("TB_PRINTER") + " WHERE RECORD_KEY = " + std::to_string(key));
    };
    // The two statuses differ so that seeing "normal" proves the second report was stored. The -1
    // ties the reports to no inquiry.
    printer->report(3003, -1, {{"printer_status", "paper empty"}});
    printer->report(3003, -1, {{"printer_status", "normal"}});
    ASSERT_TRUE(eventually([&] { return status() == "normal"; })) << status();
    EXPECT_EQ(misses(), -9);
    // The firmware's answer leaves the other small file's minute.
    printer->acknowledge(4007, uint32_t(inquiry), "firmware", "completed");
    ASSERT_TRUE(settlesAt(inquiry, VekInquiryQueue::STATE_SUCCESS));
    // The grace falls back to what the remaining push needs and not straight to 0, because the
    // second font is still unanswered.
    EXPECT_EQ(misses(), -1);
    printer->acknowledge(4005, uint32_t(other), "font", "completed");
    ASSERT_TRUE(settlesAt(other, VekInquiryQueue::STATE_SUCCESS));
    // With no file left unanswered the grace is gone, and missed checks count from zero again.
    EXPECT_EQ(misses(), 0);
}
