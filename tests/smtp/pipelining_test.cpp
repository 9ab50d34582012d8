// Pipelining chosen: EHLO; with PIPELINING offered MAIL, every RCPT and DATA
// leave in one write and the replies are read in order, a refusal reported
// as the sequential path reports it; without the offer, or without the
// choice, the sequential dialogue of old.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "export/mail_message_source.h"
#include "mime/mail_message.h"
#include "platform/error_codes.h"
#include "tests/smtp/session_fixture.h"

namespace {

using testsupport::Expect;
using testsupport::ExpectInOneRead;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;

// The greeting names the host the tests run on, so the expected line is built at run time instead
// of being a literal.
const std::string ehlo = "EHLO " + testsupport::MachineHostName() + "\r\n";
// Exact bytes of the pipelined write for TwoRecipientMessage. The To and the Cc recipient each
// become a RCPT line, in the order they were appended, so the two must be changed together.
const std::string batch =
    "MAIL FROM:<sender@test>\r\nRCPT TO:<a@test>\r\nRCPT TO:<b@test>\r\nDATA\r\n";

std::unique_ptr<CMailMessage> TwoRecipientMessage() {
    auto message = std::make_unique<CMailMessage>();
    message->from = CMailAddress("sender@test");
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    message->AppendRecipient(CMailAddress("b@test"), Recipient_Cc);
    message->SetPlainBody("body");
    return message;
}

// PIPELINING stands on an inner line of the EHLO reply, not on its last one, so the client has to
// look through the whole list to find the offer.
std::vector<ScriptStep> PipeliningGreeting() {
    return {Send("220 ready\r\n"), Expect(ehlo),
            Send("250-test server\r\n250-8BITMIME\r\n250-PIPELINING\r\n250 HELP\r\n")};
}

// Goes behind a 354. The server reads up to the line holding a single dot, acknowledges the
// message, and only then expects QUIT.
std::vector<ScriptStep> TextAndQuit() {
    return Join({{ReceiveUntil("\r\n.\r\n"), Send("250 queued\r\n")}, QuitSteps()});
}

// Keeps every write of the session, to see what left together.
class WriteRecordingSession : public TestSession {
  public:
    std::vector<std::string> writes;

  protected:
    // One entry for each call, so commands sent together share an entry and commands sent apart do
    // not. The bytes are copied before they are passed on, so a write that fails is recorded too.
    bool SendBytes(const char* data, std::size_t length) override {
        writes.emplace_back(data, length);
        return TestSession::SendBytes(data, length);
    }
};

// Everything the tests check, copied out because session, log capture and server are gone once
// RunWith returns.
struct PipelinedRun {
    bool opened = false;
    bool delivered = false;
    std::uint32_t lastError = 0;
    std::string lastReply;
    std::vector<std::string> log;
    std::string transcript;
    std::vector<std::string> failures;
    bool connected = false;
    std::vector<std::string> writes;
};

// Plays the script against one session sending one message. A failed open is only recorded and the
// message is attempted all the same, so a test that cares about the greeting checks opened itself.
// With quitWithEndOfData the session is told that it may send QUIT without awaiting the reply to
// the text.
PipelinedRun RunWith(const std::vector<ScriptStep>& script, bool pipelining = true,
                     bool quitWithEndOfData = false) {
    ScriptedServer server(script);
    PipelinedRun run;
    {
        // The inner block ends the session before transcript and failures are read, so what it
        // sends while closing, such as a QUIT, is among them.
        WriteRecordingSession session;
        SessionOptions options;
        options.pipelining = pipelining;
        session.SetOptions(options);
        session.QuitWithEndOfData(quitWithEndOfData);
        run.opened = session.OpenSession("127.0.0.1", Auth_None, "", "", server.Port(), "");
        const auto message = TwoRecipientMessage();
        // Capturing starts after OpenSession, so the log holds messages of the transmission and
        // none of the greeting.
        testsupport::LogCapture log;
        run.delivered = session.TransmitMessage(EnvelopeOf(*message), MailMessageSource(*message));
        // Read straight after the transmission, before another call can overwrite the last error.
        run.lastError = platform::GetLastError();
        run.lastReply = session.GetLastReply();
        run.log = log.Messages();
        run.connected = session.connected != 0;
        // Copied while the session still lives: a QUIT sent on its destruction shows in the
        // transcript but not here.
        run.writes = session.writes;
    }
    run.transcript = server.Transcript();
    run.failures = server.Failures();
    return run;
}

TEST(Pipelining, OfferedTheEnvelopeAndDataLeaveInOneWriteAndTheRepliesAreReadInOrder) {
    const PipelinedRun run = RunWith(Join(
        {PipeliningGreeting(),
         {ExpectInOneRead(batch),
          Send("250 sender ok\r\n250 a ok\r\n250 b ok\r\n354 go ahead\r\n")},
         TextAndQuit()}));
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.delivered);
    // The streamed front() is evaluated only when the expectation fails, which is when there is a
    // failure to show; on an empty vector it would be undefined.
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_EQ(run.lastReply, "250 queued");
    EXPECT_EQ(run.transcript.substr(0, ehlo.size() + batch.size()), ehlo + batch);
    // Stops the test here if a write is lacking, as the indexing below would run past the end.
    ASSERT_GE(run.writes.size(), 2u);
    EXPECT_EQ(run.writes[0], ehlo);
    EXPECT_EQ(run.writes[1], batch);
}

