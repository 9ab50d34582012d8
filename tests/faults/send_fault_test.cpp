// Fault injection: at every step of a send the server closes the connection,
// goes silent, refuses, answers with another code than the one awaited, or
// floods the client with a reply that never ends.
// Whatever it does, the send returns -1 (0 only once the end-of-data line got
// its 250) within its time-outs, logs the failure, and sends nothing after
// the fault but QUIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "export/mail_settings.h"
#include "export/send_log_texts.h"
#include "export/send_operation.h"
#include "include/quendo.h"
#include "platform/error_codes.h"
#include "tests/faults/fault_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::ScriptStep;

constexpr const char* sender = "sender@quendo.test";
constexpr const char* recipients = "first@quendo.test, Second <second@quendo.test>";
constexpr const char* subject = "fault injection";
constexpr const char* user = "user";
constexpr const char* password = "secret";
constexpr const char* bodyMarker = "middle-of-the-body";
const std::string content = std::string("first half\r\n") + bodyMarker + "\r\nsecond half\r\n";

// The silent server's cases wait this long for each reply (long enough for a
// loaded machine to answer the steps before the silent one); the others use
// the host's call with its full time-out, which they must never come near.
constexpr std::uint32_t shortTimeoutMs = 800;
constexpr auto margin = std::chrono::milliseconds(3000);
constexpr auto noWaitLimit = std::chrono::milliseconds(10000);

enum class Fault { Close, Silence, Refusal, OtherCode, Flood };

// One step of the dialogue: what the client sends (nothing for the
// greeting) and the server's right answer, a refusal and an answer with a
// code the client does not await at this point.
struct Stage {
    std::string name;
    ScriptStep clientStep;
    std::string reply;
    std::string refusal;
    std::string otherCode;
};

std::vector<Stage> Dialogue(bool login) {
    const std::string host = testsupport::MachineHostName();
    std::vector<Stage> stages = {{"Greeting", testsupport::StaySilent(0),
                                  "220 quendo.test ready\r\n", "554 no service\r\n", "250 ok\r\n"}};
    if (login) {
        stages.insert(
            stages.end(),
            {{"Ehlo", testsupport::Expect("EHLO " + host + "\r\n"),
              "250-quendo.test\r\n250 AUTH LOGIN\r\n", "502 not implemented\r\n",
              "220 hello again\r\n"},
             {"AuthLogin", testsupport::Expect("AUTH LOGIN\r\n"), "334 VXNlcm5hbWU6\r\n",
              "504 unrecognised\r\n", "235 already in\r\n"},
             {"UserName", testsupport::Expect(faults::Base64Of(user) + "\r\n"),
              "334 UGFzc3dvcmQ6\r\n", "535 no such user\r\n", "235 2.7.0 too early\r\n"},
             {"Password", testsupport::Expect(faults::Base64Of(password) + "\r\n"),
              "235 2.7.0 accepted\r\n", "535 5.7.8 bad password\r\n", "250 2.7.0 odd\r\n"}});
    } else {
        stages.push_back({"Helo", testsupport::Expect("HELO " + host + "\r\n"),
                          "250 quendo.test\r\n", "502 not implemented\r\n", "220 hello\r\n"});
    }
    stages.insert(
        stages.end(),
        {{"MailFrom", testsupport::Expect(std::string("MAIL FROM:<") + sender + ">\r\n"),
          "250 2.1.0 ok\r\n", "550 5.7.1 not you\r\n", "354 go ahead\r\n"},
         {"FirstRecipient", testsupport::Expect("RCPT TO:<first@quendo.test>\r\n"),
          "250 2.1.5 ok\r\n", "550 5.1.1 no such user\r\n", "354 go ahead\r\n"},
         {"SecondRecipient", testsupport::Expect("RCPT TO:<second@quendo.test>\r\n"),
          "250 2.1.5 ok\r\n", "452 4.5.3 too many\r\n", "354 go ahead\r\n"},
         {"Data", testsupport::Expect("DATA\r\n"), "354 go ahead\r\n", "554 5.5.1 no\r\n",
          "250 ok\r\n"},
         // No answer is due in the middle of the message.
         {"MiddleOfBody", testsupport::ReceiveUntil(bodyMarker), "", "554 5.6.0 stop\r\n", ""},
         {"EndOfData", testsupport::ReceiveUntil("\r\n.\r\n"), "250 2.0.0 queued\r\n",
          "554 5.7.1 rejected\r\n", "354 go ahead\r\n"},
         {"Quit", testsupport::Expect("QUIT\r\n"), "221 bye\r\n", "500 what\r\n", "250 ok\r\n"}});
    return stages;
}

