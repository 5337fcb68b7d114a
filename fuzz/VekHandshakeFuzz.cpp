// Drives a device session's handshake with arbitrary packets, without a network: each input is a
// run of (u16 id, u16 length, body) records handed to packetReceived, each followed by a send
// completion. Exercises the body readers, the printer-key load and encryption with keys the
// input supplies, and the state machine's refusals.
#include "DruRSAKeyManager.h"
#include "Packet.h"
#include "VekBackEndServerFacade.h"
#include "VekBackEndServerSession.h"
#include "VekChaCha.h"

#include <cstddef>
#include <cstdint>

using namespace Uvra;

namespace {

class FuzzFacade : public VekBackEndServerFacade {
public:
    FuzzFacade() : VekBackEndServerFacade(1, 1, 1000) { setKeyTexts(_keys.publicKey(), _keys.privateKey()); }
    DruString serialNumberOfAuthKey(const DruString& key) override { return key == u"A" ? DruString("S") : DruString(); }
    DruString authKeyOfSerialNumber(const DruString& serial) override { return serial == u"S" ? DruString("A") : DruString(); }
    void registerDevice(const DruString&, const DruString&, DruString& out) override { out = DruString("A"); }

private:
    DruRSAKeyManager _keys{1024};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFacade* facade = new FuzzFacade(); // one key pair for the whole run
    const std::string whole(reinterpret_cast<const char*>(data), size);
    VekBackEndServerSession session(facade);
    session.attach(0);
    Packet packet;
    while (size >= 4) {
        uint16_t id = static_cast<uint16_t>(data[0] | data[1] << 8);
        size_t length = static_cast<size_t>(data[2] | data[3] << 8);
        data += 4;
        size -= 4;
        if (length > size) length = size;
        packet.writeHeader(id, PTYPE_NEW);
        packet.write(data, static_cast<uint32_t>(length));
        packet.flip(false);
        session.packetReceived(packet);
        session.sendCompleted(1, 0, 0);
        data += length;
        size -= length;
    }
    // The same bytes as a key text must never write outside the cipher's key and nonce.
    VekChaCha<12> cipher;
    cipher.setKey(DruString(whole));
    return 0;
}
