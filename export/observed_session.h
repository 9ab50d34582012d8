// The session of one exported send. It keeps what the session tells of its
// failure and, when the host asked for it, writes every command and reply
// to the log with the credentials masked and the message text left out.
#pragma once

#include <cstdint>
#include <string_view>

#include "smtp/smtp_session.h"

class ObservedSession : public CSmtpSession, private SessionObserver {
  public:
    ObservedSession(std::uint32_t replyTimeoutMs, const SessionOptions& options, bool logDialogue);
    // Closes the session itself, so that its QUIT is logged as well.
    ~ObservedSession() override;
    ObservedSession(const ObservedSession&) = delete;
    ObservedSession& operator=(const ObservedSession&) = delete;

    // The failure of the last opening or message, as the session told it.
    const SessionFailure& Failure() const { return failure_; }

  private:
    void CommandSent(const SmtpCommand& command, SessionStep step) override;
    void ReplyRead(const SmtpReply& reply) override;
    void MessageBytes(std::size_t count) override;
    void EndOfData() override;
    void Failed(const SessionFailure& failure) override;
    void LogDialogue(std::string_view direction, std::string_view text) const;

    const bool logDialogue_;
    SessionFailure failure_;
    std::size_t messageBytes_ = 0;
};
