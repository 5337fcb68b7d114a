/*
 * Announces itself by UDP broadcast, collects the printers that answer, and sends chosen ones the
 * address and port of the device server. A printer passes through three maps keyed by serial
 * number: a discovery answer puts it in _found, requestRegistration copies it to _pending, and a
 * settings answer moves it on to _acknowledged, which registration text can also fill directly.
 * Network traffic runs on the looper's thread through step, while other threads call the public
 * methods; _lock guards the maps and the scanning flag they share. The socket and wake pair must
 * be set up before the thread starts and outlive it.
 */
#include "VekLocalScanner.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>

#include "DruLockGuard.h"
#include "DruStringTokenizer.h"
#include "DruSystem.h"
#include "SocketAddress.h"
#include "SocketApiWrapper.h"
#include "VekConstants.h"

namespace Uvra {

namespace {

// Each tag is exactly TAG_LENGTH (18) characters; hasTag and appendTag rely on that and leave out
// the terminating NUL.
constexpr char TAG_FIND[] = "__[ZRP]__[SVR_FND]";
constexpr char TAG_SET[] = "__[ZRP]__[SVR_SET]";
constexpr char TAG_PRINTER[] = "__[ZRP]__[PRT_RSP]";
constexpr char TAG_SET_ANSWER[] = "__[ZRP]__[SET_RSP]";
constexpr uint8_t FIELD_MARK = 0x5F;
// Offsets counted from the length byte of a discovery answer.
constexpr size_t FIXED_PART = 16;  // length, MAC, address, three codes, two unused bytes

// The length test comes first, so memcmp never reads past the end of a short datagram.
bool hasTag(const uint8_t* data, size_t length, const char* tag)
{
    return length >= VekLocalScanner::TAG_LENGTH && std::memcmp(data, tag, VekLocalScanner::TAG_LENGTH) == 0;
}

void appendTag(std::vector<uint8_t>& out, const char* tag)
{
    // Byte by byte: GCC 12 misreads a range insert into an empty vector as an overflow.
    for (size_t i = 0; i < VekLocalScanner::TAG_LENGTH; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// Reads the fields of a discovery answer within [begin, end) of its bytes.
class FieldCursor {
public:
    // `data` points at the length byte, and `end` is an exclusive offset counted from there.
    FieldCursor(const uint8_t* data, size_t end) : _data(data), _end(end) {}

    size_t position() const { return _position; }
    void skip(size_t count) { _position += count; }
    // Has no bounds check: the caller must know that the byte exists. The fixed fields are covered
    // by the FIXED_PART test in readPrinterReply, the text fields by the tests in text().
    uint8_t byte() { return _data[_position++]; }

    // One text field: the mark, then one character per byte up to a NUL byte or the end. Without
    // the mark the field is empty and only the byte read is taken.
    DruString text()
    {
        DruString out;
        if (_position >= _end || byte() != FIELD_MARK) return out;
        while (_position < _end) {
            uint8_t c = byte();
            if (c == 0) break;
            // Each byte becomes the character of the same value, which lets makeServerSettings
            // turn a serial number back into the bytes received.
            out.append(char16_t(c));
        }
        return out;
    }

private:
    const uint8_t* _data;
    size_t _end;
    size_t _position = 0;
};

bool isLabelPrinterReply(const DiscoveredPrinter& p)
{
    // Type 0x31 qualifies with whatever emulation code; type 0x30 needs emulation 0x30 as well.
    return (p.emulation == 0x30 && p.printerType == 0x30) || p.printerType == 0x31;
}

bool takesGatewayFirmware(uint8_t printerType) { return printerType == 0x40 || printerType == 0x41; }

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Hexadecimal digits without prefix to one byte; false for other characters or a value over 0xFF.
bool hexByte(const DruString& text, uint8_t& out)
{
    uint32_t value = 0;
    for (char16_t c : text.text()) {
        int digit = hexDigit(c);
        if (digit < 0) return false;
        value = value * 16 + uint32_t(digit);
        // Testing after each digit keeps the value small enough that the multiplication cannot
        // overflow: "1F" gives 1, then 31, while "100" reaches 256 and is refused.
        if (value > 0xFF) return false;
    }
    out = uint8_t(value);
    // Empty text never enters the loop and is refused here, after `out` has already become 0.
    return !text.isEmpty();
}

bool hexMac(const DruString& text, std::array<uint8_t, 6>& out)
{
    // Takes bare digits without separators, since the colon already divides the pieces of the
    // registration text. A bad digit further on leaves `out` partly written, so callers pass a
    // scratch object.
    if (text.length() != 12) return false;
    for (size_t i = 0; i < 6; ++i) {
        int high = hexDigit(text[uint32_t(2 * i)]);
        int low = hexDigit(text[uint32_t(2 * i + 1)]);
        if (high < 0 || low < 0) return false;
        out[i] = uint8_t(high * 16 + low);
    }
    return true;
}

bool dottedAddress(const DruString& text, std::array<uint8_t, 4>& out)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.toUtf8().c_str(), &address) != 1) return false;
    // inet_pton stores network order, so the first number of the dotted text lands in byte 0, the
    // order that dottedText and the wire messages use.
    std::memcpy(out.data(), &address, 4);
    return true;
}

DruString dottedText(const std::array<uint8_t, 4>& address)
{
    return DruString::withFormat(u"%d.%d.%d.%d", int(address[0]), int(address[1]), int(address[2]),
                                 int(address[3]));
}

std::vector<DiscoveredPrinter> valuesOf(const std::map<DruString, DiscoveredPrinter>& map)
{
    std::vector<DiscoveredPrinter> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(entry.second);
    return out;
}

}  // namespace

