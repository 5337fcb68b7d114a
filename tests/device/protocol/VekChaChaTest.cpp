// The ChaCha core against published vectors (20 and 8 rounds, where the same code must give the
// reference output) and 12-round vectors derived from the definition, then the session cipher's
// keystream rules and key text.
#include "ChaChaContext.h"
#include "VekChaCha.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

using namespace Uvra;

namespace {

// Each pair of digits becomes one byte, so "1f" gives 0x1F. The bound i + 1 < hex.size() holds for
// an empty string, where size() - 1 would wrap, and it drops a last unpaired digit. A pair that
// does not start with a hex digit makes std::stoi throw, which fails the test.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The high half of the byte comes first and letters are lower case, because results are compared
// as text with the lower-case vectors in the tests. A mismatch then prints as readable hex.
std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The bytes 00, 01, ... 1f, the same key that the first field of KEY_TEXT spells out, so core and
// session cipher results can be compared.
std::vector<uint8_t> sequenceKey()
{
    std::vector<uint8_t> key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    return key;
}

// XOR of `input` with the keystream from `counter` on.
std::vector<uint8_t> coreXor(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce, uint64_t counter,
                             const std::vector<uint8_t>& input, int rounds)
{
    // A new context for each call means no unused keystream bytes carry over from an earlier one.
    // The counter is set after the key and before the XOR, since it selects the block that the
    // first output byte comes from.
    ChaChaContext context;
    chachaInit(context);
    chachaKeySetup(context, key.data(), key.size(), nonce.data());
    chachaSetCounter(context, counter);
    std::vector<uint8_t> out(input.size());
    chachaXor(context, out.data(), input.data(), input.size(), rounds);
    return out;
}

std::vector<uint8_t> keystream(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce, uint64_t counter,
                               size_t length, int rounds)
{
    // XOR with zero bytes leaves the keystream itself as the output.
    return coreXor(key, nonce, counter, std::vector<uint8_t>(length, 0), rounds);
}

// The nonce and the expected output are hex text. The length of the expected text also decides how
// much keystream a case asks for, so the two cannot drift apart.
struct CoreVector {
    const char* name;
    int rounds;
    std::vector<uint8_t> key;
    std::string nonce;
    uint64_t counter;
    std::string expected;
};

TEST(ChaChaCoreTest, KeystreamMatchesReferenceVectors)
{
    const std::vector<uint8_t> zeroKey(32, 0);
    // The words are little-endian: the RFC nonce bytes 00 00 00 09 read as 0x09000000, which
    // becomes the high half of the counter, while the RFC's own counter 1 stays in the low half.
    const CoreVector vectors[] = {
        // RFC 8439 2.3.2 block: its 32-bit counter 1 and 96-bit nonce 00000009 0000004a 00000000
        // are words 12-15 here, i.e. our 64-bit counter 0x09000000'00000001 and nonce 0000004a 00000000.
        {"rfc8439 block, 20 rounds", 20, sequenceKey(), "0000004a00000000", (uint64_t{0x09000000} << 32) | 1,
         "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
         "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
        {"zero key and nonce, 8 rounds", 8, zeroKey, "0000000000000000", 0,
         "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
         "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"},
        {"zero key and nonce, 12 rounds, two blocks", 12, zeroKey, "0000000000000000", 0,
         "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
         "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"
         "0bd58841203e74fe86fc71338ce0173dc628ebb719bdcbcc151585214cc089b4"
         "42258dcda14cf111c602b8971b8cc843e91e46ca905151c02744a6b017e69316"},
        {"sequence key, 12 rounds, 130 bytes", 12, sequenceKey(), "0001020304050607", 0,
         "6898eb04f3d151985e28e882f35daf28d2a1689f79081ffb08cdc48edbbd3dcd"
         "683c764f3dd7302293928ca3d4ef4194e6e22f41a72204a14b89115d06ca29fb"
         "0b9f6eba3da6793a928afe76cdf62a5d5b0898bb9bb2348612189fdb825e5aa7"
         "559c9ec79ff80d05079fad81e9bc2521b2ebcb179cebeade91f20ff3e13192d6"
         "0de2"},
    };
    for (const CoreVector& v : vectors) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> expected = fromHex(v.expected);
        // Two hex digits make one byte, so the 260 digits of the last case ask for 130 bytes: two
        // whole blocks and two bytes of a third.
        EXPECT_EQ(toHex(keystream(v.key, fromHex(v.nonce), v.counter, expected.size(), v.rounds)), v.expected);
    }
}

TEST(ChaChaCoreTest, EncryptsRfc8439SunscreenWithTwentyRounds)
{
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    std::vector<uint8_t> input(plain.begin(), plain.end());
    // The counter starts at 1, and the first four bytes of the RFC's nonce are zero here, so the
    // high half of the counter is zero too. The 114 bytes of text take one full block and 50 bytes
    // of the next.
    EXPECT_EQ(toHex(coreXor(sequenceKey(), fromHex("0000004a00000000"), 1, input, 20)),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
              "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
              "5af90bbf74a35be6b40b8eedf2785e42874d");
}

TEST(ChaChaCoreTest, CounterCarriesIntoHighWordAndNonceWords)
{
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so both 0 and 1 are accepted.
    ASSERT_GE(sodium_init(), 0);
    const std::vector<uint8_t> key = sequenceKey();
    const std::vector<uint8_t> nonce = fromHex("0001020304050607");
    // Across the low word's wrap: libsodium's original-layout ChaCha20 with a 64-bit counter.
    std::vector<uint8_t> zeros(192, 0), reference(192);
    crypto_stream_chacha20_xor_ic(reference.data(), zeros.data(), zeros.size(), nonce.data(), 0xFFFFFFFFu, key.data());
    // The 192 bytes are three blocks with counters 0xFFFFFFFF, 0x100000000 and 0x100000001.
    // Without the carry into the high word, the second and third blocks would repeat counters 0
    // and 1 and differ from the reference.
    EXPECT_EQ(toHex(keystream(key, nonce, 0xFFFFFFFFu, 192, 20)), toHex(reference));

    // Past the 64-bit counter: the next block is counter 0 with nonce word 14 incremented.
    std::vector<uint8_t> twoBlocks = keystream(key, nonce, UINT64_MAX, 128, 12);
    std::vector<uint8_t> carried = nonce;
    // Nonce byte 0 is the low byte of word 14. It is 00 here, so adding 1 to this byte alone
    // equals adding 1 to the whole word.
    carried[0] = static_cast<uint8_t>(carried[0] + 1);
    EXPECT_EQ(toHex(std::vector<uint8_t>(twoBlocks.begin() + 64, twoBlocks.end())),
              toHex(keystream(key, carried, 0, 64, 12)));
}

TEST(ChaChaCoreTest, XorContinuesWithUnusedBytesOfTheLastBlock)
{
    const std::vector<uint8_t> key = sequenceKey();
    const std::vector<uint8_t> nonce = fromHex("0001020304050607");
    std::vector<uint8_t> input(200);
    // Since 7 is odd, i * 7 takes 200 different byte values, so an output byte made from the wrong
    // input position shows up.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> whole = coreXor(key, nonce, 0, input, 12);

    ChaChaContext context;
    chachaInit(context);
    chachaKeySetup(context, key.data(), key.size(), nonce.data());
    std::vector<uint8_t> pieces(input.size());
    size_t offset = 0;
    // The pieces add up to 200 and stop just after, exactly on and inside block boundaries. The
    // 65-byte piece starts at offset 65, uses up the 63 bytes left of block 1 and takes two from
    // block 2. The empty piece must change nothing.
    for (size_t piece : {1, 63, 1, 65, 0, 70}) {
        chachaXor(context, pieces.data() + offset, input.data() + offset, piece, 12);
        offset += piece;
        // The expected remainder after the pieces is 63, 0, 63, 62, 62 and 56. The outer % 64
        // turns 64 into 0 when a piece ends on a block boundary, as at offset 64.
        EXPECT_EQ(context.bytesLeft, (64 - offset % 64) % 64) << "after " << offset << " bytes";
    }
    // If the pieces did not cover the input, the untouched tail of the output would be compared as
    // well, so the test stops here first.
    ASSERT_EQ(offset, input.size());
    EXPECT_EQ(pieces, whole);
}

TEST(ChaChaCoreTest, RoundsBelowTwoApplyNoDoubleRound)
{
    const std::vector<uint8_t> zero(32, 0);
    // With key, nonce and counter all zero, the four constant words are the only nonzero state, so
    // the first 16 bytes show the doubling: "expa" is 0x61707865, doubled 0xc2e0f0ca, stored as ca
    // f0 e0 c2.
    for (int rounds : {0, 1}) {
        // Without rounds the block is the state added to itself.
        std::vector<uint8_t> block = keystream(zero, std::vector<uint8_t>(8, 0), 0, 64, rounds);
        EXPECT_EQ(toHex(std::vector<uint8_t>(block.begin(), block.begin() + 16)),
                  "caf0e0c2dcc84066645ac4f2e8ca40d6"); // 2 x "expand 32-byte k"
    }
    // Rounds are applied in pairs, so an odd count loses its last one: 13 gives the same six
    // double rounds as 12.
    EXPECT_EQ(keystream(zero, std::vector<uint8_t>(8, 0), 0, 64, 13), keystream(zero, std::vector<uint8_t>(8, 0), 0, 64, 12));
}

TEST(ChaChaCoreTest, SixteenByteKeyUsesItsOwnConstantAndRepeatsTheKey)
{
    std::vector<uint8_t> shortKey(16);
    for (int i = 0; i < 16; ++i) shortKey[i] = static_cast<uint8_t>(0xA0 + i);
    ChaChaContext context;
    chachaInit(context);
    // The temporary nonce vector lives until the end of this statement, so its pointer is valid
    // for the duration of the call.
    chachaKeySetup(context, shortKey.data(), shortKey.size(), std::vector<uint8_t>(8, 0).data());
    EXPECT_EQ(context.state[1], 0x3120646eu); // "nd 1" of "expand 16-byte k"
    // Words 4 to 7 and 8 to 11 are the two halves of the key. The 16 key bytes all differ, so
    // equal halves mean the key was repeated in order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(context.state[4 + i], context.state[8 + i]);
}

// ---- the session cipher

const char* const KEY_TEXT = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f:0001020304050607";

std::vector<uint8_t> runCipher(VekCipher& cipher, const std::vector<uint8_t>& input, bool encrypt = true)
{
    // The output starts with three stale bytes, so a cipher that appended to it, or left it alone
    // for an empty message, would fail the comparisons.
    std::vector<uint8_t> out{9, 9, 9};
    if (encrypt)
        cipher.encrypt(input, out);
    else
        cipher.decrypt(input, out);
    return out;
}

TEST(VekChaChaTest, EveryMessageStartsTheKeystreamAtBlockZero)
{
    // One cipher object, keyed once, serves all the calls below. If the keystream position carried
    // over from message to message, the later comparisons would fail.
    VekChaCha<12> cipher;
    cipher.setKey(DruString(KEY_TEXT));
    const std::vector<uint8_t> stream = keystream(sequenceKey(), fromHex("0001020304050607"), 0, 130, 12);

    EXPECT_TRUE(runCipher(cipher, {}).empty());
    // Two one-byte messages use the first keystream byte twice.
    EXPECT_EQ(runCipher(cipher, {0x00}), std::vector<uint8_t>{stream[0]});
    EXPECT_EQ(runCipher(cipher, {0xFF}), std::vector<uint8_t>{static_cast<uint8_t>(stream[0] ^ 0xFF)});
    // A 65-byte message takes blocks 0 and 1; so does the other direction.
    std::vector<uint8_t> zeros(65, 0);
    EXPECT_EQ(runCipher(cipher, zeros), std::vector<uint8_t>(stream.begin(), stream.begin() + 65));
    EXPECT_EQ(runCipher(cipher, zeros, false), std::vector<uint8_t>(stream.begin(), stream.begin() + 65));

    std::vector<uint8_t> message(1000);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 31 + 5);
    // 1000 bytes are 15 blocks and 40 bytes. Decrypting with the same object works without setting
    // the key again because both directions start at block zero.
    EXPECT_EQ(runCipher(cipher, runCipher(cipher, message), false), message);
}

