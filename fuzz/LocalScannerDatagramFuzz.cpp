// Reads arbitrary bytes as a LAN datagram to the local scanner (a discovery answer, a settings
// answer) and as a registration text: each read ends with a result, never a crash or a read
// outside the data. An accepted answer must survive being sent back as server settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DiscoveredPrinter.h"
#include "DruString.h"
#include "VekLocalScanner.h"

using namespace Uvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > VekLocalScanner::MAX_DATAGRAM) return 0;
    // An exact-size copy, so any read past the datagram is caught.
    auto bytes = std::make_unique<uint8_t[]>(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = data[i];

    DiscoveredPrinter printer;
    if (VekLocalScanner::readPrinterReply(bytes.get(), size, printer))
        VekLocalScanner::makeServerSettings(printer, {127, 0, 0, 1}, 10090);
    VekLocalScanner::isSettingsAnswer(bytes.get(), size);

    DruString text;
    text.setUtf8(reinterpret_cast<const char*>(data), size);
    DiscoveredPrinter registered;
    VekLocalScanner::readRegistrationText(text, registered);
    return 0;
}
