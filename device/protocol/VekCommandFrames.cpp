#include "VekCommandFrames.h"

#include "VekDeviceJsonCmdMaker.h"

namespace Uvra {

namespace {

constexpr int32_t DEVICE_TYPE_WITHOUT_RESET = 0x32;
constexpr int32_t DEVICE_TYPE_WITHOUT_RESET_2 = 0x51;

// The "QVL" command set: the prefix, two zero bytes, 01 and the command byte.
std::vector<uint8_t> qvlCommand(uint8_t command) { return {'Q', 'V', 'L', 0x00, 0x00, 0x01, command}; }

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Every character of the text as UTF-8, zero characters included (a frame is bytes, not a C
// string); a lone surrogate half becomes U+FFFD. `characters` counts a surrogate pair once.
std::vector<uint8_t> utf8Bytes(const DruString& text, uint32_t& characters)
{
    std::u16string units(text.view());
    characters = 0;
    for (size_t i = 0; i < units.size(); ++i, ++characters) {
        if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) ++i;
        else if (isHigh(units[i]) || isLow(units[i])) units[i] = 0xFFFD;
    }
    // The string codec ends at a zero character, so each run between zeros is encoded alone.
    std::vector<uint8_t> out;
    std::string run;
    for (size_t start = 0;;) {
        size_t zero = units.find(u'\0', start);
        size_t stop = zero == std::u16string::npos ? units.size() : zero;
        DruString::encodeUtf8(run, units.data() + start, stop - start);
        out.insert(out.end(), run.begin(), run.end());
        if (zero == std::u16string::npos) return out;
        out.push_back(0x00);
        start = zero + 1;
    }
}

} // namespace

uint8_t VekCommandFrames::appendChecksum(const uint8_t* bytes, uint32_t count)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0u - sum);
}

std::vector<uint8_t> VekCommandFrames::closed(std::vector<uint8_t> bytes)
{
    bytes.push_back(appendChecksum(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

std::vector<uint8_t> VekCommandFrames::closedText(const DruString& text)
{
    uint32_t characters = 0;
    return closed(utf8Bytes(text, characters));
}

std::vector<uint8_t> VekCommandFrames::configurationFrame(int32_t emulation)
{
    if (emulation == EMULATION_LABEL) return closedText(VekDeviceJsonCmdMaker::configurationCommand());
    // ESC/POS GS ( A: test print of the printer status.
    if (emulation == EMULATION_ESCPOS) return closed({0x1D, 0x28, 0x41, 0x02, 0x00, 0x01, 0x02});
    return closed(qvlCommand(0x16));
}

std::vector<uint8_t> VekCommandFrames::factoryResetFrame(int32_t emulation)
{
    if (emulation == EMULATION_LABEL) return closedText(VekDeviceJsonCmdMaker::factoryResetCommand());
    if (emulation == EMULATION_ESCPOS) return closed({});
    return closed(qvlCommand(0x9F));
}

std::vector<uint8_t> VekCommandFrames::resetFrame(int32_t emulation)
{
    if (emulation == EMULATION_LABEL) return closedText(VekDeviceJsonCmdMaker::resetCommand());
    if (emulation == EMULATION_ESCPOS) return closed({});
    return closed(qvlCommand(0x60));
}

bool VekCommandFrames::calibrationFrame(int32_t emulation, std::vector<uint8_t>& frame)
{
    frame.clear();
    if (emulation != EMULATION_LABEL) return false;
    frame = closedText(VekDeviceJsonCmdMaker::calibrationCommand());
    return true;
}

bool VekCommandFrames::profileCommandFrame(const DruString& command, std::vector<uint8_t>& frame)
{
    frame.clear();
    uint32_t characters = 0;
    std::vector<uint8_t> bytes = utf8Bytes(command, characters);
    if (bytes.empty() || characters > MAX_PROFILE_COMMAND) return false;
    if (bytes.back() != 0x0A) bytes.push_back(0x0A);
    frame = closed(std::move(bytes));
    return true;
}

bool VekCommandFrames::takesResetFrame(int32_t deviceType)
{
    return deviceType != DEVICE_TYPE_WITHOUT_RESET && deviceType != DEVICE_TYPE_WITHOUT_RESET_2;
}

} // namespace Uvra
