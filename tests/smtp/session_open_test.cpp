/*
 * Opens and closes sessions against a scripted loopback server and checks what the peer received,
 * the last error number, the recorded failure and the log lines. Scripts are joined from a
 * greeting part, the test's own steps and usually a QUIT part, so a session that says anything
 * else shows up in the server's failures or its transcript. A QUIT is owed only once a connection
 * stands, and it goes out through CloseSession or the destructor. A transcript that should hold
 * the QUIT is therefore read after one of these has run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "smtp/session_socket.h"
#include "smtp/smtp_log_texts.h"
#include "tests/smtp/session_fixture.h"

namespace {

using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ScriptedServer;
using testsupport::Send;

// A loopback port where nothing listens: one a server just gave up.
std::uint16_t UnusedPort() {
    ScriptedServer gone({});
    // The number is read before `gone` is destroyed on return, which is what makes a later connect
    // to it fail with WSAECONNREFUSED.
    return gone.Port();
}

bool OpenPlain(CSmtpSession& session, std::uint16_t port, const char* bindAddress = "") {
    // Auth_None with an empty user and password keeps the opening to greeting and HELO, so the
    // scripts need no login steps.
    return session.OpenSession("127.0.0.1", Auth_None, "", "", port, bindAddress);
}

TEST(SessionOpenTest, GreetsWithHeloAndTheMachineHostNameThenQuitsOnDestruction) {
    ScriptedServer server(Join({GreetingSteps(), QuitSteps()}));
    {
        // The inner block ends the session before the transcript is read; without it the QUIT sent
        // on destruction would be missing there.
        TestSession session;
        ASSERT_TRUE(OpenPlain(session, server.Port()));
        EXPECT_EQ(session.localHostName, testsupport::MachineHostName());
        EXPECT_EQ(session.connected, 1);
        EXPECT_EQ(session.GetLastReply(), "250 hello");
    }
    EXPECT_EQ(server.Transcript(), "HELO " + testsupport::MachineHostName() + "\r\nQUIT\r\n");
    EXPECT_TRUE(server.Failures().empty());
}

TEST(SessionOpenTest, AGivenLocalHostNameIsKept) {
    ScriptedServer server(
        Join({{Send("220 ready\r\n"), Expect("HELO client.test\r\n"), Send("250 hello\r\n")},
              QuitSteps()}));
    TestSession session;
    // Must be set before the session opens: an empty name is filled with the machine's own, as the
    // test above shows.
    session.localHostName = "client.test";
    EXPECT_TRUE(OpenPlain(session, server.Port()));
    EXPECT_TRUE(session.CloseSession());
    EXPECT_TRUE(server.Failures().empty());
}

// The refused greeting's number stays whatever the QUIT exchange does.
TEST(SessionOpenTest, AnUnexpectedGreetingIsLoggedAndTheSessionQuits) {
    const std::vector<std::vector<testsupport::ScriptStep>> afterQuits = {
        {Send("221 bye\r\n")}, {Send("500 what\r\n")}, {CloseConnection()}};
    // The QUIT is answered correctly, refused, or met with a closed connection; the checks are the
    // same for all three.
    for (const auto& afterQuit : afterQuits) {
        ScriptedServer server(Join({{Send("554 go away\r\n"), Expect("QUIT\r\n")}, afterQuit}));
        TestSession session;
        testsupport::LogCapture log;
        EXPECT_FALSE(OpenPlain(session, server.Port()));
        EXPECT_EQ(platform::GetLastError(), WSAEPROTONOSUPPORT);
        EXPECT_EQ(session.LastFailure().step, SessionStep::Greeting);
        EXPECT_EQ(session.LastFailure().code, WSAEPROTONOSUPPORT);
        // LastFailure keeps the greeting's text, while GetLastReply moves on to the answer to
        // QUIT, as the refused HELO below shows.
        EXPECT_EQ(session.LastFailure().reply, "554 go away");
        EXPECT_EQ(session.connected, 0);
        EXPECT_FALSE(session.HoldsSocket());
        EXPECT_EQ(server.Transcript(), "QUIT\r\n");
        const std::vector<std::string> messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        // Only the first line is pinned, since the QUIT exchange differs from round to round.
        EXPECT_EQ(messages.front(), "-----An unexpected SMTP login response was received!");
    }
}

TEST(SessionOpenTest, ARefusedHeloClosesTheSessionWithoutALogLine) {
    ScriptedServer server(
        Join({{Send("220 ready\r\n"), Expect("HELO " + testsupport::MachineHostName() + "\r\n"),
               Send("501 no\r\n")},
              QuitSteps()}));
    TestSession session;
    testsupport::LogCapture log;
    EXPECT_FALSE(OpenPlain(session, server.Port()));
    EXPECT_EQ(platform::GetLastError(), WSAEPROTONOSUPPORT);
    // The 501 has already been replaced by the QUIT's answer, which also proves that the QUIT was
    // exchanged.
    EXPECT_EQ(session.GetLastReply(), "221 bye");
    EXPECT_EQ(session.connected, 0);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_TRUE(server.Failures().empty());
}

TEST(SessionOpenTest, AConnectionThatFailsIsLoggedAndOwesNoQuit) {
    struct Case {
        const char* host;
        std::uint16_t port;
        const char* bindAddress;
        std::uint32_t lastError;
    };
    // Nothing listens on this port, so a row that wrongly got as far as connecting would report
    // WSAECONNREFUSED instead of its own number.
    const std::uint16_t unused = UnusedPort();
    const std::vector<Case> cases = {
        {"127.0.0.1", unused, "", WSAECONNREFUSED},
        {"127.0.0.1", unused, nullptr, WSAECONNREFUSED},
        {"no such host", unused, "", WSAEINVAL},
        {"127.0.0.1", unused, "no such host", WSAEINVAL},
        // No name is no server, not the machine itself (as Windows' own
        // resolver would have it).
        {"", unused, "", WSAEINVAL},
        {nullptr, unused, "", WSAEINVAL},
        // Binding to an address the machine does not have fails before any
        // connection attempt, with the socket layer's own code.
        {"127.0.0.1", unused, "192.0.2.1", WSAEADDRNOTAVAIL},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so null rows get a word in the
        // trace.
        SCOPED_TRACE(std::string(c.host ? c.host : "null") + " / " +
                     (c.bindAddress ? c.bindAddress : "null"));
        TestSession session;
        testsupport::LogCapture log;
        EXPECT_FALSE(session.OpenSession(c.host, Auth_None, "", "", c.port, c.bindAddress));
        EXPECT_EQ(platform::GetLastError(), c.lastError);
        EXPECT_EQ(session.connected, 0);
        // The socket stays until the session is closed or destroyed.
        EXPECT_TRUE(session.HoldsSocket());
        EXPECT_EQ(log.Messages(), std::vector<std::string>{logNoConnection});
        // False because there was no connection to say QUIT on; the socket is released all the
        // same.
        EXPECT_FALSE(session.CloseSession());
        EXPECT_FALSE(session.HoldsSocket());
    }
}

TEST(SessionOpenTest, ALocalBindAddressIsUsedWhenGiven) {
    ScriptedServer server(Join({GreetingSteps(), QuitSteps()}));
    TestSession session;
    EXPECT_TRUE(OpenPlain(session, server.Port(), "127.0.0.1"));
    EXPECT_TRUE(session.CloseSession());
}

TEST(SessionOpenTest, APortUsesItsLow16BitsOnly) {
    ScriptedServer server(Join({GreetingSteps(), QuitSteps()}));
    TestSession session;
    // For a server on port 5000 this passes 70536, whose low 16 bits are 5000 again. The session
    // is declared after the server, so it is destroyed first and its QUIT still finds a peer.
    EXPECT_TRUE(session.OpenSession("127.0.0.1", Auth_None, "", "", 0x10000 + server.Port(), ""));
}

TEST(SessionCloseTest, ClosingAnUnconnectedSessionSendsNothing) {
    TestSession fresh;
    EXPECT_FALSE(fresh.CloseSession());

    // The second state is a socket that was created but never connected: it must be let go without
    // a QUIT being tried on it.
    TestSession withSocket;
    auto socket = std::make_unique<CSessionSocket>();
    ASSERT_TRUE(socket->Create());
    withSocket.SwapStream(std::move(socket));
    EXPECT_FALSE(withSocket.CloseSession());
    EXPECT_FALSE(withSocket.HoldsSocket());
}

TEST(SessionCloseTest, ASecondCloseSendsNothing) {
    ScriptedServer server(Join({GreetingSteps(), QuitSteps()}));
    TestSession session;
    ASSERT_TRUE(OpenPlain(session, server.Port()));
    EXPECT_TRUE(session.CloseSession());
    EXPECT_FALSE(session.CloseSession());
    EXPECT_EQ(server.Transcript(), "HELO " + testsupport::MachineHostName() + "\r\nQUIT\r\n");
}

TEST(SessionCloseTest, AQuitNotAnsweredWith221LeavesBadCommand) {
    ScriptedServer server(Join({GreetingSteps(), {Expect("QUIT\r\n"), Send("250 what\r\n")}}));
    TestSession session;
    ASSERT_TRUE(OpenPlain(session, server.Port()));
    EXPECT_FALSE(session.CloseSession());
    EXPECT_EQ(platform::GetLastError(), ERROR_BAD_COMMAND);
    // A wrong answer to QUIT changes the result, not the end: the session counts as closed either
    // way.
    EXPECT_EQ(session.connected, 0);
}

TEST(SessionCommandTest, AHostNameWithALineBreakSendsNothing) {
    // A full CRLF with a second command, a lone LF and a lone CR: each is enough for the HELO to
    // be withheld, leaving only the QUIT.
    for (const char* name : {"client\r\nMAIL FROM:<x@y>", "client\n", "\rclient"}) {
        ScriptedServer server(Join({{Send("220 ready\r\n")}, QuitSteps()}));
        TestSession session;
        session.localHostName = name;
        EXPECT_FALSE(OpenPlain(session, server.Port()));
        EXPECT_EQ(server.Transcript(), "QUIT\r\n");
    }
}

TEST(SessionCommandTest, ARefusedCommandFailsWithInvalidData) {
    ScriptedServer server(Join({GreetingSteps(), QuitSteps()}));
    TestSession session;
    ASSERT_TRUE(OpenPlain(session, server.Port()));
    EXPECT_FALSE(session.GreetBasic("a\r\nb"));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_DATA);
    // The format's own CRLF is fine; it is the line break inside the argument that gets the
    // command refused. The connection stays usable, so the close below still succeeds.
    EXPECT_FALSE(session.SendCommand("RCPT TO:<%s>\r\n", {"x@y\nDATA"}));
    EXPECT_TRUE(session.CloseSession());
    EXPECT_EQ(server.Transcript(), "HELO " + testsupport::MachineHostName() + "\r\nQUIT\r\n");
}

}  // namespace

namespace {

// A server that let the greeting time out rarely answers the QUIT after it:
// that wait is bounded by 2 s, not by a second whole time-out (a silent
// greeting with a 4 s time-out took 8 s).
TEST(SessionCloseTest, TheQuitAfterATimeOutWaitsAShortBoundedTime) {
    constexpr std::uint32_t timeoutMs = 4000;
    // The silence of 12 s outlasts even two full time-outs (8 s), so the server cannot cut the
    // measured wait short.
    ScriptedServer server({testsupport::StaySilent(12000)});
    TestSession session(timeoutMs);
    const std::uint32_t start = platform::GetTickCount();
    EXPECT_FALSE(OpenPlain(session, server.Port()));
    // OpenPlain returns only after the QUIT's wait, so this spans both waits: about 4000 + 2000
    // ms, with the limit at 7500.
    const std::uint32_t elapsed = platform::TicksBetween(start, platform::GetTickCount());
    EXPECT_EQ(session.LastFailure().code, WSAETIMEDOUT);
    EXPECT_GE(elapsed, timeoutMs);
    // The time-out and the QUIT's 2 s, with room for a loaded machine, but
    // well short of two time-outs.
    EXPECT_LT(elapsed, timeoutMs + 3500);
}

}  // namespace
