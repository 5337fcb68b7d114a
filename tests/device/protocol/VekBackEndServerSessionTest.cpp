// The printer handshake end to end over loopback: a test printer written from the protocol
// (framed packets, RSA values as hex, the ChaCha12 key text) against a real device facade.
// Every refused login must look the same to the printer: the login-failed reply, then the close.
#include "DruRSAKey.h"
#include "DruRSAKeyManager.h"
#include "DruUuid.h"
#include "IOCPDispatcher.h"
#include "Packet.h"
#include "SendQueueConfig.h"
#include "VekBackEndServerFacade.h"
#include "VekBackEndServerSession.h"
#include "VekCipher.h"
#include "VekConstants.h"
#include "VekDeviceManager.h"
#include "VekDevicePrinter.h"
#include "../../store/VekDbManagerFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Uvra;
using namespace std::chrono_literals;
using DeviceSession = VekBackEndServerSession;

namespace {

const char* const SERIAL = "QP-100-0042";
// 32 hex digits, the same form as the keys issued at registration.
const char* const AUTH_KEY = "0fabf4db4fc9e28984e52b5d08b5f9df";

// The printer's own ChaCha12, from the definition.
using Uvra::test::printerChaCha12;

// ---- the server side: a device facade with a printer list in memory

class TestDeviceFacade : public VekBackEndServerFacade {
public:
    DruRSAKeyManager serverKeys{1024};
    std::map<std::string, std::string> printers{{SERIAL, AUTH_KEY}}; // serial -> auth key
    // Handed out by registerDevice. A test empties it to play a device server that gives no key.
    std::string issuedAuthKey = "a1f21ceeaab95adb242958711c60b9f0";

    // The keys are set before listen, so no connection can arrive while they are missing. Port 0
    // lets the system choose a free port, which is read back afterwards for the test printers to
    // connect to.
    explicit TestDeviceFacade(int32_t workers = 2) : VekBackEndServerFacade(4, workers, 120000)
    {
        setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
        iocpDispatcher().setPollInterval(200);
        listen(0, 0, htonl(INADDR_LOOPBACK));
        port = iocpDispatcher().listeningPort();
    }
    // The server's threads call the overrides below and use this class's lock and event list, so
    // they must be stopped here, before those members are destroyed.
    ~TestDeviceFacade() override { stop(); }

    int port = 0;

    DruString serialNumberOfAuthKey(const DruString& authKey) override
    {
        {
            // A held login waits here, on the thread that runs its step, until released.
            std::unique_lock<std::mutex> guard(_lock);
            // The flag for waitForHeldLogin is set before the wait starts. The wait gives up the
            // lock while it sleeps, so releaseLogins can take it, and ends after 20 seconds at the
            // latest so that a failed test does not hang.
            if (_holdLogins) {
                _loginHeld = true;
                _changed.notify_all();
                _changed.wait_for(guard, 20s, [&] { return !_holdLogins; });
            }
        }
        // The map is keyed by serial number, so finding a printer by its auth key means walking
        // it. No match gives an empty string, which stands for an unknown key.
        for (const auto& [serial, key] : printers)
            if (DruString(key) == authKey) return DruString(serial);
        return DruString();
    }
    DruString authKeyOfSerialNumber(const DruString& serial) override
    {
        // An unknown serial number gives an empty string, as in the lookup by auth key.
        auto it = printers.find(serial.toUtf8());
        return it == printers.end() ? DruString() : DruString(it->second);
    }
    void deviceAuthenticated(int32_t channel) override
    {
        // This callback names the connection by channel while sessions are found by handle, hence
        // the conversion; connected below is given the handle itself.
        auto* session = static_cast<DeviceSession*>(sessionByHandle(handleOfChannel(channel)));
        record("authenticated " + session->serialNumber().toUtf8());
    }
    void deviceRejected(int32_t channel) override
    {
        auto* session = static_cast<DeviceSession*>(sessionByHandle(handleOfChannel(channel)));
        // The brackets make an empty serial number visible: "rejected []" is a refusal before the
        // login was accepted, and a name inside them means the printer had already been
        // authenticated.
        record("rejected [" + session->serialNumber().toUtf8() + "]");
    }
    void registerDevice(const DruString& serial, const DruString& waitText, DruString& authKeyOut) override
    {
        // Recorded before the key is handed back, so a test that has read the reply will find the
        // event already in the list.
        record("register " + serial.toUtf8() + " [" + waitText.toUtf8() + "]");
        if (!issuedAuthKey.empty()) authKeyOut = DruString(issuedAuthKey);
    }
    void connected(int32_t handle) override
    {
        auto* session = static_cast<DeviceSession*>(sessionByHandle(handle));
        record("connected " + session->serialNumber().toUtf8());
    }
    // Established traffic: decrypt with the session's cipher, answer "ack " + text encrypted.
    void received(int32_t handle, Packet& packet) override
    {
        auto* session = static_cast<DeviceSession*>(sessionByHandle(handle));
        // The payload starts after the header, whose size depends on the packet type.
        const uint8_t* body = packet.buffer() + Packet::headerSize(PTYPE_NEW);
        std::vector<uint8_t> in(body, body + packet.bodyLength()), plain, reply;
        session->cipher()->decrypt(in, plain);
        std::string text = "ack " + std::string(plain.begin(), plain.end());
        session->cipher()->encrypt(std::vector<uint8_t>(text.begin(), text.end()), reply);
        // The response packet is shared by the senders, so the lock is held from filling it until
        // it has been passed to sendPacket. The decryption and encryption above need no such lock
        // and stay outside.
        std::lock_guard<DruMutex> guard(sendMutex());
        Packet& out = responsePacket();
        out.writeHeader(packet.command(), PTYPE_NEW);
        out.write(reply.data(), static_cast<uint32_t>(reply.size()));
        // Ends the writing and makes the packet ready to be sent.
        out.flip(false);
        sendPacket(handle, out, SEND_QUEUE_MAIN, 0, true);
    }

