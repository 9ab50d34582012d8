// A send whose memory runs out at any one of its allocations: the host's call
// returns -1 (or 0, where the failing allocation was not needed for the
// delivery), never lets the exception out, and leaks nothing (the sanitizer
// leg checks that).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "export/exported_call_guard.h"
#include "export/mail_settings.h"
#include "export/send_operation.h"
#include "tests/export/send_test_support.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::allocationFailed;
using testsupport::allocationsBeforeFailure;
using testsupport::ScriptedServer;
using namespace sendtest;

// A send that failed half-way may leave the server waiting for the rest of the
// message while the session awaits the answer to its QUIT: a short reply
// time-out keeps those cases quick.
constexpr std::uint32_t SHORT_REPLY_TIMEOUT_MS = 100;

constexpr const char* OUT_OF_MEMORY_LINE =
    "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2:\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3!";

int Send(const MailSettings& settings, std::uint32_t replyTimeoutMs) {
    return RunSendOperation(settings, "A <a@quendo.test>", "subject", "body text", replyTimeoutMs);
}

// The usual dialogue; and one whose farewell is longer than the reader's
// first buffer, so that the QUIT exchange, run when the session is released,
// allocates too.
std::vector<testsupport::ScriptStep> Dialogue(bool longFarewell) {
    std::vector<testsupport::ScriptStep> script = AcceptingScript({"a@quendo.test"}, 1);
    const auto farewell = std::find_if(script.begin(), script.end(), [](const auto& step) {
        return step.bytes.starts_with("221 ");
    });
    if (longFarewell && farewell != script.end()) {
        farewell->bytes = "221 " + std::string(300, 'b') + "\r\n";
    }
    return script;
}

class OutOfMemoryTest : public ::testing::TestWithParam<bool> {};

TEST_P(OutOfMemoryTest, EveryAllocationOfASendMayFailWithoutHarmToTheHost) {
    ScriptedServer server(Dialogue(GetParam()), true);
    MailSettings settings;
    StoreMailSettings(settings, "", "127.0.0.1", server.Port(), 1, USER, PASSWORD, SENDER, 0);
    int failuresReported = 0;
    long failAt = 0;
    for (;; ++failAt) {
        testsupport::LogCapture log;
        allocationFailed = false;
        allocationsBeforeFailure = failAt;
        const int result =
            GuardExportedCall([&] { return Send(settings, SHORT_REPLY_TIMEOUT_MS); });
        allocationsBeforeFailure = -1;
        if (!allocationFailed) break;
        EXPECT_THAT(result, ::testing::AnyOf(0, -1)) << "allocation " << failAt;
        if (result == -1) ++failuresReported;
        if (result == -1 && log.Whole().find(OUT_OF_MEMORY_LINE) == std::string::npos) {
            // A failure the library handles itself is logged as that failure.
            EXPECT_FALSE(log.Messages().empty()) << "allocation " << failAt;
        }
        ASSERT_LT(failAt, 100000) << "the send never ran without a failed allocation";
    }
    EXPECT_GT(failuresReported, 0);
    EXPECT_EQ(Send(settings, 5000), 0) << "the send without a failed allocation";
    std::printf("%ld allocations failed one at a time, %d of them failing the send\n", failAt,
                failuresReported);
}

INSTANTIATE_TEST_SUITE_P(Farewells, OutOfMemoryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LongFarewell" : "ShortFarewell";
                         });

}  // namespace
