/*
 * Tests RSA key pairs, their hexadecimal key texts and the encryption of text in blocks through
 * DruRSAKeyManager and DruRSAKey. A manager generates a pair and gives out both keys as text;
 * static functions load such text into key holders, which encrypt and decrypt then use. OpenSSL is
 * also called directly, to confirm the key format independently and to build input that encrypt
 * would not produce. The failure tests check that the caller's output text stays as it was.
 */
#include "DruRSAKeyManager.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DruMemoryStream.h"
#include "DruRSAKey.h"
#include "DruString.h"

namespace Uvra {
namespace {

class DruRSAKeyManagerTest : public ::testing::Test {
protected:
    // Generating an RSA pair is slow, so one manager serves the whole suite and the tests only
    // read from it.
    static void SetUpTestSuite() { manager = new DruRSAKeyManager(1024); }
    static void TearDownTestSuite() {
        delete manager;
        manager = nullptr;
    }

    static std::vector<uint8_t> bytesOf(const DruString& hex) {
        std::vector<uint8_t> out;
        // A non-fatal check, because the fatal form cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(DruString::hexToBytes(out, hex));
        return out;
    }
    static DruString hexOf(const std::vector<uint8_t>& bytes) {
        DruString s;
        s.setHexOf(bytes.data(), static_cast<int32_t>(bytes.size()));
        return s;
    }
    static DruString repeated(char c, size_t n) { return DruString(std::string(n, c)); }

    static DruRSAKeyManager* manager;
};

DruRSAKeyManager* DruRSAKeyManagerTest::manager = nullptr;

TEST_F(DruRSAKeyManagerTest, KeyTextsAreUpperCaseHexOfPkcs1DerWithExponentThree) {
    const DruString& pub = manager->publicKey();
    // The DER adds up to a 3-byte sequence header, 3 + 129 bytes for the modulus and 3 for the
    // exponent, 138 in all or 276 digits.
    ASSERT_EQ(pub.length(), 276u); // 138 bytes: 1024-bit modulus with a leading zero, exponent 3
    for (uint32_t i = 0; i < pub.length(); ++i) {
        char16_t c = pub[i];
        ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << "position " << i;
    }
    EXPECT_EQ(manager->keySize(), 1024);

    // OpenSSL's own PKCS#1 parsers read both texts, and they form one pair.
    std::vector<uint8_t> pubDer = bytesOf(pub);
    const unsigned char* p = pubDer.data();
    EVP_PKEY* publicKey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pubDer.size()));
    ASSERT_NE(publicKey, nullptr);
    // The parser moves p past what it has read, so reaching the end proves that no bytes follow
    // the key.
    EXPECT_EQ(p, pubDer.data() + pubDer.size());
    std::vector<uint8_t> privDer = bytesOf(manager->privateKey());
    p = privDer.data();
    EVP_PKEY* privateKey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(privDer.size()));
    ASSERT_NE(privateKey, nullptr);
    // Compares the public parts, which a private key also contains; 1 means equal.
    EXPECT_EQ(EVP_PKEY_eq(publicKey, privateKey), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 1024);
    // Starting from null makes OpenSSL allocate the number, which the test then has to free.
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_TRUE(BN_is_word(e, 3));
    BN_free(e);
    EVP_PKEY_free(publicKey);
    EVP_PKEY_free(privateKey);
}

TEST_F(DruRSAKeyManagerTest, EachManagerMakesAFreshPair) {
    DruRSAKeyManager other(1024);
    EXPECT_NE(other.publicKey(), manager->publicKey());
}

