/*
 * Passes each call straight to one OpenSSL function, which writes into the caller's buffer.
 */
#include "bench/openssl_reference.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

namespace reference {

int OpenSslEncodeBlock(unsigned char* out, const unsigned char* in, int length) {
    return EVP_EncodeBlock(out, in, length);
}

// Padding becomes zero bytes: "TQ==" yields 3 bytes, not 1.
int OpenSslDecodeBlock(unsigned char* out, const unsigned char* in, int length) {
    return EVP_DecodeBlock(out, in, length);
}

void OpenSslMd5(const unsigned char* data, std::size_t length, unsigned char* digest) {
    MD5(data, length, digest);
}

}  // namespace reference
