// What QUENDO_DLLGetLastError gives after each kind of failed send: the
// number and a sentence that names the step, the cause and the server's
// reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/host_error.h"
#include "export/send_operation.h"
#include "platform/error_codes.h"
#include "export/send_result.h"
#include "tests/export/send_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"
#include "tests/support/unanswering_listener.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;
using testsupport::StaySilent;
using namespace sendtest;

// Shorter than every silence in the scripts (800, 900 and 3000 ms), so the client gives up first.
// Two expected sentences quote it as "within 300 ms"; change them together with it.
constexpr std::uint32_t SHORT_TIMEOUT_MS = 300;

// For the cases that fail at DATA or later and need an accepted sender and recipient first. The
// address is the one PlainRequest uses, and the two must stay alike.
std::vector<ScriptStep> MailAndRecipient() {
    return EnvelopeSteps(SENDER, {"a@quendo.test"});
}

struct FailureCase {
    const char* name;
    // Everything the server does in this case, from the greeting on. Most scripts end with Quit(),
    // as a refused client still has to take its leave; the silent and the closing server have
    // none.
    std::vector<ScriptStep> script;
    // 0 for no login, 1 for a login. It also decides the greeting the script must expect: HELO
    // with 0, EHLO with 1.
    std::int32_t loginFlag;
    // 0 means that any number but 0 will do, for a failure whose exact cause may differ from run
    // to run.
    std::uint32_t number;
    // The sentence, with "HOST" standing for 127.0.0.1 and its port.
    std::string sentenceStart;
};

std::string WithServer(const std::string& sentence, std::uint16_t port) {
    std::string filled = sentence;
    const std::size_t at = filled.find("HOST");
    if (at != filled.npos) filled.replace(at, 4, "127.0.0.1:" + std::to_string(port));
    return filled;
}

// Reads the result of this thread's last send, so it must come after the send it is about and
// before the next. The tests ask it for "kind" alone, a single short word, for which the fixed
// buffer is ample.
std::string LastResult(const char* what) {
    char buffer[256];
    CopyLastResultField(what, buffer, sizeof buffer);
    return buffer;
}

class SendFailureTest : public ::testing::Test {
  protected:
    // Takes the request from the caller, so that a test can spoil one part of it. The port is 16
    // bits wide here; the test of ports past the range has to fill its snapshot itself.
    int Run(std::uint16_t port, std::int32_t loginFlag, const SendRequest& request) {
        SendSnapshot snapshot;
        StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, loginFlag, USER, PASSWORD,
                          SENDER, 0);
        snapshot.options.timeoutMs = SHORT_TIMEOUT_MS;
        return RunSendOperation(snapshot, request);
    }

    // A request with nothing wrong in it: tests change the one field they are about, and a failure
    // can then be put down to that change.
    static SendRequest PlainRequest() {
        SendRequest request;
        request.to = "a@quendo.test";
        request.subject = "s";
        request.text = "b";
        // The rich form is the one that can carry attachments, and the check for a message without
        // recipients below is about it as well.
        request.rich = true;
        return request;
    }

    testsupport::LogCapture log;
};

