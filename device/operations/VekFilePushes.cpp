/*
 * Puts a stored resource file onto an inquiry as one block in the form the printer's emulation
 * takes. A push first chooses the message id, then queueBlock reads the file, puts the command
 * before it and the trailer after it, adds a checksum over the whole and queues the result with a
 * time-out fitted to the file's size. Nothing is sent from here. A push returns false when it was
 * refused, and where a database is present the refusal is logged with its reason.
 */
#include "VekFilePushes.h"

#include "DruLittleEndian.h"
#include "FlashMemoryRecord.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndMessageId.h"
#include "VekBackEndServer.h"
#include "VekCommandFrames.h"
#include "VekConstants.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace Uvra {

namespace {

constexpr uint8_t NV_KEY_FIRST = 0x00;
// The highest code that can be given out. nvKeyCode refuses it as the stored code, since nothing
// follows it.
constexpr long NV_KEY_LAST = 0xFF;
// GS 8 L, function 67: define NV graphics data (raster format).
constexpr uint8_t NV_COMMAND[] = {0x1D, 0x38, 0x4C};
// These three bytes, the two key bytes and the count make up the 6 of NV_PARAMETER_BYTES; the
// length in the command is wrong if one changes without the other.
constexpr uint8_t NV_FUNCTION[] = {0x30, 0x43, 0x34};
constexpr uint8_t NV_GRAPHICS_COUNT = 0x01;
// The bytes after the length in an NV command, before the image: function, key code, count.
constexpr uint32_t NV_PARAMETER_BYTES = 6;
const std::vector<uint8_t> LABEL_IMAGE_TRAILER = {0x0D, 0x0D};
// Room kept before the file in a block for its command, and for the checksum after it.
constexpr size_t HEADROOM_BYTES = 64;

bool isReceipt(int32_t emulation)
{
    return emulation == VekBackEndServer::EMULATION_RECEIPT || emulation == VekBackEndServer::EMULATION_RECEIPT_2;
}

void appendText(std::vector<uint8_t>& out, const DruString& text)
{
    std::string utf8 = text.toUtf8();
    out.insert(out.end(), utf8.begin(), utf8.end());
}

// Only the low four bits count, so the caller shifts the high digit down first.
char hexDigit(long value) { return "0123456789ABCDEF"[value & 0xF]; }

} // namespace

// ---- choices

uint16_t VekFilePushes::fileResourceId(int32_t type, int32_t emulation)
{
    switch (type) {
    case ResourceRecord::TYPE_FONT: return VekBackEndServer::isLabel(emulation) ? TAVO_SEND_FONT : POS_SEND_FONT;
    case ResourceRecord::TYPE_TEMPLATE:
        // A printer that takes no templates gets a value of its own instead of 0, so that
        // pushFileResource can skip the file as a success and not log a refusal.
        return VekBackEndServer::isLabel(emulation) ? uint16_t(TAVO_SEND_TEMPLATE) : TEMPLATE_NOT_SENT;
    case ResourceRecord::TYPE_CONFIGURATION_FILE: return JOD_SEND_CONFIGURATION;
    default: return 0;
    }
}

uint16_t VekFilePushes::imageId(int32_t emulation)
{
    // An emulation that is neither label nor receipt gives 0, which pushImageFile logs as not
    // taken.
    if (VekBackEndServer::isLabel(emulation)) return TAVO_SEND_IMAGE;
    return isReceipt(emulation) ? POS_SEND_NVIMAGE : 0;
}

uint16_t VekFilePushes::firmwareId(const DruString& fileName, int32_t emulation)
{
    const std::u16string_view name = fileName.view();
    // Compares the last four characters exactly, so ".BFS" in capitals does not count.
    const bool bfs = name.size() >= 4 && name.substr(name.size() - 4) == u".bfs";
    // Example: a ".bfs" file goes out as JOD_SEND_FIRMWARE to label printers and
    // EMULATION_RECEIPT_2, but as POS_SEND_FIRMWARE_ZEMU to EMULATION_RECEIPT. Other files go to
    // both receipt kinds as POS_SEND_FIRMWARE_KELM.
    if (VekBackEndServer::isLabel(emulation) || emulation == VekBackEndServer::EMULATION_RECEIPT_2)
        return bfs ? JOD_SEND_FIRMWARE
                   : (VekBackEndServer::isLabel(emulation) ? TAVO_SEND_FIRMWARE : POS_SEND_FIRMWARE_KELM);
    if (emulation == VekBackEndServer::EMULATION_RECEIPT) return bfs ? POS_SEND_FIRMWARE_ZEMU : POS_SEND_FIRMWARE_KELM;
    return 0;
}

