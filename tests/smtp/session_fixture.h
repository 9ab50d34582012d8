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
    using CSmtpSession::sock;

    // A bare connection to the peer, without greeting and without a QUIT
    // owed, for tests of the reader alone.
    bool ConnectOnly(std::uint16_t port);
};

// The usual beginning of a session: greeting, HELO, its 250.
std::vector<testsupport::ScriptStep> GreetingSteps();
// The usual end: QUIT and its 221.
std::vector<testsupport::ScriptStep> QuitSteps();
std::vector<testsupport::ScriptStep> Join(
    std::initializer_list<std::vector<testsupport::ScriptStep>> pieces);
