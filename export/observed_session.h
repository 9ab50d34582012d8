// The session of one exported send. It follows the dialogue as it goes, so
// that a failure can name its step, the address concerned and the server's
// reply (the closing QUIT exchange left out), and, when the host asked for
// it, writes every command and reply to the log with the credentials masked
// and the message text left out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "smtp/smtp_session.h"

// Where the dialogue stood when it stopped.
struct DialogueProgress {
    SessionStep step = SessionStep::Connect;
    // The address of the MAIL or RCPT command under way.
    std::string address;
    // The server's last reply before the closing, on one line.
    std::string reply;
    // The last-error number left by the first read or write that failed.
    std::uint32_t failureNumber = 0;
};

class ObservedSession : public CSmtpSession {
  public:
    ObservedSession(std::uint32_t replyTimeoutMs, const SessionOptions& options, bool logDialogue);
    // Closes the session itself, so that its QUIT is observed as well.
    ~ObservedSession() override;

    const DialogueProgress& Progress() const { return progress_; }
    // A kept connection starts its next message: what was followed of the
    // last one is forgotten.
    void BeginAnotherMessage();

    bool AwaitReply(int expectedCode) override;

  protected:
    bool SendBytes(const char* data, std::size_t length) override;

  private:
    void FollowCommandLine(std::string_view line);
    void LogDialogue(std::string_view direction, std::string_view text) const;
    void NoteFailure();

    const bool logDialogue_;
    DialogueProgress progress_;
    bool awaitedAnyReply_ = false;
    bool inLoginExchange_ = false;
    bool inMessageText_ = false;
    bool closing_ = false;
    // The MAIL, RCPT and DATA commands sent and not answered yet, oldest
    // first: a pipelined batch sends them all before the first reply.
    std::deque<std::pair<SessionStep, std::string>> unanswered_;
    std::size_t messageBytes_ = 0;
};
