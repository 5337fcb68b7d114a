#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "DiscoveredPrinter.h"
#include "DruLooper.h"
#include "DruRecursiveLock.h"
#include "DruString.h"
#include "WakeUpSocketPair.h"

namespace Uvra {

// Finds printers on the local network by UDP broadcast and tells the ones the web console picks
// where the device server is. Its own thread "VekLocalScanner" runs for the life of the object:
// each step broadcasts the find message three times while scanning, sends the server settings
// to every pending printer, then reads answers until the receive wait passes without one.
//
// Datagrams are untrusted: at most 512 bytes are taken (larger ones are dropped), a discovery
// answer counts only when it comes from the address it names, and a settings answer only for the
// pending printer at the sender's address. Every container is bounded.
class VekLocalScanner : public DruLooper {
public:
    static constexpr uint16_t DEFAULT_BIND_PORT = 49000;
    static constexpr uint16_t DEFAULT_PRINTER_PORT = 43337;
    static constexpr uint32_t DEFAULT_RECEIVE_WAIT_MS = 1000;
    static constexpr size_t MAX_DATAGRAM = 512;
    static constexpr size_t TAG_LENGTH = 18;
    // Further printers are not taken once a container holds this many.
    static constexpr size_t MAX_ENTRIES = 4096;
    static constexpr int FIND_REPEAT = 3;

    struct Settings {
        uint16_t bindPort = DEFAULT_BIND_PORT;   // 0: chosen by the system
        uint32_t bindAddress = 0;                // network order; 0: every local address
        uint16_t printerPort = DEFAULT_PRINTER_PORT;
        // Target of the find message; empty: the socket layer's broadcast address
        // (255.255.255.255 unless changed).
        DruString broadcastAddress;
        uint16_t backEndPort = 10090;            // sent to printers in the server settings
        uint32_t receiveWaitMs = DEFAULT_RECEIVE_WAIT_MS;
        // Whether the printer list knows a serial number; called without the scanner's lock.
        // Empty: never.
        std::function<bool(const DruString&)> isRegistered;
    };

    // Opens the socket and starts the thread.
    explicit VekLocalScanner(Settings settings);
    VekLocalScanner() : VekLocalScanner(Settings()) {}
    // Stops and joins the thread, then closes the socket.
    ~VekLocalScanner() override;

    // Ends the loop and interrupts the receive wait.
    void quit() override;

    // When not scanning: empties the found and pending printers and starts scanning.
    void startScan();
    // Stops the find broadcasts; found printers stay and pending settings go on being sent.
    void stopScan();
    bool isScanning();
    // Queues the found printer with that serial number for the server settings; false when it
    // was not found.
    bool requestRegistration(const DruString& serialNumber);
    // Moves the acknowledged printer with that serial number into `out`; `out` stays as it was
    // when there is none.
    void takeAcknowledged(const DruString& serialNumber, DiscoveredPrinter& out);
    void dropAcknowledged(const DruString& serialNumber);
    // Acknowledges a printer from the colon-separated registration text of the handshake; false
    // when the text does not read or the acknowledged printers are full.
    bool addAcknowledgedFromText(const DruString& text);

    // Copies of the containers in serial-number order, taken under the lock.
    std::vector<DiscoveredPrinter> foundPrinters();
    std::vector<DiscoveredPrinter> pendingPrinters();
    std::vector<DiscoveredPrinter> acknowledgedPrinters();
    // The lock guarding the scanning flag and the three containers (callers that read several
    // values at once hold it).
    DruRecursiveLock& lock() { return _lock; }

    bool hasSocket() const { return _socket != -1; }
    // The bound port of the socket; 0 without one.
    uint16_t localPort() const;
    uint64_t stepCount() const { return _steps.load(); }

    // Wire messages.
    static std::vector<uint8_t> makeFindMessage();
    static std::vector<uint8_t> makeServerSettings(const DiscoveredPrinter& printer,
                                                   const std::array<uint8_t, 4>& serverAddress,
                                                   uint16_t backEndPort);
    // Reads a discovery answer and applies the acceptance rule; `length` is the datagram's size.
    static bool readPrinterReply(const uint8_t* data, size_t length, DiscoveredPrinter& out);
    // A settings answer: the tag followed by a NUL byte (a datagram of the tag alone counts too).
    static bool isSettingsAnswer(const uint8_t* data, size_t length);
    static bool readRegistrationText(const DruString& text, DiscoveredPrinter& out);
    // The first local IPv4 address that is not 0.0.0.0, else 0.0.0.0.
    static std::array<uint8_t, 4> serverAddress();

protected:
    void step() override;

private:
    void openSocket();
    void closeSocket();
    void broadcastFind();
    void sendServerSettings();
    // Waits for a datagram and handles it; false when the wait ended without one.
    bool receiveReply();
    bool waitReadable();
    void parseReply(const uint8_t* data, size_t length, const sockaddr_in& from);
    void storeFound(DiscoveredPrinter& printer);
    void acknowledgeFrom(const std::array<uint8_t, 4>& sender);
    void sendDatagram(const std::vector<uint8_t>& bytes, const DruString& host);

    const Settings _settings;
    int _socket = -1;                  // written by the constructor and destructor only
    WakeUpSocketPair _wakePair;        // interrupts the receive wait on quit
    bool _wakeOpen = false;
    std::atomic<uint64_t> _steps{0};

    DruRecursiveLock _lock;
    bool _scanning = false;                                 // guarded by _lock
    std::map<DruString, DiscoveredPrinter> _found;          // guarded by _lock
    std::map<DruString, DiscoveredPrinter> _pending;        // guarded by _lock
    std::map<DruString, DiscoveredPrinter> _acknowledged;   // guarded by _lock
};

}  // namespace Uvra
