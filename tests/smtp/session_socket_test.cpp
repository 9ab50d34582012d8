#include <gtest/gtest.h>

#include <string>

#include "platform/error_codes.h"
#include "smtp/session_socket.h"
#include "smtp/smtp_log_texts.h"
#include "tests/smtp/session_fixture.h"
#include "tests/support/unanswering_listener.h"

namespace {

using testsupport::ScriptedServer;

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
    TestSession session(SHORT_TIMEOUT_MS);
    testsupport::LogCapture log;
    EXPECT_FALSE(session.OpenSession("127.0.0.1", Auth_None, "", "", listener.Port(), ""));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{logNoConnection});
    EXPECT_EQ(session.LastFailure().step, SessionStep::Connect);
    EXPECT_EQ(session.LastFailure().code, WSAETIMEDOUT);
}

std::string Filler(std::size_t size) {
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < size; i += 1000) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(SessionSocketTest, ALargeSendArrivesWhole) {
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

// The server's IPv6 loopback address, as a literal in both spellings and by
// the name whose addresses include it.
TEST(SessionSocketTest, ASessionReachesAServerOnTheIpv6Loopback) {
    for (const char* host : {"::1", "[::1]"}) {
        ScriptedServer server(Join({GreetingSteps(), QuitSteps()}), false,
                              testsupport::loopback::Family::Ipv6);
        if (!server.Listening()) GTEST_SKIP() << "this machine has no ::1";
        TestSession session;
        EXPECT_TRUE(session.OpenSession(host, Auth_None, "", "", server.Port(), "")) << host;
        EXPECT_TRUE(session.CloseSession()) << host;
        EXPECT_TRUE(server.Failures().empty()) << host;
    }
}

// "localhost" names ::1 and 127.0.0.1 on most machines, in an order the
// resolver chooses: a server on only one of them is still found.
TEST(SessionSocketTest, EveryAddressOfANameIsTriedInTurn) {
    for (const auto family :
         {testsupport::loopback::Family::Ipv4, testsupport::loopback::Family::Ipv6}) {
        std::vector<platform::SocketAddress> addresses;
        ASSERT_TRUE(platform::ResolveAddresses("localhost", 0, addresses));
        const int wanted = family == testsupport::loopback::Family::Ipv6
                               ? platform::ADDRESS_FAMILY_INET6
                               : platform::ADDRESS_FAMILY_INET;
        if (std::none_of(addresses.begin(), addresses.end(),
                         [&](const auto& a) { return a.family == wanted; })) {
            continue;  // localhost does not name this family here
        }
        ScriptedServer server(Join({GreetingSteps(), QuitSteps()}), false, family);
        if (!server.Listening()) continue;
        TestSession session;
        EXPECT_TRUE(session.OpenSession("localhost", Auth_None, "", "", server.Port(), ""));
        EXPECT_TRUE(session.CloseSession());
    }
}

}  // namespace
