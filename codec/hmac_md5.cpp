/*
 * Computes the code in two MD5 passes: the first hashes the inner pad and the text, the second the
 * outer pad and the first result, which the caller's digest array holds in between.
 */
#include "codec/hmac_md5.h"

#include <cstring>

#include "codec/md5.h"

namespace {

constexpr std::int32_t blockSize = 64;

// Without this check the cast would turn -1 into 4294967295.
std::uint32_t Length(std::int32_t length) {
    return length > 0 ? static_cast<std::uint32_t>(length) : 0;
}

}  // namespace

void HmacMd5(const unsigned char* text, std::int32_t textLen, const unsigned char* key,
             std::int32_t keyLen, unsigned char* digest) {
    unsigned char hashedKey[16];
    std::uint32_t keyBytes = Length(keyLen);
    if (keyBytes > blockSize) {
        MD5_CTX keyContext;
        MD5Init(&keyContext);
        MD5Update(&keyContext, key, keyBytes);
        MD5Final(hashedKey, &keyContext);
        key = hashedKey;
        keyBytes = sizeof hashedKey;
    }

    unsigned char innerPad[blockSize] = {};
    unsigned char outerPad[blockSize] = {};
    // An empty key may be null, and memcpy must not get a null pointer even for zero bytes.
    if (keyBytes != 0) {
        std::memcpy(innerPad, key, keyBytes);
        std::memcpy(outerPad, key, keyBytes);
    }
    for (int i = 0; i < blockSize; ++i) {
        innerPad[i] ^= 0x36;
        outerPad[i] ^= 0x5c;
    }

    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, innerPad, blockSize);
    MD5Update(&context, text, Length(textLen));
    MD5Final(digest, &context);

    // MD5Final cleared the context, so the second pass has to start it afresh.
    MD5Init(&context);
    MD5Update(&context, outerPad, blockSize);
    MD5Update(&context, digest, 16);
    MD5Final(digest, &context);
}