// PKCS#1 padding takes at least 11 bytes of a 128-byte block, leaving 117 for text. Thus 117 bytes
// give one block or 256 digits, 118 give two and 235 give three. Empty text still makes one block.
TEST_F(DruRSAKeyManagerTest, CipherLengthFollowsBlocksOf117BytesAndRoundTrips) {
    struct Case {
        size_t plainBytes;
        uint32_t hexDigits;
    } cases[] = {{0, 256}, {1, 256}, {117, 256}, {118, 512}, {234, 512}, {235, 768}};
    DruRSAKey pub, priv;
    ASSERT_TRUE(DruRSAKeyManager::loadPublicKey(manager->publicKey(), pub));
    ASSERT_TRUE(DruRSAKeyManager::loadPrivateKey(manager->privateKey(), priv));
    for (const Case& c : cases) {
        std::string plain;
        // Since 117 % 26 is 13, the second block starts with n and not a, so blocks joined in the
        // wrong order would be noticed.
        for (size_t i = 0; i < c.plainBytes; ++i) plain += static_cast<char>('a' + i % 26);
        DruString cipher;
        ASSERT_TRUE(DruRSAKeyManager::encrypt(pub, DruString(plain), cipher)) << c.plainBytes;
        EXPECT_EQ(cipher.length(), c.hexDigits) << c.plainBytes;
        // A value set beforehand shows that decrypt replaces the text even when the result is
        // empty.
        DruString back(u"unchanged");
        ASSERT_TRUE(DruRSAKeyManager::decrypt(priv, cipher, back)) << c.plainBytes;
        EXPECT_EQ(back.toUtf8(), plain);
    }
}

// Decrypted bytes must be joined before they are decoded as UTF-8; decoding block by block would
// break the split character.
TEST_F(DruRSAKeyManagerTest, MultiByteTextSplitAcrossBlocksRoundTrips) {
    DruRSAKey pub, priv;
    DruRSAKeyManager::loadPublicKey(manager->publicKey(), pub);
    DruRSAKeyManager::loadPrivateKey(manager->privateKey(), priv);
    // 116 ASCII bytes put the second byte of the first "é" into the next block.
    DruString text(std::string(116, 'x') + "\xC3\xA9\xED\x95\x9C serial:nonce");
    DruString cipher, back;
    ASSERT_TRUE(DruRSAKeyManager::encrypt(pub, text, cipher));
    ASSERT_TRUE(DruRSAKeyManager::decrypt(priv, cipher, back));
    EXPECT_EQ(back, text);
}

// The cipher text is made with OpenSSL itself so that the plain text can hold a zero byte in the
// middle. decrypt still succeeds but gives back only what stands before that byte.
TEST_F(DruRSAKeyManagerTest, DecryptStopsAtTheFirstZeroByte) {
    DruRSAKey priv;
    DruRSAKeyManager::loadPrivateKey(manager->privateKey(), priv);
    std::vector<uint8_t> der = bytesOf(manager->publicKey());
    const unsigned char* p = der.data();
    EVP_PKEY* pub = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(pub, nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    const unsigned char plain[] = {'a', 'b', 0, 'c', 'd'};
    std::vector<uint8_t> cipher(128);
    // Holds the room on entry and the number of bytes written on return.
    size_t length = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &length, plain, sizeof plain), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);

    DruString out;
    ASSERT_TRUE(DruRSAKeyManager::decrypt(priv, hexOf(cipher), out));
    EXPECT_EQ(out, DruString(u"ab"));
}

TEST_F(DruRSAKeyManagerTest, DecryptRefusesBadCipherTextAndKeepsTheOutText) {
    DruRSAKey pub, priv;
    DruRSAKeyManager::loadPublicKey(manager->publicKey(), pub);
    DruRSAKeyManager::loadPrivateKey(manager->privateKey(), priv);
    DruString good;
    ASSERT_TRUE(DruRSAKeyManager::encrypt(pub, DruString(u"hello"), good));
    DruString twoBlocks;
    ASSERT_TRUE(DruRSAKeyManager::encrypt(pub, repeated('z', 200), twoBlocks));

    // Cipher texts that must be refused. A good block has 256 digits, so 254 digits are 127 bytes
    // and 384 digits are one and a half blocks.
    struct Case {
        const char* name;
        DruString hex;
    } cases[] = {
        {"odd digit count", good.substring(0, 255)},
        {"not a whole block", good.substring(0, 254)},
        {"one and a half blocks", twoBlocks.substring(0, 384)},
        {"non-hex digit", DruString(u"G") + good.substring(1)},
        {"blank inside", DruString(u" ") + good.substring(1)},
        {"value above the modulus", repeated('F', 256)},
        {"block of zeros", repeated('0', 256)},
        {"second block broken", good + repeated('0', 256)},
        {"more blocks than allowed", repeated('0', 256 * (DruRSAKeyManager::MAX_CIPHER_BLOCKS + 1))},
    };
    for (const Case& c : cases) {
        DruString out(u"unchanged");
        EXPECT_FALSE(DruRSAKeyManager::decrypt(priv, c.hex, out)) << c.name;
        // In the row with a broken second block the first one decrypts well, so the output may be
        // assigned only after the last block has succeeded.
        EXPECT_EQ(out, DruString(u"unchanged")) << c.name;
    }
    DruString out(u"unchanged");
    // Empty cipher text counts as zero blocks and succeeds with empty text.
    EXPECT_TRUE(DruRSAKeyManager::decrypt(priv, DruString(), out));
    EXPECT_TRUE(out.isEmpty());
}

