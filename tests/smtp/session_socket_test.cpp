/*
 * Exercises the socket under a session, mostly directly and in places through a session: time
 * limits, large sends, empty sends, and the choice among several addresses. A socket is created,
 * then connected, then used with a deadline for each call. Failures show as false or -1, with the
 * cause in the platform's last error. The peer is either a listener that leaves connections
 * unanswered or a scripted server.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error_codes.h"
#include "smtp/session_socket.h"
#include "smtp/smtp_log_texts.h"
#include "tests/smtp/session_fixture.h"
#include "tests/support/unanswering_listener.h"

namespace {

using testsupport::ScriptedServer;

// Mainly for calls that are expected to run out of time, so such a test waits about 300 ms.
// Connections that should succeed get the longer TEST_REPLY_TIMEOUT_MS.
constexpr std::uint32_t SHORT_TIMEOUT_MS = 300;

TEST(SessionSocketTest, AConnectionWithoutAnswerTimesOut) {
    testsupport::UnansweringListener listener;
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("127.0.0.1", listener.Port(), "", SHORT_TIMEOUT_MS));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
}

TEST(SessionSocketTest, OpeningASessionIsBoundedByTheReplyTimeout) {
    testsupport::UnansweringListener listener;
    // The reply time-out given here also limits connecting, which is why the failure is reported
    // for the Connect step and not for the greeting.
    TestSession session(SHORT_TIMEOUT_MS);
    testsupport::LogCapture log;
    EXPECT_FALSE(session.OpenSession("127.0.0.1", Auth_None, "", "", listener.Port(), ""));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{logNoConnection});
    EXPECT_EQ(session.LastFailure().step, SessionStep::Connect);
    EXPECT_EQ(session.LastFailure().code, WSAETIMEDOUT);
}

// Marks every 1000th byte with a letter taken from its position, so that lost or misplaced blocks
// are likely to show in a comparison. Positions 0, 1000 and 2000 give remainders 0, 12 and 24,
// thus 'a', 'm' and 'y'. The letters repeat after 13000 bytes.
std::string Filler(std::size_t size) {
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < size; i += 1000) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(SessionSocketTest, ALargeSendArrivesWhole) {
    // The filler is all lower case, so the marker "END" cannot occur before the real end. At 8 MiB
    // the data is more than a socket usually takes in one go, so WriteAll has to carry on after
    // partial sends.
    const std::string bytes = Filler(8 * 1024 * 1024) + "END";
    ScriptedServer server({testsupport::ReceiveUntil("END")});
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, TEST_REPLY_TIMEOUT_MS));
    EXPECT_TRUE(
        socket.WriteAll(bytes.data(), bytes.size(), Deadline::After(TEST_REPLY_TIMEOUT_MS)));
    socket.Close();
    EXPECT_EQ(server.Transcript(), bytes);
}

TEST(SessionSocketTest, ASendIntoAServerThatStoppedReadingTimesOut) {
    // The amount must exceed what the buffers of both ends can hold. A smaller send could be taken
    // in full by the system and succeed although the server reads nothing.
    const std::string bytes = Filler(64 * 1024 * 1024);
    ScriptedServer server({testsupport::StaySilent(60000)});
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, TEST_REPLY_TIMEOUT_MS));
    EXPECT_FALSE(socket.WriteAll(bytes.data(), bytes.size(), Deadline::After(SHORT_TIMEOUT_MS)));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
}

TEST(SessionSocketTest, NothingToSendSucceedsWithoutASocketCall) {
    CSessionSocket socket;
    // The socket was never created, so success shows that an empty write returns before the socket
    // is needed. Null data is accepted with length 0.
    EXPECT_TRUE(socket.WriteAll(nullptr, 0, Deadline::After(SHORT_TIMEOUT_MS)));
}

TEST(SessionSocketTest, ASendOrAReceiptOnAClosedSocketFails) {
    CSessionSocket socket;
    EXPECT_FALSE(socket.WriteAll("x", 1, Deadline::After(SHORT_TIMEOUT_MS)));
    char byte;
    EXPECT_EQ(socket.ReadSome(&byte, 1, Deadline::After(SHORT_TIMEOUT_MS)), -1);
}

TEST(SessionSocketTest, AReceiptWaitsNoLongerThanItsDeadline) {
    ScriptedServer server({testsupport::StaySilent(5000)});
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, TEST_REPLY_TIMEOUT_MS));
    char byte;
    EXPECT_EQ(socket.ReadSome(&byte, 1, Deadline::After(SHORT_TIMEOUT_MS)), -1);
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
}

// The server's IPv6 loopback address as a literal in both spellings, and as
// the local address too.
TEST(SessionSocketTest, ASessionReachesAServerOnTheIpv6Loopback) {
    for (const char* host : {"::1", "[::1]"}) {
        ScriptedServer server(Join({GreetingSteps(), QuitSteps()}), false,
                              testsupport::loopback::Family::Ipv6);
        // Asked first, since without an IPv6 loopback the failure would be the machine's and not
        // the session's. GTEST_SKIP leaves the whole test, not just this round.
        if (!server.Listening()) GTEST_SKIP() << "this machine has no ::1";
        TestSession session;
        EXPECT_TRUE(session.OpenSession(host, Auth_None, "", "", server.Port(), host)) << host;
        EXPECT_TRUE(session.CloseSession()) << host;
        EXPECT_TRUE(server.Failures().empty()) << host;
    }
}

// Takes the port in host order and passes it on in network order, as socket addresses hold it. A
// literal that does not resolve marks the test as failed but does not stop it.
std::vector<platform::SocketAddress> Addresses(const char* literal, std::uint16_t port) {
    std::vector<platform::SocketAddress> found;
    EXPECT_TRUE(platform::ResolveAddresses(literal, platform::htons(port), found)) << literal;
    return found;
}

std::vector<platform::SocketAddress> Joined(std::vector<platform::SocketAddress> first,
                                            const std::vector<platform::SocketAddress>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A name with several addresses (localhost: ::1 and 127.0.0.1 on many
// machines) reaches its server on whichever of them it listens.
TEST(SessionSocketTest, EveryAddressIsTriedInTurn) {
    ScriptedServer server({testsupport::Send("220 here\r\n")});
    // The temporary server is gone at the end of this statement. The other server already holds
    // its own port by then, so the two numbers differ.
    const std::uint16_t unused = ScriptedServer({}).Port();
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(
        socket.ConnectToAny(Joined(Joined(Addresses("::1", unused), Addresses("127.0.0.1", unused)),
                                   Addresses("127.0.0.1", server.Port())),
                            {}, TEST_REPLY_TIMEOUT_MS));
    // Zero-filled and longer than the three bytes read, so the text is terminated when it becomes
    // a string.
    char greeting[10] = {};
    EXPECT_EQ(socket.ReadSome(greeting, 3, Deadline::After(TEST_REPLY_TIMEOUT_MS)), 3);
    EXPECT_EQ(std::string(greeting), "220");
}

TEST(SessionSocketTest, ALocalAddressLeavesOnlyTheServersOfItsFamily) {
    ScriptedServer server({testsupport::Send("220 here\r\n")});
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    // The IPv6 server is skipped, not tried from an IPv4 address.
    EXPECT_TRUE(socket.ConnectToAny(
        Joined(Addresses("::1", server.Port()), Addresses("127.0.0.1", server.Port())),
        Addresses("127.0.0.1", 0), TEST_REPLY_TIMEOUT_MS));
    // The only candidate is of the wrong family and drops out, so nothing is left to try. The
    // error names the family mismatch, where a real attempt would have ended in a connection error
    // or a time-out.
    EXPECT_FALSE(socket.ConnectToAny(Addresses("::1", server.Port()), Addresses("127.0.0.1", 0),
                                     TEST_REPLY_TIMEOUT_MS));
    EXPECT_EQ(platform::GetLastError(), WSAEAFNOSUPPORT);
}

// One time-out covers all attempts: a first address that never answers
// uses it up.
TEST(SessionSocketTest, TheAttemptsShareOneTimeout) {
    testsupport::UnansweringListener listener;
    ScriptedServer server({testsupport::Send("220 here\r\n")});
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    // The second address would answer at once. Failure therefore shows that the first used up the
    // 300 ms; a limit for each address would have let the second succeed.
    EXPECT_FALSE(socket.ConnectToAny(
        Joined(Addresses("127.0.0.1", listener.Port()), Addresses("127.0.0.1", server.Port())), {},
        SHORT_TIMEOUT_MS));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
}

}  // namespace