VekLocalScanner::VekLocalScanner(Settings settings)
    : DruLooper(DruString(u"VekLocalScanner")), _settings(std::move(settings))
{
    // Comes before run() because the thread reads _socket and _wakeOpen without a lock.
    openSocket();
    try {
        _wakePair.open();
        _wakeOpen = true;
    } catch (...) {
        // Without the pair a stop waits for the current receive wait to end.
    }
    run(false);
}

VekLocalScanner::~VekLocalScanner()
{
    // The order matters: join would wait on a loop nobody had told to end, and the thread may
    // still use the socket until join returns.
    quit();
    join();
    closeSocket();
}

void VekLocalScanner::quit()
{
    // The stop is requested before the wake; the other way round, the thread could drain the wake
    // and enter another full wait before seeing the request.
    DruLooper::quit();
    if (_wakeOpen) _wakePair.wake();
}

void VekLocalScanner::openSocket()
{
    SocketApiWrapper::initialize();
    int socket = SocketApiWrapper::openDatagramSocket();
    // A failure leaves _socket at -1. The object still works in that state: sends are skipped and
    // nothing is received.
    if (socket == SocketApiWrapper::INVALID_SOCKET) return;
    try {
        SocketApiWrapper::setBroadcast(socket, 1);
        SocketApiWrapper::bind(socket, _settings.bindPort, _settings.bindAddress);
        // Stored only after both calls succeed, so the other methods never see a half-configured
        // socket.
        _socket = socket;
    } catch (...) {
        try {
            SocketApiWrapper::closeSocket(socket);
        } catch (...) {
        }
    }
}

void VekLocalScanner::closeSocket()
{
    if (_socket == -1) return;
    try {
        SocketApiWrapper::closeSocket(_socket);
    } catch (...) {
    }
    _socket = -1;
}

uint16_t VekLocalScanner::localPort() const
{
    if (_socket == -1) return 0;
    try {
        sockaddr_in address{};
        SocketApiWrapper::getSocketName(_socket, address);
        // Asks the system instead of returning the setting, since a bindPort of 0 lets the system
        // choose.
        return ntohs(address.sin_port);
    } catch (...) {
        return 0;
    }
}

void VekLocalScanner::startScan()
{
    DruLockGuard guard(_lock);
    if (_scanning) return;
    // Acknowledged printers are kept, as they wait for takeAcknowledged or dropAcknowledged.
    _found.clear();
    _pending.clear();
    _scanning = true;
}

void VekLocalScanner::stopScan()
{
    DruLockGuard guard(_lock);
    _scanning = false;
}

bool VekLocalScanner::isScanning()
{
    DruLockGuard guard(_lock);
    return _scanning;
}

bool VekLocalScanner::requestRegistration(const DruString& serialNumber)
{
    DruLockGuard guard(_lock);
    auto found = _found.find(serialNumber);
    if (found == _found.end()) return false;
    // Stores a copy, so later answers that refresh _found do not alter it; a printer already
    // pending keeps its entry. No size test is needed: the keys come from _found and both maps are
    // cleared together, so _pending cannot outgrow it.
    _pending.emplace(serialNumber, found->second);
    return true;
}