    std::vector<std::string> events()
    {
        // Returns a copy taken under the lock, so a test can compare it while the server's threads
        // go on recording.
        std::lock_guard<std::mutex> guard(_lock);
        return _events;
    }
    // From now on a login's lookup waits until releaseLogins (20 s at most).
    void holdLogins()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _holdLogins = true;
    }
    void releaseLogins()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _holdLogins = false;
        _changed.notify_all();
    }
    // The flag is not reset once set, so this tells about the first held login of a facade and
    // cannot be used for a second one.
    bool waitForHeldLogin()
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, 10s, [&] { return _loginHeld; });
    }
    // The count is the total since the facade was made, not the number of new events. Waiting for
    // too many costs 10 seconds and returns false.
    bool waitForEvents(size_t count)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, 10s, [&] { return _events.size() >= count; });
    }
    bool waitIdle()
    {
        // 1500 rounds of 10 ms make about 15 seconds. The connection count is polled because this
        // class gets no signal when it changes.
        for (int i = 0; i < 1500; ++i) {
            if (connectionCount() == 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    // Called from the server's threads; each new event wakes the waiting tests, which recheck
    // their own condition.
    void record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back(event);
        _changed.notify_all();
    }
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _events; // guarded by _lock
    bool _holdLogins = false;         // guarded by _lock
    bool _loginHeld = false;          // guarded by _lock
};

// ---- the printer side

std::string frameBytes(uint16_t id, const std::string& body, std::optional<uint32_t> announced = std::nullopt)
{
    // The announced length can differ from the real one, so that a test can promise a body it does
    // not send.
    uint32_t length = announced.value_or(static_cast<uint32_t>(body.size()));
    // Two fixed bytes, then the id in 2 and the length in 4 bytes, low byte first: 8 in all. Id
    // 2020 (0x07E4) without a body gives 28 36 E4 07 00 00 00 00.
    std::string out = {0x28, 0x36, char(id & 0xFF), char(id >> 8), char(length & 0xFF), char((length >> 8) & 0xFF),
                       char((length >> 16) & 0xFF), char(length >> 24)};
    return out + body;
}

// The value is put in as it is, without escaping, which is enough for hex text and simple words
// but not for quotes or backslashes.
std::string jsonMember(const std::string& name, const std::string& value)
{
    return "{\"" + name + "\":\"" + value + "\"}";
}

using Frame = Uvra::test::DeviceFrame;

// The shared test printer, with the handshake steps written out so that each checks its
// reply's exact form.
class TestPrinter : public Uvra::test::DevicePrinter {
public:
    explicit TestPrinter(int port) : DevicePrinter(port) {}

    // Every byte until the server closes (bounded wait); nullopt when it does not close.
    std::optional<std::string> readToClose()
    {
        // Each call gathers more bytes into the pending buffer and waits up to 10 seconds for
        // them. The loop ends on a close as well as on a time-out, and the next line tells the two
        // apart.
        while (fill(10000)) {
        }
        if (!_closed) return std::nullopt;
        // Hands over what was collected and leaves the buffer empty. An empty string therefore
        // means closed without a word, which is not the same as nullopt.
        return std::exchange(_pending, std::string());
    }

    // Key exchange (1000 or 2000); returns the decrypted nonce.
    std::string exchangeKeys(uint16_t request)
    {
        sendPublicKey(request);
        std::optional<Frame> reply = readFrame();
        if (!reply) return "<no reply>";
        // A reply's id is the request's plus one: 1001 for the registration exchange, 2001 for the
        // login exchange.
        EXPECT_EQ(reply->id, request + 1);
        // The reply's exact layout: no line break after the first member.
        EXPECT_EQ(reply->body.rfind("{\r\n\t\"public_key\":\"", 0), 0u) << reply->body;
        EXPECT_NE(reply->body.find("\",\t\"nonce\":\""), std::string::npos);
        EXPECT_EQ(reply->body.substr(reply->body.size() - 4), "\"\r\n}");
        // Kept because encryptForServer needs it: the key exchange has to come before any step
        // that sends an encrypted value.
        _serverPublicKey = DruString(member(reply->body, "public_key"));
        return decryptMine(member(reply->body, "nonce"));
    }
    // Gives the decrypted algorithm list on success, "2020" for the login-failed reply and
    // "<closed>" when no frame came. A failed reply with a body gets its own text, so that
    // comparing with "2020" also proves the body is empty.
    std::string login(const std::string& text)
    {
        send(2010, jsonMember("connect_key", encryptForServer(text)));
        std::optional<Frame> reply = readFrame();
        if (!reply) return "<closed>";
        if (reply->id == 2020) return reply->body.empty() ? "2020" : "2020 with a body";
        EXPECT_EQ(reply->id, 2011);
        return decryptMine(member(reply->body, "algorithm_list"));
    }
    // The cipher step; returns the key text, or "" when the server closed.
    std::string chooseCipher(const std::string& name)
    {
        send(2012, jsonMember("algorithm_list", encryptForServer(name)));
        std::optional<Frame> reply = readFrame();
        if (!reply) return "";
        EXPECT_EQ(reply->id, 2013);
        // The server repeats the chosen cipher's name, encrypted for the printer, next to the key.
        EXPECT_EQ(decryptMine(member(reply->body, "name")), "ChaCha12");
        return decryptMine(member(reply->body, "key"));
    }
    // The whole login in order: 2000 for the keys, 2010 with auth key, serial number and nonce,
    // 2012 with the cipher. The result is the key text that both sides then encrypt with.
    std::string fullLogin()
    {
        std::string nonce = exchangeKeys(2000);
        EXPECT_EQ(nonce.size(), 28u);
        // The nonce from this connection's key exchange goes back inside the encrypted text, which
        // ties the login to this one connection.
        EXPECT_EQ(login(std::string(AUTH_KEY) + ":" + SERIAL + ":" + nonce), "ChaCha12");
        return chooseCipher("ChaCha12");
    }
};

// The bare header of id 2020. Comparing everything read up to the close with it shows that nothing
// else was sent, before or after.
const std::string LOGIN_FAILED = frameBytes(2020, "");

// ---- tests

TEST(VekBackEndServerSessionTest, LoginEstablishesAnEncryptedSession)
{
    TestDeviceFacade server;
    TestPrinter printer(server.port);
    std::string keyText = printer.fullLogin();
    ASSERT_EQ(keyText.size(), 81u);
    ASSERT_TRUE(server.waitForEvents(2));
    // The order matters: the login is accepted at step 2010, but the printer counts as connected
    // only once the cipher has been agreed.
    EXPECT_EQ(server.events(), (std::vector<std::string>{std::string("authenticated ") + SERIAL,
                                                          std::string("connected ") + SERIAL}));

    // Both messages and both replies use the keystream from its first byte.
    for (std::string text : {std::string("{\"printer_status\":\"normal\"}"), std::string(150, 'x')}) {
        std::vector<uint8_t> plain(text.begin(), text.end());
        // A stream cipher is its own inverse, so the same function seals the message here and
        // opens the reply below. Starting from the key text each time restarts the keystream, as
        // the server is expected to do.
        std::vector<uint8_t> sealed = printerChaCha12(keyText, plain);
        printer.send(3001, std::string(sealed.begin(), sealed.end()));
        std::optional<Frame> reply = printer.readFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, 3001);
        // If the server had carried its keystream on from an earlier message, this would give
        // garbage instead of the "ack " text.
        std::vector<uint8_t> opened = printerChaCha12(keyText, std::vector<uint8_t>(reply->body.begin(), reply->body.end()));
        EXPECT_EQ(std::string(opened.begin(), opened.end()), "ack " + text);
    }
    // Established: the handshake's size bound no longer applies.
    std::string large(DeviceSession::HANDSHAKE_MAX_BODY + 1000, 'y');
    std::vector<uint8_t> sealed = printerChaCha12(keyText, std::vector<uint8_t>(large.begin(), large.end()));
    printer.send(3002, std::string(sealed.begin(), sealed.end()));
    std::optional<Frame> reply = printer.readFrame();
    ASSERT_TRUE(reply);
    // The reply is the same text with "ack " in front, hence 4 bytes more.
    EXPECT_EQ(reply->body.size(), large.size() + 4);

    printer.closeSocket();
    EXPECT_TRUE(server.waitIdle());
}