// A true result from loading means that the text was acceptable hexadecimal, not that it held a
// key. Callers must also check isEmpty().
TEST_F(DruRSAKeyManagerTest, LoadRefusesBadHexAndLeavesJunkKeysEmpty) {
    DruRSAKey key;
    // Text that is hexadecimal but no key: loaded "successfully", holder empty.
    for (const DruString& junk : {DruString(u"00112233"), DruString(), manager->privateKey()}) {
        EXPECT_TRUE(DruRSAKeyManager::loadPublicKey(junk, key));
        EXPECT_TRUE(key.isEmpty());
    }
    EXPECT_TRUE(DruRSAKeyManager::loadPrivateKey(manager->publicKey(), key));
    EXPECT_TRUE(key.isEmpty());
    // Text that is not hexadecimal, or too long for a key: refused.
    for (const DruString& bad : {manager->publicKey().substring(1), DruString(u"zz") + manager->publicKey(),
                                 manager->publicKey() + repeated('0', 2 * 4096)}) {
        // Loads a good key first, so the empty holder afterwards proves that a refused text also
        // clears the previous key.
        ASSERT_TRUE(DruRSAKeyManager::loadPublicKey(manager->publicKey(), key));
        EXPECT_FALSE(DruRSAKeyManager::loadPublicKey(bad, key));
        EXPECT_TRUE(key.isEmpty());
    }
    // Lower-case digits are accepted.
    DruString lower = manager->publicKey();
    lower.toLower();
    EXPECT_TRUE(DruRSAKeyManager::loadPublicKey(lower, key));
    EXPECT_FALSE(key.isEmpty());
}

TEST_F(DruRSAKeyManagerTest, EmptyHolderAndTinyKeyMakeEncryptAndDecryptFail) {
    DruRSAKey empty;
    DruString out(u"unchanged");
    EXPECT_FALSE(DruRSAKeyManager::encrypt(empty, DruString(u"x"), out));
    // Empty cipher text succeeds with a loaded key, so the failure here comes from the empty
    // holder.
    EXPECT_FALSE(DruRSAKeyManager::decrypt(empty, DruString(), out));
    EXPECT_EQ(out, DruString(u"unchanged"));

    // A device key whose 8-byte modulus leaves no room for padding.
    DruRSAKey tiny;
    // This text loads as a key, but 8 bytes are fewer than the 11 that the padding needs, so the
    // failure shows up in encrypt.
    ASSERT_TRUE(DruRSAKeyManager::loadPublicKey(DruString(u"300E020900C5A1B2C3D4E5F607020103"), tiny));
    EXPECT_FALSE(DruRSAKeyManager::encrypt(tiny, DruString(u"x"), out));
    EXPECT_EQ(out, DruString(u"unchanged"));
}