void VekLocalScanner::takeAcknowledged(const DruString& serialNumber, DiscoveredPrinter& out)
{
    DruLockGuard guard(_lock);
    auto entry = _acknowledged.find(serialNumber);
    if (entry == _acknowledged.end()) return;
    out = entry->second;
    _acknowledged.erase(entry);
}

void VekLocalScanner::dropAcknowledged(const DruString& serialNumber)
{
    DruLockGuard guard(_lock);
    _acknowledged.erase(serialNumber);
}

bool VekLocalScanner::addAcknowledgedFromText(const DruString& text)
{
    DiscoveredPrinter printer;
    if (!readRegistrationText(text, printer)) return false;
    DruLockGuard guard(_lock);
    // A known serial number counts as success even when the map is full, and its earlier entry
    // stays unchanged.
    if (_acknowledged.count(printer.serialNumber)) return true;
    if (_acknowledged.size() >= MAX_ENTRIES) return false;
    _acknowledged.emplace(printer.serialNumber, printer);
    return true;
}

std::vector<DiscoveredPrinter> VekLocalScanner::foundPrinters()
{
    DruLockGuard guard(_lock);
    return valuesOf(_found);
}

std::vector<DiscoveredPrinter> VekLocalScanner::pendingPrinters()
{
    DruLockGuard guard(_lock);
    return valuesOf(_pending);
}

std::vector<DiscoveredPrinter> VekLocalScanner::acknowledgedPrinters()
{
    DruLockGuard guard(_lock);
    return valuesOf(_acknowledged);
}

std::vector<uint8_t> VekLocalScanner::makeFindMessage()
{
    std::vector<uint8_t> out;
    appendTag(out, TAG_FIND);
    out.push_back(0);
    return out;
}

std::vector<uint8_t> VekLocalScanner::makeServerSettings(const DiscoveredPrinter& printer,
                                                         const std::array<uint8_t, 4>& serverAddress,
                                                         uint16_t backEndPort)
{
    const std::u16string& serial = printer.serialNumber.text();
    std::vector<uint8_t> out;
    // 39 is 18 for the tag, 1 for the length, 6 for the MAC, 4 for the address, 2 for the port, 5
    // before the serial number and 3 after it. A serial number of 10 characters gives 49 bytes and
    // a length byte of 30.
    out.reserve(39 + serial.size());
    appendTag(out, TAG_SET);
    out.push_back(uint8_t((20 + serial.size()) & 0xFF));  // total length minus 19; no option text
    out.insert(out.end(), printer.mac.begin(), printer.mac.end());
    out.insert(out.end(), serverAddress.begin(), serverAddress.end());
    // High byte first: 10090 is 0x276A and goes out as 0x27, 0x6A.
    out.push_back(uint8_t(backEndPort >> 8));
    out.push_back(uint8_t(backEndPort & 0xFF));
    // After two zero bytes comes an empty text field, a mark and its NUL; the last mark opens the
    // serial number.
    out.insert(out.end(), {0x00, 0x00, FIELD_MARK, 0x00, FIELD_MARK});
    // One byte per character: the bytes that the answer gave; '?' for a character beyond them.
    for (char16_t c : serial) out.push_back(c <= 0xFF ? uint8_t(c) : uint8_t('?'));
    out.insert(out.end(), {0x00, 0x91, 0x00});
    return out;
}

