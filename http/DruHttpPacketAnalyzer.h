#pragma once

#include <cstdint>

#include "DruString.h"
#include "PacketAnalyzer.h"

namespace Uvra {

class CommonFacade;
class DruHttpResponse;
class DruHttpServerFacade;
class Packet;

// Where the analysis of the request being received stands. Kept by the session between receives
// so that each receive scans only the bytes that are new.
struct DruHttpScanState {
    uint32_t scanned = 0;        // bytes already searched for the end of the header block
    int64_t headerLength = -1;   // header block with its blank line; -1 while not complete
    int64_t contentLength = -1;  // announced body; -1 when there is no Content-Length line
    bool refused = false;        // a 400 reply is queued and the connection is closing

    void clear() { *this = DruHttpScanState(); }
};

// Decides when the raw bytes received on an HTTP session make a whole request (the header block,
// then Content-Length bytes of body), hands them to the facade, and writes replies into packets.
// Stateless: the state of each request lives in its session. Runs on the I/O threads.
class DruHttpPacketAnalyzer : public PacketAnalyzer {
public:
    enum class Result { Incomplete, Delivered, Refused };

    ~DruHttpPacketAnalyzer() override;

    // Looks up the HTTP session of the handle and analyses its bytes with the session's state.
    bool analyze(int32_t handle, Packet& packet, CommonFacade* facade) override;
    virtual bool writeRaw(Packet& packet, const uint8_t* bytes, uint32_t length);
    virtual bool writeResponse(Packet& packet, const DruHttpResponse& response);
    virtual bool writeMultipartPart(Packet& packet, const DruString& boundary, const uint8_t* bytes,
                                    uint32_t length);

    // One analysis step over the packet's bytes 0 to its position. A whole request goes to
    // httpRequestReceived (an exception from it is answered with 400) and the packet is reset. A
    // request over maxRequest bytes, or with a Content-Length that is not a plain decimal number,
    // is answered with 400 and its connection closed.
    Result analyzeBytes(int32_t handle, Packet& packet, DruHttpServerFacade& facade, DruHttpScanState& state,
                        uint32_t maxRequest);

    // Content-Length of a header block: the first line whose name is "Content-Length" in any case;
    // -1 when there is none, -2 when its value is not a decimal number of at most maximum.
    static int64_t findContentLength(const uint8_t* header, uint32_t length, uint64_t maximum);

private:
    static void refuse(int32_t handle, DruHttpServerFacade& facade, DruHttpScanState& state);
};

}  // namespace Uvra
