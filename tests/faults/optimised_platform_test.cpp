// The platform layer compiled with optimisation. glibc then defines htons as
// a macro, which once renamed the layer's own definition to __bswap_16: every
// optimised Linux build lost platform::htons, and libquendo.so would not link.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

TEST(OptimisedPlatformBuild, HtonsIsDefinedAndGivesNetworkOrder) {
    const std::uint16_t network = platform::htons(0x1234);
    unsigned char bytes[2];
    std::memcpy(bytes, &network, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
}