TEST(VekChaChaTest, KeyTextParsing)
{
    VekChaCha<12> lower, upper;
    lower.setKey(DruString(KEY_TEXT));
    // Upper case changes only the hex letters, so the parser has to read both forms to the same
    // bytes.
    upper.setKey(DruString(std::string(KEY_TEXT)).toUpper());
    EXPECT_EQ(upper.key(), lower.key());
    EXPECT_EQ(upper.nonce(), lower.nonce());
    EXPECT_EQ(lower.key()[31], 0x1F);
    EXPECT_EQ(lower.nonce()[7], 0x07);

    // Empty fields are skipped; a missing field leaves its part as it was.
    VekChaCha<12> skipped;
    // The two leading colons make two empty fields. Were they counted, the key would land in the
    // wrong field.
    skipped.setKey(DruString(std::string("::") + KEY_TEXT));
    EXPECT_EQ(skipped.key(), lower.key());
    EXPECT_EQ(skipped.nonce(), lower.nonce());
    VekChaCha<12> keyOnly;
    // The first 64 characters are the key field alone, with no colon. The nonce then keeps the
    // zeros of a new cipher.
    keyOnly.setKey(DruString(std::string(KEY_TEXT).substr(0, 64)));
    EXPECT_EQ(keyOnly.key(), lower.key());
    EXPECT_EQ(keyOnly.nonce(), (std::array<uint8_t, 8>{}));

    // Over-long fields never write past the key or the nonce.
    VekChaCha<12> longer;
    // The key field is two bytes too long and the nonce field four. The surplus is ignored, and
    // the nonce is still read from after the colon.
    longer.setKey(DruString(std::string(KEY_TEXT).substr(0, 64) + "ffff:" + "0001020304050607ffffffff"));
    EXPECT_EQ(longer.key(), lower.key());
    EXPECT_EQ(longer.nonce(), lower.nonce());
}

TEST(VekChaChaTest, KeyTextsAreFreshAndWellFormed)
{
    DruString first = makeCipherKeyText();
    DruString second = makeCipherKeyText();
    // Equal texts would set the same key and nonce, and so give the same keystream.
    EXPECT_NE(first, second);
    std::string text = first.toUtf8();
    // 64 digits for the 32-byte key, a colon, and 16 digits for the 8-byte nonce make 81. The
    // fixed positions used below depend on this length, so a mismatch ends the test.
    ASSERT_EQ(text.size(), 81u);
    EXPECT_EQ(text[64], ':');
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 64) continue;
        EXPECT_NE(std::string("0123456789abcdef").find(text[i]), std::string::npos) << text;
    }
    // The text a session sends is the key its own cipher uses.
    VekChaCha<12> cipher;
    cipher.setKey(first);
    EXPECT_EQ(toHex(std::vector<uint8_t>(cipher.key().begin(), cipher.key().end())), text.substr(0, 64));
    EXPECT_EQ(toHex(std::vector<uint8_t>(cipher.nonce().begin(), cipher.nonce().end())), text.substr(65));
}

} // namespace