TEST(VekBackEndServerSessionTest, EveryRefusedLoginLooksTheSame)
{
    struct Case {
        const char* name;
        // Sent in the login step, given the nonce of the key exchange.
        std::function<void(TestPrinter&, const std::string& nonce)> send;
    };
    // Each case starts from a correct key exchange and spoils one thing in the login step: a
    // field, the encryption, the JSON or the id. The cases must end alike, so that the reply does
    // not tell the printer which part was wrong.
    const Case cases[] = {
        {"wrong auth key", [](TestPrinter& p, const std::string& n) { p.send(2010, jsonMember("connect_key", p.encryptForServer(std::string("ffffffffffffffffffffffffffffffff:") + SERIAL + ":" + n))); }},
        {"unknown serial", [](TestPrinter& p, const std::string& n) { p.send(2010, jsonMember("connect_key", p.encryptForServer(std::string(AUTH_KEY) + ":QP-999:" + n))); }},
        {"stale nonce", [](TestPrinter& p, const std::string&) { p.send(2010, jsonMember("connect_key", p.encryptForServer(std::string(AUTH_KEY) + ":" + SERIAL + ":" + DeviceSession::makeNonce().toUtf8()))); }},
        {"empty serial field", [](TestPrinter& p, const std::string& n) { p.send(2010, jsonMember("connect_key", p.encryptForServer(std::string(AUTH_KEY) + "::" + n))); }},
        {"encrypted with the printer's own key", [](TestPrinter& p, const std::string& n) {
             DruRSAKey own; DruString hex;
             // The value is well-formed hex and really encrypted, but with the printer's public
             // key, so the server's private key cannot open it.
             DruRSAKeyManager::loadPublicKey(p.keys.publicKey(), own);
             DruRSAKeyManager::encrypt(own, DruString(std::string(AUTH_KEY) + ":" + SERIAL + ":" + n), hex);
             p.send(2010, jsonMember("connect_key", hex.toUtf8())); }},
        {"truncated value", [](TestPrinter& p, const std::string& n) {
             std::string hex = p.encryptForServer(std::string(AUTH_KEY) + ":" + SERIAL + ":" + n);
             // Two hex digits less is one byte less: still valid hex, but no longer a whole
             // encrypted value.
             p.send(2010, jsonMember("connect_key", hex.substr(0, hex.size() - 2))); }},
        {"not hex", [](TestPrinter& p, const std::string&) { p.send(2010, jsonMember("connect_key", "zz")); }},
        {"garbage body", [](TestPrinter& p, const std::string&) { p.send(2010, "\x01\x02garbage{"); }},
        {"non-string value", [](TestPrinter& p, const std::string&) { p.send(2010, "{\"CONNECT_KEY\":42}"); }},
        {"array document", [](TestPrinter& p, const std::string&) { p.send(2010, "[\"connect_key\"]"); }},
        {"deep nesting", [](TestPrinter& p, const std::string&) { p.send(2010, std::string(8000, '[') + std::string(8000, ']')); }},
        {"empty body", [](TestPrinter& p, const std::string&) { p.send(2010, ""); }},
        {"unexpected id", [](TestPrinter& p, const std::string&) { p.send(2012, jsonMember("algorithm_list", p.encryptForServer("ChaCha12"))); }},
    };
    // One server takes all the cases in turn, so the event count runs on from case to case and a
    // refusal that harmed the server would show in the next one.
    TestDeviceFacade server;
    size_t expectedEvents = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(2000);
        c.send(printer, nonce);
        // A connection left open gives nullopt here and fails the comparison too, so this checks
        // the reply and the close together.
        EXPECT_EQ(printer.readToClose(), LOGIN_FAILED);
        ASSERT_TRUE(server.waitForEvents(++expectedEvents));
        EXPECT_EQ(server.events().back(), "rejected []"); // a refused login names no printer
        // Waiting until the connection is gone keeps the cases apart, so the last event belongs to
        // the case that is running.
        EXPECT_TRUE(server.waitIdle());
    }
}

