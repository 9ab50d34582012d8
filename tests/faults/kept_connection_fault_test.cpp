// Fault injection on kept connections (keep_alive), with and without
// pipelining, through the host's calls: the server closes the kept
// connection between two sends, with the next envelope unanswered, after
// accepting its MAIL FROM, or right after the end of the message's data.
// No message is ever sent twice and no failure goes unreported: a message
// the server cannot have accepted goes once over a new connection; one it
// may have begun to accept is reported with its step's number and sentence
// (after the end of data: the number and sentence of an unknown outcome) and
// not sent again; and the next send works.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "include/quendo.h"
#include "platform/error_codes.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::CloseConnection;
using testsupport::ReceiveUntil;
using testsupport::ScriptStep;
using testsupport::Send;

constexpr const char* sender = "sender@quendo.test";
constexpr const char* recipient = "rcpt@quendo.test";

enum class Fault { BetweenSends, EnvelopeUnanswered, AfterMailAccepted, AfterEndOfData };

struct KeptFault {
    Fault fault;
    bool pipelining;
};

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::BetweenSends:
            return "BetweenSends";
        case Fault::EnvelopeUnanswered:
            return "EnvelopeUnanswered";
        case Fault::AfterMailAccepted:
            return "AfterMailAccepted";
        case Fault::AfterEndOfData:
            return "AfterEndOfData";
    }
    return "";
}

void PrintTo(const KeptFault& row, std::ostream* out) {
    *out << FaultName(row.fault) << (row.pipelining ? " pipelined" : "");
}

std::string CaseName(const testing::TestParamInfo<KeptFault>& info) {
    return std::string(FaultName(info.param.fault)) +
           (info.param.pipelining ? "_Pipelined" : "_OneCommandAtATime");
}

const std::string mailLine = std::string("MAIL FROM:<") + sender + ">\r\n";
const std::string rcptLine = std::string("RCPT TO:<") + recipient + ">\r\n";

void Append(std::vector<ScriptStep>& script, const std::vector<ScriptStep>& steps) {
    script.insert(script.end(), steps.begin(), steps.end());
}

// MAIL, RCPT and DATA accepted: in one batch when pipelined, else one by one.
std::vector<ScriptStep> EnvelopeAccepted(bool pipelining) {
    if (pipelining) {
        return {ReceiveUntil("DATA\r\n"), Send("250 2.1.0 ok\r\n250 2.1.5 ok\r\n354 go ahead\r\n")};
    }
    return {ReceiveUntil(mailLine), Send("250 2.1.0 ok\r\n"), ReceiveUntil(rcptLine),
            Send("250 2.1.5 ok\r\n"), ReceiveUntil("DATA\r\n"), Send("354 go ahead\r\n")};
}

// Every connection: the greeting, one message taken, then the fault on the
// next one.
std::vector<ScriptStep> Script(const KeptFault& row) {
    std::vector<ScriptStep> script = {
        Send("220 quendo.test ready\r\n"), ReceiveUntil("\r\n"),
        Send(row.pipelining ? "250-quendo.test\r\n250 PIPELINING\r\n" : "250 quendo.test\r\n")};
    Append(script, EnvelopeAccepted(row.pipelining));
    Append(script, {ReceiveUntil("\r\n.\r\n"), Send("250 2.0.0 queued\r\n")});
    switch (row.fault) {
        case Fault::BetweenSends:
            break;
        case Fault::EnvelopeUnanswered:
            script.push_back(ReceiveUntil(mailLine));
            break;
        case Fault::AfterMailAccepted:
            Append(script, {ReceiveUntil(mailLine), Send("250 2.1.0 ok\r\n"),
                            ReceiveUntil(row.pipelining ? "DATA\r\n" : rcptLine)});
            break;
        case Fault::AfterEndOfData:
            Append(script, EnvelopeAccepted(row.pipelining));
            script.push_back(ReceiveUntil("\r\n.\r\n"));
            break;
    }
    script.push_back(CloseConnection());
    return script;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class KeptConnectionFaultTest : public testing::TestWithParam<KeptFault> {
  protected:
    void TearDown() override { QUENDO_DLLUnInit(); }

    static int SendNumbered(int number) {
        std::string subject = "kept-send-";
        subject += std::to_string(number);
        return QUENDO_DLLSendEmail(recipient, subject.c_str(), "body", 0, 0);
    }
};

TEST_P(KeptConnectionFaultTest, NoMessageTwiceAndNoFailureUnreported) {
    const KeptFault& row = GetParam();
    testsupport::ScriptedServer server(Script(row), true);
    QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, "", "", sender, 0);
    ASSERT_EQ(QUENDO_DLLSetOption("keep_alive", "1"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("pipelining", row.pipelining ? "auto" : "off"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", "1000"), 0);

    ASSERT_EQ(SendNumbered(1), 0);
    if (row.fault == Fault::BetweenSends) server.Transcript(1);  // the server has closed
    const int second = SendNumbered(2);
    char sentence[512];
    const std::int32_t number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
    const int third = SendNumbered(3);
    QUENDO_DLLUnInit();
    const std::string transcript = server.Transcript(server.ConnectionCount());

    // The server cannot have taken the message: it goes again, once.
    const bool resent = row.fault == Fault::BetweenSends || row.fault == Fault::EnvelopeUnanswered;
    if (resent) {
        EXPECT_EQ(second, 0) << sentence;
        EXPECT_EQ(number, 0);
    } else if (row.fault == Fault::AfterEndOfData) {
        // The server may hold the message: a number and sentence of their own.
        EXPECT_EQ(second, -1);
        EXPECT_EQ(number, static_cast<std::int32_t>(QUENDO_ERROR_OUTCOME_UNKNOWN)) << sentence;
        EXPECT_EQ(std::string(sentence),
                  "message failed with 127.0.0.1:" + std::to_string(server.Port()) +
                      ": the connection ended after the end of data: the server may have "
                      "accepted the message; do not resend blindly");
    } else {
        EXPECT_EQ(second, -1);
        // The step is named, and the cause is the number's: the reset itself,
        // or the reply that never came.
        const std::string step = std::string("recipient <") + recipient + ">";
        const std::string cause = number == static_cast<std::int32_t>(WSAECONNRESET)
                                      ? "the connection was reset"
                                      : "an unexpected reply";
        EXPECT_TRUE(number == static_cast<std::int32_t>(WSAECONNRESET) ||
                    number == static_cast<std::int32_t>(ERROR_BAD_COMMAND))
            << number << ": " << sentence;
        EXPECT_EQ(std::string(sentence).rfind(step + " failed with 127.0.0.1:" +
                                                  std::to_string(server.Port()) + ": " + cause,
                                              0),
                  0u)
            << sentence;
    }
    EXPECT_EQ(third, 0);
    EXPECT_EQ(Count(transcript, "kept-send-1"), 1u) << transcript;
    EXPECT_EQ(Count(transcript, "kept-send-2"), row.fault == Fault::AfterMailAccepted ? 0u : 1u)
        << transcript;
    EXPECT_EQ(Count(transcript, "kept-send-3"), 1u) << transcript;
}

std::vector<KeptFault> AllFaults() {
    std::vector<KeptFault> rows;
    for (const bool pipelining : {false, true}) {
        for (const Fault fault : {Fault::BetweenSends, Fault::EnvelopeUnanswered,
                                  Fault::AfterMailAccepted, Fault::AfterEndOfData}) {
            rows.push_back({fault, pipelining});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, KeptConnectionFaultTest, testing::ValuesIn(AllFaults()),
                         CaseName);

}  // namespace
