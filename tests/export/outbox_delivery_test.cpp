// The outbox over real sessions against the scripted server: how each way a
// delivery ends is judged, the bytes queued are the bytes sent, one
// connection carries a pass, and a send with outbox_mode always is queued
// and then delivered by the process's worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export/host_state.h"
#include "export/outbox_delivery.h"
#include "export/outbox_rendering.h"
#include "export/outbox_service.h"
#include "export/send_result.h"
#include "platform/platform.h"
#include "tests/export/send_test_support.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;
using namespace sendtest;

// Every snapshot built here carries this value as its timeout, so an unanswered step fails soon;
// the worker test sets the same two seconds as the option text "2000".
constexpr std::uint32_t REPLY_TIMEOUT_MS = 2000;
constexpr const char* RECIPIENT = "a@quendo.test";

// Settings a delivering process would hold for the scripted server. The login flag is 0, so the
// scripts open with OpeningSteps(0), yet user and password are stored all the same: the
// credentials test only has to switch the flag on.
SendSnapshot SnapshotFor(std::uint16_t port) {
    SendSnapshot snapshot;
    StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, 0, USER, PASSWORD, SENDER, 0);
    snapshot.options.timeoutMs = REPLY_TIMEOUT_MS;
    return snapshot;
}

// Builds a message as it would stand in the queue. RenderSendRequest fills in the bytes, the
// envelope and the Message-ID; account and settings are added from the same snapshot, so the
// message belongs to the account that later delivers it. A rendering failure is reported with
// EXPECT, because ASSERT cannot be used in a function that returns a value.
OutboxMessage Rendered(const SendSnapshot& snapshot, const std::string& text) {
    SendRequest request;
    request.to = RECIPIENT;
    request.subject = "Report";
    request.text = text;
    OutboxMessage message;
    std::string failure;
    EXPECT_TRUE(RenderSendRequest(snapshot, request, message, failure)) << failure;
    message.account = OutboxAccountOf(snapshot);
    message.settings = OutboxSettingsOf(snapshot);
    return message;
}

// The DATA exchange of one message. The server reads up to the line with the lone dot before it
// answers, so endReply, which must bring its own CRLF, is the verdict on the whole message.
std::vector<ScriptStep> DataSteps(const std::string& endReply) {
    return {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
            Send(endReply)};
}

// Kept apart from DataSteps because a connection may carry several messages: the farewell belongs
// once at the end of a script, not after each message.
std::vector<ScriptStep> QuitSteps() {
    return {Expect("QUIT\r\n"), Send("221 bye\r\n"), CloseConnection()};
}

// One way for a delivery to end: what the server plays and what the deliverer must make of it. The
// reply is compared as a prefix, so a row may stop where the rest of the text does not matter, as
// the Partial row does after "refused: ".
struct EndingCase {
    const char* name;
    std::vector<ScriptStep> script;
    DeliveryVerdict verdict;
    const char* reply;
};

class DeliveryEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(DeliveryEndingTest, IsJudgedAsTheServerAnswered) {
    const EndingCase& row = GetParam();
    ScriptedServer server(row.script);
    const SendSnapshot snapshot = SnapshotFor(server.Port());
    const OutboxMessage message = Rendered(snapshot, "Body");
    // A copy, so that recipients can be added for the Partial row while the message stays as
    // rendered. They are tried in the order of the list, which has to match the order of the RCPT
    // steps in that row's script.
    OutboxEnvelope envelope = message.envelope;
    if (row.verdict == DeliveryVerdict::Partial) {
        envelope.recipients.push_back("later@quendo.test");
        envelope.recipients.push_back("gone@quendo.test");
    }
    OutboxDeliverer deliverer;
    const AttemptOutcome outcome = deliverer.Deliver(snapshot, message, envelope);
    // The pass ends before the server is asked for its failures, because a script that closes with
    // QUIT is complete only once the deliverer has given up the connection.
    deliverer.EndPass();
    EXPECT_EQ(outcome.verdict, row.verdict);
    EXPECT_THAT(outcome.reply, StartsWith(row.reply));
    EXPECT_TRUE(server.Failures().empty());
    // Only the recipient refused for the moment is to be tried again.
    if (row.verdict == DeliveryVerdict::Partial) {
        // The 452 answer puts later@ on the list; the 550 answer keeps gone@ off it, since another
        // try would not help. The queue id is what follows "queued as" in the final reply, without
        // the refusals appended to outcome.reply.
        EXPECT_EQ(outcome.temporarilyRefused, std::vector<std::string>{"later@quendo.test"});
        EXPECT_EQ(outcome.queueId, "P1");
    }
}

