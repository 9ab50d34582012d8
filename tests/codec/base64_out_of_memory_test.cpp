// A codec whose memory runs out in the middle of an operation: the exception
// comes out, and both sides read as empty afterwards, whichever side could
// not get its block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "codec/base64_codec.h"

namespace {

// Set: the next allocation of this thread fails.
thread_local bool failNextAllocation = false;

void* Allocate(std::size_t size) {
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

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
    failNextAllocation = true;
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
    failNextAllocation = true;
    EXPECT_THROW(codec.DecodeBytes(text.data(), static_cast<std::uint32_t>(text.size())),
                 std::bad_alloc);
    ExpectBothSidesEmpty(codec);
}

}  // namespace