bool VekLocalScanner::readPrinterReply(const uint8_t* data, size_t length, DiscoveredPrinter& out)
{
    // Equality is refused too, because the length byte sits right after the tag.
    if (length <= TAG_LENGTH || !hasTag(data, length, TAG_PRINTER)) return false;
    const size_t fieldLength = data[TAG_LENGTH];
    // The length byte counts what follows it, so a 60-byte datagram must carry 41. The comparison
    // is modulo 256: a 300-byte datagram must carry 281 - 256 = 25, and the fields are then read
    // within those 25 bytes only.
    if (fieldLength != ((length - TAG_LENGTH - 1) & 0xFF) || fieldLength < FIXED_PART) return false;

    // Filled locally, so `out` stays untouched when the answer is refused.
    DiscoveredPrinter p;
    FieldCursor cursor(data + TAG_LENGTH, fieldLength);
    cursor.skip(1);
    for (uint8_t& b : p.mac) b = cursor.byte();
    for (uint8_t& b : p.ipv4) b = cursor.byte();
    p.emulation = cursor.byte();
    p.printerType = cursor.byte();
    p.connectionType = cursor.byte();
    cursor.skip(2);
    p.modelName = cursor.text();
    p.serialNumber = cursor.text();
    p.firmwareVersion = cursor.text();
    if (cursor.position() < fieldLength) {
        p.vendorName = cursor.text();
        // Needs at least three bytes left, so a bare mark and NUL are not read as a field.
        if (cursor.position() + 2 < fieldLength) p.gatewayFirmware = cursor.text();
    }

    bool vendorMatches = p.vendorName == DEVICE_VENDOR_WORD;
    // A missing vendor name is tolerated for label printer codes only; a different vendor name is
    // refused whatever the codes.
    if (!(vendorMatches || (isLabelPrinterReply(p) && p.vendorName.isEmpty()))) return false;
    out = std::move(p);
    return true;
}

bool VekLocalScanner::isSettingsAnswer(const uint8_t* data, size_t length)
{
    // hasTag has established at least 18 bytes, so the byte after the tag is read only when there
    // is one.
    return hasTag(data, length, TAG_SET_ANSWER) && (length == TAG_LENGTH || data[TAG_LENGTH] == 0);
}

bool VekLocalScanner::readRegistrationText(const DruString& text, DiscoveredPrinter& out)
{
    DruStringTokenizer tokenizer(text, DruString(u":"), true);
    std::vector<DruString> pieces;
    DruString piece;
    while (pieces.size() < 9 && tokenizer.nextToken(piece)) pieces.push_back(piece);
    // Guards the fixed indexes 0 to 7 below. The loop stops at nine pieces, so further text is
    // ignored.
    if (pieces.size() < 8) return false;

    DiscoveredPrinter p;
    if (!hexMac(pieces[0], p.mac)) return false;
    if (!dottedAddress(pieces[1], p.ipv4)) p.ipv4 = {255, 255, 255, 255};
    if (!hexByte(pieces[2], p.emulation) || !hexByte(pieces[3], p.printerType) ||
        !hexByte(pieces[4], p.connectionType))
        return false;
    p.modelName = pieces[5];
    p.serialNumber = pieces[6];
    p.firmwareVersion = pieces[7];
    if (takesGatewayFirmware(p.printerType)) {
        if (pieces.size() < 9) return false;
        p.gatewayFirmware = pieces[8];
    }
    out = std::move(p);
    return true;
}

std::array<uint8_t, 4> VekLocalScanner::serverAddress()
{
    std::array<uint8_t, 4> address{};
    std::vector<DruString> addresses;
    DruSystem::localAddresses(addresses, true);
    for (const DruString& text : addresses) {
        if (text == u"0.0.0.0") continue;
        if (!dottedAddress(text, address)) address = {};
        break;
    }
    return address;
}

// One round: find broadcasts while scanning, the pending settings, then the answers. Nothing that
// fails here ends the thread.
void VekLocalScanner::step()
{
    _steps.fetch_add(1);
    try {
        bool scanning;
        {
            DruLockGuard guard(_lock);
            // The flag is copied so that the lock is not held during the broadcasts.
            scanning = _scanning;
        }
        if (scanning) broadcastFind();
        sendServerSettings();
        // Each answer starts a new wait, so steady traffic prolongs the round and delays the next
        // broadcast. A quiet round lasts about one receive wait, which also paces the loop.
        while (!isStopping() && receiveReply()) {
        }
    } catch (...) {
        // The next step starts afresh.
    }
}

void VekLocalScanner::sendDatagram(const std::vector<uint8_t>& bytes, const DruString& host)
{
    if (_socket == -1) return;
    try {
        SocketApiWrapper::sendTo(_socket, bytes.data(), uint32_t(bytes.size()),
                                 SocketAddress(host, _settings.printerPort));
    } catch (...) {
        // One unreachable target does not hold up the others.
    }
}

void VekLocalScanner::broadcastFind()
{
    const std::vector<uint8_t> message = makeFindMessage();
    for (int i = 0; i < FIND_REPEAT; ++i) sendDatagram(message, _settings.broadcastAddress);
}

