// The TLS stream over a plain stream, against the TLS servers of
// tls_test_servers.py (which runs this program): it owns and closes the plain
// stream, passes each call's deadline down, and hands the writing hint on.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "smtp/tls_stream.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/tls_test_servers.h"

namespace {

namespace loopback = testsupport::loopback;
using platform::TlsFailureKind;

// What the test sees of the plain stream after the TLS stream took it.
struct PlainRecord {
    bool closed = false;
    bool moreFollows = false;
};

// A plain stream over a loopback socket. It reports into a PlainRecord that the fixture owns, so a
// test can still ask what became of the stream after the TLS stream has destroyed it.
class LoopbackStream final : public ByteStream {
  public:
    LoopbackStream(std::uint16_t port, PlainRecord& record)
        : socket_(loopback::Connect(port)), record_(record) {}
    ~LoopbackStream() override { Close(); }

    bool WriteAll(const char* data, std::size_t length, const Deadline&) override {
        if (loopback::SendAll(socket_, data, length)) return true;
        platform::SetLastError(WSAECONNRESET);
        return false;
    }

    // Waits no longer than what remains of the caller's deadline, then receives once, so the count
    // may be below room. An expired wait and a broken connection both give -1 and differ only in
    // the last error.
    int ReadSome(char* into, std::size_t room, const Deadline& deadline) override {
        if (!loopback::WaitReadable(socket_, deadline.Remaining())) {
            platform::SetLastError(WSAETIMEDOUT);
            return -1;
        }
        const long got = loopback::ReceiveSome(socket_, into, room);
        if (got < 0) platform::SetLastError(WSAECONNRESET);
        return got < 0 ? -1 : static_cast<int>(got);
    }

    void SetMoreFollows(bool more) override { record_.moreFollows = more; }

    // A closed socket answers true as well, so false means an open socket with nothing to read.
    bool InputWaiting() override {
        return socket_ == loopback::NO_SOCKET || loopback::WaitReadable(socket_, 0);
    }

    // Clearing the handle makes a second call do nothing, which the destructor relies on after an
    // explicit Close.
    void Close() override {
        if (socket_ == loopback::NO_SOCKET) return;
        loopback::Close(socket_);
        socket_ = loopback::NO_SOCKET;
        record_.closed = true;
    }

  private:
    loopback::Handle socket_;
    // Must outlive the stream. The fixture's member does, since a test's stream ends with the test
    // body, before the fixture.
    PlainRecord& record_;
};

constexpr std::uint32_t PATIENT_MS = 20000;
constexpr std::uint32_t SHORT_MS = 300;

class TlsStreamTest : public testing::Test {
  protected:
    // Connects to the named server and gives the plain stream away to StartTlsStream, keeping only
    // plain_ to watch it by. A null result means the handshake failed, and failure_ then tells
    // why. budgetMs bounds the handshake only; later calls bring their own deadlines.
    std::unique_ptr<ByteStream> Start(const char* server, std::uint32_t budgetMs) {
        const std::uint16_t port = testsupport::tls::ServerPort(server);
        EXPECT_NE(port, 0) << "run this program through tests/support/tls_test_servers.py";
        const platform::TlsClientOptions options{"localhost", true,
                                                 testsupport::tls::TrustedCaFile()};
        return StartTlsStream(std::make_unique<LoopbackStream>(port, plain_), options,
                              Deadline::After(budgetMs), failure_);
    }

