// A codec whose memory runs out in the middle of an operation: the exception
// comes out, and both sides read as empty afterwards, whichever side could
// not get its block.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "codec/base64_codec.h"
#include "tests/support/failing_allocation.h"

namespace {

void ExpectBothSidesEmpty(const CBase64Codec& codec) {
    EXPECT_EQ(codec.EncodedLength(), 0u);
    EXPECT_EQ(codec.DecodedLength(), 0u);
    EXPECT_STREQ(codec.EncodedText(), "");
    EXPECT_STREQ(reinterpret_cast<const char*>(codec.DecodedBytes()), "");
}

// The decoded side keeps its block (large enough); the encoded side needs a
// larger one, which cannot be had.
TEST(Base64OutOfMemory, EncodeWhoseTextBlockFailsLeavesNoOldBytes) {
    CBase64Codec codec;
    codec.DecodeText("Zm9vYmFy");
    const std::vector<unsigned char> input(3000, 'x');
    testsupport::allocationsBeforeFailure = 0;
    EXPECT_THROW(codec.EncodeBytes(input.data(), static_cast<std::uint32_t>(input.size())),
                 std::bad_alloc);
    ExpectBothSidesEmpty(codec);
}

// The text side keeps its block; the byte side needs a larger one.
TEST(Base64OutOfMemory, DecodeWhoseByteBlockFailsLeavesNoOldText) {
    CBase64Codec codec;
    const std::vector<unsigned char> bytes(3000, 'x');
    codec.EncodeBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const std::string text(5000, 'A');
    testsupport::allocationsBeforeFailure = 0;
    EXPECT_THROW(codec.DecodeBytes(text.data(), static_cast<std::uint32_t>(text.size())),
                 std::bad_alloc);
    ExpectBothSidesEmpty(codec);
}

}  // namespace
