// The MD5 message digest (RFC 1321) with its four routines.
#pragma once

#include <cstdint>

struct MD5_CTX {
    std::uint32_t state[4];    // the chaining values A, B, C, D
    std::uint32_t count[2];    // message bits taken in, modulo 2^64, low word first
    unsigned char buffer[64];  // input not yet transformed: the first count/8 mod 64 bytes
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, std::uint32_t inputLen);
// Writes the 16-byte digest, then clears the whole context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
// The compression function over one 64-byte block.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]);
