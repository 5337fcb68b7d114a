/*
 * Tracks a request across receives until it is whole, passes it to the facade, and fills packets
 * with outgoing replies. analyze finds the session and its scan state and leaves the decision to
 * analyzeBytes, which looks for the blank line, reads the announced body length and then waits for
 * that many bytes. The scan state carries these results from one receive to the next and is
 * cleared after a delivery. Bad or oversized requests and handler exceptions all end in refuse,
 * after which the state stays refused and further bytes are ignored.
 */
#include "DruHttpPacketAnalyzer.h"

#include <string_view>

#include "DruException.h"
#include "DruHttpConstants.h"
#include "DruHttpResponse.h"
#include "DruHttpServerFacade.h"
#include "DruHttpServerSession.h"
#include "Packet.h"

namespace Uvra {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only text is folded to lower case, so lowerPrefix must already be in lower case or it can never
// match.
bool startsWithIgnoreCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t k = 0; k < lowerPrefix.size(); ++k) {
        if (lower(text[k]) != lowerPrefix[k]) return false;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

DruHttpPacketAnalyzer::~DruHttpPacketAnalyzer() = default;

bool DruHttpPacketAnalyzer::analyze(int32_t handle, Packet& packet, CommonFacade* facade)
{
    auto* http = dynamic_cast<DruHttpServerFacade*>(facade);
    // A facade of another kind gets the base class's analysis.
    if (!http) return PacketAnalyzer::analyze(handle, packet, facade);
    DruHttpServerSession* session = nullptr;
    try {
        session = dynamic_cast<DruHttpServerSession*>(http->sessionByHandle(handle));
    } catch (const DruException&) {
        return false;  // the connection has ended meanwhile
    }
    // Without an HTTP session the state lasts for this call only, so the next call scans from the
    // first byte again.
    DruHttpScanState fresh;
    DruHttpScanState& state = session ? session->scanState() : fresh;
    const uint32_t maxRequest = session ? uint32_t(session->maxPacketSize()) : CommonSession::SERVER_MAX_PACKET_SIZE;
    // False covers both a request that is still incomplete and one that was refused.
    return analyzeBytes(handle, packet, *http, state, maxRequest) == Result::Delivered;
}

int64_t DruHttpPacketAnalyzer::findContentLength(const uint8_t* header, uint32_t length, uint64_t maximum)
{
    const std::string_view all(reinterpret_cast<const char*>(header), length);
    size_t lineStart = 0;
    while (lineStart < all.size()) {
        size_t lineEnd = all.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = all.size();
        std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!startsWithIgnoreCase(line, kContentLength)) continue;
        line.remove_prefix(kContentLength.size());
        // "Content-Length-Extra: 5" also passes the prefix test but has '-' here instead of the
        // colon.
        if (line.empty() || line.front() != ':') continue;  // another header that starts the same
        line.remove_prefix(1);
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        // The conversion stops at a NUL, so "12", NUL, "34" would read as 12; the search for '\0'
        // below rejects such a value.
        const DruString value(std::string(line).c_str());
        uint64_t announced = 0;
        if (line.find('\0') != std::string_view::npos ||
            !DruHttpConstants::readLength(value.view(), maximum, announced)) {
            return -2;
        }
        return int64_t(announced);
    }
    return -1;
}

