// The keyed digest HMAC-MD5 (RFC 2104, block size 64).
#pragma once

#include <cstdint>

// Writes the 16-byte HMAC of `text` under `key` to `digest`. A key longer
// than 64 bytes is replaced by its MD5 digest first. A negative length counts
// as an empty input.
void HmacMd5(const unsigned char* text, std::int32_t textLen, const unsigned char* key,
             std::int32_t keyLen, unsigned char* digest);