uint32_t VekFilePushes::transferTimeout(uint64_t bytes, int32_t connectionType)
{
    // The added slice covers the remainder of the division, so even a file smaller than one slice
    // gets time. A file of exactly one slice gets two.
    uint64_t ms = (bytes / SLICE_BYTES + 1) * SLICE_MS;
    // Doubled before the minimum is applied, so a small file on a slow connection may still end at
    // the plain minimum.
    if (connectionType == VekBackEndServer::CONNECTION_TYPE_SLOW) ms *= 2;
    if (ms < MIN_TRANSFER_MS) ms = MIN_TRANSFER_MS;
    // Only files up to VekResourceFolder::MAX_FILE_BYTES are sent, far below this bound.
    return ms > UINT32_MAX / 2 ? UINT32_MAX / 2 : static_cast<uint32_t>(ms);
}

// Gives the key code after the last one stored, as two upper-case hex characters. Examples: an
// empty name gives "00", a name ending in ":09" gives "0A", and one ending in ":1F" gives "20".
bool VekFilePushes::nvKeyCode(const DruString& itemName, uint8_t code[2])
{
    long next = NV_KEY_FIRST;
    if (!itemName.isEmpty()) {
        std::u16string_view name = itemName.view();
        size_t colon = name.rfind(u':');
        // Only the text after the last colon is read; a name without a colon is read whole.
        std::u16string_view last = colon == std::u16string_view::npos ? name : name.substr(colon + 1);
        // Read as the C library reads base 16: leading digits only, none gives 0.
        std::string digits = DruString(last).toUtf8();
        // strtol sets errno on overflow but never clears it, so an older ERANGE would otherwise
        // refuse a good code.
        errno = 0;
        long value = std::strtol(digits.c_str(), nullptr, 16);
        // 0xFF is refused as well: its successor would need a third hex digit.
        if (errno == ERANGE || value < 0 || value >= NV_KEY_LAST) return false;
        next = value + 1;
    }
    code[0] = static_cast<uint8_t>(next > 0xF ? hexDigit(next >> 4) : '0');
    code[1] = static_cast<uint8_t>(hexDigit(next));
    return true;
}

// Makes a name that can stand between the single quotes of the label image command. Quotes and
// control characters are dropped, as a quote inside would end the name early. The result may be
// empty.
DruString VekFilePushes::labelImageName(const DruString& friendlyName)
{
    std::u16string name;
    for (char16_t c : friendlyName.view()) {
        if (c == u'\'' || c == u'"' || c < 0x20 || c == 0x7F) continue;
        name.push_back(c);
    }
    // The limit counts UTF-16 units, while the command carries UTF-8, so the name can take more
    // bytes than this number.
    if (name.size() > LABEL_IMAGE_NAME_UNITS) {
        size_t keep = LABEL_IMAGE_NAME_UNITS;
        // Never half a surrogate pair.
        if (name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) --keep;
        name.resize(keep);
    }
    return DruString(name);
}

// ---- pushes

bool VekFilePushes::pushFileResource(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry)
{
    const uint16_t id = fileResourceId(resource.TYPE, printer.EMULATION);
    // Counts as done although nothing is queued, and leaves no log row.
    if (id == TEMPLATE_NOT_SENT) return true;
    if (id == 0) {
        logRefusedPush(resource, printer, inquiry, TEXT_NOT_TAKEN, resource.TYPE);
        return false;
    }
    // The file is sent as it is stored: no name suffix, no command before it and no trailer. The
    // empty header is what makes queueBlock skip that step.
    return queueBlock(resource, printer, inquiry, id, DruString(), resource.SIZE, {}, {}, resource.TYPE);
}

bool VekFilePushes::pushImageFile(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry)
{
    const int32_t word = ResourceRecord::TYPE_IMAGE;
    const uint16_t id = imageId(printer.EMULATION);
    if (id == 0) {
        logRefusedPush(resource, printer, inquiry, TEXT_NOT_TAKEN, word);
        return false;
    }
    // Two converted forms of an image are kept beside each other; this flag picks the one to send
    // through the name suffix.
    const bool dithered = resource.CHK_DITHER != 0;
    if (VekBackEndServer::isLabel(printer.EMULATION)) {
        const DruString name = labelImageName(resource.FRIENDLY_NAME);
        // Called by queueBlock once the real size is known. Example: 1200 bytes named logo give
        // IS1200,'logo' directly before the image. It holds name by reference, which is fine as
        // queueBlock calls it before returning.
        Header header = [&name](uint32_t bytes) {
            std::vector<uint8_t> command;
            appendText(command, DruString::withFormat(u"IS%u,'%@'", bytes, name));
            return command;
        };
        return queueBlock(resource, printer, inquiry, id, dithered ? IMAGE_EXT_PCX : IMAGE_EXT_NDI_PCX,
                          resource.PCX_SIZE, header, LABEL_IMAGE_TRAILER, word);
    }
    FlashMemoryRecord flash;
    uint8_t key[2];
    // The new image takes the code after the stored item's. Without a flash memory row, or with no
    // code left, the push is refused before the file is read.
    if (!_server.services().database->selectFlashMemory(printer.RECORD_KEY, flash) || !nvKeyCode(flash.ITEM_NAME, key)) {
        logRefusedPush(resource, printer, inquiry, TEXT_NO_NV_KEY_CODE, word);
        return false;
    }
    Header header = [&key](uint32_t bytes) {
        std::vector<uint8_t> command(std::begin(NV_COMMAND), std::end(NV_COMMAND));
        // The length counts the parameters as well as the image, in little-endian order. Example:
        // 1000 image bytes give 1006, written EE 03 00 00.
        DruLittleEndian::append32(command, bytes + NV_PARAMETER_BYTES);
        command.insert(command.end(), std::begin(NV_FUNCTION), std::end(NV_FUNCTION));
        command.insert(command.end(), {key[0], key[1], NV_GRAPHICS_COUNT});
        return command;
    };
    return queueBlock(resource, printer, inquiry, id, dithered ? IMAGE_EXT_ONV : IMAGE_EXT_NNV, resource.NV_SIZE,
                      header, {}, word);
}

