/*
 * Checks HMAC-MD5 against fixed digests and against its own results for equivalent input. A helper
 * passes text and key with explicit lengths and returns the digest in hexadecimal, so that two
 * calls can be compared as strings. The tests on keys use this to pin when a key is hashed, when
 * it is zero-filled and how a negative length counts.
 */
#include "codec/hmac_md5.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/md5.h"
#include "tests/codec/digest_test_support.h"

namespace {

std::string Hmac(const std::string& text, const std::string& key) {
    unsigned char digest[16];
    HmacMd5(Bytes(text), static_cast<std::int32_t>(text.size()), Bytes(key),
            static_cast<std::int32_t>(key.size()), digest);
    return Hex(digest);
}

// Holds the bytes 0, 1, 2 and so on, so a key that is cut short or shifted changes the digest.
std::string Sequence(int length) {
    std::string bytes;
    for (int i = 0; i < length; ++i) bytes += static_cast<char>(i);
    return bytes;
}

struct HmacCase {
    std::string text;
    std::string key;
    const char* digest;
};

TEST(HmacMd5, GivesTheReferenceDigests) {
    // The keys of 64 and 65 bytes lie on either side of the block size. Sequence(26).substr(1)
    // drops the leading zero and leaves the bytes 1 to 25.
    const HmacCase cases[] = {
        {"Hi There", std::string(16, '\x0b'), "9294727a3638bb1c13f48ef8158bfc9d"},
        {"what do ya want for nothing?", "Jefe", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(50, '\xdd'), std::string(16, '\xaa'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(50, '\xcd'), Sequence(26).substr(1), "697eaf0aca3a3aea3a75164746ffaa79"},
        {"Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa'),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         std::string(80, '\xaa'), "6f630fad67cda0ee1fb1f562db3aa53e"},
        {"message", Sequence(64), "69f8a98e104c7f9ecff5ef600f309351"},
        {"message", Sequence(65), "f018983b614b4b795c7607732f54fbff"},
        {"message", "", "b32797ea4b4b90a5d6fe744b33b97632"},
        {"", "Jefe", "60b57da4237ed7c91b475eddf0e798d3"},
        {"", "", "74e6f7298a9c2d168935f58c001bad88"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hmac(c.text, c.key), c.digest) << c.text;
}

// 65 bytes is the shortest key that gets hashed; its 16-byte digest used as the key must give the
// same result.
TEST(HmacMd5, KeyLongerThanABlockActsAsItsDigest) {
    const std::string key = Sequence(65);
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, Bytes(key), 65);
    unsigned char keyDigest[16];
    MD5Final(keyDigest, &context);
    const std::string hashedKey(reinterpret_cast<const char*>(keyDigest), 16);
    EXPECT_EQ(Hmac("message", key), Hmac("message", hashedKey));
}

// The counterpart at the limit: hashing a key of 64 bytes would make both sides equal.
TEST(HmacMd5, KeyOfOneWholeBlockIsUsedAsItIs) {
    const std::string key = Sequence(64);
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, Bytes(key), 64);
    unsigned char keyDigest[16];
    MD5Final(keyDigest, &context);
    const std::string hashedKey(reinterpret_cast<const char*>(keyDigest), 16);
    EXPECT_NE(Hmac("message", key), Hmac("message", hashedKey));
}

TEST(HmacMd5, EmptyKeyGivesThePadsAlone) {
    // Keys are zero-filled to a block, so zero bytes are as good as no key.
    EXPECT_EQ(Hmac("message", ""), Hmac("message", std::string(64, '\0')));
}

// Read as an unsigned 32-bit count, -1 would be 4294967295 bytes. The text and the key are each
// tried with a negative length while the other stays valid.
TEST(HmacMd5, NegativeLengthsCountAsEmptyInsteadOfReadingPastTheInput) {
    unsigned char digest[16];
    HmacMd5(Bytes("message"), -1, Bytes("Jefe"), 4, digest);
    EXPECT_EQ(Hex(digest), Hmac("", "Jefe"));
    HmacMd5(Bytes("message"), 7, Bytes("Jefe"), -5, digest);
    EXPECT_EQ(Hex(digest), Hmac("message", ""));
}

}  // namespace
