#include "VekBackEndServerSession.h"

#include "SessionContext.h"

#include "DruRSAKey.h"
#include "DruRSAKeyManager.h"
#include "DruUuid.h"
#include "NullPacketAnalyzerException.h"
#include "SendQueueConfig.h"
#include "VekBackEndServerFacade.h"
#include "VekChaCha.h"
#include "VekConstants.h"

#include <openssl/crypto.h>
#include <rapidjson/document.h>

#include <cstring>

namespace Uvra {

namespace {

const DruString CIPHER_CHACHA12(u"ChaCha12");

bool sameNameIgnoringCase(const char* a, size_t aLength, const char* b)
{
    size_t bLength = std::strlen(b);
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Overwrites a secret text's units before it is dropped.
void wipe(DruString& text)
{
    if (!text.isEmpty()) OPENSSL_cleanse(const_cast<char16_t*>(text.data()), text.length() * sizeof(char16_t));
    text.clear();
}

} // namespace

VekBackEndServerSession::VekBackEndServerSession(VekBackEndServerFacade* facade)
    : ServerSession(facade), _serverFacade(facade)
{
}

VekBackEndServerSession::~VekBackEndServerSession()
{
    wipe(_cipherKey);
}

// ---- framework hooks

void VekBackEndServerSession::onAttached()
{
    _state.store(HS_WAIT_KEY);
    _analyzer.store(_serverFacade->packetAnalyzer());
    // Until the printer has logged in it may announce only handshake-sized bodies (below the
    // framework's own pre-connect bound).
    setMaxPacketSize(HANDSHAKE_MAX_BODY);
    if (SessionContext* ctx = context()) ctx->setDeadline(_serverFacade->handshakeDeadline());
    startReceive();
}

// Runs inside the facade's close handling, after it has been told of the end and while the
// channel is still marked closing, so no new connection can use this session yet.
void VekBackEndServerSession::onDetached()
{
    _nonce.clear();
    _authKey.clear();
    _serialNumber.clear();
    _devicePublicKey.clear();
    _deviceKey.reset();
    _cipherName.clear();
    wipe(_cipherKey);
    _cipher.store(nullptr);
    _state.store(HS_UNBOUND);
}

void VekBackEndServerSession::closeCompleted()
{
    // Connection state 3, the facade's sessionClosed (which ends in onDetached), reason 0.
    ServerSession::closeCompleted();
}

void VekBackEndServerSession::startReceive()
{
    Packet& packet = receivePacket();
    // What a large packet took of the receive budget goes back once it has been handled.
    if (packet.budgetCharge() > 0) packet.shrink();
    packet.setFramingType(PTYPE_NEW);
    packet.resetToHeader();
    setReceiveState(RS_HEADER_NEW);
    postReceive();
}

PacketAnalyzer* VekBackEndServerSession::packetAnalyzer()
{
    PacketAnalyzer* analyzer = _analyzer.load();
    if (!analyzer) throw NullPacketAnalyzerException(DruString("VekBackEndServerSession::packetAnalyzer"));
    return analyzer;
}

void VekBackEndServerSession::sendCompleted(int32_t queueClass, int32_t command, uint32_t bytes)
{
    try {
        switch (_state.load()) {
        case HS_REGISTER_KEY_SENDING:
            _state.store(HS_WAIT_REGISTER);
            startReceive();
            break;
        case HS_CONNECT_KEY_SENDING:
            _state.store(HS_WAIT_LOGIN);
            startReceive();
            break;
        case HS_LOGIN_SENDING:
            _state.store(HS_WAIT_CIPHER);
            startReceive();
            break;
        case HS_CIPHER_SENDING:
            _state.store(HS_ESTABLISHED);
            // Established: from now on only the idle time-out applies.
            if (SessionContext* ctx = context()) ctx->clearDeadline();
            raisePacketLimit();
            setConnectionState(STATE_CONNECTED);
            _serverFacade->sessionConnected(this);
            startReceive();
            break;
        case HS_ESTABLISHED: facade()->packetSent(this, command, bytes); break;
        default: break;
        }
    } catch (...) {
        closeNow();
    }
    (void)queueClass;
}

void VekBackEndServerSession::packetReceived(Packet& packet)
{
    const int32_t state = _state.load();
    if ((state == HS_WAIT_REGISTER || state == HS_WAIT_LOGIN || state == HS_WAIT_CIPHER) && runOnKeyThread(state, packet))
        return;
    handleStep(state, packet);
}

// The step's reply is queued before the session's next receive is posted (sendCompleted posts
// it), so nothing else of the session runs while the step does, and the receive packet stays as
// received until the step has read it. The step holds a reference of the connection: it cannot
// finish closing, nor the session serve another connection, before the step is done.
bool VekBackEndServerSession::runOnKeyThread(int32_t state, Packet& packet)
{
    try {
        SessionContext* ctx = context();
        if (!ctx || !ctx->tryRetain()) return false;
        // Released when the step is done, or dropped unrun.
        std::shared_ptr<SessionContext> hold(ctx, [](SessionContext* held) { held->release(); });
        return _serverFacade->runKeyStep([this, state, &packet, hold] { handleStep(state, packet); });
    } catch (...) {
        return false;
    }
}

void VekBackEndServerSession::handleStep(int32_t state, Packet& packet)
{
    try {
        switch (state) {
        case HS_WAIT_KEY: handleWaitKey(packet); break;
        case HS_WAIT_REGISTER: handleWaitRegister(packet); break;
        case HS_WAIT_LOGIN: handleWaitLogin(packet); break;
        case HS_WAIT_CIPHER: handleWaitCipher(packet); break;
        case HS_ESTABLISHED:
            if (facade()->packetReceived(this, packet)) startReceive();
            break;
        default: closeNow(); break;
        }
    } catch (...) {
        // Nothing a peer sends may end a worker: the connection alone ends.
        closeNow();
    }
}

// ---- handshake steps

void VekBackEndServerSession::handleWaitKey(Packet& packet)
{
    uint16_t id = static_cast<uint16_t>(packet.command());
    if (id != JOD_REQUEST_REGISTER_KEY && id != JOD_REQUEST_CONNECT_KEY) return closeNow();
    _devicePublicKey.clear();
    if (!readJsonMembers(packet, {{"public_key", &_devicePublicKey}})) return closeNow();
    // Loaded once for the replies of this connection; a text that holds no key fails the first.
    DruRSAKeyManager::loadPublicKey(_devicePublicKey, _deviceKey);
    bool registering = id == JOD_REQUEST_REGISTER_KEY;
    if (!sendKeyReply(registering ? JOD_RESPONSE_REGISTER_KEY : JOD_RESPONSE_CONNECT_KEY)) closeNow();
}

bool VekBackEndServerSession::sendKeyReply(uint16_t id)
{
    _nonce = makeNonce();
    DruString encryptedNonce;
    if (!encryptForDevice(_nonce, encryptedNonce)) return false;
    DruString json(u"{\r\n");
    json.appendFormat(u"\t\"public_key\":\"%@\",", _serverFacade->serverKeys()->publicKeyText);
    json.appendFormat(u"\t\"nonce\":\"%@\"\r\n", encryptedNonce);
    json.append(u"}");
    // The state moves before the reply is queued: its send may complete on another thread at once.
    _state.store(id == JOD_RESPONSE_REGISTER_KEY ? HS_REGISTER_KEY_SENDING : HS_CONNECT_KEY_SENDING);
    sendReply(id, json);
    return true;
}

void VekBackEndServerSession::handleWaitRegister(Packet& packet)
{
    uint16_t id = static_cast<uint16_t>(packet.command());
    if (id != JOD_REQUEST_REGISTER && id != JOD_REQUEST_REGISTER_ALT) return closeNow();
    DruString serialText, waitText;
    if (!readJsonMembers(packet, {{"serial_number", &serialText}, {"register_wait", &waitText}})) return closeNow();
    DruString serialNumber, vendor;
    if (!decryptRegistration(serialText, serialNumber, vendor)) return closeNow();
    DruString waitPlain;
    if (!waitText.isEmpty() && (!decryptValue(waitText, waitPlain) || waitPlain.isEmpty())) return closeNow();
    if (!vendorAccepted(vendor, waitPlain)) return closeNow();

    _state.store(HS_REGISTERED);
    // The registration stores the printer's row: it runs on the facade's database thread.
    // Nothing else of the session runs meanwhile (no receive is posted in this state), and the
    // job holds a reference of the connection until it has replied.
    SessionContext* ctx = context();
    if (!ctx || !ctx->tryRetain()) return closeNow();
    std::shared_ptr<SessionContext> hold(ctx, [](SessionContext* held) { held->release(); });
    if (!_serverFacade->runDatabaseJob([this, hold, serialNumber, waitPlain] { finishRegistration(serialNumber, waitPlain); }))
        closeNow();  // too many registrations wait: the printer registers again later
}

void VekBackEndServerSession::finishRegistration(const DruString& serialNumber, const DruString& waitPlain)
{
    try {
        // A connection cut while the job waited (its handshake deadline passed) can no longer
        // take the key: a printer stored now would be refused at its next registration.
        SessionContext* ctx = context();
        if (!ctx || ctx->isSocketClosed() || ctx->state() == SessionContext::STATE_DISCONNECTING) return closeNow();
        DruString authKey;
        _serverFacade->registerDevice(serialNumber, waitPlain, authKey);
        if (!authKey.isEmpty()) {
            DruString encrypted;
            const bool sealed = encryptForDevice(authKey, encrypted);
            wipe(authKey);
            if (!sealed) return closeNow();
            DruString json(u"{\r\n");
            json.appendFormat(u"\t\"auth_key\":\"%@\"\r\n", encrypted);
            json.append(u"}");
            sendReply(JOD_RESPONSE_REGISTER, json);
        }
        // A registration never becomes a session: the printer logs in on a new connection.
        close(true, false);
    } catch (...) {
        closeNow();
    }
}

bool VekBackEndServerSession::decryptRegistration(const DruString& serialText, DruString& serialNumber,
                                                  DruString& vendor)
{
    DruString plain;
    if (!decryptValue(serialText, plain)) return false;
    std::vector<DruString> fields = splitFields(plain);
    if (fields.size() < 2 || fields[1] != _nonce || _nonce.isEmpty()) return false;
    serialNumber = fields[0];
    vendor = fields.size() > 2 ? fields[2] : DruString();
    return true;
}

bool VekBackEndServerSession::vendorAccepted(const DruString& vendor, const DruString& waitPlain)
{
    if (waitPlain.isEmpty()) return vendor == DEVICE_VENDOR_WORD;
    std::vector<DruString> fields = splitFields(waitPlain);
    if (fields.size() < 5) return false;
    bool mayOmitVendor = (fields[2] == u"30" && fields[3] == u"30") || fields[3] == u"31";
    return vendor == DEVICE_VENDOR_WORD || (mayOmitVendor && vendor.isEmpty());
}

void VekBackEndServerSession::handleWaitLogin(Packet& packet)
{
    DruString connectKey;
    // An unexpected id, a body that does not parse and a wrong credential all get one answer.
    if (packet.command() != JOD_REQUEST_LOGIN || !readJsonMembers(packet, {{"connect_key", &connectKey}}) ||
        !verifyLogin(connectKey))
        return refuseLogin();
    _serverFacade->deviceAuthenticated(channel());
    DruString encrypted;
    if (!encryptForDevice(CIPHER_CHACHA12, encrypted)) return refuseCipher();
    DruString json(u"{\r\n");
    json.appendFormat(u"\t\"algorithm_list\":\"%@\"\r\n", encrypted);
    json.append(u"}");
    _state.store(HS_LOGIN_SENDING);
    sendReply(JOD_RESPONSE_LOGIN, json);
}

bool VekBackEndServerSession::verifyLogin(const DruString& connectKey)
{
    DruString plain;
    if (!decryptValue(connectKey, plain)) return false;
    std::vector<DruString> fields = splitFields(plain);
    wipe(plain);
    DruString authKey = fields.size() > 0 ? fields[0] : DruString();
    DruString serialNumber = fields.size() > 1 ? fields[1] : DruString();
    DruString nonce = fields.size() > 2 ? fields[2] : DruString();
    for (DruString& field : fields) wipe(field);
    bool accepted = !authKey.isEmpty() && !serialNumber.isEmpty() && !_nonce.isEmpty() && nonce == _nonce &&
                    _serverFacade->serialNumberOfAuthKey(authKey) == serialNumber &&
                    _serverFacade->authKeyOfSerialNumber(serialNumber) == authKey;
    if (accepted) {
        _authKey = authKey;
        _serialNumber = serialNumber;
    }
    wipe(authKey);
    return accepted;
}

void VekBackEndServerSession::refuseLogin()
{
    _serverFacade->deviceRejected(channel());
    sendReply(JOD_RESPONSE_LOGIN_FAILED, DruString());
    // Drained, so that the refusal reaches the printer before the connection ends.
    close(true, false);
}

void VekBackEndServerSession::handleWaitCipher(Packet& packet)
{
    DruString encryptedName, name;
    if (packet.command() != JOD_REQUEST_CIPHER || !readJsonMembers(packet, {{"algorithm_list", &encryptedName}}) ||
        !decryptValue(encryptedName, name) || !selectCipher(name))
        return refuseCipher();
    DruString encryptedCipherName, encryptedKey;
    if (!encryptForDevice(_cipherName, encryptedCipherName) || !encryptForDevice(_cipherKey, encryptedKey))
        return refuseCipher();
    // The printer's key is not used once the session is established.
    _deviceKey.reset();
    DruString json(u"{\r\n");
    json.appendFormat(u"\t\"name\":\"%@\",", encryptedCipherName);
    json.appendFormat(u"\t\"key\":\"%@\"\r\n", encryptedKey);
    json.append(u"}");
    _state.store(HS_CIPHER_SENDING);
    sendReply(JOD_RESPONSE_CIPHER, json);
}

bool VekBackEndServerSession::selectCipher(const DruString& name)
{
    if (name != CIPHER_CHACHA12) return false;
    _cipherName = name;
    wipe(_cipherKey);
    _cipherKey = makeCipherKeyText();
    auto cipher = std::make_shared<VekChaCha<12>>();
    cipher->setKey(_cipherKey);
    _cipher.store(std::move(cipher));
    return true;
}

void VekBackEndServerSession::refuseCipher()
{
    _serverFacade->deviceRejected(channel());
    closeNow();
}

// ---- RSA values, replies and helpers

bool VekBackEndServerSession::decryptValue(const DruString& hex, DruString& plain)
{
    std::shared_ptr<const VekBackEndServerFacade::ServerKeys> keys = _serverFacade->serverKeys();
    return keys->privateKey && DruRSAKeyManager::decrypt(*keys->privateKey, hex, plain);
}

bool VekBackEndServerSession::encryptForDevice(const DruString& plain, DruString& hex)
{
    return DruRSAKeyManager::encrypt(_deviceKey, plain, hex);
}

void VekBackEndServerSession::sendReply(uint16_t id, const DruString& json)
{
    Packet& packet = replyPacket();
    packet.writeHeader(id, PTYPE_NEW);
    if (!json.isEmpty()) {
        std::string bytes = json.toUtf8();
        packet.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    packet.flip(false);
    sendPacket(packet, SEND_QUEUE_MAIN, 0, true);
}

DruString VekBackEndServerSession::makeNonce()
{
    DruString text = DruUuid(true).toString().substring(0, 32);
    text.replaceOccurrences(DruString(u"-"), DruString(), true);
    return text;
}

bool VekBackEndServerSession::readJsonMembers(Packet& packet,
                                              std::initializer_list<std::pair<const char*, DruString*>> wanted)
{
    uint32_t header = Packet::headerSize(PTYPE_NEW);
    uint32_t body = packet.bodyLength();
    // A received packet ends at its limit (its length is not kept while receiving).
    int64_t end = packet.limit();
    if (end < 0 || end > static_cast<int64_t>(packet.capacity()) || static_cast<int64_t>(header) + body > end)
        return false;
    std::string text(reinterpret_cast<const char*>(packet.buffer()) + header, body);
    rapidjson::Document document;
    // Iterative parsing: nesting depth from the wire must not become native stack depth.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    if (document.HasParseError() || !document.IsObject()) return false;
    for (rapidjson::SizeType index = 0; index < document.MemberCount(); ++index) {
        auto member = document.MemberBegin() + index;
        for (const auto& [name, target] : wanted) {
            if (!sameNameIgnoringCase(member->name.GetString(), member->name.GetStringLength(), name)) continue;
            if (!member->value.IsString()) return false;
            target->setUtf8(member->value.GetString(), member->value.GetStringLength());
        }
    }
    return true;
}

std::vector<DruString> VekBackEndServerSession::splitFields(const DruString& text)
{
    std::vector<DruString> fields;
    uint32_t start = 0;
    while (start <= text.length()) {
        int32_t colon = text.indexOf(DruString(u":"), start);
        uint32_t end = colon < 0 ? text.length() : static_cast<uint32_t>(colon);
        if (end > start) fields.push_back(text.substring(start, end - start));
        if (colon < 0) break;
        start = end + 1;
    }
    return fields;
}

} // namespace Uvra
