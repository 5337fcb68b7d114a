#pragma once

#include "DruString.h"

#include <cstdint>
#include <vector>

namespace Uvra {

// The raw command frames a printer takes in message 3100, in its own command language: ZPL text
// for label printers (EMULATION 0x30), ESC/POS for EMULATION 0x50, and the "QVL" command set of
// every other family. Every frame, and every file block, closes with a checksum byte that makes
// all its bytes add up to 0 modulo 256.
//
// Frames are byte vectors: they contain zero bytes and are never handled as C strings. Holds no
// state; any thread may use it.
class VekCommandFrames {
public:
    static constexpr int32_t EMULATION_LABEL = 0x30;
    static constexpr int32_t EMULATION_ESCPOS = 0x50;
    // The longest profile command sent, in characters: the size of its column.
    static constexpr uint32_t MAX_PROFILE_COMMAND = 1024;

    // The two's complement of the 8-bit sum of the first `count` bytes (0 for none).
    static uint8_t appendChecksum(const uint8_t* bytes, uint32_t count);

    // Each frame with its checksum byte, for the printer's EMULATION; an empty frame is the
    // checksum byte alone.
    static std::vector<uint8_t> configurationFrame(int32_t emulation);
    static std::vector<uint8_t> factoryResetFrame(int32_t emulation);
    static std::vector<uint8_t> resetFrame(int32_t emulation);
    // Label printers only: false, leaving `frame` empty, for any other EMULATION.
    static bool calibrationFrame(int32_t emulation, std::vector<uint8_t>& frame);
    // The profile's command text as UTF-8, a line feed unless it already ends with one, then the
    // checksum. False, leaving `frame` empty, for an empty text or one longer than its column.
    static bool profileCommandFrame(const DruString& command, std::vector<uint8_t>& frame);
    // Printers of DEVICE_TYPE 0x32 and 0x51 take no reset frame.
    static bool takesResetFrame(int32_t deviceType);

private:
    static std::vector<uint8_t> closed(std::vector<uint8_t> bytes);
    static std::vector<uint8_t> closedText(const DruString& text);
};

} // namespace Uvra