std::size_t IndexOf(const std::vector<Stage>& stages, const std::string& name) {
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (stages[i].name == name) return i;
    }
    return stages.size();
}

struct FaultCase {
    bool login;
    std::string stage;
    Fault fault;
};

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::Close:
            return "Close";
        case Fault::Silence:
            return "Silence";
        case Fault::Refusal:
            return "Refusal";
        case Fault::OtherCode:
            return "OtherCode";
        case Fault::Flood:
            return "Flood";
    }
    return "";
}

std::vector<FaultCase> AllCases() {
    std::vector<FaultCase> cases;
    for (const bool login : {true, false}) {
        for (const Stage& stage : Dialogue(login)) {
            // The basic greeting's path differs from the login path only here.
            if (!login && stage.name != "Helo") continue;
            for (const Fault fault : {Fault::Close, Fault::Silence, Fault::Refusal, Fault::Flood}) {
                cases.push_back({login, stage.name, fault});
            }
            if (!stage.otherCode.empty()) cases.push_back({login, stage.name, Fault::OtherCode});
        }
    }
    return cases;
}

void PrintTo(const FaultCase& faultCase, std::ostream* out) {
    *out << (faultCase.login ? "login " : "no login ") << faultCase.stage << " "
         << FaultName(faultCase.fault);
}

std::string CaseName(const testing::TestParamInfo<FaultCase>& info) {
    return std::string(info.param.login ? "" : "Basic") + info.param.stage + "_" +
           FaultName(info.param.fault);
}

// Continuation lines, twice as many bytes as the reader takes in for one reply.
std::string EndlessReply() {
    const std::string line = "250-flood\r\n";
    std::string reply;
    while (reply.size() < 2 * 1024 * 1024) reply += line;
    return reply;
}

// The dialogue up to the faulty stage, the client's bytes of that stage, then
// the fault. After the script's last step the server reads on without a word
// until the client closes.
std::vector<ScriptStep> FaultyScript(const std::vector<Stage>& stages, std::size_t faulty,
                                     Fault fault) {
    std::vector<ScriptStep> script;
    for (std::size_t i = 0; i < faulty; ++i) {
        script.push_back(stages[i].clientStep);
        if (!stages[i].reply.empty()) script.push_back(testsupport::Send(stages[i].reply));
    }
    script.push_back(stages[faulty].clientStep);
    switch (fault) {
        case Fault::Close:
            script.push_back(testsupport::CloseConnection());
            break;
        case Fault::Silence:
            // Longer than both waits of the client: the reply and the QUIT.
            script.push_back(testsupport::StaySilent(4 * shortTimeoutMs + 5000));
            break;
        case Fault::Refusal:
            script.push_back(testsupport::Send(stages[faulty].refusal));
            break;
        case Fault::OtherCode:
            script.push_back(testsupport::Send(stages[faulty].otherCode));
            break;
        case Fault::Flood:
            script.push_back(testsupport::Send(EndlessReply()));
            break;
    }
    return script;
}

// The commands of the stages up to `last` that have exact bytes.
std::string ExactCommandsThrough(const std::vector<Stage>& stages, std::size_t last) {
    std::string commands;
    for (std::size_t i = 0; i <= last && i < stages.size(); ++i) {
        if (stages[i].clientStep.kind == ScriptStep::Kind::Expect) {
            commands += stages[i].clientStep.bytes;
        }
    }
    return commands;
}

std::string FormatPrefix(const char* format) {
    const std::string text(format);
    return text.substr(0, text.find('%'));
}

