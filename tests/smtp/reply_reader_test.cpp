#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "smtp/smtp_log_texts.h"
#include "tests/smtp/session_fixture.h"

namespace {

using namespace std::string_literals;
using testsupport::Expect;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;

// Pieces sent apart so that they reach the reader as separate receipts.
constexpr std::uint32_t RECEIPT_GAP_MS = 30;

std::vector<ScriptStep> Receipts(const std::vector<std::string>& pieces) {
    std::vector<ScriptStep> steps;
    for (const std::string& piece : pieces) steps.push_back(Send(piece, RECEIPT_GAP_MS));
    return steps;
}

struct ReplyCase {
    const char* name;
    std::vector<std::string> receipts;
    int expectedCode;
    bool succeeds;
    std::string lastReply;
    std::int32_t lastReplyCode;
};

std::string CaseName(const testing::TestParamInfo<ReplyCase>& info) {
    return info.param.name;
}
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplyReaderTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReaderTest, ReadsOneWholeReplyAndComparesItsCode) {
    const ReplyCase& c = GetParam();
    ScriptedServer server(Receipts(c.receipts));
    TestSession session;
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    platform::SetLastError(0);
    EXPECT_EQ(session.AwaitReply(c.expectedCode), c.succeeds);
    EXPECT_EQ(session.GetLastReply(), c.lastReply);
    EXPECT_EQ(session.lastReplyCode, c.lastReplyCode);
    EXPECT_EQ(platform::GetLastError(), c.succeeds ? 0u : WSAEPROTONOSUPPORT);
    EXPECT_EQ(session.LastFailure().step, SessionStep::None);  // no step of a session failed
}

const std::string oneByteAtATime = "250 fine\r\n";

std::vector<std::string> Bytes(const std::string& text) {
    std::vector<std::string> bytes;
    for (const char c : text) bytes.emplace_back(1, c);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReaderTest,
    testing::Values(
        ReplyCase{"OneReceipt", {"220 ready\r\n"}, 220, true, "220 ready", 220},
        ReplyCase{"TwoReceipts", {"250 O", "K\r\n"}, 250, true, "250 OK", 250},
        ReplyCase{"OneByteAtATime", Bytes(oneByteAtATime), 250, true, "250 fine", 250},
        ReplyCase{"TerminatorSplitBetweenReceipts", {"250 ok\r", "\n"}, 250, true, "250 ok", 250},
        ReplyCase{"CodeOnlyLine", {"250\r\n"}, 250, true, "250", 250},
        ReplyCase{"NulByteInside", {"250 a\0b\r\n"s}, 250, true, "250 a\0b"s, 250},
        ReplyCase{"MultiLineMatchesAtFirstLine",
                  {"250-first\r\n250 last\r\n"},
                  250,
                  true,
                  "250-first\r\n250 last",
                  250},
        // One reply carries one code: the first reply is the answer, and
        // what follows it waits for the next read.
        ReplyCase{"TheFirstOfTwoRepliesIsTheAnswer",
                  {"450 busy\r\n250 ok\r\n"},
                  250,
                  false,
                  "450 busy",
                  450},
        ReplyCase{"MismatchedCode", {"550 denied\r\n"}, 250, false, "550 denied", 550},
        ReplyCase{"MultiLineMismatchKeepsTheLastLine",
                  {"550-first\r\n550 second\r\n"},
                  250,
                  false,
                  "550 second",
                  550},
        // A multi-line reply split at a line end is one reply, not two.
        ReplyCase{"MultiLineReplySplitAtLineEndIsReadWhole",
                  {"250-mail.test greets you\r\n", "250-8BITMIME\r\n", "250 AUTH LOGIN\r\n"},
                  250,
                  true,
                  "250-mail.test greets you\r\n250-8BITMIME\r\n250 AUTH LOGIN",
                  250},
        // Malformed replies match nothing; the code of an earlier reply is
        // not borrowed (the reader starts with 0 here).
        ReplyCase{"MixedCodesAreMalformed",
                  {"550-first\r\n", "250 second\r\n"},
                  250,
                  false,
                  "550-first\r\n250 second",
                  0},
        ReplyCase{"ALineWithoutACodeIsMalformed",
                  {"Recipient refused\r\n"},
                  250,
                  false,
                  "Recipient refused",
                  0},
        ReplyCase{"ACodeWithoutItsSeparatorIsMalformed", {"2500\r\n"}, 250, false, "2500", 0},
        ReplyCase{"AnInnerLineWithoutACodeIsMalformed",
                  {"250-first\r\nhello\r\n"},
                  250,
                  false,
                  "250-first\r\nhello",
                  0}),
    CaseName);