    PlainRecord plain_;
    platform::TlsFailure failure_;
};

TEST_F(TlsStreamTest, CarriesBytesBothWaysAndHandsTheHintOn) {
    const std::unique_ptr<ByteStream> stream = Start("good", PATIENT_MS);
    ASSERT_NE(stream, nullptr) << failure_.reason;
    stream->SetMoreFollows(true);
    EXPECT_TRUE(plain_.moreFollows);
    stream->SetMoreFollows(false);
    EXPECT_FALSE(plain_.moreFollows);

    const std::string line = "NOOP\r\n";
    ASSERT_TRUE(stream->WriteAll(line.data(), line.size(), Deadline::After(PATIENT_MS)));
    std::string echoed;
    char buffer[64];
    // The echo may come back in several pieces, so the loop gathers until all six bytes are there;
    // a 0 or -1 ends the test rather than letting it spin.
    while (echoed.size() < line.size()) {
        const int got = stream->ReadSome(buffer, sizeof buffer, Deadline::After(PATIENT_MS));
        ASSERT_GT(got, 0);
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(echoed, line);
}

// What a kept connection's check sees: nothing waits on an idle channel,
// an answer does once it came, and looking takes nothing away.
TEST_F(TlsStreamTest, InputWaitingLooksWithoutSpendingTheChannel) {
    const std::unique_ptr<ByteStream> stream = Start("good", PATIENT_MS);
    ASSERT_NE(stream, nullptr) << failure_.reason;
    // ASSERT macros need a function that returns void, so this lambda breaks off on a failed read
    // and returns what it has; the caller's comparison then fails on the short text.
    const auto echo = [&](const std::string& line) {
        EXPECT_TRUE(stream->WriteAll(line.data(), line.size(), Deadline::After(PATIENT_MS)));
        std::string echoed;
        char buffer[64];
        while (echoed.size() < line.size()) {
            const int got = stream->ReadSome(buffer, sizeof buffer, Deadline::After(PATIENT_MS));
            if (got <= 0) break;
            echoed.append(buffer, static_cast<std::size_t>(got));
        }
        return echoed;
    };
    // The first exchange also takes in what the server sends after the
    // handshake (session tickets).
    EXPECT_EQ(echo("NOOP\r\n"), "NOOP\r\n");
    EXPECT_FALSE(stream->InputWaiting());
    const std::string line = "RSET\r\n";
    ASSERT_TRUE(stream->WriteAll(line.data(), line.size(), Deadline::After(PATIENT_MS)));
    // One deadline covers the whole wait, so polling every 5 ms gives up after 20 seconds instead
    // of hanging.
    const Deadline patience = Deadline::After(PATIENT_MS);
    while (!stream->InputWaiting() && patience.Remaining() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stream->InputWaiting());
    std::string echoed;
    char buffer[64];
    while (echoed.size() < line.size()) {
        const int got = stream->ReadSome(buffer, sizeof buffer, Deadline::After(PATIENT_MS));
        ASSERT_GT(got, 0);
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(echoed, line);
    EXPECT_EQ(echo("QUIT\r\n"), "QUIT\r\n");
}

TEST_F(TlsStreamTest, EachReadKeepsItsOwnDeadline) {
    const std::unique_ptr<ByteStream> stream = Start("good", PATIENT_MS);
    ASSERT_NE(stream, nullptr) << failure_.reason;
    // The echo server says nothing until spoken to.
    char buffer[64];
    // Cleared so that WSAETIMEDOUT can only come from the read below, not from the handshake.
    platform::SetLastError(0);
    EXPECT_EQ(stream->ReadSome(buffer, sizeof buffer, Deadline::After(SHORT_MS)), -1);
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
}

TEST_F(TlsStreamTest, CloseEndsBothStreams) {
    const std::unique_ptr<ByteStream> stream = Start("good", PATIENT_MS);
    ASSERT_NE(stream, nullptr) << failure_.reason;
    stream->Close();
    EXPECT_TRUE(plain_.closed);
    platform::SetLastError(0);
    // LoopbackStream sets WSAECONNRESET when a send fails, so WSAENOTCONN shows that the TLS
    // stream itself turns the write down after Close.
    EXPECT_FALSE(stream->WriteAll("QUIT\r\n", 6, Deadline::After(PATIENT_MS)));
    EXPECT_EQ(platform::GetLastError(), WSAENOTCONN);
    char buffer[8];
    EXPECT_EQ(stream->ReadSome(buffer, sizeof buffer, Deadline::After(PATIENT_MS)), -1);
    // Closing twice must do no harm, and the destructor still runs after this.
    stream->Close();
}

TEST_F(TlsStreamTest, RefusedCertificateClosesThePlainStream) {
    EXPECT_EQ(Start("untrusted", PATIENT_MS), nullptr);
    EXPECT_EQ(failure_.kind, TlsFailureKind::Untrusted);
    EXPECT_TRUE(plain_.closed);
}

TEST_F(TlsStreamTest, HandshakeEndsAtItsDeadline) {
    platform::SetLastError(0);
    // The 300 ms run out inside the handshake. The plain stream sets WSAETIMEDOUT, and that number
    // must survive the closing of the stream, since the test reads it afterwards.
    EXPECT_EQ(Start("handshake-stall", SHORT_MS), nullptr);
    EXPECT_EQ(failure_.kind, TlsFailureKind::Transport);
    EXPECT_EQ(platform::GetLastError(), WSAETIMEDOUT);
    EXPECT_TRUE(plain_.closed);
}

}  // namespace