TEST(VekBackEndServerSessionTest, KeyExchangeFailuresCloseWithoutAReply)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // These fail before or during the key exchange, when the server has no printer key to answer
    // with. The last two announce a length and send no body: the server must refuse on the header
    // alone, as waiting for the bytes would not end in a prompt close.
    const Case cases[] = {
        {"unknown first id", frameBytes(3000, "{}")},
        {"login before the key exchange", frameBytes(2010, jsonMember("connect_key", "00"))},
        {"no public key", frameBytes(2000, "{\"other\":\"x\"}")},
        {"public key not hex", frameBytes(1000, jsonMember("public_key", "not-a-key"))},
        {"public key of junk", frameBytes(2000, jsonMember("public_key", "3082010A0282010100"))},
        {"garbage", frameBytes(2000, "garbage")},
        {"oversized announcement", frameBytes(2000, "", 0x100000)},
        {"just over the handshake bound", frameBytes(2000, "", DeviceSession::HANDSHAKE_MAX_BODY + 1)},
    };
    TestDeviceFacade server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPrinter printer(server.port);
        printer.sendRaw(c.bytes);
        // An empty string means closed without a single byte; the login-failed reply would show up
        // here, and so would a connection left open.
        EXPECT_EQ(printer.readToClose(), std::string());
        EXPECT_TRUE(server.waitIdle());
    }
    // No "rejected" event either: that callback belongs to the login step, which none of these
    // reached.
    EXPECT_TRUE(server.events().empty());
}