// The answer to MAIL and RCPT of a server seen in the field: no code, so
// nothing to compare, whatever the reply before it said.
TEST(ReplyReaderTest, ALineWithoutACodeDoesNotInheritTheEarlierCode) {
    // The second reply waits for a command, so the two never arrive as one.
    ScriptedServer server({Send("250 ok\r\n"), Expect("NOOP\r\n"), Send("Sender refused\r\n")});
    TestSession session;
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    ASSERT_TRUE(session.AwaitReply(250));
    ASSERT_TRUE(session.SendCommand("NOOP\r\n"));
    EXPECT_FALSE(session.AwaitReply(250));
    EXPECT_EQ(platform::GetLastError(), WSAEPROTONOSUPPORT);
    EXPECT_EQ(session.GetLastReply(), "Sender refused");
}

TEST(ReplyReaderTest, BytesAfterAReplyStayForTheNextRead) {
    // The server says nothing after its one receipt: the second reply can
    // only come from what the first read left.
    ScriptedServer server({Send("220 hi\r\n250-o"), Send("k\r\n250 fine\r\n354 go", 50),
                           testsupport::StaySilent(1500)});
    TestSession session(300);
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    EXPECT_TRUE(session.AwaitReply(220));
    EXPECT_EQ(session.GetLastReply(), "220 hi");
    EXPECT_TRUE(session.AwaitReply(250));
    EXPECT_EQ(session.GetLastReply(), "250-ok\r\n250 fine");
    // "354 go" never ends: it times out as an unfinished reply.
    EXPECT_FALSE(session.AwaitReply(354));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(session.GetLastReply(), "354 go");
}

// Calls the reader itself to see the block it hands the reply over in.
struct HandedOver {
    bool succeeded;
    bool grew;
    std::string bytes;  // up to the zero behind them
};

HandedOver ReadIntoCallersBuffer(TestSession& session) {
    char buffer[256];
    char* grown = nullptr;
    const bool ok = session.ReceiveReply(buffer, sizeof buffer, "\r\n", 250, &grown, 4096);
    const HandedOver handed{ok, grown != nullptr, grown ? grown : buffer};
    delete[] grown;
    return handed;
}

TEST(ReplyReaderTest, TheReplyIsHandedOverInTheCallersBufferOrAGrownBlock) {
    struct Case {
        std::size_t length;  // of the reply with its line end
        bool grows;
    };
    // 255 bytes and their zero fill the caller's 256; one more needs a block.
    for (const Case c : {Case{255, false}, Case{256, true}, Case{9000, true}}) {
        const std::string reply = "250 " + std::string(c.length - 6, 'a') + "\r\n";
        ScriptedServer server(testsupport::SendInChunks(reply, 4000, 20));
        TestSession session;
        ASSERT_TRUE(session.ConnectOnly(server.Port()));
        const HandedOver handed = ReadIntoCallersBuffer(session);
        EXPECT_TRUE(handed.succeeded) << c.length;
        EXPECT_EQ(handed.grew, c.grows) << c.length;
        EXPECT_EQ(handed.bytes, reply) << c.length;
        EXPECT_EQ(session.GetLastReply(), reply.substr(0, reply.size() - 2)) << c.length;
    }
}

TEST(ReplyReaderTest, ALongMultiLineReplyIsReadWhole) {
    std::string reply;
    for (int i = 0; i < 2000; ++i) reply += "250-extension number " + std::to_string(i) + "\r\n";
    reply += "250 done\r\n";
    ScriptedServer server({Send(reply)});
    TestSession session;
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    EXPECT_TRUE(session.AwaitReply(250));
    EXPECT_EQ(session.GetLastReply(), reply.substr(0, reply.size() - 2));
}

TEST(ReplyReaderTest, AReplyPastTheSizeLimitFailsWithWhatCame) {
    const std::string endless = "250-" + std::string(CSmtpSession::maxReplyLength + 8192, 'x');
    ScriptedServer server({Send(endless)});
    TestSession session;
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    EXPECT_FALSE(session.AwaitReply(250));
    EXPECT_EQ(platform::GetLastError(), WSAEMSGSIZE);
    const std::string came = session.GetLastReply();
    EXPECT_EQ(came.size(), CSmtpSession::maxReplyLength + 1);
    EXPECT_EQ(came, endless.substr(0, came.size()));
}

