// Sends that keep their connection: reuse, RSET owed after a failed
// transaction, a kept connection found dead (a new one, the message sent
// once), a failure after the end of data (reported, never sent again), and
// the ends of a kept connection (other settings, the idle limit, closing).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export/host_error.h"
#include "export/host_state.h"
#include "export/kept_sessions.h"
#include "export/send_operation.h"
#include "export/send_request.h"
#include "tests/export/send_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;
using namespace sendtest;

// Bounds the wait for a server that never answers, so that a broken script fails the send instead
// of holding up the test run.
constexpr std::uint32_t REPLY_TIMEOUT_MS = 2000;

// How a send treats its connection.
struct Reuse {
    bool keepAlive = true;
    std::uint32_t idleLimitMs = DEFAULT_KEEP_ALIVE_IDLE_MS;
};

// DATA accepted, the text taken in and queued; the connection stays.
std::vector<ScriptStep> DataSteps() {
    return {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
            Send("250 queued\r\n")};
}

// Holds no greeting and no QUIT, so it can be repeated after one opening to describe several
// messages on the same connection.
std::vector<ScriptStep> MessageSteps() {
    return Join({EnvelopeSteps(SENDER, {"a@quendo.test"}), DataSteps()});
}

// Closing ends the script for this connection. A server built with `true` then plays the script
// again from its first step for the next connection.
std::vector<ScriptStep> QuitSteps() {
    return {Expect("QUIT\r\n"), Send("221 bye\r\n"), CloseConnection()};
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each hit, and find gives npos once no further hit is
    // left, which ends the loop.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class KeepAliveTest : public ::testing::Test {
  protected:
    // Kept connections outlive the send that opened them, so one left here could be picked up by
    // the next test or leave a server waiting.
    void TearDown() override { CloseKeptSessions(); }

    int SendWith(std::uint16_t port, const SendRequest& request) {
        SendSnapshot snapshot;
        StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, 0, USER, PASSWORD, SENDER, 0);
        snapshot.options.timeoutMs = REPLY_TIMEOUT_MS;
        snapshot.options.keepAlive = true;
        return RunSendOperation(snapshot, request);
    }

    // Runs a send below the exports, with settings and options built afresh for each call, so
    // reuse has to rest on equal values and not on a shared object. Inside the fixture this name
    // hides the script step Send, which is why the tests write testsupport::Send for the step.
    int Send(std::uint16_t port, const Reuse& reuse = {}, const char* password = PASSWORD,
             const std::string& heloName = "") {
        SendSnapshot snapshot;
        StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, 0, USER, password, SENDER, 0);
        snapshot.options.heloName = heloName;
        snapshot.options.timeoutMs = REPLY_TIMEOUT_MS;
        snapshot.options.keepAlive = reuse.keepAlive;
        snapshot.options.keepAliveIdleMs = reuse.idleLimitMs;
        SendRequest request;
        request.to = "a@quendo.test";
        request.subject = "Subject";
        request.text = "Body";
        return RunSendOperation(snapshot, request);
    }

    // As a member it is destroyed after TearDown, so lines logged while the kept connections close
    // are still captured.
    testsupport::LogCapture log;
};

TEST_F(KeepAliveTest, TwoSendsShareOneConnectionAndTheSecondStartsWithMail) {
    ScriptedServer server(Join({OpeningSteps(0), MessageSteps(), MessageSteps(), QuitSteps()}),
                          true);
    EXPECT_EQ(Send(server.Port()), 0);
    EXPECT_EQ(Send(server.Port()), 0);
    // Without this the connection would stay open and the script would still be waiting for its
    // QUIT when the transcript is read.
    CloseKeptSessions();
    const std::string transcript = server.Transcript();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
    EXPECT_EQ(server.ConnectionCount(), 1);
    // The end of the first text is followed at once by MAIL FROM, so there was no second greeting,
    // and no RSET is owed after a message that succeeded.
    EXPECT_NE(transcript.find("\r\n.\r\nMAIL FROM:"), std::string::npos);
    EXPECT_EQ(transcript.find("RSET"), std::string::npos);
    EXPECT_EQ(transcript.substr(transcript.size() - 6), "QUIT\r\n");
}