TEST(VekBackEndServerSessionTest, TruncatedHandshakesEndWithoutASession)
{
    TestDeviceFacade server;
    {
        // Half a header, then the printer goes away.
        TestPrinter printer(server.port);
        // 5 of the 8 header bytes: the id is complete, but the length is not yet known.
        printer.sendRaw(frameBytes(2000, "{}").substr(0, 5));
        printer.closeSocket();
        EXPECT_TRUE(server.waitIdle());
    }
    {
        // Half of the login body, then gone.
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(2000);
        std::string login = frameBytes(2010, jsonMember("connect_key", printer.encryptForServer(std::string(AUTH_KEY) + ":" + SERIAL + ":" + nonce)));
        // The header is whole here and announces more than arrives, so the server is left waiting
        // in the middle of a body when the connection ends.
        printer.sendRaw(login.substr(0, login.size() / 2));
        printer.closeSocket();
        EXPECT_TRUE(server.waitIdle());
    }
    {
        // Gone after the login reply, before choosing the cipher.
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(2000);
        EXPECT_EQ(printer.login(std::string(AUTH_KEY) + ":" + SERIAL + ":" + nonce), "ChaCha12");
        printer.closeSocket();
        EXPECT_TRUE(server.waitIdle());
    }
    std::vector<std::string> events = server.events();
    // Only the third printer got as far as a correct login. That it left before choosing a cipher
    // adds neither "rejected" nor "connected": going away is not a refusal.
    EXPECT_EQ(events, (std::vector<std::string>{std::string("authenticated ") + SERIAL}));
    // The session objects are reused: a full login still works afterwards.
    TestPrinter printer(server.port);
    EXPECT_EQ(printer.fullLogin().size(), 81u);
}

TEST(VekBackEndServerSessionTest, CipherChoiceIsExact)
{
    // Wrong letter case, another cipher's name and no name at all: the choice must match the
    // offered name exactly.
    for (const char* name : {"chacha12", "ChaCha20", ""}) {
        SCOPED_TRACE(name);
        // A new server for each name, so that its event list starts empty and the positions
        // checked below are fixed.
        TestDeviceFacade server;
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(2000);
        ASSERT_EQ(printer.login(std::string(AUTH_KEY) + ":" + SERIAL + ":" + nonce), "ChaCha12");
        // An empty result means that no reply frame came. Unlike a refused login, a refused cipher
        // gets no 2020.
        EXPECT_EQ(printer.chooseCipher(name), "");
        ASSERT_TRUE(server.waitForEvents(2));
        // The serial number is named this time because the login had already been accepted when
        // the cipher was refused.
        EXPECT_EQ(server.events()[1], std::string("rejected [") + SERIAL + "]");
        EXPECT_TRUE(server.waitIdle());
        // Checked again after the connection is gone, so that a late "connected" would still be
        // noticed.
        EXPECT_EQ(server.events().size(), 2u); // never connected
    }
}

// A step that decrypts with the server's key and takes long (here a login whose lookup waits) holds
// back no other printer's key exchange on the same I/O worker; the login still completes after.
TEST(VekBackEndServerSessionTest, AKeyExchangeIsNotHeldBehindAnotherPrintersLogin)
{
    TestDeviceFacade server(1); // one worker: every connection on one lane
    // Lets the held login go on each way out, including a failed assertion. It is declared after
    // the server and so destroyed before it, which matters because the server's stop should not
    // have to sit out the 20-second hold.
    struct Releaser {
        TestDeviceFacade& server;
        ~Releaser() { server.releaseLogins(); }
    } releaser{server};
    server.holdLogins();

    TestPrinter slow(server.port);
    std::string nonce = slow.exchangeKeys(2000);
    slow.send(2010, jsonMember("connect_key", slow.encryptForServer(std::string(AUTH_KEY) + ":" + SERIAL + ":" + nonce)));
    // Without this wait the second printer might finish before the first one's lookup had begun,
    // and the test would pass without proving anything.
    ASSERT_TRUE(server.waitForHeldLogin());
    TestPrinter other(server.port);
    // A full 28-character nonce means the exchange was answered while the first login was still
    // held; "<no reply>" has 10 characters and fails.
    EXPECT_EQ(other.exchangeKeys(2000).size(), 28u);

    server.releaseLogins();
    std::optional<Frame> reply = slow.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 2011);
    // The held login was delayed, not damaged: its connection goes on to the cipher step and gets
    // its key text.
    EXPECT_EQ(slow.chooseCipher("ChaCha12").size(), 81u);
}