void VekLocalScanner::sendServerSettings()
{
    // Held through the sends because the loop walks _pending itself; callers of the public methods
    // wait meanwhile. An entry is sent again in each round until it is acknowledged or a new scan
    // clears it.
    DruLockGuard guard(_lock);
    if (_pending.empty()) return;
    const std::array<uint8_t, 4> server = serverAddress();
    for (const auto& entry : _pending) {
        const DiscoveredPrinter& printer = entry.second;
        sendDatagram(makeServerSettings(printer, server, _settings.backEndPort), dottedText(printer.ipv4));
    }
}

bool VekLocalScanner::waitReadable()
{
    pollfd fds[2];
    nfds_t count = 0;
    if (_socket != -1) fds[count++] = {_socket, POLLIN, 0};
    // 1 with a socket, 0 without one.
    const nfds_t wakeIndex = count;
    if (_wakeOpen) fds[count++] = {_wakePair.readSocket(), POLLIN, 0};
    // With neither descriptor open this is a plain sleep, which keeps the loop from spinning.
    int ready = ::poll(count ? fds : nullptr, count, int(_settings.receiveWaitMs));
    if (ready <= 0) return false;
    if (_wakeOpen && (fds[wakeIndex].revents & POLLIN)) {
        // A wake takes precedence over a waiting datagram. Undrained, it would end every later
        // wait at once.
        _wakePair.drain();
        return false;
    }
    // POLLERR counts as readable because the receive call collects the socket's pending error;
    // left there, it would make each poll return immediately.
    return _socket != -1 && (fds[0].revents & (POLLIN | POLLERR));
}

bool VekLocalScanner::receiveReply()
{
    if (!waitReadable()) return false;
    // One byte more than a datagram may have, so that a larger one shows as too large.
    uint8_t buffer[MAX_DATAGRAM + 1] = {};
    sockaddr_in from{};
    int length = 0;
    try {
        length = SocketApiWrapper::recvFrom(_socket, buffer, sizeof buffer, from);
    } catch (...) {
        return false;
    }
    // Returns true for a dropped datagram so that the round goes on to the next one. A 600-byte
    // datagram fills all 513 bytes of the buffer and is recognised by that.
    if (length < 0 || size_t(length) > MAX_DATAGRAM) return true;
    parseReply(buffer, size_t(length), from);
    return true;
}

void VekLocalScanner::parseReply(const uint8_t* data, size_t length, const sockaddr_in& from)
{
    std::array<uint8_t, 4> sender;
    std::memcpy(sender.data(), &from.sin_addr.s_addr, 4);
    if (hasTag(data, length, TAG_PRINTER)) {
        DiscoveredPrinter printer;
        // An answer speaks only for the address it comes from.
        if (!readPrinterReply(data, length, printer) || printer.ipv4 != sender) return;
        printer.registered = _settings.isRegistered && _settings.isRegistered(printer.serialNumber) ? 1 : 0;
        storeFound(printer);
    } else if (isSettingsAnswer(data, length)) {
        acknowledgeFrom(sender);
    }
}

void VekLocalScanner::storeFound(DiscoveredPrinter& printer)
{
    DruLockGuard guard(_lock);
    auto entry = _found.find(printer.serialNumber);
    // A repeated answer replaces the stored entry even when the map is full; the limit applies to
    // new serial numbers.
    if (entry != _found.end())
        entry->second = std::move(printer);
    else if (_found.size() < MAX_ENTRIES) {
        // Copied out first, because the printer holding the key is moved in the same call.
        DruString key = printer.serialNumber;
        _found.emplace(std::move(key), std::move(printer));
    }
}

void VekLocalScanner::acknowledgeFrom(const std::array<uint8_t, 4>& sender)
{
    DruLockGuard guard(_lock);
    // A settings answer carries no serial number, so the map is searched by address. One answer
    // settles one printer, the first in serial-number order at that address.
    for (auto entry = _pending.begin(); entry != _pending.end(); ++entry) {
        if (entry->second.ipv4 != sender) continue;
        if (_acknowledged.size() < MAX_ENTRIES) _acknowledged.emplace(entry->first, entry->second);
        _pending.erase(entry);
        // Leaves at once, since the erase has invalidated the iterator.
        return;
    }
}

}  // namespace Uvra
