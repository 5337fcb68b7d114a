#pragma once

#include "DruRSAKey.h"
#include "DruString.h"
#include "ServerSession.h"
#include "VekCipher.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace Uvra {

class VekBackEndServerFacade;

// One printer connection of the device server. Before any report reaches the packet analyzer it
// runs the handshake on the framed packets: RSA key exchange, then a registration (which ends the
// connection) or a login, then the choice of the ChaCha12 session cipher. Once established every
// packet goes to the facade unchanged.
//
// Threads: during the handshake the receive and the send completion of a reply alternate (no
// receive is posted while a reply is queued), so the handshake members need no lock; the steps
// that decrypt with the server's private key run on the facade's key threads, the others on the
// I/O worker that received the request; a registration's own work runs on the facade's
// database thread. Once established, receives and send completions may run
// at once; sendCompleted then only forwards. The cipher may be taken from any thread (cipher()).
class VekBackEndServerSession : public ServerSession {
public:
    // Handshake message ids.
    static constexpr uint16_t JOD_REQUEST_REGISTER_KEY = 1000;
    static constexpr uint16_t JOD_RESPONSE_REGISTER_KEY = 1001;
    static constexpr uint16_t JOD_REQUEST_REGISTER = 1009;
    static constexpr uint16_t JOD_REQUEST_REGISTER_ALT = 1010;
    static constexpr uint16_t JOD_RESPONSE_REGISTER = 1011;
    static constexpr uint16_t JOD_REQUEST_CONNECT_KEY = 2000;
    static constexpr uint16_t JOD_RESPONSE_CONNECT_KEY = 2001;
    static constexpr uint16_t JOD_REQUEST_LOGIN = 2010;
    static constexpr uint16_t JOD_RESPONSE_LOGIN = 2011;
    static constexpr uint16_t JOD_REQUEST_CIPHER = 2012;
    static constexpr uint16_t JOD_RESPONSE_CIPHER = 2013;
    static constexpr uint16_t JOD_RESPONSE_LOGIN_FAILED = 2020;

    // Handshake states (there is no state 10).
    static constexpr int32_t HS_UNBOUND = 0;
    static constexpr int32_t HS_WAIT_KEY = 1;
    static constexpr int32_t HS_REGISTER_KEY_SENDING = 2;
    static constexpr int32_t HS_WAIT_REGISTER = 3;
    static constexpr int32_t HS_REGISTERED = 4;
    static constexpr int32_t HS_CONNECT_KEY_SENDING = 5;
    static constexpr int32_t HS_WAIT_LOGIN = 6;
    static constexpr int32_t HS_LOGIN_SENDING = 7;
    static constexpr int32_t HS_WAIT_CIPHER = 8;
    static constexpr int32_t HS_CIPHER_SENDING = 9;
    static constexpr int32_t HS_ESTABLISHED = 11;

    // Largest body a peer may announce before it is established: the biggest handshake body is a
    // public key of DruRSAKeyManager::MAX_KEY_BYTES as hex.
    static constexpr int32_t HANDSHAKE_MAX_BODY = 0x4000;

    explicit VekBackEndServerSession(VekBackEndServerFacade* facade);
    ~VekBackEndServerSession() override;

    void closeCompleted() override;
    void sendCompleted(int32_t queueClass, int32_t command, uint32_t bytes) override;
    void onAttached() override;
    void onDetached() override;
    void packetReceived(Packet& packet) override;
    // Posts the receive of the next framing-type-2 packet (its 8-byte header first).
    void startReceive() override;
    // The facade's analyzer cached at attach; NullPacketAnalyzerException when none is set.
    PacketAnalyzer* packetAnalyzer() override;

    // A counted reference to the session cipher; empty before the cipher is chosen and after the
    // connection ended. Any thread.
    std::shared_ptr<VekCipher> cipher() const { return _cipher.load(); }
    int32_t handshakeState() const { return _state.load(); }
    // Set by an accepted login, for the facade's callbacks on this connection's threads.
    const DruString& serialNumber() const { return _serialNumber; }
    const DruString& authKey() const { return _authKey; }

    // 28 lower-case hex digits: the first 32 characters of a new random UUID's text without "-".
    static DruString makeNonce();
    // The body as one JSON object; each member whose name matches a wanted name (ASCII letter
    // case ignored) must hold a string, which is stored in its target (a later match wins).
    // True when the body parsed as an object with such members; absent names leave targets alone.
    static bool readJsonMembers(Packet& packet, std::initializer_list<std::pair<const char*, DruString*>> wanted);
    // Pieces of the text between ":" separators, empty pieces skipped.
    static std::vector<DruString> splitFields(const DruString& text);

private:
    // Runs the step of the handshake state on the packet received in it.
    void handleStep(int32_t state, Packet& packet);
    // Hands a step that decrypts with the server's private key to the facade's key threads;
    // false when they did not take it.
    bool runOnKeyThread(int32_t state, Packet& packet);
    void handleWaitKey(Packet& packet);
    void handleWaitRegister(Packet& packet);
    // The registration's own work and the reply, on the facade's database thread; nothing is
    // registered for a connection cut while the job waited.
    void finishRegistration(const DruString& serialNumber, const DruString& waitPlain);
    void handleWaitLogin(Packet& packet);
    void handleWaitCipher(Packet& packet);
    // The facade refuses the login, the printer gets the login-failed reply, then the close.
    void refuseLogin();
    // The facade refuses the cipher choice, then the close.
    void refuseCipher();
    void closeNow() { close(false, false); }

    bool decryptValue(const DruString& hex, DruString& plain);
    bool encryptForDevice(const DruString& plain, DruString& hex);
    bool decryptRegistration(const DruString& serialText, DruString& serialNumber, DruString& vendor);
    bool vendorAccepted(const DruString& vendor, const DruString& waitPlain);
    bool verifyLogin(const DruString& connectKey);
    bool selectCipher(const DruString& name);

    // Builds a reply in the reply packet (JSON text, or no body when empty) and queues it.
    void sendReply(uint16_t id, const DruString& json);
    bool sendKeyReply(uint16_t id);

    VekBackEndServerFacade* _serverFacade;
    std::atomic<PacketAnalyzer*> _analyzer{nullptr};
    std::atomic<int32_t> _state{HS_UNBOUND};
    DruString _devicePublicKey;
    DruRSAKey _deviceKey; // loaded from _devicePublicKey at the key exchange
    DruString _authKey;
    DruString _serialNumber;
    DruString _nonce;
    DruString _cipherName;
    DruString _cipherKey;
    std::atomic<std::shared_ptr<VekCipher>> _cipher;
};

} // namespace Uvra