// The replies may come one by one, or the server may wait for the whole
// batch: either way each reply answers its own command.
TEST(Pipelining, RepliesThatComeApartAreReadAsWell) {
    // The cuts fall inside replies as well as between them: "250 a" is completed by the next
    // piece, and the two-line reply to the second RCPT ends in the same piece as the 354. Counting
    // pieces or lines instead of replies would put the answers out of step.
    const PipelinedRun run = RunWith(Join(
        {PipeliningGreeting(),
         {ExpectInOneRead(batch), Send("250 sender ok\r\n", 20), Send("250 a", 20),
          Send(" ok\r\n250-b\r\n", 20), Send("250 ok\r\n354 go ahead\r\n", 20)},
         TextAndQuit()}));
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// Counts overlapping matches too, since the search resumes one character behind the last hit: "aa"
// is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A session that closes after its message sends QUIT behind the end-of-data
// line, before its reply, and awaits the 221 without a second QUIT.
TEST(Pipelining, QuitCanFollowTheEndOfDataAtOnce) {
    const PipelinedRun run = RunWith(
        Join({PipeliningGreeting(),
              {ExpectInOneRead(batch),
               Send("250 sender ok\r\n250 a ok\r\n250 b ok\r\n354 go ahead\r\n"),
               ReceiveUntil("\r\n.\r\nQUIT\r\n"), Send("250 queued\r\n221 bye\r\n")}}),
        true, true);
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    // The 221 came in the same piece as this reply but must not replace it: the outcome of the
    // message is what the caller asks for.
    EXPECT_EQ(run.lastReply, "250 queued");
    // The transcript reaches past the end of the session, so a second QUIT sent while closing
    // would make this 2.
    EXPECT_EQ(Count(run.transcript, "QUIT\r\n"), 1u);
    ASSERT_GE(run.writes.size(), 2u);
    // The text and QUIT are two writes, one right after the other. Both are recorded before the
    // session is destroyed, so QUIT left during the transmission itself.
    EXPECT_TRUE(run.writes[run.writes.size() - 2].ends_with("\r\n.\r\n"));
    EXPECT_EQ(run.writes.back(), "QUIT\r\n");
}

// Both choices are on, but the EHLO reply lists only 8BITMIME. Sending QUIT early is itself
// pipelining, so without the offer it has to wait for "250 queued".
TEST(Pipelining, NotOfferedQuitWaitsForTheEndOfDataReply) {
    const PipelinedRun run = RunWith(
        Join({{Send("220 ready\r\n"), Expect(ehlo), Send("250-test server\r\n250 8BITMIME\r\n")},
              {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"),
               Expect("RCPT TO:<a@test>\r\n"), Send("250 ok\r\n"), Expect("RCPT TO:<b@test>\r\n"),
               Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go ahead\r\n"),
               ReceiveUntil("\r\n.\r\n"), Send("250 queued\r\n"), ExpectInOneRead("QUIT\r\n"),
               Send("221 bye\r\n")}}),
        true, true);
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// Each reply is sent only after its command was read, and each command must fill a read of its
// own, so a batch would break the script at MAIL.
TEST(Pipelining, NotOfferedTheDialogueIsSequential) {
    const PipelinedRun run = RunWith(Join(
        {{Send("220 ready\r\n"), Expect(ehlo), Send("250-test server\r\n250 8BITMIME\r\n"),
          ExpectInOneRead("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"),
          ExpectInOneRead("RCPT TO:<a@test>\r\n"), Send("250 ok\r\n"),
          ExpectInOneRead("RCPT TO:<b@test>\r\n"), Send("250 ok\r\n"),
          ExpectInOneRead("DATA\r\n"), Send("354 go ahead\r\n")},
         TextAndQuit()}));
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// A refused EHLO does not fail the opening. The HELO that follows brings no list of extensions, so
// there is no offer to act on although pipelining was chosen.
TEST(Pipelining, AServerThatRefusesEhloIsGreetedWithHeloAndServedSequentially) {
    const PipelinedRun run = RunWith(Join(
        {{Send("220 ready\r\n"), Expect(ehlo), Send("502 not known\r\n"),
          Expect("HELO " + testsupport::MachineHostName() + "\r\n"), Send("250 hello\r\n"),
          ExpectInOneRead("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"),
          ExpectInOneRead("RCPT TO:<a@test>\r\n"), Send("250 ok\r\n"),
          ExpectInOneRead("RCPT TO:<b@test>\r\n"), Send("250 ok\r\n"),
          ExpectInOneRead("DATA\r\n"), Send("354 go ahead\r\n")},
         TextAndQuit()}));
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

TEST(Pipelining, NotChosenTheSessionGreetsWithHeloAndIgnoresTheOffer) {
    const PipelinedRun run = RunWith(
        Join({GreetingSteps(),
              {ExpectInOneRead("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"),
               Expect("RCPT TO:<a@test>\r\n"), Send("250 ok\r\n"), Expect("RCPT TO:<b@test>\r\n"),
               Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go ahead\r\n")},
              TextAndQuit()}),
        false);
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// A refusal in the batch: the same outcome, log line, last-error and reply
// as the sequential path gives, the later replies read to stay in step.
struct RefusalCase {
    // Serves as the name of the test as well, so it must be unique and hold only letters, digits
    // or underscores.
    const char* label;
    // The four answers to MAIL, both RCPT and DATA, sent in one piece.
    std::string replies;
    std::string refusal;
    std::vector<std::string> log;
    // DATA was accepted all the same: the connection is dropped, not QUIT.
    bool dataAccepted;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.label;
}

class PipelinedRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(PipelinedRefusals, TheFirstRefusalDecidesAsInTheSequentialPath) {
    const RefusalCase& c = GetParam();
    std::vector<ScriptStep> script =
        Join({PipeliningGreeting(), {ExpectInOneRead(batch), Send(c.replies)}});
    // After a 354 the server takes whatever follows as message text, so a QUIT would become part
    // of a mail. The script then ends with the replies.
    if (!c.dataAccepted) script = Join({script, QuitSteps()});
    const PipelinedRun run = RunWith(script);
    EXPECT_FALSE(run.delivered);
    EXPECT_EQ(run.lastError, ERROR_BAD_COMMAND);
    // The first refusal is kept although later replies were read: in EveryRecipientRefused it is
    // "550 no a", not the 554 that answers DATA.
    EXPECT_EQ(run.lastReply, c.refusal);
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.connected, !c.dataAccepted);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    // What was sent behind the batch: nothing when the connection is dropped, otherwise a lone
    // QUIT and no message text. If the transcript were shorter than the prefix, substr would
    // throw.
    const std::string after = run.transcript.substr(ehlo.size() + batch.size());
    EXPECT_EQ(after, c.dataAccepted ? "" : "QUIT\r\n");
}

// One refused recipient fails the whole message, even when the other was accepted and DATA got its
// 354. Refusals of MAIL and DATA leave a log line, those of RCPT none. In EveryRecipientRefused
// five lines make four replies, as "550-no" and "550 b" belong together.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelinedRefusals,
    testing::Values(
        RefusalCase{"SenderRefused",
                    "550 no such sender\r\n503 no sender\r\n503 no sender\r\n503 no valid "
                    "recipients\r\n",
                    "550 no such sender",
                    {"An unexpected MAIL response was received"},
                    false},
        RefusalCase{"FirstRecipientRefused",
                    "250 ok\r\n550 no such user a\r\n250 b ok\r\n354 go ahead\r\n",
                    "550 no such user a",
                    {},
                    true},
        RefusalCase{"SecondRecipientRefused",
                    "250 ok\r\n250 a ok\r\n550 no such user b\r\n354 go ahead\r\n",
                    "550 no such user b",
                    {},
                    true},
        RefusalCase{"EveryRecipientRefused",
                    "250 ok\r\n550 no a\r\n550-no\r\n550 b\r\n554 no valid recipients\r\n",
                    "550 no a",
                    {},
                    false},
        RefusalCase{"DataRefused",
                    "250 ok\r\n250 a ok\r\n250 b ok\r\n451 try later\r\n",
                    "451 try later",
                    {"An unexpected DATA response was received"},
                    false}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

}  // namespace
