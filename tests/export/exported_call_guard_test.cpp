/*
 * Checks that a wrapper around a callable hands an int result through unchanged, and turns a
 * thrown failure into -1 with one logged line for each failing call. Each test builds its log
 * capture before the guarded calls, so that their lines can be read back from it.
 */
#include "export/exported_call_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "export/send_log_texts.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string ErrorLine(const char* cause) {
    return std::string("\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2:") + cause;
}

TEST(ExportedCallGuardTest, PassesTheResultOfABodyThatReturns) {
    testsupport::LogCapture log;
    EXPECT_EQ(GuardExportedCall([] { return 0; }), 0);
    EXPECT_EQ(GuardExportedCall([] { return -1; }), -1);
    EXPECT_TRUE(log.Messages().empty());
}

TEST(ExportedCallGuardTest, ExhaustedMemoryIsLoggedAndGivesMinusOne) {
    testsupport::LogCapture log;
    // Cleared first, so the ERROR_OUTOFMEMORY read below must have been set during the guarded
    // call.
    platform::SetLastError(0);
    EXPECT_EQ(GuardExportedCall([]() -> int { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(platform::GetLastError(), ERROR_OUTOFMEMORY);
    EXPECT_THAT(log.Messages(), ElementsAre(ErrorLine(OUT_OF_MEMORY_TEXT)));
    EXPECT_THAT(log.Sources(), ElementsAre(StartsWith("EmailProcess:")));
}

TEST(ExportedCallGuardTest, AnyOtherThrownFailureIsLoggedAndGivesMinusOne) {
    testsupport::LogCapture log;
    EXPECT_EQ(GuardExportedCall([]() -> int { throw std::length_error("too long"); }), -1);
    // An int is not a std::exception, so a guard that caught only that hierarchy would let this
    // one escape.
    EXPECT_EQ(GuardExportedCall([]() -> int { throw 42; }), -1);
    EXPECT_THAT(log.Messages(),
                ElementsAre(ErrorLine(INTERNAL_FAILURE_TEXT), ErrorLine(INTERNAL_FAILURE_TEXT)));
}

}  // namespace