DruHttpPacketAnalyzer::Result DruHttpPacketAnalyzer::analyzeBytes(int32_t handle, Packet& packet,
                                                                  DruHttpServerFacade& facade,
                                                                  DruHttpScanState& state, uint32_t maxRequest)
{
    if (state.refused) return Result::Refused;
    const uint32_t received = packet.position();
    const uint8_t* bytes = packet.buffer();
    if (state.headerLength < 0) {
        // Resume where the last search stopped, less the three bytes a split terminator may span.
        const uint32_t from = state.scanned > 3 ? state.scanned - 3 : 0;
        // If 100 bytes were scanned and ended in "\r\n\r", the search restarts at 97 and finds the
        // terminator once "\n" arrives. The result is relative to from, which is therefore added
        // back below.
        const std::string_view fresh(reinterpret_cast<const char*>(bytes) + from, received - from);
        const size_t found = fresh.find(kHeaderEnd);
        if (found == std::string_view::npos) {
            state.scanned = received;
            if (received >= maxRequest) refuse(handle, facade, state);
            return state.refused ? Result::Refused : Result::Incomplete;
        }
        state.headerLength = int64_t(from + found + kHeaderEnd.size());
        // Read once per request; later receives reuse the stored length while the body arrives.
        state.contentLength = findContentLength(bytes, uint32_t(state.headerLength), maxRequest);
        if (state.contentLength == -2 || state.headerLength + state.contentLength > int64_t(maxRequest)) {
            refuse(handle, facade, state);
            return Result::Refused;
        }
    }
    // With a header block of 120 bytes and a body of 50, 150 received bytes are too few (30 < 50)
    // and 170 are enough. Without a Content-Length line the request is whole at its blank line.
    if (state.contentLength >= 0 && int64_t(received) - state.headerLength < state.contentLength) {
        return Result::Incomplete;
    }
    try {
        facade.httpRequestReceived(handle, bytes, int32_t(received));
    } catch (...) {
        // Whatever the handler raised, this connection gets its answer and the thread goes on.
        refuse(handle, facade, state);
        return Result::Refused;
    }
    // Reset only after the handler has returned, because it reads straight from the packet's
    // buffer.
    packet.reset();
    state.clear();
    return Result::Delivered;
}

// Lets no exception out, which analyzeBytes relies on when it calls this from its own catch block.
void DruHttpPacketAnalyzer::refuse(int32_t handle, DruHttpServerFacade& facade, DruHttpScanState& state)
{
    // Set before anything can throw, so that a failed reply is not tried again on the next
    // receive.
    state.refused = true;
    try {
        DruHttpResponse response;
        response._status = 400;
        response._contentType = u"text/html";
        response.setBody(DruString(u"Bad Request"));
        facade.sendHttpResponse(handle, response, false);
        facade.disconnect(handle, true, false);
    } catch (...) {
        // The connection ended meanwhile or its queue is full; closing it is all that is left.
        try {
            facade.disconnect(handle, false, false);
        } catch (...) {
        }
    }
}

// Null bytes or a zero length give an empty raw packet. Like the other two writers, it flips the
// packet only after the last write.
bool DruHttpPacketAnalyzer::writeRaw(Packet& packet, const uint8_t* bytes, uint32_t length)
{
    packet.reset();
    packet.setFramingType(PTYPE_RAW);
    if (bytes && length) packet.write(bytes, length);
    packet.flip(false);
    return true;
}

bool DruHttpPacketAnalyzer::writeResponse(Packet& packet, const DruHttpResponse& response)
{
    packet.reset();
    packet.setFramingType(PTYPE_RAW);
    response.write(packet);
    packet.flip(false);
    return true;
}

bool DruHttpPacketAnalyzer::writeMultipartPart(Packet& packet, const DruString& boundary, const uint8_t* bytes,
                                               uint32_t length)
{
    packet.reset();
    packet.setFramingType(PTYPE_RAW);
    DruString head = DruString::withFormat(u"--%@\r\n", boundary);
    head.append(u"Content-Type: image/jpeg\r\n");
    // Counts the image bytes only; the "\r\n" written after them belongs to the next boundary
    // line.
    head.appendFormat(u"Content-Length: %d\r\n\r\n", int32_t(length));
    // Encoded first because the packet needs the length in bytes, which can exceed the number of
    // UTF-16 units.
    const std::string headBytes = head.toUtf8();
    packet.write(headBytes.data(), uint32_t(headBytes.size()));
    if (bytes && length) packet.write(bytes, length);
    packet.write("\r\n", 2);
    packet.flip(false);
    return true;
}

}  // namespace Uvra
