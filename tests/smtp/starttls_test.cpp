// The session's side of TLS and its options, against the scripted peer: what
// is refused before any TLS byte, and what a session asked for TLS sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "tests/smtp/session_fixture.h"

namespace {

using testsupport::Expect;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;

// Servers announce STARTTLS in the reply to EHLO, not to HELO, so a session that asks for it has
// to greet with this line.
const std::string ehlo = "EHLO " + testsupport::MachineHostName() + "\r\n";

// Copies of what both sides saw, so a test can compare them after the session, the log capture and
// the server are gone. The session reports its own failure in "failure"; "failures" holds what the
// scripted server noted.
struct Outcome {
    bool opened;
    std::uint32_t lastError;
    SessionFailure failure;
    std::vector<std::string> log;
    std::string transcript;
    std::vector<std::string> failures;
};

// Runs one OpenSession against a server that plays the script. The credentials are passed for
// every method, so a login sent too early would show up in the transcript.
Outcome Open(const SessionOptions& options, SmtpAuthMethod method,
             const std::vector<ScriptStep>& script, std::uint32_t replyTimeoutMs = 3000) {
    ScriptedServer server(script);
    Outcome outcome;
    {
        // The session ends with this scope, before the transcript is copied, so a QUIT sent by its
        // destructor is included.
        TestSession session(replyTimeoutMs);
        // Options have to be in place before opening, because the TLS mode decides how the
        // dialogue starts.
        session.SetOptions(options);
        testsupport::LogCapture log;
        outcome.opened =
            session.OpenSession("127.0.0.1", method, "tim", "secret", server.Port(), "");
        // Read directly after the opening, before the other calls or the session's destructor can
        // change it.
        outcome.lastError = platform::GetLastError();
        outcome.failure = session.LastFailure();
        outcome.log = log.Messages();
    }
    outcome.transcript = server.Transcript();
    outcome.failures = server.Failures();
    return outcome;
}

SessionOptions StartTlsOptions() {
    SessionOptions options;
    options.tls = TlsMode::StartTls;
    return options;
}

struct RefusalCase {
    // Becomes part of the test's name in GoogleTest, so it must be unique and free of spaces and
    // punctuation.
    const char* name;
    std::vector<ScriptStep> afterEhlo;
    std::string transcript;  // after the EHLO
    // The whole reply, with its inner line breaks if it has several lines but without the last
    // one.
    std::string reply;
    std::string detail;
    std::string logLine;
};

// GoogleTest finds this function through the namespace of the type, so it has to stay beside
// RefusalCase. Without it, a failure message would show the struct as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class StartTlsRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Each refusal comes before any credential, any message byte and any byte of
// a handshake, for every login.
TEST_P(StartTlsRefusalTest, NothingButTheDialogueUpToTheRefusalIsSent) {
    const RefusalCase& c = GetParam();
    // The script and the expected results do not depend on the login, so asking for none must not
    // let the session go on without TLS either.
    for (const SmtpAuthMethod method : {Auth_None, Auth_Login, Auth_Plain}) {
        std::vector<ScriptStep> script = {Send("220 ready\r\n"), Expect(ehlo)};
        script.insert(script.end(), c.afterEhlo.begin(), c.afterEhlo.end());
        const Outcome outcome = Open(StartTlsOptions(), method, script);
        EXPECT_FALSE(outcome.opened) << method;
        // Compared as a whole: an AUTH, a MAIL or the first byte of a handshake would make the
        // transcript longer than expected.
        EXPECT_EQ(outcome.transcript, ehlo + c.transcript) << method;
        // All the refusals share this number, so a caller that wants to tell them apart needs the
        // failure's detail.
        EXPECT_EQ(outcome.lastError, QUENDO_ERROR_TLS_UNAVAILABLE) << method;
        EXPECT_EQ(outcome.failure.step, SessionStep::StartTls) << method;
        EXPECT_EQ(outcome.failure.code, QUENDO_ERROR_TLS_UNAVAILABLE) << method;
        EXPECT_EQ(outcome.failure.reply, c.reply) << method;
        EXPECT_EQ(outcome.failure.detail, c.detail) << method;
        EXPECT_EQ(outcome.log, std::vector<std::string>{c.logLine}) << method;
    }
}

// The cases follow the dialogue: no offer in the EHLO reply, a refused STARTTLS, and an accepted
// one with text behind it. The first two end with an orderly QUIT, the third without. Its two
// lines go out in one step, so "250 injected" can reach the session together with the 220.
INSTANTIATE_TEST_SUITE_P(
    Servers, StartTlsRefusalTest,
    testing::Values(RefusalCase{"NotOffered",
                                {Send("250-mail.test\r\n250 AUTH LOGIN PLAIN\r\n"),
                                 Expect("QUIT\r\n"), Send("221 bye\r\n")},
                                "QUIT\r\n",
                                "250-mail.test\r\n250 AUTH LOGIN PLAIN",
                                "STARTTLS not offered",
                                "-----The server does not offer STARTTLS; nothing more is sent"},
                    RefusalCase{"Answered454",
                                {Send("250-mail.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"),
                                 Expect("STARTTLS\r\n"), Send("454 4.7.0 TLS not available\r\n"),
                                 Expect("QUIT\r\n"), Send("221 bye\r\n")},
                                "STARTTLS\r\nQUIT\r\n",
                                "454 4.7.0 TLS not available",
                                "STARTTLS refused",
                                "-----STARTTLS was refused: 454 4.7.0 TLS not available"},
                    // Clear text that anyone on the path may have put behind the 220 must
                    // never be read as a protected reply; the connection is dropped, since
                    // the server now waits for a handshake.
                    RefusalCase{"ClearTextAfterThe220",
                                {Send("250-mail.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"),
                                 Expect("STARTTLS\r\n"), Send("220 go\r\n250 injected\r\n")},
                                "STARTTLS\r\n",
                                "220 go",
                                "clear text after the STARTTLS reply",
                                "-----Clear text followed the STARTTLS reply; the session ends"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain server's greeting is no TLS handshake: the session ends there, and
// the server never sees EHLO.
TEST(ImplicitTlsTest, APlainServerFailsTheHandshakeBeforeAnyCommand) {
    SessionOptions options;
    options.tls = TlsMode::Implicit;
    // The server stays connected after its greeting, so the handshake meets the greeting's bytes
    // and not a closed connection. The leading '2' is byte 50, whereas a TLS handshake record
    // starts with 22.
    const Outcome outcome =
        Open(options, Auth_Login, {Send("220 plain text ready\r\n"), testsupport::StaySilent(500)});
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(outcome.lastError, QUENDO_ERROR_TLS_HANDSHAKE);
    EXPECT_EQ(outcome.failure.step, SessionStep::TlsHandshake);
    EXPECT_FALSE(outcome.failure.detail.empty());
    // The client's opening handshake bytes may be in the transcript, so it is searched for
    // commands and not compared as a whole.
    EXPECT_EQ(outcome.transcript.find("EHLO"), std::string::npos);
    EXPECT_EQ(outcome.transcript.find("QUIT"), std::string::npos);
    // Has to be an ASSERT, because front() below must not be called on an empty list.
    ASSERT_EQ(outcome.log.size(), 1u);
    EXPECT_EQ(outcome.log.front(),
              "-----The TLS handshake with the server failed: " + outcome.failure.detail);
}

TEST(SessionOptionsTest, AGreetingNameReplacesTheMachineName) {
    SessionOptions options;
    options.heloName = "client.quendo.test";
    const Outcome outcome = Open(
        options, Auth_None,
        Join({{Send("220 ready\r\n"), Expect("HELO client.quendo.test\r\n"), Send("250 hello\r\n")},
              QuitSteps()}));
    EXPECT_TRUE(outcome.opened);
    // The text behind << is evaluated only if the check fails, so front() is not reached while the
    // list is empty.
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
}

// The first failure's number reaches the host, not the closing's 22.
TEST(SessionFailureTest, TheCauseSurvivesTheQuitThatFollows) {
    struct Case {
        const char* name;
        std::vector<ScriptStep> script;
        std::uint32_t lastError;
        SessionStep step;
    };
    // One line of 4 + 3145728 + 2 bytes. The dash after 220 announces further lines, so the reply
    // would be unfinished even at its line end, and the reader has to give up because of the size.
    const std::string hugeGreeting = "220-" + std::string(3 * 1024 * 1024, 'x') + "\r\n";
    // The silent servers wait 700 ms, longer than the 300 ms reply time-out used below, so the
    // session gives up first. In the last case the HELO line is consumed before the silence, which
    // moves the failure from Greeting to Hello.
    const std::vector<Case> cases = {
        {"silent server", {testsupport::StaySilent(700)}, WSAETIMEDOUT, SessionStep::Greeting},
        {"3 MiB greeting", {Send(hugeGreeting)}, WSAEMSGSIZE, SessionStep::Greeting},
        {"silent after HELO",
         {Send("220 ready\r\n"), testsupport::ReceiveUntil("\r\n"), testsupport::StaySilent(700)},
         WSAETIMEDOUT,
         SessionStep::Hello},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Open(SessionOptions(), Auth_None, c.script, 300);
        EXPECT_FALSE(outcome.opened) << c.name;
        EXPECT_EQ(outcome.lastError, c.lastError) << c.name;
        EXPECT_EQ(outcome.failure.step, c.step) << c.name;
        EXPECT_EQ(outcome.failure.code, c.lastError) << c.name;
    }
}

TEST(SessionFailureTest, OpeningAgainClearsTheLastFailure) {
    ScriptedServer server(Join({GreetingSteps(), QuitSteps()}));
    TestSession session;
    // This attempt fails at the host name and never reaches the server, so the script is still
    // unplayed for the second one. No CloseSession is needed in between.
    EXPECT_FALSE(session.OpenSession("no such host", Auth_None, "", "", server.Port(), ""));
    EXPECT_EQ(session.LastFailure().step, SessionStep::Connect);
    EXPECT_EQ(session.LastFailure().code, WSAEINVAL);
    EXPECT_TRUE(session.OpenSession("127.0.0.1", Auth_None, "", "", server.Port(), ""));
    EXPECT_EQ(session.LastFailure().step, SessionStep::None);
}

}  // namespace
