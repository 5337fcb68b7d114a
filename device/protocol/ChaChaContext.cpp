/*
 * Produces the ChaCha keystream and XORs data with it. A context is keyed first, may then be moved
 * to another block counter, and can be fed through chachaXor in pieces of any size. Unused
 * keystream bytes carry over between calls, so split input gives the same output as one long call.
 */
#include "ChaChaContext.h"

#include "DruLittleEndian.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace Uvra {

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers use 16, 12, 8 and 7.
uint32_t rotateLeft(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarterRound(uint32_t* x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotateLeft(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotateLeft(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotateLeft(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotateLeft(x[b] ^ x[c], 7);
}

} // namespace

void chachaInit(ChaChaContext& context) { std::memset(&context, 0, sizeof context); }

void chachaKeySetup(ChaChaContext& context, const uint8_t* key, size_t keyLength, const uint8_t nonce[8])
{
    const char* constant = keyLength == 32 ? "expand 32-byte k" : "expand 16-byte k";
    const uint8_t* c = reinterpret_cast<const uint8_t*>(constant);
    // Any length other than 32 takes the 16-byte path, so the key must hold at least 16 bytes.
    const uint8_t* secondHalf = keyLength == 32 ? key + 16 : key;
    for (int i = 0; i < 4; ++i) {
        context.state[i] = DruLittleEndian::read32(c + 4 * i);
        context.state[4 + i] = DruLittleEndian::read32(key + 4 * i);
        context.state[8 + i] = DruLittleEndian::read32(secondHalf + 4 * i);
    }
    // Keying resets the counter, so chachaSetCounter has to come after it.
    context.state[12] = 0;
    context.state[13] = 0;
    context.state[14] = DruLittleEndian::read32(nonce);
    context.state[15] = DruLittleEndian::read32(nonce + 4);
    context.bytesLeft = 0;
}

void chachaSetCounter(ChaChaContext& context, uint64_t counter)
{
    context.state[12] = static_cast<uint32_t>(counter);
    context.state[13] = static_cast<uint32_t>(counter >> 32);
    // Leftover keystream belongs to the old position; dropping it makes the next chachaXor start
    // at the new block.
    context.bytesLeft = 0;
}

void chachaBlock(ChaChaContext& context, int rounds)
{
    uint32_t x[16];
    std::memcpy(x, context.state, sizeof x);
    // Each pass is two rounds, four columns and then four diagonals, so 12 rounds take 6 passes.
    for (int i = 0; i < rounds / 2; ++i) {
        quarterRound(x, 0, 4, 8, 12);
        quarterRound(x, 1, 5, 9, 13);
        quarterRound(x, 2, 6, 10, 14);
        quarterRound(x, 3, 7, 11, 15);
        quarterRound(x, 0, 5, 10, 15);
        quarterRound(x, 1, 6, 11, 12);
        quarterRound(x, 2, 7, 8, 13);
        quarterRound(x, 3, 4, 9, 14);
    }
    // Adding the starting state keeps the rounds from being run backwards to the key.
    for (int i = 0; i < 16; ++i) DruLittleEndian::write32(context.keystream + 4 * i, x[i] + context.state[i]);
    OPENSSL_cleanse(x, sizeof x);
    // Each && goes on to the next word only when the one before it wrapped to zero.
    if (++context.state[12] == 0 && ++context.state[13] == 0 && ++context.state[14] == 0) ++context.state[15];
}

void chachaXor(ChaChaContext& context, uint8_t* output, const uint8_t* input, size_t length, int rounds)
{
    size_t done = 0;
    if (context.bytesLeft > 0) {
        size_t take = std::min<size_t>(length, context.bytesLeft);
        // Unused bytes sit at the end of the block: with 24 left, reading starts at offset 40.
        const uint8_t* k = context.keystream + (64 - context.bytesLeft);
        for (size_t i = 0; i < take; ++i) output[i] = input[i] ^ k[i];
        context.bytesLeft -= take;
        done = take;
    }
    while (done < length) {
        chachaBlock(context, rounds);
        size_t take = std::min<size_t>(length - done, 64);
        for (size_t i = 0; i < take; ++i) output[done + i] = input[done + i] ^ context.keystream[i];
        // For 100 bytes and no leftover, the passes take 64 and 36 bytes, and 28 remain for the
        // next call.
        context.bytesLeft = 64 - take;
        done += take;
    }
}

void chachaWipe(ChaChaContext& context) { OPENSSL_cleanse(&context, sizeof context); }

} // namespace Uvra