// Serial number, nonce and, if given, the vendor word, joined by colons. A null vendor leaves out
// the colon too, so the text has two fields and not an empty third.
std::string registrationText(const std::string& nonce, const char* vendor)
{
    std::string text = std::string(SERIAL) + ":" + nonce;
    if (vendor) text += std::string(":") + vendor;
    return text;
}

TEST(VekBackEndServerSessionTest, RegistrationVendorRules)
{
    struct Case {
        const char* name;
        const char* vendor; // null: no vendor field
        const char* wait;   // null: no register_wait member
        bool registers;
    };
    // The vendor word registers by itself, but only in exact letter case. Without it the wait text
    // decides by its third and fourth fields: 30:30 and 40:31 are let in, 40:32 is not. The last
    // case has 40:32 and is let in by the vendor word, while a wait text of four fields is refused
    // in spite of it.
    const Case cases[] = {
        {"vendor word", "QUORVEL", nullptr, true},
        {"no vendor, no wait text", nullptr, nullptr, false},
        {"vendor word in other case", "quorvel", nullptr, false},
        {"no vendor, label printer 30/30", nullptr, "0a1b2c3d4e5f:192.168.0.9:30:30:30:QL-10:QP-100-0042:1.0", true},
        {"no vendor, connection 31", nullptr, "0a1b2c3d4e5f:192.168.0.9:40:31:30:QR-2:QP-100-0042:1.0", true},
        {"no vendor, receipt printer", nullptr, "0a1b2c3d4e5f:192.168.0.9:40:32:30:QR-2:QP-100-0042:1.0", false},
        {"vendor, wait text of four fields", "QUORVEL", "0a1b2c3d4e5f:192.168.0.9:30:30", false},
        {"vendor, long wait text", "QUORVEL", "0a1b2c3d4e5f:192.168.0.9:40:32:30:QR-2-with-a-long-model-name:QP-100-0042:1.0.0-build-20261217:gateway-2.3.4-build-20261201:extra", true},
    };
    // Both registration ids must follow the same rules, so each case runs once with either.
    for (uint16_t request : {uint16_t(1009), uint16_t(1010)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " via " + std::to_string(request));
            TestDeviceFacade server;
            TestPrinter printer(server.port);
            std::string nonce = printer.exchangeKeys(1000);
            std::string body = "{\"serial_number\":\"" + printer.encryptForServer(registrationText(nonce, c.vendor)) + "\"";
            // Written in mixed case on purpose: member names in a body are matched without regard
            // to case.
            if (c.wait) body += ",\"Register_Wait\":\"" + printer.encryptForServer(c.wait) + "\"";
            printer.send(request, body + "}");
            std::optional<std::string> rest = printer.readToClose();
            ASSERT_TRUE(rest);
            if (!c.registers) {
                // A refused registration is closed without a reply, unlike a refused login, which
                // gets 2020 first.
                EXPECT_EQ(*rest, std::string());
                EXPECT_TRUE(server.events().empty());
                continue;
            }
            ASSERT_GT(rest->size(), 8u);
            // Compares the two fixed bytes and the id but leaves out the length, which depends on
            // the encrypted key.
            EXPECT_EQ(rest->substr(0, 4), frameBytes(1011, "").substr(0, 4));
            std::string json = rest->substr(8);
            EXPECT_EQ(json.rfind("{\r\n\t\"auth_key\":\"", 0), 0u) << json;
            // The key travels encrypted with the printer's public key, so it must be decrypted
            // before it can be compared.
            EXPECT_EQ(printer.decryptMine(TestPrinter::member(json, "auth_key")), server.issuedAuthKey);
            // The wait text must arrive decrypted and whole, the long one included, and as an
            // empty string when the printer sent none.
            EXPECT_EQ(server.events(), (std::vector<std::string>{std::string("register ") + SERIAL + " [" + (c.wait ? c.wait : "") + "]"}));
        }
    }
}

