// The server's CPU for one printer login: the key exchange (2000), the login (2010) and the cipher
// choice (2012) handled by a device session, with the packets handed to it directly (no sockets)
// and the printer list in memory; beside its peer in the same run, the two RSA private-key
// operations a login cannot do without, made straight on one prepared OpenSSL context. Login /
// peer is the share of a login that is not its RSA work. The printer's own steps run with the
// timer paused. Under callgrind, toggle collection on VekBackEndServerSession::packetReceived and
// sendCompleted to count the server's instructions alone.
#include <benchmark/benchmark.h>

#include "DruRSAKey.h"
#include "DruRSAKeyManager.h"
#include "DruString.h"
#include "Packet.h"
#include "VekBackEndServerFacade.h"
#include "VekBackEndServerSession.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <rapidjson/document.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Uvra;

namespace {

const char* const SERIAL = "QP-100-0042";
const char* const AUTH_KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class BenchFacade : public VekBackEndServerFacade {
public:
    BenchFacade() : VekBackEndServerFacade(1, 1, 120000) { setKeyTexts(keys.publicKey(), keys.privateKey()); }
    DruString serialNumberOfAuthKey(const DruString& key) override
    {
        return key == DruString(AUTH_KEY) ? DruString(SERIAL) : DruString();
    }
    DruString authKeyOfSerialNumber(const DruString& serial) override
    {
        return serial == DruString(SERIAL) ? DruString(AUTH_KEY) : DruString();
    }

    DruRSAKeyManager keys{1024};
};

void fill(Packet& packet, uint16_t id, const std::string& body)
{
    packet.writeHeader(id, PTYPE_NEW);
    packet.write(body.data(), static_cast<uint32_t>(body.size()));
    packet.flip(false);
}

std::string json(const char* name, const DruString& value)
{
    return "{\"" + std::string(name) + "\":\"" + value.toUtf8() + "\"}";
}

std::string replyMember(VekBackEndServerSession& session, const char* name)
{
    Packet& reply = session.replyPacket();
    std::string body(reinterpret_cast<const char*>(reply.buffer()) + Packet::headerSize(PTYPE_NEW), reply.bodyLength());
    rapidjson::Document document;
    document.Parse(body.c_str());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember(name) || !document[name].IsString())
        return std::string();
    return document[name].GetString();
}

void BM_ServerLogin(benchmark::State& state)
{
    BenchFacade facade;
    DruRSAKeyManager printerKeys(1024);
    DruRSAKey printerKey, serverKey;
    DruRSAKeyManager::loadPrivateKey(printerKeys.privateKey(), printerKey);
    DruRSAKeyManager::loadPublicKey(facade.keys.publicKey(), serverKey);
    const std::string keyRequest = json("public_key", printerKeys.publicKey());
    // PKCS#1 v1.5 values are random, but the server takes the same cipher choice every time.
    DruString cipherValue;
    DruRSAKeyManager::encrypt(serverKey, DruString(u"ChaCha12"), cipherValue);
    const std::string cipherRequest = json("algorithm_list", cipherValue);

    VekBackEndServerSession session(&facade);
    Packet packet;
    for (auto _ : state) {
        session.attach(0);
        fill(packet, VekBackEndServerSession::JOD_REQUEST_CONNECT_KEY, keyRequest);
        session.packetReceived(packet);
        session.sendCompleted(1, 0, 0);

        state.PauseTiming();
        DruString nonce, loginValue;
        DruRSAKeyManager::decrypt(printerKey, DruString(replyMember(session, "nonce")), nonce);
        DruRSAKeyManager::encrypt(serverKey, DruString(std::string(AUTH_KEY) + ":" + SERIAL + ":") + nonce, loginValue);
        fill(packet, VekBackEndServerSession::JOD_REQUEST_LOGIN, json("connect_key", loginValue));
        state.ResumeTiming();

        session.packetReceived(packet);
        session.sendCompleted(1, 0, 0);
        fill(packet, VekBackEndServerSession::JOD_REQUEST_CIPHER, cipherRequest);
        session.packetReceived(packet);
        session.sendCompleted(1, 0, 0);
        if (session.handshakeState() != VekBackEndServerSession::HS_ESTABLISHED) {
            state.SkipWithError("the login was not established");
            break;
        }
    }
}

// The peer: a login's two private-key operations (the login text and the cipher choice), with
// the key parsed and the context made before the loop.
void BM_LoginPrivateKeyOperations(benchmark::State& state)
{
    DruRSAKeyManager keys(1024);
    DruRSAKey publicKey, privateKey;
    DruRSAKeyManager::loadPublicKey(keys.publicKey(), publicKey);
    DruRSAKeyManager::loadPrivateKey(keys.privateKey(), privateKey);
    std::vector<std::vector<uint8_t>> values;
    for (const char* text : {"0f1e2d3c4b5a69788796a5b4c3d2e1f0:QP-100-0042:0123456789abcdef0123456789ab", "ChaCha12"}) {
        DruString hex;
        DruRSAKeyManager::encrypt(publicKey, DruString(text), hex);
        std::vector<uint8_t> bytes;
        DruString::hexToBytes(bytes, hex);
        values.push_back(bytes);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey.key(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    unsigned int off = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX_set_params(ctx, params);
#endif
    unsigned char plain[128];
    for (auto _ : state) {
        for (const std::vector<uint8_t>& value : values) {
            size_t length = sizeof plain;
            if (EVP_PKEY_decrypt(ctx, plain, &length, value.data(), value.size()) != 1) {
                state.SkipWithError("decryption failed");
                break;
            }
            benchmark::DoNotOptimize(plain);
        }
    }
    EVP_PKEY_CTX_free(ctx);
}
// VEK_BENCH_ITERATIONS=N runs each exactly N times, so that instruction counts divide evenly.
int registerAll()
{
    const char* fixed = std::getenv("VEK_BENCH_ITERATIONS");
    for (auto* registered : {benchmark::RegisterBenchmark("BM_ServerLogin", BM_ServerLogin),
                             benchmark::RegisterBenchmark("BM_LoginPrivateKeyOperations", BM_LoginPrivateKeyOperations)}) {
        registered->Unit(benchmark::kMicrosecond);
        if (fixed != nullptr && std::atoi(fixed) > 0) registered->Iterations(std::atoi(fixed));
    }
    return 0;
}

const int registeredAll = registerAll();

} // namespace