TEST_F(KeepAliveTest, WithoutKeepAliveEverySendHasItsOwnConnection) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}), true);
    // {false} sets keepAlive alone; the idle limit keeps its default.
    EXPECT_EQ(Send(server.Port(), {false}), 0);
    EXPECT_EQ(Send(server.Port(), {false}), 0);
    server.Transcript(2);
    EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST_F(KeepAliveTest, ATransactionThatFailedPartWayIsResetBeforeTheNextMessage) {
    // The refused recipient fails the first send but leaves the connection usable. The server
    // still holds the accepted MAIL FROM, so RSET must clear it before another MAIL FROM can start
    // a new transaction.
    ScriptedServer server(
        Join({OpeningSteps(0),
              {Expect("MAIL FROM:<" + std::string(SENDER) + ">\r\n"), testsupport::Send("250 ok\r\n"),
               Expect("RCPT TO:<a@quendo.test>\r\n"), testsupport::Send("550 no such user\r\n"),
               Expect("RSET\r\n"), testsupport::Send("250 reset\r\n")},
              MessageSteps(), QuitSteps()}),
        true);
    EXPECT_EQ(Send(server.Port()), -1);
    EXPECT_EQ(Send(server.Port()), 0);
    CloseKeptSessions();
    server.Transcript();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(KeepAliveTest, AnIdleConnectionTheServerClosedIsReplacedAndTheMessageGoesOnce) {
    ScriptedServer server(Join({OpeningSteps(0), MessageSteps(), {CloseConnection()}}), true);
    EXPECT_EQ(Send(server.Port()), 0);
    server.Transcript(1);  // the server has closed the first connection
    EXPECT_EQ(Send(server.Port()), 0);
    const std::string transcript = server.Transcript(2);
    EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
    EXPECT_EQ(server.ConnectionCount(), 2);
    // One for each connection: the second message went out once, on the new connection.
    EXPECT_EQ(Count(transcript, "MAIL FROM:"), 2u);
    EXPECT_EQ(Count(transcript, "DATA\r\n"), 2u);
}

// The server takes the next MAIL FROM and closes without an answer: nothing
// of the message was accepted, so it goes over a new connection, once.
TEST_F(KeepAliveTest, AKeptConnectionLostBeforeMailIsAnsweredIsReplacedOnce) {
    // The script is played once per connection, so its last ReceiveUntil takes a different line
    // each time: the second MAIL FROM on the first connection, and the QUIT on the second.
    // CloseKeptSessions below has to send that QUIT, or the second run would not end.
    ScriptedServer server(
        Join({OpeningSteps(0), MessageSteps(), {ReceiveUntil("\r\n"), CloseConnection()}}), true);
    EXPECT_EQ(Send(server.Port()), 0);
    EXPECT_EQ(Send(server.Port()), 0);
    CloseKeptSessions();
    const std::string transcript = server.Transcript(2);
    EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
    EXPECT_EQ(server.ConnectionCount(), 2);
    // Three MAIL FROM for two messages: the first message, the attempt that got no answer, and its
    // repeat on the new connection. DATA appears only twice, since the lost attempt never got that
    // far.
    EXPECT_EQ(Count(transcript, "MAIL FROM:"), 3u);
    EXPECT_EQ(Count(transcript, "DATA\r\n"), 2u);
}

TEST_F(KeepAliveTest, AConnectionLostAfterTheEndOfDataIsReportedAndNotSentAgain) {
    // The connection is lost when the whole text has been sent but not acknowledged. The client
    // cannot know whether the server took the message, and sending it again could deliver it
    // twice, so the send must report -1.
    ScriptedServer server(Join({OpeningSteps(0), MessageSteps(),
                                EnvelopeSteps(SENDER, {"a@quendo.test"}),
                                {Expect("DATA\r\n"), testsupport::Send("354 go ahead\r\n"),
                                 ReceiveUntil("\r\n.\r\n"), CloseConnection()}}),
                          true);
    EXPECT_EQ(Send(server.Port()), 0);
    EXPECT_EQ(Send(server.Port()), -1);
    const std::string transcript = server.Transcript(1);
    EXPECT_EQ(server.ConnectionCount(), 1);
    // One DATA for each send; a third would be the message going out again.
    EXPECT_EQ(Count(transcript, "DATA\r\n"), 2u);
}

// A file whose size says more than it holds (a sysfs file says 4096) fails
// only once the message text has begun. A QUIT or RSET then would become
// message text and the server would wait for the end of data: the
// connection is dropped instead, never kept, and the next send opens its own.
TEST_F(KeepAliveTest, RegressionAnAttachmentThatFailsInsideTheTextDropsTheConnection) {
    const std::string shortFile = "/sys/devices/system/cpu/online";
    if (!std::filesystem::exists(shortFile)) GTEST_SKIP() << "no sysfs file on this system";
    // Every connection is offered a whole message; the first stops in the text.
    ScriptedServer server(Join({OpeningSteps(0), MessageSteps(), QuitSteps()}), true);
    SendRequest withFile;
    withFile.to = "a@quendo.test";
    withFile.subject = "Subject";
    withFile.text = "Body";
    withFile.attachments = {shortFile};
    withFile.rich = true;
    EXPECT_EQ(SendWith(server.Port(), withFile), -1);
    EXPECT_NE(ThreadHostError().sentence.find(shortFile), std::string::npos)
        << ThreadHostError().sentence;
    EXPECT_EQ(Send(server.Port()), 0);
    CloseKeptSessions();
    // The server serves its connections in turn: the first one's bytes come
    // whole before the second's greeting.
    const std::string whole = server.Transcript(2);
    const std::string dropped = whole.substr(0, whole.find("HELO", 1));
    EXPECT_EQ(dropped.find("QUIT"), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("RSET"), std::string::npos) << dropped;
    EXPECT_EQ(server.ConnectionCount(), 2);
    // Only the first connection, which ended inside the text, falls short.
    EXPECT_EQ(server.Failures().size(), 1u);
}

TEST_F(KeepAliveTest, OtherSettingsCloseTheKeptConnectionWithQuitAndOpenANewOne) {
    ScriptedServer first(Join({OpeningSteps(0), MessageSteps(), QuitSteps()}));
    ScriptedServer second(Join({OpeningSteps(0), MessageSteps(), QuitSteps()}));
    EXPECT_EQ(Send(first.Port()), 0);
    EXPECT_EQ(Send(second.Port()), 0);
    // Read before CloseKeptSessions, so the QUIT found here was caused by the second send moving
    // to another server and not by the clean-up.
    const std::string closed = first.Transcript();
    EXPECT_TRUE(first.Failures().empty()) << first.Failures().front();
    EXPECT_EQ(closed.substr(closed.size() - 6), "QUIT\r\n");
    EXPECT_EQ(second.ConnectionCount(), 1);
    CloseKeptSessions();
    EXPECT_TRUE(second.Failures().empty()) << second.Failures().front();
}

// The same server, but another password or another greeting name: the kept
// connection was opened with the old ones, so it is closed with QUIT and a
// new one carries the message.
TEST_F(KeepAliveTest, AnotherPasswordOrOptionAlsoMakesANewConnection) {
    for (const bool changePassword : {true, false}) {
        SCOPED_TRACE(changePassword ? "password" : "helo_name");
        // The greeting is taken with ReceiveUntil because its name differs between the two sends
        // of the helo_name round.
        ScriptedServer server(
            Join({{testsupport::Send("220 ready\r\n"), ReceiveUntil("\r\n"),
                   testsupport::Send("250 hello\r\n")},
                  MessageSteps(), QuitSteps()}),
            true);
        EXPECT_EQ(Send(server.Port()), 0);
        // The login flag is 0, so the password is not used to log in, yet a different one must
        // still rule out the kept connection.
        EXPECT_EQ(changePassword ? Send(server.Port(), {}, "another")
                                 : Send(server.Port(), {}, PASSWORD, "other.name"),
                  0);
        CloseKeptSessions();
        const std::string transcript = server.Transcript(2);
        EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
        EXPECT_EQ(server.ConnectionCount(), 2);
        EXPECT_EQ(Count(transcript, "QUIT\r\n"), 2u);
        if (!changePassword) {
            EXPECT_NE(transcript.find("HELO other.name\r\n"), std::string::npos);
        }
    }
}

TEST_F(KeepAliveTest, AConnectionIdlePastTheLimitIsClosedWithQuitAndANewOneOpened) {
    ScriptedServer server(Join({OpeningSteps(0), MessageSteps(), QuitSteps()}), true);
    // The limit of 1 ms is far below the 50 ms pause, so the connection has expired by the second
    // send even on a coarse clock.
    constexpr Reuse shortIdle{true, 1};
    EXPECT_EQ(Send(server.Port(), shortIdle), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Send(server.Port(), shortIdle), 0);
    CloseKeptSessions();
    const std::string transcript = server.Transcript(2);
    EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
    EXPECT_EQ(server.ConnectionCount(), 2);
    // The first QUIT comes from the second send, which finds the connection expired; the other
    // comes from CloseKeptSessions.
    EXPECT_EQ(Count(transcript, "QUIT\r\n"), 2u);
}

}  // namespace