TEST_F(DruRSAKeyManagerTest, SharedKeysDecryptOnManyThreadsAtOnce) {
    // The shared form reports text that holds no key as null, where the other loaders return true
    // with an empty holder.
    EXPECT_EQ(DruRSAKeyManager::loadSharedPrivateKey(DruString(u"3000")), nullptr);
    EXPECT_EQ(DruRSAKeyManager::loadSharedPrivateKey(DruString()), nullptr);

    // More keys than a thread keeps copies of, taken in turn, so that copies are dropped and
    // made again; each round also meets a value that does not decrypt.
    std::vector<std::unique_ptr<DruRSAKeyManager>> pairs;
    std::vector<std::shared_ptr<const DruRSAKey>> keys;
    std::vector<DruString> values;
    for (int i = 0; i < 6; ++i) {
        // The null entry keeps the indexes in line with keys and values while the suite's manager
        // supplies the first pair.
        pairs.push_back(i == 0 ? nullptr : std::make_unique<DruRSAKeyManager>(1024));
        const DruRSAKeyManager& pair = i == 0 ? *manager : *pairs.back();
        keys.push_back(DruRSAKeyManager::loadSharedPrivateKey(pair.privateKey()));
        ASSERT_NE(keys.back(), nullptr);
        // A shared key has a nonzero id of its own, which tells it apart from other shared keys.
        EXPECT_NE(keys.back()->shareId(), 0u);
        DruRSAKey publicKey;
        ASSERT_TRUE(DruRSAKeyManager::loadPublicKey(pair.publicKey(), publicKey));
        values.emplace_back();
        ASSERT_TRUE(DruRSAKeyManager::encrypt(publicKey, DruString("value " + std::to_string(i)), values.back()));
    }
    EXPECT_NE(keys[0]->shareId(), keys[1]->shareId());
    const DruString zeros = repeated('0', 256); // one block that is no PKCS#1 value under any key

    // The threads only count errors; the check itself waits until they have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 12; ++round) {
                // Threads start at different keys and move on by one each round, so t = 7 starts
                // at 7 % 6 = 1. Twelve rounds take a thread through the six keys twice.
                const size_t i = static_cast<size_t>(t + round) % keys.size();
                DruString plain;
                // The failing value comes first, so the good one after it shows that a failed
                // decryption does not spoil the key for later use.
                if (DruRSAKeyManager::decrypt(*keys[i], zeros, plain)) ++wrong;
                if (!DruRSAKeyManager::decrypt(*keys[i], values[i], plain) ||
                    plain != DruString("value " + std::to_string(i)))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DruRSAKeyManagerTest, KeyHolderWritesAndReadsDerThroughStreams) {
    DruRSAKey key;
    DruMemoryStream empty;
    empty.init(16, true, 0, true);
    // An empty holder has nothing to write, and the stream must stay untouched.
    EXPECT_FALSE(key.writeDer(DruRSAKey::PUBLIC_KEY, empty));
    EXPECT_EQ(empty.position(), 0u);

    ASSERT_TRUE(DruRSAKeyManager::loadPrivateKey(manager->privateKey(), key));
    DruMemoryStream stream;
    stream.init(32, true, 0, true);
    // A private key includes the public values, so its holder can write the public form too. The
    // stream starts at 32 bytes and has to grow to take the 138.
    ASSERT_TRUE(key.writeDer(DruRSAKey::PUBLIC_KEY, stream));
    EXPECT_EQ(stream.position(), 138u);
    EXPECT_EQ(stream.length(), 138u);
    DruString hex;
    hex.setHexOf(stream.buffer(), static_cast<int32_t>(stream.length()));
    EXPECT_EQ(hex, manager->publicKey());

    // Read back from a zeroed room larger than the key: the DER's length decides.
    std::vector<uint8_t> room(4096, 0);
    std::copy(stream.buffer(), stream.buffer() + stream.length(), room.begin());
    DruMemoryStream attached;
    // The length covers the whole room, so the zeros after the key are part of what readDer sees.
    // The stream does not own the room, which has to outlive it.
    attached.attach(room.data(), static_cast<uint32_t>(room.size()), static_cast<uint32_t>(room.size()));
    DruRSAKey publicOnly;
    EXPECT_TRUE(publicOnly.readDer(DruRSAKey::PUBLIC_KEY, attached));
    ASSERT_FALSE(publicOnly.isEmpty());
    // The size is in bytes: 1024 / 8 = 128.
    EXPECT_EQ(publicOnly.size(), 128);
}

} // namespace
} // namespace Uvra