// Replies in the 400s give Temporary and those in the 500s give Refused, whether they come at the
// greeting, at RCPT or after the data. A connection lost after the final dot gives Unknown,
// because the server may already have taken the message. Rows with an empty recipient list in
// EnvelopeSteps answer RCPT themselves. The names become part of the test names, so they must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Endings, DeliveryEndingTest,
    ::testing::Values(
        EndingCase{"Accepted",
                   Join({OpeningSteps(0), EnvelopeSteps(SENDER, {RECIPIENT}),
                         DataSteps("250 2.0.0 Ok: queued as 4Xy7\r\n"), QuitSteps()}),
                   DeliveryVerdict::Sent, "250 2.0.0 Ok: queued as 4Xy7"},
        EndingCase{"BusyGreeting",
                   {Send("421 4.7.0 too many connections\r\n"), CloseConnection()},
                   DeliveryVerdict::Temporary,
                   "421 4.7.0 too many connections"},
        EndingCase{"RecipientLater",
                   Join({OpeningSteps(0),
                         EnvelopeSteps(SENDER, {}),
                         {Expect(std::string("RCPT TO:<") + RECIPIENT + ">\r\n"),
                          Send("451 4.3.2 sender thread limit exceeded\r\n")},
                         {Expect("QUIT\r\n"), Send("221 bye\r\n"), CloseConnection()}}),
                   DeliveryVerdict::Temporary, "451 4.3.2"},
        EndingCase{"RecipientUnknown",
                   Join({OpeningSteps(0),
                         EnvelopeSteps(SENDER, {}),
                         {Expect(std::string("RCPT TO:<") + RECIPIENT + ">\r\n"),
                          Send("550 5.1.1 no such user\r\n")},
                         {Expect("QUIT\r\n"), Send("221 bye\r\n"), CloseConnection()}}),
                   DeliveryVerdict::Refused, "550 5.1.1 no such user"},
        EndingCase{"RefusedAtTheEnd",
                   Join({OpeningSteps(0), EnvelopeSteps(SENDER, {RECIPIENT}),
                         DataSteps("554 5.7.1 spam\r\n"), QuitSteps()}),
                   DeliveryVerdict::Refused, "554 5.7.1 spam"},
        EndingCase{
            "OneRecipientLater",
            Join({OpeningSteps(0),
                  EnvelopeSteps(SENDER, {RECIPIENT}),
                  {Expect("RCPT TO:<later@quendo.test>\r\n"), Send("452 4.2.2 mailbox full\r\n"),
                   Expect("RCPT TO:<gone@quendo.test>\r\n"), Send("550 5.1.1 no such user\r\n")},
                  DataSteps("250 2.0.0 Ok: queued as P1\r\n"),
                  QuitSteps()}),
            DeliveryVerdict::Partial, "250 2.0.0 Ok: queued as P1; refused: "},
        EndingCase{"SilentAfterTheEnd",
                   Join({OpeningSteps(0),
                         EnvelopeSteps(SENDER, {RECIPIENT}),
                         {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
                          CloseConnection()}}),
                   DeliveryVerdict::Unknown, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing listens on the port, so there is no reply to judge; the failed connection alone must
// count as temporary, or a server restart would cost the message.
TEST(OutboxDeliveryTest, NoServerIsWorthAnotherTry) {
    const SendSnapshot snapshot = SnapshotFor(ClosedPort());
    const OutboxMessage message = Rendered(snapshot, "Body");
    OutboxDeliverer deliverer;
    EXPECT_EQ(deliverer.Deliver(snapshot, message, message.envelope).verdict,
              DeliveryVerdict::Temporary);
}

// What was queued goes byte for byte, its leading dots doubled once on the
// wire; two messages of one pass share one connection.
TEST(OutboxDeliveryTest, QueuedBytesAreSentAsTheyAreOverOneConnection) {
    // One opening and one QUIT around two envelopes: a deliverer that said goodbye after the first
    // message, or connected anew for the second, would depart from this script.
    ScriptedServer server(
        Join({OpeningSteps(0), EnvelopeSteps(SENDER, {RECIPIENT}), DataSteps("250 one\r\n"),
              EnvelopeSteps(SENDER, {RECIPIENT}), DataSteps("250 two\r\n"), QuitSteps()}));
    const SendSnapshot snapshot = SnapshotFor(server.Port());
    // The text starts with the dot so that the line follows a CRLF directly, which is the place
    // where SMTP requires the dot to be doubled.
    const OutboxMessage first = Rendered(snapshot, ".hidden line\r\nlast");
    EXPECT_THAT(first.bytes, HasSubstr("\r\n.hidden line\r\n"));
    EXPECT_THAT(first.messageId, StartsWith("<"));
    EXPECT_THAT(first.bytes, HasSubstr("Message-ID: " + first.messageId + "\r\n"));
    const OutboxMessage second = Rendered(snapshot, "second");
    OutboxDeliverer deliverer;
    EXPECT_EQ(deliverer.Deliver(snapshot, first, first.envelope).verdict, DeliveryVerdict::Sent);
    EXPECT_EQ(deliverer.Deliver(snapshot, second, second.envelope).verdict, DeliveryVerdict::Sent);
    deliverer.EndPass();
    const std::string transcript = server.Transcript();
    EXPECT_TRUE(server.Failures().empty());
    EXPECT_EQ(server.ConnectionCount(), 1);
    // The expected wire form is made from the queued bytes: the three characters CR, LF and dot
    // become CR, LF and two dots. The transcript holds both messages, and the comparison is with
    // the first.
    std::string stuffed = first.bytes;
    stuffed.replace(stuffed.find("\r\n.hidden"), 3, "\r\n..");
    EXPECT_EQ(DataText(transcript), stuffed);
}

// A message queued by an account needs that account's credentials, which
// only the settings of the delivering process give.
TEST(OutboxDeliveryTest, CredentialsComeFromTheDeliveringProcessForItsOwnAccountOnly) {
    // No server runs on this port; the test only turns a queued message back into a snapshot and
    // never connects.
    SendSnapshot queued = SnapshotFor(2525);
    queued.settings.loginFlag = 1;
    OutboxMessage message;
    message.account = OutboxAccountOf(queued);
    message.settings = OutboxSettingsOf(queued);
    // The settings are stored along with the message, so the password must not be among them.
    for (const auto& [name, value] : message.settings) EXPECT_NE(value, PASSWORD) << name;
    SendSnapshot delivering;
    std::string why;
    SendSnapshot current = queued;
    ASSERT_TRUE(DeliverySnapshotOf(message, current, delivering, why)) << why;
    ASSERT_TRUE(delivering.options.password);
    EXPECT_EQ(delivering.options.password->text, PASSWORD);
    EXPECT_EQ(std::string(delivering.settings.serverHost), "127.0.0.1");
    EXPECT_EQ(delivering.settings.serverPort, 2525);
    // Host and port stay the same and only the login changes, which shows that the user is part of
    // the account. The refusal names the account the message was queued under, as host:port:user.
    StoreMailSettings(current.settings, "", "127.0.0.1", 2525, 1, "other", "x", SENDER, 0);
    EXPECT_FALSE(DeliverySnapshotOf(message, current, delivering, why));
    EXPECT_THAT(why, HasSubstr("127.0.0.1:2525:user"));
}

// outbox_mode always: the send returns once the message is on disk, and the
// worker delivers it.
TEST(OutboxServiceTest, ASendIsQueuedThenDeliveredByTheWorker) {
    // A new name for each run, so that messages left by an earlier or parallel run are not found
    // and delivered here.
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-outbox-" + platform::CreateUuidText());
    ScriptedServer server(Join({OpeningSteps(0), EnvelopeSteps(SENDER, {RECIPIENT}),
                                DataSteps("250 queued as W1\r\n"), QuitSteps()}));
    // This state is shared by the whole process, so the options set below would reach later tests
    // if they were not restored at the end.
    HostState& host = ProcessHostState();
    host.StoreSettings("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0);
    std::string refusal;
    ASSERT_TRUE(host.SetOption("outbox", folder.string().c_str(), refusal));
    ASSERT_TRUE(host.SetOption("outbox_mode", "always", refusal));
    ASSERT_TRUE(host.SetOption("timeout_ms", "2000", refusal));
    SendRequest request;
    request.to = RECIPIENT;
    request.subject = "Report";
    request.text = "Body";
    ASSERT_TRUE(SendsGoThroughOutbox(host.Snapshot()));
    ASSERT_EQ(QueueSendRequest(host.Snapshot(), request), 0);
    char queuedId[256];
    ASSERT_GT(CopyLastResultField("message_id", queuedId, sizeof queuedId), 0);
    std::string listing;
    ASSERT_TRUE(OutboxListing(host.Snapshot(), listing));
    // A listing line begins with the Message-ID and a space, and only one message is queued, so
    // the text before the first space is its ID.
    const std::string messageId = listing.substr(0, listing.find(' '));
    EXPECT_EQ(messageId, queuedId);
    std::string line;
    // The worker delivers on its own thread, so the state is polled, for at most 100 times 50 ms,
    // or five seconds. When time runs out, the line keeps the last state seen and the checks below
    // show it.
    for (int wait = 0; wait < 100; ++wait) {
        ASSERT_TRUE(OutboxStatusLine(host.Snapshot(), messageId, line));
        if (line.rfind("delivered", 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(line, StartsWith("delivered attempts=1 at="));
    EXPECT_THAT(line, HasSubstr("queue-id=W1"));
    // The message is already delivered, so the flush has nothing left to wait for.
    EXPECT_TRUE(FlushOutbox(host.Snapshot(), 1000));
    // The worker is stopped before the options are reset and the folder is removed, so it cannot
    // be working in a folder that is being deleted.
    StopOutboxWorker();
    host.RestoreOptionDefaults();
    // The folder is still on disk at this point: the call fails because the option naming it is
    // gone.
    EXPECT_FALSE(OutboxStatusLine(host.Snapshot(), messageId, line));
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(folder, ignored);
}

}  // namespace