bool VekFilePushes::pushFirmwareFile(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry)
{
    const int32_t word = ResourceRecord::TYPE_FIRMWARE;
    // Only the ending of this joined name matters for the choice.
    const uint16_t id = firmwareId(resource.PATH + DruString(u"/") + resource.UPLOAD_NAME, printer.EMULATION);
    if (id == 0) {
        logRefusedPush(resource, printer, inquiry, TEXT_NOT_TAKEN, word);
        return false;
    }
    return queueBlock(resource, printer, inquiry, id, DruString(), resource.SIZE, {}, {}, word);
}

// Common end of all pushes. The order of the steps is fixed: the command needs the size that was
// read, and the checksum needs the finished block.
bool VekFilePushes::queueBlock(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry,
                               uint16_t id, const DruString& suffix, uint64_t storedSize, const Header& header,
                               const std::vector<uint8_t>& trailer, int32_t typeWord)
{
    const VekBackEndServer::Services& services = _server.services();
    if (!services.database || !services.inquiries) return false;
    // A stored size of 0 is treated as a file that isn't there, and the folder is not asked.
    if (storedSize == 0) {
        logRefusedPush(resource, printer, inquiry, TEXT_FILE_MISSING, typeWord);
        return false;
    }
    // Read before anything is queued, with no lock held, into a block with room for the rest.
    std::vector<uint8_t> block;
    // Each failure returns before anything is queued and has its own log text, so the log tells a
    // missing file from a short or oversized one.
    switch (services.database->resourceFolder().read(resource.PATH, resource.UPLOAD_NAME + suffix, storedSize, block,
                                                     HEADROOM_BYTES + trailer.size())) {
    case VekResourceFolder::Outcome::READ: break;
    case VekResourceFolder::Outcome::TOO_LARGE: logRefusedPush(resource, printer, inquiry, TEXT_FILE_TOO_LARGE, typeWord); return false;
    case VekResourceFolder::Outcome::SHORT: logRefusedPush(resource, printer, inquiry, TEXT_FILE_SHORT, typeWord); return false;
    case VekResourceFolder::Outcome::MISSING: logRefusedPush(resource, printer, inquiry, TEXT_FILE_MISSING, typeWord); return false;
    default: logRefusedPush(resource, printer, inquiry, TEXT_NOT_IN_FOLDER, typeWord); return false;
    }
    // What the printer is told of the file's size is what was read.
    const uint32_t fileBytes = static_cast<uint32_t>(block.size());
    if (header) {
        std::vector<uint8_t> command = header(fileBytes);
        // Moves the file's bytes back to make room in front. The headroom asked for in the read is
        // meant to let this happen without a second allocation.
        block.insert(block.begin(), command.begin(), command.end());
    }
    block.insert(block.end(), trailer.begin(), trailer.end());
    // Based on the file alone; the few bytes of command, trailer and checksum are left out.
    const uint32_t allowance = transferTimeout(fileBytes, printer.CONNECTION_TYPE);
    // The same allowance goes to the session and to the queued block; keep the two alike when
    // changing either.
    _server.raiseTransferAllowance(printer.sessionHandle, printer.RECORD_KEY, inquiry, id, allowance);
    // Covers command, file and trailer, so it must stay the last byte added. It is computed before
    // push_back can move the block.
    block.push_back(VekCommandFrames::appendChecksum(block.data(), static_cast<uint32_t>(block.size())));
    // An inquiry reused meanwhile for another printer refuses the block; the push still counts.
    services.inquiries->pushBytes(inquiry, printer.RECORD_KEY, id, std::move(block), allowance);
    return true;
}

void VekFilePushes::logRefusedPush(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry, uint32_t text,
                           int32_t typeWord)
{
    const VekBackEndServer::Services& services = _server.services();
    if (!services.database) return;
    // The acting user is looked up from the inquiry, so pushes need no user argument. Without an
    // inquiry queue the row is logged under user 0.
    const uint64_t user = services.inquiries ? services.inquiries->context(inquiry, printer.RECORD_KEY) : 0;
    services.database->queueLog({.user = user, .related = printer.RECORD_KEY, .printer = printer.RECORD_KEY,
                                  .resource = resource.ID},
                                 stringTableText(text), resourceTypeName(typeWord), resource.FRIENDLY_NAME, printer.NAME);
}

} // namespace Uvra