TEST(VekBackEndServerSessionTest, RegistrationRefusals)
{
    TestDeviceFacade server;
    {
        // A nonce of another connection.
        TestPrinter printer(server.port);
        // This connection's own nonce is thrown away; the registration below carries a fresh one
        // that the server did not issue here.
        printer.exchangeKeys(1000);
        printer.send(1009, jsonMember("serial_number", printer.encryptForServer(registrationText(DeviceSession::makeNonce().toUtf8(), "QUORVEL"))));
        EXPECT_EQ(printer.readToClose(), std::string());
    }
    {
        // A registration id after the login key exchange.
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(2000);
        printer.send(1009, jsonMember("serial_number", printer.encryptForServer(registrationText(nonce, "QUORVEL"))));
        // After exchange 2000 the connection is in the login, so an id from the registration is
        // answered as a failed login and not with a silent close.
        EXPECT_EQ(printer.readToClose(), LOGIN_FAILED);
    }
    {
        // The device server gives no auth key: no reply, the connection ends.
        server.issuedAuthKey.clear();
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(1000);
        printer.send(1010, jsonMember("serial_number", printer.encryptForServer(registrationText(nonce, "QUORVEL"))));
        EXPECT_EQ(printer.readToClose(), std::string());
    }
    EXPECT_TRUE(server.waitIdle());
    // The first printer leaves no event, the second is a refused login, and the third did reach
    // registerDevice but got no key back.
    EXPECT_EQ(server.events(), (std::vector<std::string>{"rejected []", std::string("register ") + SERIAL + " []"}));
}

// A registration that waits for the database thread past its connection's handshake deadline
// is not made once it gets its turn: its printer could never be told the key, and a stored key
// would refuse the printer's next registration.
TEST(VekBackEndServerSessionTest, ARegistrationCutWhileItWaitsIsNotMade)
{
    TestDeviceFacade server;
    // 2 seconds: short enough for the cut to come well within readToClose's 10-second wait, and
    // long before the blocking job below would give up at 60.
    server.setHandshakeDeadline(2000);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool behind = false;
    auto release = [&] {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    };
    // The database thread is busy with another job until the connection has been cut.
    ASSERT_TRUE(server.runDatabaseJob([&] {
        std::unique_lock<std::mutex> guard(lock);
        // Bounded, so that a test that fails before release does not block the database thread for
        // good.
        changed.wait_for(guard, 60s, [&] { return released; });
    }));
    {
        TestPrinter printer(server.port);
        std::string nonce = printer.exchangeKeys(1000);
        printer.send(1009, jsonMember("serial_number", printer.encryptForServer(registrationText(nonce, "QUORVEL"))));
        // Returns once the deadline has cut the connection. The registration's job is still queued
        // behind the blocked one at this point.
        EXPECT_EQ(printer.readToClose(), std::string());
    }
    // Must come after the cut: released earlier, the registration would get its turn while its
    // connection was still open and would rightly be made.
    release();
    // Jobs run one at a time in order: once this one has run, so has the registration's.
    ASSERT_TRUE(server.runDatabaseJob([&] {
        std::lock_guard<std::mutex> guard(lock);
        behind = true;
        changed.notify_all();
    }));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return behind; }));
    }
    EXPECT_TRUE(server.waitIdle());
    // No "register" event: the job had its turn, found its connection gone and did not call
    // registerDevice.
    EXPECT_TRUE(server.events().empty());
}

TEST(VekBackEndServerSessionTest, BodyReaderRules)
{
    // Puts the text into a packet as if it had arrived and asks for two members, each with the
    // string that receives its value.
    auto read = [](const std::string& body, DruString& a, DruString& b) {
        Packet packet;
        packet.writeHeader(1, PTYPE_NEW);
        packet.write(body.data(), static_cast<uint32_t>(body.size()));
        packet.flip(false);
        return DeviceSession::readJsonMembers(packet, {{"first", &a}, {"second", &b}});
    };
    DruString a("keep"), b("keep");
    // "FIRST" and "first" both match the asked name. The number in "other" does no harm because
    // nobody asked for that member.
    EXPECT_TRUE(read("{\"FIRST\":\"1\",\"first\":\"2\",\"other\":3}", a, b));
    EXPECT_EQ(a, DruString("2"));     // the later match wins
    EXPECT_EQ(b, DruString("keep"));  // absent: unchanged
    EXPECT_TRUE(read("{\"second\":\"\\u00e9\"}", a, b));
    EXPECT_EQ(b, DruString(u"\u00e9"));
    // An asked member that is not a string makes the whole read fail, unlike one that is absent.
    EXPECT_FALSE(read("{\"second\":null}", a, b));
    EXPECT_FALSE(read("\"text\"", a, b));
    EXPECT_FALSE(read("{", a, b));

    // Empty fields are dropped, not kept as empty strings. A login text with nothing between two
    // colons therefore has one field too few and is refused.
    EXPECT_EQ(DeviceSession::splitFields(DruString("::a::b:")), (std::vector<DruString>{DruString("a"), DruString("b")}));
    DruString nonce = DeviceSession::makeNonce();
    EXPECT_EQ(nonce.length(), 28u);
    // The nonce is sent as one field of a colon-separated text; it is also expected to be free of
    // dashes.
    EXPECT_EQ(nonce.indexOf(DruString("-")), -1);
    EXPECT_NE(nonce, DeviceSession::makeNonce());
}

