// OpenSSL's Base64 and MD5, the reference the codec benchmarks compare with.
// Kept in a file of its own so that OpenSSL's declarations meet ours nowhere.
#pragma once

#include <cstddef>

namespace reference {

// Both return the number of bytes written, or -1 for input OpenSSL rejects.
int OpenSslEncodeBlock(unsigned char* out, const unsigned char* in, int length);
int OpenSslDecodeBlock(unsigned char* out, const unsigned char* in, int length);
void OpenSslMd5(const unsigned char* data, std::size_t length, unsigned char* digest);

}  // namespace reference
