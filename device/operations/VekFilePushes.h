#pragma once

#include "DruString.h"
#include "PrinterRecord.h"
#include "ResourceRecord.h"
#include "VekResourceFolder.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Uvra {

class VekBackEndServer;

// Turns one stored resource (its TB_RESOURCE row and the file it names in the resource folder)
// into one message waiting in a printer's inquiry: fonts, templates and configuration files
// (pushFileResource), images in the printer family's form (pushImageFile) and firmware
// (pushFirmwareFile). Each chooses the message id by the resource and the printer's EMULATION,
// reads the file, frames it as the printer takes it, closes the block with the checksum byte,
// raises the connection's transfer allowance (idle time-out and alive grace) and queues the block
// on the inquiry, which the caller then sends.
//
// Files are read whole, only from inside the resource folder, and must hold at least their stored
// size (at most VekResourceFolder::MAX_FILE_BYTES); the printer is sent, and told the size of,
// the bytes read. A push the printer cannot take, or whose file cannot be read, queues nothing,
// leaves the connection's time-outs alone and writes one log row saying why, for the inquiry's
// user.
//
// Stateless: made per call on the calling thread (the web front end's, or a socket worker that
// continues a schedule); the file is read there, before anything is queued and with no lock
// held. The server must outlive it.
class VekFilePushes {
public:
    // Log events of a push that queues nothing (string-table texts; arguments: the type word, the
    // resource's friendly name, the printer's name).
    static constexpr uint32_t TEXT_NOT_IN_FOLDER = 130;
    static constexpr uint32_t TEXT_FILE_MISSING = 131;
    static constexpr uint32_t TEXT_FILE_SHORT = 132;
    static constexpr uint32_t TEXT_FILE_TOO_LARGE = 133;
    static constexpr uint32_t TEXT_NO_NV_KEY_CODE = 134;
    static constexpr uint32_t TEXT_NOT_TAKEN = 135;

    // The transfer allowance: 135 ms per started KiB, twice that on a slow connection, at least
    // a minute.
    static constexpr uint32_t SLICE_BYTES = 1024;
    static constexpr uint32_t SLICE_MS = 135;
    static constexpr uint32_t MIN_TRANSFER_MS = 60000;
    // Characters of the friendly name a label printer's image header carries.
    static constexpr uint32_t LABEL_IMAGE_NAME_UNITS = 10;

    explicit VekFilePushes(VekBackEndServer& server) : _server(server) {}

    // True when the block was queued, and for a template on a printer that is no label printer
    // (nothing to send). The inquiry must be open for the printer.
    bool pushFileResource(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry);
    bool pushImageFile(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry);
    // Looks only at the file name, not at TYPE.
    bool pushFirmwareFile(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry);

    // The message that carries the file; 0 when the printer takes no such file. A template for a
    // printer other than a label printer is TEMPLATE_NOT_SENT.
    static constexpr uint16_t TEMPLATE_NOT_SENT = 1;
    static uint16_t fileResourceId(int32_t type, int32_t emulation);
    static uint16_t imageId(int32_t emulation);
    // By the end of the whole file name: ".bfs" (exactly, case-sensitive) or any other.
    static uint16_t firmwareId(const DruString& fileName, int32_t emulation);
    static uint32_t transferTimeout(uint64_t bytes, int32_t connectionType);
    // The NV graphics key code after the one that the last ":"-separated part of the item name
    // names in hexadecimal ("00" for an empty name); false when it would pass FF, so that an
    // existing slot is never overwritten.
    static bool nvKeyCode(const DruString& itemName, uint8_t code[2]);
    // The friendly name as a label image header carries it: quotes and control characters
    // removed (they would change the command), then its first 10 characters.
    static DruString labelImageName(const DruString& friendlyName);

private:
    // The command put in front of a file, made for the file's size.
    using Header = std::function<std::vector<uint8_t>(uint32_t fileBytes)>;
    // Reads the file into a block between its header and trailer, closes it with the checksum,
    // raises the allowance and queues it; false (with the refusal's log row) when the file cannot
    // be read whole.
    bool queueBlock(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry, uint16_t id,
                    const DruString& suffix, uint64_t storedSize, const Header& header,
                    const std::vector<uint8_t>& trailer, int32_t typeWord);
    // One log row of a push that queues nothing.
    void logRefusedPush(const ResourceRecord& resource, const PrinterRecord& printer, uint32_t inquiry, uint32_t text,
                        int32_t typeWord);

    VekBackEndServer& _server;
};

}  // namespace Uvra