// ---- the handshake against the real printer list

// Answers the handshake's questions from a VekDeviceManager on a real database, registering the
// way the device server does (the existing auth key of a known serial number, else a new one).
class ListBackedFacade : public TestDeviceFacade {
public:
    explicit ListBackedFacade(VekDeviceManager& devices) : _devices(devices) {}

    // Replaces the base class's lookup and with it the hold, so holdLogins has no effect on this
    // facade.
    DruString serialNumberOfAuthKey(const DruString& authKey) override { return _devices.serialOfAuthKey(authKey); }
    DruString authKeyOfSerialNumber(const DruString& serial) override { return _devices.authKeyOfSerial(serial); }
    void registerDevice(const DruString& serial, const DruString&, DruString& authKeyOut) override
    {
        // A known printer gets the key it already has. A new one would lock out a printer that
        // still logs in with the first.
        authKeyOut = _devices.authKeyOfSerial(serial);
        if (authKeyOut.isEmpty()) {
            authKeyOut = DruUuid(true).toString();
            // A UUID's text has 36 characters; without its 4 dashes the 32 of an auth key remain.
            authKeyOut.replaceOccurrences(DruString(u"-"), DruString(), true);
        }
        DiscoveredPrinter entry;
        entry.serialNumber = serial;
        entry.emulation = 0x30;
        // Done for a known serial number as well: the list must update its entry and not add a
        // second one, which the test checks by counting rows.
        _devices.registerDiscovered(entry, authKeyOut, DruString());
    }
    void connected(int32_t handle) override
    {
        auto* session = static_cast<DeviceSession*>(sessionByHandle(handle));
        // Attached before the event is recorded, so a test that has seen "connected" can already
        // find the handle by the printer's key.
        _devices.attachSession(handle, session->serialNumber());
        TestDeviceFacade::connected(handle);
    }

private:
    // Not owned: the list has to be created before the facade and outlive it.
    VekDeviceManager& _devices;
};

class VekBackEndServerSessionListTest : public test::VekDbManagerFixture {};

std::string registerPrinter(int port, const std::string& serial)
{
    TestPrinter printer(port);
    std::string nonce = printer.exchangeKeys(1000);
    printer.send(1009, jsonMember("serial_number", printer.encryptForServer(serial + ":" + nonce + ":QUORVEL")));
    std::optional<std::string> reply = printer.readToClose();
    // 8 bytes are the header alone, so anything up to that holds no key. The text returned instead
    // fails the callers' comparisons.
    if (!reply || reply->size() <= 8) return "<no reply>";
    return printer.decryptMine(TestPrinter::member(reply->substr(8), "auth_key"));
}

TEST_F(VekBackEndServerSessionListTest, RegisteredPrinterLogsInWithItsIssuedKey)
{
    VekDeviceManager devices(manager);
    ListBackedFacade server(devices);

    std::string authKey = registerPrinter(server.port, "QP-7");
    ASSERT_EQ(authKey.size(), 32u);
    EXPECT_EQ(devices.authKeyOfSerial(DruString("QP-7")).toUtf8(), authKey);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_PRINTER") + " WHERE SERIAL_NUMBER = 'QP-7'"), "1");
    // Registering again keeps the printer's key and its one row.
    EXPECT_EQ(registerPrinter(server.port, "QP-7"), authKey);
    // Counts the whole table without a condition, so a second row under any serial number would
    // show.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + q("TB_PRINTER")), "1");

    {
        TestPrinter other(server.port);
        std::string nonce = other.exchangeKeys(2000);
        // The serial number is known, but the key is not the one issued to it, so the login is
        // refused like any other wrong one.
        EXPECT_EQ(other.login(std::string(AUTH_KEY) + ":QP-7:" + nonce), "2020");
    }
    TestPrinter printer(server.port);
    std::string nonce = printer.exchangeKeys(2000);
    ASSERT_EQ(printer.login(authKey + ":QP-7:" + nonce), "ChaCha12");
    ASSERT_EQ(printer.chooseCipher("ChaCha12").size(), 81u);
    // The refused login above counts as one of the three. The two registrations add none, because
    // this facade's registerDevice does not record.
    ASSERT_TRUE(server.waitForEvents(3));
    EXPECT_EQ(server.events(), (std::vector<std::string>{"rejected []", "authenticated QP-7", "connected QP-7"}));
    uint64_t key = devices.keyOfSerial(DruString("QP-7"));
    // 0 stands for an unknown serial number and -1 for a printer without a connection, so together
    // these show that the list knows the printer and has its session attached.
    EXPECT_NE(key, 0u);
    EXPECT_NE(devices.handleOfKey(key), -1);
}

} // namespace