class SendFaultTest : public testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        stages_ = Dialogue(GetParam().login);
        faulty_ = IndexOf(stages_, GetParam().stage);
        ASSERT_LT(faulty_, stages_.size());
    }

    bool FaultComesAfterDelivery() const { return faulty_ == IndexOf(stages_, "Quit"); }
    bool FaultComesInOpening() const { return faulty_ < IndexOf(stages_, "MailFrom"); }
    std::int32_t LoginFlag() const { return GetParam().login ? 1 : 0; }

    int SendThroughHostCall(std::uint16_t port) const {
        QUENDO_DLLInit("", "127.0.0.1", port, LoginFlag(), user, password, sender, 0);
        return QUENDO_DLLSendEmail(recipients, subject, content.c_str(), 0, 0);
    }

    int SendWithShortTimeout(std::uint16_t port) const {
        MailSettings settings;
        StoreMailSettings(settings, "", "127.0.0.1", port, LoginFlag(), user, password, sender, 0);
        return RunSendOperation(settings, recipients, subject, content.c_str(), shortTimeoutMs);
    }

    void ExpectOnlyQuitAfterFault(const std::string& transcript) const {
        const std::size_t data = IndexOf(stages_, "Data");
        if (faulty_ <= data) {
            EXPECT_EQ(transcript, ExactCommandsThrough(stages_, faulty_) + "QUIT\r\n");
            return;
        }
        const faults::WireParts parts = faults::SplitTranscript(transcript);
        EXPECT_EQ(parts.commands + "DATA\r\n", ExactCommandsThrough(stages_, data));
        EXPECT_TRUE(parts.endedData);
        // A connection lost inside the message text is dropped: a QUIT there
        // could only become part of the text.
        const bool lostInText = GetParam().fault == Fault::Close && !FaultComesAfterDelivery();
        EXPECT_EQ(parts.afterData, lostInText ? "" : "QUIT\r\n");
    }

    void ExpectOutcomeLogged(const testsupport::LogCapture& log, int result) const {
        if (result == 0) {
            EXPECT_TRUE(log.Holds(SEND_SUCCEEDED_TEXT));
            return;
        }
        const std::string cause = FaultComesInOpening() ? FormatPrefix(OPEN_FAILED_TEXT)
                                                        : FormatPrefix(TRANSMIT_FAILED_TEXT);
        EXPECT_TRUE(log.Holds(FormatPrefix(SEND_ERROR_TEXT) + cause)) << log.Whole();
    }

    std::vector<Stage> stages_;
    std::size_t faulty_ = 0;
};

TEST_P(SendFaultTest, FailsPromptlyLogsAndSendsNothingButQuit) {
    const testsupport::LogCapture log;
    const int expected = FaultComesAfterDelivery() ? 0 : -1;
    testsupport::ScriptedServer server(FaultyScript(stages_, faulty_, GetParam().fault));

    const auto start = std::chrono::steady_clock::now();
    const bool silent = GetParam().fault == Fault::Silence;
    const int result =
        silent ? SendWithShortTimeout(server.Port()) : SendThroughHostCall(server.Port());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result, expected);
    ExpectOutcomeLogged(log, result);
    if (silent) {
        // The reply's wait ran out; so did QUIT's, unless QUIT was the reply.
        const auto waits = FaultComesAfterDelivery() ? 1 : 2;
        EXPECT_GE(elapsed, std::chrono::milliseconds(shortTimeoutMs));
        EXPECT_LT(elapsed, waits * std::chrono::milliseconds(shortTimeoutMs) + margin);
        return;
    }
    EXPECT_LT(elapsed, noWaitLimit);
    if (GetParam().fault == Fault::Flood) {
        // The server is still flooding when the client leaves, so what it
        // read of the client's last words is a matter of timing.
        const std::string commands =
            ExactCommandsThrough(stages_, std::min(faulty_, IndexOf(stages_, "Data")));
        EXPECT_EQ(server.Transcript().compare(0, commands.size(), commands), 0);
        return;
    }
    ExpectOnlyQuitAfterFault(server.Transcript());
    EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SendFaultTest, testing::ValuesIn(AllCases()), CaseName);

// A server that stops reading in the middle of a message larger than what the
// connection buffers: the client's sends stall, and the send gives up after
// its time-out instead of waiting for ever.
TEST(LargeBodyFault, ServerThatStopsReadingMidBodyMakesTheSendGiveUp) {
    const testsupport::LogCapture log;
    std::vector<Stage> stages = Dialogue(false);
    const std::size_t middle = IndexOf(stages, "MiddleOfBody");
    testsupport::ScriptedServer server(FaultyScript(stages, middle, Fault::Silence));
    const std::string largeContent =
        std::string(bodyMarker) + "\r\n" + std::string(16 * 1024 * 1024, 'x');
    MailSettings settings;
    StoreMailSettings(settings, "", "127.0.0.1", server.Port(), 0, "", "", sender, 0);

    const auto start = std::chrono::steady_clock::now();
    const int result =
        RunSendOperation(settings, recipients, subject, largeContent.c_str(), shortTimeoutMs);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result, -1);
    EXPECT_TRUE(log.Holds(FormatPrefix(SEND_ERROR_TEXT) + FormatPrefix(TRANSMIT_FAILED_TEXT)));
    EXPECT_TRUE(log.Holds("GetLastError returns: " + std::to_string(WSAETIMEDOUT))) << log.Whole();
    // The stalled body, then QUIT: two waits of the time-out, and the time
    // it takes to prepare 16 MiB.
    EXPECT_LT(elapsed, 2 * std::chrono::milliseconds(shortTimeoutMs) + 4 * margin);
}

}  // namespace
