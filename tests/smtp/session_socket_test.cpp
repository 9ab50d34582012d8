#include <gtest/gtest.h>

#include <string>

#include "platform/error_codes.h"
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
    EXPECT_TRUE(socket.Send(bytes.data(), static_cast<int>(bytes.size()), TEST_REPLY_TIMEOUT_MS));
    socket.Close();
    EXPECT_EQ(server.Transcript(), bytes);
}

TEST(SessionSocketTest, ASendIntoAServerThatStoppedReadingTimesOut) {
    const std::string bytes = Filler(64 * 1024 * 1024);
    ScriptedServer server({testsupport::StaySilent(60000)});
    CSessionSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, TEST_REPLY_TIMEOUT_MS));
    EXPECT_FALSE(socket.Send(bytes.data(), static_cast<int>(bytes.size()), SHORT_TIMEOUT_MS));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
}

TEST(SessionSocketTest, NothingToSendSucceedsWithoutASocketCall) {
    CSessionSocket socket;
    EXPECT_TRUE(socket.Send(nullptr, 0, SHORT_TIMEOUT_MS));
}

TEST(SessionSocketTest, ASendOnAClosedSocketFails) {
    CSessionSocket socket;
    EXPECT_FALSE(socket.Send("x", 1, SHORT_TIMEOUT_MS));
}

}  // namespace
