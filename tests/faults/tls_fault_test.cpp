// Fault injection on the TLS paths, through the host's calls: with STARTTLS
// the server refuses or never offers it, closes instead of answering, or
// answers 220 and then closes, stalls or talks anything but TLS; with TLS
// from the start it closes, stalls or greets in clear text. Whatever it
// does, the send returns -1 within its time-outs with the step's number and
// sentence, and nothing of the login or the message leaves in clear text.
// Last, a server that trickles its greeting one byte at a time cannot hold a
// send past the time-out of a reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "include/quendo.h"
#include "platform/error_codes.h"
#include "tests/faults/host_last_error.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"

namespace {

using faults::HostLastError;
using faults::LastError;

using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ScriptStep;
using testsupport::Send;
using testsupport::StaySilent;

constexpr const char* sender = "sender@quendo.test";
constexpr std::uint32_t timeoutMs = 800;
// Longer than the client waits for the handshake.
constexpr std::uint32_t stallMs = timeoutMs + 1500;
constexpr auto margin = std::chrono::milliseconds(3000);

enum class Mode { StartTls, Implicit };

struct TlsFault {
    std::string name;
    Mode mode;
    // What the server does once the client has greeted (STARTTLS) or has
    // connected (TLS from the start).
    std::vector<ScriptStep> fault;
    std::uint32_t number;
    // Where the sentence says the send failed, before ": ".
    std::string step;
    // The client waits out its time-out.
    bool waits = false;
};

void PrintTo(const TlsFault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string Garbage() {
    std::string text;
    while (text.size() < 600) text += "this is no TLS record, just text\r\n";
    return text;
}

std::vector<TlsFault> Faults() {
    const std::string ready = "220 2.0.0 ready to start TLS\r\n";
    return {
        {"StartTlsNotOffered", Mode::StartTls, {}, QUENDO_ERROR_TLS_UNAVAILABLE, "STARTTLS failed"},
        {"StartTlsRefused", Mode::StartTls, {Send("454 4.7.0 TLS not available\r\n")},
         QUENDO_ERROR_TLS_UNAVAILABLE, "STARTTLS refused"},
        {"ClosedInsteadOfTheStartTlsReply", Mode::StartTls, {CloseConnection()}, WSAECONNRESET,
         "STARTTLS failed"},
        {"ClosedAfterTheStartTlsReply", Mode::StartTls, {Send(ready), CloseConnection()},
         QUENDO_ERROR_TLS_HANDSHAKE, "TLS handshake failed"},
        {"StalledAfterTheStartTlsReply", Mode::StartTls, {Send(ready), StaySilent(stallMs)},
         QUENDO_ERROR_TLS_HANDSHAKE, "TLS handshake failed", true},
        {"GarbageAfterTheStartTlsReply", Mode::StartTls, {Send(ready), Send(Garbage(), 100)},
         QUENDO_ERROR_TLS_HANDSHAKE, "TLS handshake failed"},
        {"ClosedAtOnce", Mode::Implicit, {CloseConnection()}, QUENDO_ERROR_TLS_HANDSHAKE,
         "TLS handshake failed"},
        {"Stalled", Mode::Implicit, {StaySilent(stallMs)}, QUENDO_ERROR_TLS_HANDSHAKE,
         "TLS handshake failed", true},
        {"ClearTextGreeting", Mode::Implicit, {Send("220 quendo.test ESMTP in clear text\r\n")},
         QUENDO_ERROR_TLS_HANDSHAKE, "TLS handshake failed"},
        {"Garbage", Mode::Implicit, {Send(Garbage())}, QUENDO_ERROR_TLS_HANDSHAKE,
         "TLS handshake failed"},
    };
}

std::string CaseName(const testing::TestParamInfo<TlsFault>& info) {
    return (info.param.mode == Mode::StartTls ? "StartTls_" : "Implicit_") + info.param.name;
}

std::string Ehlo() {
    return "EHLO " + testsupport::MachineHostName() + "\r\n";
}

std::vector<ScriptStep> Script(const TlsFault& fault) {
    std::vector<ScriptStep> script;
    if (fault.mode == Mode::StartTls) {
        const bool offered = fault.name != "StartTlsNotOffered";
        script = {Send("220 quendo.test ready\r\n"), Expect(Ehlo()),
                  Send(offered ? "250-quendo.test\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n"
                               : "250-quendo.test\r\n250 AUTH LOGIN\r\n")};
        if (offered) script.push_back(Expect("STARTTLS\r\n"));
    }
    script.insert(script.end(), fault.fault.begin(), fault.fault.end());
    return script;
}

class TlsFaultTest : public testing::TestWithParam<TlsFault> {
  protected:
    void TearDown() override { QUENDO_DLLUnInit(); }
};

TEST_P(TlsFaultTest, FailsWithItsNumberAndSentenceAndNothingInClearText) {
    const TlsFault& fault = GetParam();
    testsupport::ScriptedServer server(Script(fault));
    // A login is asked for: its credentials must never leave in clear text.
    QUENDO_DLLInit("", "127.0.0.1", server.Port(), 1, "user", "secret", sender, 0);
    ASSERT_EQ(QUENDO_DLLSetOption("security", fault.mode == Mode::StartTls ? "starttls" : "tls"),
              0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", std::to_string(timeoutMs).c_str()), 0);

    const auto start = std::chrono::steady_clock::now();
    const int result = QUENDO_DLLSendEmail("to@quendo.test", "tls fault", "body", 0, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const LastError error = HostLastError();

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error.number, static_cast<std::int32_t>(fault.number)) << error.sentence;
    const std::string where = fault.step + " with 127.0.0.1:" + std::to_string(server.Port());
    const std::string refusedBy = fault.step + " by 127.0.0.1: ";
    EXPECT_TRUE(error.sentence.rfind(where + ": ", 0) == 0 ||
                error.sentence.rfind(refusedBy, 0) == 0)
        << error.sentence;
    if (fault.waits) {
        EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs));
    }
    EXPECT_LT(elapsed, 2 * std::chrono::milliseconds(timeoutMs) + margin);

    const std::string transcript = server.Transcript();
    for (const char* secret : {"AUTH", "c2VjcmV0", "dXNlcg", "MAIL FROM", "RCPT TO", "tls fault"}) {
        EXPECT_EQ(transcript.find(secret), std::string::npos) << secret << " in " << transcript;
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, TlsFaultTest, testing::ValuesIn(Faults()), CaseName);

// A greeting that comes one byte at a time, each byte in time but the whole
// far too slow: the reply's time-out bounds the whole reply, so the send
// fails at the time-out and not when the server is done.
TEST(TrickledReplyTest, FailsAtTheTimeOutOfTheWholeReply) {
    const std::string greeting = "220 " + std::string(200, 'x') + "\r\n";
    testsupport::ScriptedServer server(testsupport::SendInChunks(greeting, 1, 25));
    QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, "", "", sender, 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", std::to_string(timeoutMs).c_str()), 0);

    const auto start = std::chrono::steady_clock::now();
    const int result = QUENDO_DLLSendEmail("to@quendo.test", "trickle", "body", 0, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const LastError error = HostLastError();
    QUENDO_DLLUnInit();

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error.number, static_cast<std::int32_t>(WSAETIMEDOUT)) << error.sentence;
    EXPECT_EQ(error.sentence.rfind("greeting failed with 127.0.0.1:" +
                                       std::to_string(server.Port()) + ": no answer within " +
                                       std::to_string(timeoutMs) + " ms",
                                   0),
              0u)
        << error.sentence;
    // The trickle takes 200 x 25 ms = 5 s: far more than the time-out and
    // its margin.
    EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(timeoutMs) + margin);
}

}  // namespace
