#pragma once

#include <cstddef>
#include <cstdint>

namespace Uvra {

// The state of the ChaCha core while one call runs: the original layout with a 64-bit block
// counter (words 12-13, low word first) and a 64-bit nonce (words 14-15). Lives on the caller's
// stack; holds key material, so callers wipe it when done (chachaWipe).
struct ChaChaContext {
    uint32_t state[16];
    uint8_t keystream[64];  // the last keystream block
    uint64_t bytesLeft;     // bytes at the end of keystream not used yet
};

// All fields zero.
void chachaInit(ChaChaContext& context);
// Constants, key (32 bytes, or 16 bytes used twice) and the 8 nonce bytes; counter 0.
void chachaKeySetup(ChaChaContext& context, const uint8_t* key, size_t keyLength, const uint8_t nonce[8]);
void chachaSetCounter(ChaChaContext& context, uint64_t counter);
// One keystream block for the current counter into keystream, then the counter advances (the
// carry runs on into the nonce words, as the original core does). rounds / 2 double rounds.
void chachaBlock(ChaChaContext& context, int rounds);
// output = input XOR keystream, continuing with the unused bytes of the last block first.
void chachaXor(ChaChaContext& context, uint8_t* output, const uint8_t* input, size_t length, int rounds);
// Zeroes the context in a way the compiler keeps.
void chachaWipe(ChaChaContext& context);

} // namespace Uvra
