/*
 * Checks MD5 through its Init, Update and Final calls, which share one context and must come in
 * that order. The digest tests feed a message in pieces of a chosen size and compare the
 * hexadecimal result with fixed values or with the digest of the whole message. Two further tests
 * look into the context itself, at the bit counter and at what Final leaves behind.
 */
#include "codec/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/codec/digest_test_support.h"

namespace {

// The piece size must not be zero, or the loop would not advance. An empty message skips the loop,
// so Final follows Init directly.
std::string Md5InPieces(const std::string& message, std::size_t piece) {
    MD5_CTX context;
    MD5Init(&context);
    for (std::size_t at = 0; at < message.size(); at += piece) {
        const std::size_t length = std::min(piece, message.size() - at);
        MD5Update(&context, Bytes(message) + at, static_cast<std::uint32_t>(length));
    }
    unsigned char digest[16];
    MD5Final(digest, &context);
    return Hex(digest);
}

std::string Md5(const std::string& message) {
    return Md5InPieces(message, std::max<std::size_t>(message.size(), 1));
}

struct DigestCase {
    std::string message;
    const char* digest;
};

TEST(Md5, GivesTheReferenceSuiteDigests) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5(c.message), c.digest) << c.message;
}

TEST(Md5, PadsAroundTheBlockBoundaries) {
    // 55 bytes leave room for one pad byte and the length; 56 need a whole
    // further block.
    const DigestCase cases[] = {
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5(c.message), c.digest) << c.message.size();
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
    std::string message;
    // The i / 13 term breaks the repetition that i * 7 alone would have every 256 bytes.
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + i / 13);
    const std::string whole = Md5(message);
    // The sizes lie around the 64-byte block, so the context has to carry partial blocks from one
    // call to the next.
    for (std::size_t piece : {1, 63, 64, 65, 127}) {
        EXPECT_EQ(Md5InPieces(message, piece), whole) << piece;
    }
}

TEST(Md5, CountsBitsIntoTheHighWord) {
    MD5_CTX context;
    MD5Init(&context);
    // Setting the counter by hand saves feeding almost 512 MiB. Two bytes add 16 bits: 0xFFFFFFF8
    // + 16 is 2^32 + 8, so the low word becomes 8 and 1 is carried.
    context.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
    MD5Update(&context, Bytes("ab"), 2);
    EXPECT_EQ(context.count[0], 8u);
    EXPECT_EQ(context.count[1], 1u);
}

TEST(Md5, FinalClearsTheWholeContext) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, Bytes("some input"), 10);
    unsigned char digest[16];
    MD5Final(digest, &context);
    // Looks at the raw bytes of the whole structure, so buffered input and state words must both
    // be gone.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof context, [](unsigned char b) { return b == 0; }));
}

}  // namespace