TEST_F(SendFailureTest, EveryFailureOfTheDialogueNamesItsStepAndTheServersReply) {
    // Both greetings are needed, because the client says HELO without a login and EHLO with one,
    // where it has to see the AUTH line first.
    const std::string helo = "HELO " + testsupport::MachineHostName() + "\r\n";
    const std::string ehlo = "EHLO " + testsupport::MachineHostName() + "\r\n";
    // In the order of the dialogue, so a new step has its natural place. "refused by" stands where
    // the server answered and its reply is quoted, "failed with" where no usable reply came and
    // the cause is the connection.
    const std::vector<FailureCase> cases = {
        {"refused greeting", Join({{Send("554 5.3.2 not now\r\n")}, Quit()}), 0, 10043,
         "greeting refused by 127.0.0.1: 554 5.3.2 not now"},
        {"silent server",
         {StaySilent(800)},
         0,
         10060,
         "greeting failed with HOST: no answer within 300 ms"},
        {"closed after the greeting",
         {Send("220 ready\r\n"), Expect(helo), CloseConnection()},
         0,
         0,
         "EHLO/HELO failed with HOST: "},
        {"refused login",
         Join({{Send("220 ready\r\n"), Expect(ehlo), Send("250-hello\r\n250 AUTH LOGIN\r\n"),
                Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dXNlcg==\r\n"),
                Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"),
                Send("535 5.7.8 Authentication credentials invalid\r\n")},
               Quit()}),
         1, 20003, "login refused by 127.0.0.1: 535 5.7.8 Authentication credentials invalid"},
        {"refused sender",
         Join({OpeningSteps(0),
               {Expect("MAIL FROM:<sender@quendo.test>\r\n"),
                Send("553 5.7.1 sender not allowed\r\n")},
               Quit()}),
         0, 22, "sender <sender@quendo.test> refused by 127.0.0.1: 553 5.7.1 sender not allowed"},
        {"refused recipient",
         Join({OpeningSteps(0),
               {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("250 ok\r\n"),
                Expect("RCPT TO:<a@quendo.test>\r\n"), Send("550 5.1.1 no such user\r\n")},
               Quit()}),
         0, 22, "recipient <a@quendo.test> refused by 127.0.0.1: 550 5.1.1 no such user"},
        {"refused DATA",
         Join({OpeningSteps(0),
               MailAndRecipient(),
               {Expect("DATA\r\n"), Send("554 5.5.1 no valid recipients\r\n")},
               Quit()}),
         0, 22, "DATA refused by 127.0.0.1: 554 5.5.1 no valid recipients"},
        {"refused message",
         Join({OpeningSteps(0),
               MailAndRecipient(),
               {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
                Send("552 5.3.4 message too big\r\n")},
               Quit()}),
         0, 22, "message refused by 127.0.0.1: 552 5.3.4 message too big"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, hence a new port; WithServer has to be given the port of this
        // very one.
        ScriptedServer server(c.script);
        EXPECT_EQ(Run(server.Port(), c.loginFlag, PlainRequest()), -1);
        server.Transcript();
        // Shows that the client sent what the script expects, and so that the failure came at the
        // intended step and not earlier.
        EXPECT_THAT(server.Failures(), IsEmpty());
        // Read before the next round of the loop, whose send sets the thread's error anew.
        const HostError& error = ThreadHostError();
        if (c.number != 0) {
            EXPECT_EQ(error.number, c.number);
        } else {
            EXPECT_NE(error.number, 0u);
        }
        // Only the start is compared, since the row of the closed connection leaves the cause
        // after "HOST: " open.
        EXPECT_THAT(error.sentence, StartsWith(WithServer(c.sentenceStart, server.Port())));
    }
}

// An address that would carry an ESMTP parameter of its own is refused before
// MAIL, and the sentence says so rather than blaming a line break.
TEST_F(SendFailureTest, AnEnvelopeAddressWithAParameterIsRefusedBeforeMail) {
    // The greeting takes place but no MAIL is expected: the address is checked after connecting
    // and before the envelope.
    ScriptedServer server(Join({OpeningSteps(0), Quit()}));
    SendRequest request = PlainRequest();
    request.to = "you@quendo.test> NOTIFY=SUCCESS";
    EXPECT_EQ(Run(server.Port(), 0, request), -1);
    EXPECT_EQ(server.Transcript().find("MAIL"), std::string::npos);
    EXPECT_THAT(server.Failures(), IsEmpty());
    const HostError& error = ThreadHostError();
    EXPECT_EQ(error.number, 13u);
    // Compared whole, because its end matters to the host: "nothing was sent" tells that a repeat
    // with a corrected address is harmless.
    EXPECT_EQ(error.sentence,
              WithServer("recipient failed with HOST: an envelope address holds \"<\", \">\", "
                         "a blank or a control character, or is too long; nothing was sent",
                         server.Port()));
    // Names the part at fault, although no RCPT was sent.
    EXPECT_EQ(LastResult("kind"), "recipient");
}

TEST_F(SendFailureTest, ANameThatDoesNotResolveOrAPortThatRefusesCannotBeConnectedTo) {
    // A port on which nobody listens, so the system refuses the connection at once and no time-out
    // is involved.
    const std::uint16_t closed = ClosedPort();
    EXPECT_EQ(Run(closed, 0, PlainRequest()), -1);
    EXPECT_EQ(ThreadHostError().number, 10061u);
    EXPECT_EQ(ThreadHostError().sentence,
              "cannot connect to 127.0.0.1:" + std::to_string(closed) + ": connection refused");

    SendSnapshot snapshot;
    StoreMailSettings(snapshot.settings, "", "no-such-host.invalid", 25, 0, "", "", SENDER, 0);
    EXPECT_EQ(RunSendOperation(snapshot, PlainRequest()), -1);
    // Another number than for the refused port, so that a host can tell a mistyped server name
    // from a server that is down.
    EXPECT_EQ(ThreadHostError().number, 10022u);
    EXPECT_EQ(ThreadHostError().sentence,
              "cannot connect to no-such-host.invalid:25: the server name does not resolve");
}

// Not the same as the silent server in the table above, which accepts the connection and then says
// nothing: that one fails at the greeting, this one while connecting. The number is the same, so
// the sentence has to tell them apart.
TEST_F(SendFailureTest, AConnectionThatIsNeverAnsweredTimesOut) {
    testsupport::UnansweringListener listener;
    EXPECT_EQ(Run(listener.Port(), 0, PlainRequest()), -1);
    EXPECT_EQ(ThreadHostError().number, 10060u);
    EXPECT_THAT(ThreadHostError().sentence,
                StartsWith("cannot connect to 127.0.0.1:" + std::to_string(listener.Port()) +
                           ": no answer within 300 ms"));
}

TEST_F(SendFailureTest, AMissingOrUnreadableAttachmentFailsBeforeTheServerIsContacted) {
    const testsupport::ScratchFile present("present.bin");
    present.Write("data");
    const std::string missing = present.PathText() + ".missing";
    // A folder exists and has a path like a file, so a check for existence alone would let it
    // through.
    const std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        std::string path;
        std::uint32_t number;
        std::string reason;
    };
    const Case cases[] = {
        {missing, 2, "the file does not exist"},
        {folder, 5, "access denied, or not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Has no steps at all, as no connection is expected; it is there to count them.
        ScriptedServer server({});
        SendRequest request = PlainRequest();
        // The readable file comes first, so the send has to look at all the attachments before it
        // connects and not stop at the first good one.
        request.attachments = {present.PathText(), c.path};
        EXPECT_EQ(Run(server.Port(), 0, request), -1);
        EXPECT_EQ(server.ConnectionCount(), 0);
        EXPECT_EQ(ThreadHostError().number, c.number);
        EXPECT_EQ(ThreadHostError().sentence,
                  "attachment " + c.path + " cannot be read: " + c.reason);
    }
}

TEST_F(SendFailureTest, ASuccessClearsTheLastError) {
    EXPECT_EQ(Run(ClosedPort(), 0, PlainRequest()), -1);
    // ASSERT, because without an error to begin with the checks after the success would prove
    // nothing.
    ASSERT_NE(ThreadHostError().number, 0u);
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    EXPECT_EQ(Run(server.Port(), 0, PlainRequest()), 0);
    EXPECT_EQ(ThreadHostError().number, 0u);
    // Checked apart from the number: a number set back to 0 next to an old sentence would still
    // show the user a failure.
    EXPECT_EQ(ThreadHostError().sentence, "");
}

// A reply's control bytes and line breaks reach a host's terminal through
// the sentence: folded onto one line and escaped as the log escapes them, no
// line of the sentence can pass for quendo-send's own.
TEST_F(SendFailureTest, ASentenceHoldsNoLineBreakNorControlByteOfTheReply) {
    // Worded like a line of the command-line program itself, to show what a reply could feign if
    // its line break got through.
    const std::string forged = "quendo-send: the server accepted the message";
    // The 550 line has a hyphen, so the reply goes on, and the forged text forms its second line
    // without a code of its own.
    ScriptedServer server(
        Join({OpeningSteps(0),
              {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("250 ok\r\n"),
               Expect("RCPT TO:<a@quendo.test>\r\n"),
               Send("550-5.1.1 no such \x1b]0;owned\x07user\x1b[2J\r\n" + forged + "\r\n")},
              Quit()}));
    EXPECT_EQ(Run(server.Port(), 0, PlainRequest()), -1);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    const std::string& sentence = ThreadHostError().sentence;
    // find_first_of looks for any one of the four bytes, so a single one that slips through fails
    // the test.
    EXPECT_EQ(sentence.find_first_of("\r\n\x1b\x07"), std::string::npos) << sentence;
    // Each control byte appears as a backslash, an x and two hex digits, readable but without
    // effect on a terminal. The line break between the two reply lines has become one blank.
    EXPECT_THAT(sentence, HasSubstr("no such \\x1b]0;owned\\x07user\\x1b[2J " + forged));
}

// Refused before the server is asked: a port past the TCP range (65536 + P
// reached P) and, for the rich send, a message for nobody (MAIL and DATA
// went out without a RCPT and the send returned 0).
TEST_F(SendFailureTest, APortPastTheRangeOrNoRecipientIsRefusedBeforeConnecting) {
    // One server for all the rows, so its count of connections covers every row up to the current
    // one.
    ScriptedServer server(AcceptingScript({}));
    struct Case {
        const char* name;
        // Wider than a TCP port, so that the bad values arrive unshortened at the code that must
        // refuse them.
        std::int32_t port;
        std::string to;
        std::string sentence;
    };
    // With a server on port 50000 the first row passes 115536. Cut to 16 bits that is 50000 again,
    // so a missing check would reach this very server and show up in its connection count. The row
    // " , ;" holds separators only: the list is not empty as text but yields no address.
    const Case cases[] = {
        {"port past the range", 65536 + server.Port(), "a@quendo.test",
         "port " + std::to_string(65536 + server.Port()) +
             " is not a TCP port number; nothing was sent"},
        {"negative port", -1, "a@quendo.test", "port -1 is not a TCP port number; nothing was sent"},
        {"no recipient", server.Port(), "",
         "no recipient: To, Cc and Bcc hold no address; nothing was sent"},
        {"no parsable recipient", server.Port(), " , ;",
         "no recipient: To, Cc and Bcc hold no address; nothing was sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRequest request = PlainRequest();
        request.to = c.to;
        SendSnapshot snapshot;
        StoreMailSettings(snapshot.settings, "", "127.0.0.1", c.port, 0, USER, PASSWORD, SENDER,
                          0);
        snapshot.options.timeoutMs = SHORT_TIMEOUT_MS;
        EXPECT_EQ(RunSendOperation(snapshot, request), -1);
        EXPECT_EQ(server.ConnectionCount(), 0);
        EXPECT_EQ(ThreadHostError().number, 87u);
        EXPECT_EQ(ThreadHostError().sentence, c.sentence);
        // A mistake in the call and not a step of the dialogue, so the kind is "usage" and no
        // server is named in the sentences.
        EXPECT_EQ(LastResult("kind"), "usage");
    }
}

// A reply that does not come keeps the number of why: the time-out, or the
// connection the server closed; only a whole reply of another code is a bad
// command (22).
TEST_F(SendFailureTest, AReplyThatDoesNotComeKeepsTheNumberOfWhy) {
    struct Case {
        const char* name;
        // The first two scripts send the start of a reply and then nothing. "250-first line" is a
        // full line whose hyphen promises another; "250-first" lacks even its line end. The client
        // must take neither for an answer, although both begin with a success code.
        std::vector<ScriptStep> script;
        std::uint32_t number;
        // The step the client was at, which stays the same whether a reply was bad or did not
        // come.
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"MAIL's reply cut off, then silence",
         Join({OpeningSteps(0),
               {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("250-first line\r\n"),
                StaySilent(900)}}),
         10060, "sender"},
        {"RCPT's reply cut off, then silence",
         Join({OpeningSteps(0),
               {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("250 ok\r\n"),
                Expect("RCPT TO:<a@quendo.test>\r\n"), Send("250-first"), StaySilent(900)}}),
         10060, "recipient"},
        // After the end of data the server may hold the message: that is
        // what the number says there, whatever ended the connection.
        {"closed instead of the reply to the end of data",
         Join({OpeningSteps(0),
               MailAndRecipient(),
               {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
                CloseConnection()}}),
         QUENDO_ERROR_OUTCOME_UNKNOWN, "message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        EXPECT_EQ(Run(server.Port(), 0, PlainRequest()), -1);
        server.Transcript();
        EXPECT_EQ(ThreadHostError().number, c.number) << ThreadHostError().sentence;
        // The number tells why and the kind tells where; together they set a time-out at MAIL
        // apart from one at RCPT.
        EXPECT_EQ(LastResult("kind"), c.kind);
    }
}

// A server that stops reading inside the message text: the write that can
// not finish times out (10060).
TEST_F(SendFailureTest, AWriteThatCannotFinishTimesOut) {
    // The server says 354 and then does not read for 3000 ms, ten times the client's limit.
    ScriptedServer server(Join({OpeningSteps(0),
                                MailAndRecipient(),
                                {Expect("DATA\r\n"), Send("354 go ahead\r\n"), StaySilent(3000)}}));
    SendRequest request = PlainRequest();
    // 32 << 20 is 33554432 bytes, far more than the socket buffers on both sides take in. A small
    // text would vanish into them, the write would succeed and the time-out would come at the
    // final reply instead.
    request.text.assign(32 << 20, 'x');
    EXPECT_EQ(Run(server.Port(), 0, request), -1);
    server.Transcript();
    // A plain time-out and not the unknown outcome: the end-of-data line was never sent, so the
    // server cannot have taken the message as complete.
    EXPECT_EQ(ThreadHostError().number, 10060u) << ThreadHostError().sentence;
    EXPECT_EQ(LastResult("kind"), "message");
}

}  // namespace
