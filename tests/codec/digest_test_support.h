// Hexadecimal digests for the digest tests.
#pragma once

#include <cstdio>
#include <string>

// Reads exactly 16 bytes and gives two lower-case digits for each.
inline std::string Hex(const unsigned char* digest) {
    std::string text;
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// The pointer is good only while the text lives unchanged.
inline const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
