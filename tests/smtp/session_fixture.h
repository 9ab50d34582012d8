// What the session tests share: a session whose inner state a test can see
// and set, the session's log lines, and a peer to talk to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smtp/smtp_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"

// Short enough that silence and time-out cases take milliseconds, long enough
// for a loaded machine to answer in time.
inline constexpr std::uint32_t TEST_REPLY_TIMEOUT_MS = 3000;

class TestSession : public CSmtpSession {
  public:
    explicit TestSession(std::uint32_t replyTimeoutMs = TEST_REPLY_TIMEOUT_MS)
        : CSmtpSession(replyTimeoutMs) {}

    using CSmtpSession::connected;
    using CSmtpSession::lastReplyCode;
    using CSmtpSession::localHostName;
    using CSmtpSession::SendCommand;
    using CSmtpSession::Stream;
    using CSmtpSession::SwapStream;

    // A bare connection to the peer, without greeting and without a QUIT
    // owed, for tests of the reader alone.
    bool ConnectOnly(std::uint16_t port, const char* host = "127.0.0.1");
    // A socket (connected or not) is still held.
    bool HoldsSocket() const;
};

// Passes every call to the stream it wraps and remembers the writes, each
// with whether it was told that more follows.
class ObservedStream final : public ByteStream {
  public:
    struct Write {
        std::string bytes;
        bool moreFollows;
    };
    explicit ObservedStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}

    bool WriteAll(const char* data, std::size_t length, const Deadline& deadline) override;
    int ReadSome(char* into, std::size_t room, const Deadline& deadline) override;
    void SetMoreFollows(bool more) override;
    void Close() override { inner_->Close(); }

    bool MoreFollows() const { return moreFollows_; }
    const std::vector<Write>& Writes() const { return writes_; }

  private:
    std::unique_ptr<ByteStream> inner_;
    bool moreFollows_ = false;
    std::vector<Write> writes_;
};

// Puts an ObservedStream around the session's stream and gives it.
ObservedStream& Observe(TestSession& session);

// The usual beginning of a session: greeting, HELO, its 250.
std::vector<testsupport::ScriptStep> GreetingSteps();
// The usual end: QUIT and its 221.
std::vector<testsupport::ScriptStep> QuitSteps();
std::vector<testsupport::ScriptStep> Join(
    std::initializer_list<std::vector<testsupport::ScriptStep>> pieces);
