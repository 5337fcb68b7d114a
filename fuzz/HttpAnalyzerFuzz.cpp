// The HTTP analyser under arbitrary bytes arriving in arbitrary receives: what it delivers is
// always the received stream cut into consecutive requests, each one complete by its own header
// block and Content-Length, and a refused stream delivers nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "DruHttpPacketAnalyzer.h"
#include "DruHttpServerFacade.h"
#include "Packet.h"

using namespace Uvra;

namespace {

constexpr uint32_t MAX_REQUEST = 4096;

void check(bool condition)
{
    if (!condition) abort();
}

class CollectingFacade : public DruHttpServerFacade {
public:
    CollectingFacade() : DruHttpServerFacade(1, nullptr, 120000) {}
    void httpRequestReceived(int32_t, const uint8_t* bytes, int32_t length) override
    {
        std::string_view request(reinterpret_cast<const char*>(bytes), size_t(length));
        const size_t end = request.find("\r\n\r\n");
        check(end != std::string_view::npos);
        const int64_t announced =
            DruHttpPacketAnalyzer::findContentLength(bytes, uint32_t(end + 4), MAX_REQUEST);
        check(announced >= -1);
        if (announced >= 0) check(int64_t(length) - int64_t(end + 4) >= announced);
        check(uint32_t(length) <= MAX_REQUEST + 255);
        delivered.append(request);
    }
    std::string delivered;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384) return 0;
    // The first byte sets the size of every receive.
    const size_t chunk = size_t(data[0] % 64) + 1;
    ++data;
    --size;

    CollectingFacade facade;
    DruHttpPacketAnalyzer analyzer;
    DruHttpScanState state;
    Packet packet;
    packet.reset();
    packet.setFramingType(PTYPE_RAW);
    size_t fed = 0;
    bool refused = false;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        packet.write(data + at, uint32_t(n));
        fed = at + n;
        const auto result = analyzer.analyzeBytes(1, packet, facade, state, MAX_REQUEST);
        if (refused) check(result == DruHttpPacketAnalyzer::Result::Refused);
        if (result == DruHttpPacketAnalyzer::Result::Refused) refused = true;
        if (result == DruHttpPacketAnalyzer::Result::Delivered) {
            check(packet.position() == 0);
            check(facade.delivered.size() == fed);
        }
        if (refused) break;
    }
    check(facade.delivered == std::string_view(reinterpret_cast<const char*>(data), facade.delivered.size()));
    return 0;
}