// Scanning each receipt only for its own line ends keeps this linear; a
// reader that looked at the whole reply again on each receipt would take
// minutes here.
TEST(ReplyReaderTest, AReplyOfManyShortLinesUpToTheLimitIsReadWhole) {
    std::string reply;
    while (reply.size() + 20 < CSmtpSession::maxReplyLength) reply += "250-x\r\n";
    reply += "250 end\r\n";
    ScriptedServer server(testsupport::SendInChunks(reply, 1000, 0));
    TestSession session;
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    EXPECT_TRUE(session.AwaitReply(250));
    EXPECT_EQ(session.GetLastReply().size(), reply.size() - 2);
}

// One byte every 100 ms keeps a reader that only bounds silence waiting for
// ever; the bound is on the whole reply.
TEST(ReplyReaderTest, ATricklingServerTimesOutOnceTheWholeReplyIsLate) {
    const std::string reply = "250 " + std::string(60, 'x') + "\r\n";
    ScriptedServer server(testsupport::SendInChunks(reply, 1, 100));
    TestSession session(500);
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    EXPECT_FALSE(session.AwaitReply(250));
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
    const std::string came = session.GetLastReply();
    EXPECT_LT(came.size(), reply.size() - 2);
    EXPECT_EQ(came, reply.substr(0, came.size()));
}

TEST(ReplyReaderTest, ASilentServerTimesOutWithWhatCame) {
    struct Case {
        std::vector<ScriptStep> script;
        std::string lastReply;
    };
    const std::vector<Case> cases = {
        {{testsupport::StaySilent(1500)}, ""},
        {{Send("250 par"), testsupport::StaySilent(1500)}, "250 par"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        TestSession session(300);
        ASSERT_TRUE(session.ConnectOnly(server.Port()));
        EXPECT_FALSE(session.AwaitReply(250));
        EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
        EXPECT_EQ(session.GetLastReply(), c.lastReply);
    }
}

// A session whose tick counter wraps at 32 bits 100 ms into the wait.
class WrappingClockSession : public TestSession {
  public:
    explicit WrappingClockSession(std::uint32_t replyTimeoutMs)
        : TestSession(replyTimeoutMs), offset_(0xFFFFFFFFu - 100u - platform::GetTickCount()) {}

  protected:
    std::uint32_t ReadTickCounter() override { return platform::GetTickCount() + offset_; }

  private:
    std::uint32_t offset_;
};

TEST(ReplyReaderTest, TheReplyLimitHoldsAcrossTheTickCounterWrap) {
    {
        // Within the limit on both sides of the wrap: the reply is taken.
        ScriptedServer server({Send("250 o", 50), Send("k\r\n", 250)});
        WrappingClockSession session(1000);
        ASSERT_TRUE(session.ConnectOnly(server.Port()));
        EXPECT_TRUE(session.AwaitReply(250));
        EXPECT_EQ(session.GetLastReply(), "250 ok");
    }
    {
        // Silent past the limit across the wrap: a time-out.
        ScriptedServer server({Send("250 o", 50), testsupport::StaySilent(1500)});
        WrappingClockSession session(300);
        ASSERT_TRUE(session.ConnectOnly(server.Port()));
        EXPECT_FALSE(session.AwaitReply(250));
        EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
        EXPECT_EQ(session.GetLastReply(), "250 o");
    }
}

TEST(ReplyReaderTest, AServerThatClosesEndsTheWaitWithOneLogLine) {
    ScriptedServer server({Send("250 pa"), testsupport::CloseConnection()});
    TestSession session;
    ASSERT_TRUE(session.ConnectOnly(server.Port()));
    std::vector<std::string> messages;
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(session.AwaitReply(250));
        messages = log.Messages();
    }
    EXPECT_EQ(session.GetLastReply(), "250 pa");
    const std::string receiveFailed(logReceiveFailed);
    const std::string prefix = receiveFailed.substr(0, receiveFailed.find(','));
    EXPECT_EQ(messages, std::vector<std::string>{prefix + ",0, pszRecvBuffer = 250 pa"});
}

}  // namespace
