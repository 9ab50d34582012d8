#include <memory>

#include "mime/mail_address.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "mime/text_transform.h"
#include "platform/error_codes.h"
#include "smtp/reply_codes.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_session.h"

namespace {

int LastErrorNumber() {
    return static_cast<int>(platform::GetLastError());
}

void FailWithBadCommand(platform::LogFormat logText) {
    platform::SetLastError(ERROR_BAD_COMMAND);
    LogKeepingLastError(logText);
}

// The outcome of one part's sends. The sends that follow a failure (the
// closing delimiter) may clear the thread's last-error on some systems, so
// the cause of the first failure is kept and put back at the end.
class PartOutcome {
  public:
    void Fail() {
        if (!allSent_) return;
        allSent_ = false;
        cause_ = platform::GetLastError();
    }
    bool AllSent() const { return allSent_; }
    bool Result() const {
        if (!allSent_) platform::SetLastError(cause_);
        return allSent_;
    }

  private:
    bool allSent_ = true;
    std::uint32_t cause_ = 0;
};

// While it lives, the stream's writes say that more follows at once.
class MoreFollows {
  public:
    explicit MoreFollows(ByteStream* stream) : stream_(stream) {
        if (stream_) stream_->SetMoreFollows(true);
    }
    ~MoreFollows() {
        if (stream_) stream_->SetMoreFollows(false);
    }
    MoreFollows(const MoreFollows&) = delete;
    MoreFollows& operator=(const MoreFollows&) = delete;

  private:
    ByteStream* stream_;
};

bool GoesOutAsParts(const CMailMessage& message) {
    return !message.rootPart.children.empty() || message.mimeEnabled != 0;
}

// An address that could end its command's path early (and add ESMTP
// parameters or a command of its own) stops the transaction before any
// command is sent.
bool EnvelopeIsValid(const CMailMessage& message) {
    if (!IsValidEnvelopeAddress(message.from.emailAddress)) return false;
    for (const auto* list : {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) {
            if (!IsValidEnvelopeAddress(address->emailAddress)) return false;
        }
    }
    return true;
}

}  // namespace

bool CSmtpSession::TransmitMessage(const CMailMessage& message) {
    constexpr const char* commandNotSent =
        "Failed in call to send MAIL command, GetLastError returns: %d";
    if (!EnvelopeIsValid(message)) {
        platform::SetLastError(ERROR_INVALID_DATA);
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return false;
    }
    if (!SendCommand("MAIL FROM:<%s>\r\n", {CommandText(message.from.emailAddress.c_str())})) {
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return Failed(SessionStep::Mail);
    }
    if (!AwaitReply(REPLY_DONE)) {
        FailWithBadCommand("An unexpected MAIL response was received");
        return Failed(SessionStep::Mail);
    }
    for (const auto* list :
         {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) {
            if (!SendRecipient(*address)) return Failed(SessionStep::Recipient);
        }
    }
    if (!SendCommand("DATA\r\n")) {
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return Failed(SessionStep::Data);
    }
    if (!AwaitReply(REPLY_START_MAIL_INPUT)) {
        FailWithBadCommand("An unexpected DATA response was received");
        return Failed(SessionStep::Data);
    }
    if (!SendMessageContent(message)) return Failed(SessionStep::Message);
    // The end-of-data line begins a line: its own CR LF only when the body
    // did not end with one.
    if (!SendMessageText(message.BodyEndsWithLineEnd() ? ".\r\n" : "\r\n.\r\n",
                         "Failed in call to send end of message indicator, GetLastError "
                         "returns: %d")) {
        return Failed(SessionStep::EndOfData);
    }
    if (!AwaitReply(REPLY_DONE)) {
        FailWithBadCommand("An unexpected end of message response was received");
        return Failed(SessionStep::EndOfData);
    }
    return true;
}

// The header and the body. Their pieces follow one another at once, so the
// socket may pack them into whole segments; the end-of-data line after them
// sends what is left.
bool CSmtpSession::SendMessageContent(const CMailMessage& message) {
    const MoreFollows batch(Stream());
    std::string header = message.ComposeHeader();
    DoubleLeadingDots(header);
    if (!SendMessageText(header, "Failed in call to send the header, GetLastError returns: %d")) {
        return false;
    }
    return GoesOutAsParts(message) ? StreamBodyPart(message.rootPart, true)
                                   : SendPlainBody(message);
}

bool CSmtpSession::SendMessageText(const std::string& text, platform::LogFormat failureLog) {
    if (SendText(text)) return true;
    LogKeepingLastError(failureLog, LastErrorNumber());
    return false;
}

// The root text quoted-printable, as the header's Content-Transfer-Encoding
// says, right after the header's empty line.
bool CSmtpSession::SendPlainBody(const CMailMessage& message) {
    return SendMessageText(message.EncodePlainBody(),
                           "Failed in call to send the header, GetLastError returns: %d");
}

bool CSmtpSession::SendRecipient(const CMailAddress& address) {
    if (!SendCommand("RCPT TO:<%s>\r\n", {CommandText(address.emailAddress.c_str())})) {
        return false;
    }
    if (AwaitReply(REPLY_DONE)) return true;
    platform::SetLastError(ERROR_BAD_COMMAND);
    return false;
}

bool CSmtpSession::StreamBodyPart(const CMailBodyPart& part, bool isRoot) {
    PartOutcome outcome;
    const auto sendPiece = [&](int (CMailBodyPart::*render)(char**, int*) const) {
        const Piece piece = SendRenderedPiece(part, render);
        if (piece == Piece::NotSent) outcome.Fail();
        return piece != Piece::NotRendered;
    };
    if (!isRoot && !sendPiece(&CMailBodyPart::RenderPartHeader)) return false;
    const Piece body = SendPartBody(part);
    if (body == Piece::NotRendered) return false;
    if (body == Piece::NotSent) outcome.Fail();
    for (const auto& child : part.children) {
        if (!outcome.AllSent()) break;
        if (!StreamBodyPart(*child, false)) outcome.Fail();
    }
    // The closing delimiter goes out even after a failure inside the part,
    // so the server is not left inside an open multipart.
    if (!part.children.empty() && !sendPiece(&CMailBodyPart::RenderPartTrailer)) return false;
    return outcome.Result();
}

CSmtpSession::Piece CSmtpSession::SendRenderedPiece(const CMailBodyPart& part,
                                                    int (CMailBodyPart::*render)(char**, int*)
                                                        const) {
    char* block = nullptr;
    int length = 0;
    const int rendered = (part.*render)(&block, &length);
    const std::unique_ptr<char[]> owned(block);
    if (!rendered) return Piece::NotRendered;
    return SendBytes(owned.get(), static_cast<std::size_t>(length)) ? Piece::Sent : Piece::NotSent;
}

// The body leaves a piece at a time as it is rendered, so an attachment's
// file is never held whole.
CSmtpSession::Piece CSmtpSession::SendPartBody(const CMailBodyPart& part) {
    bool sendFailed = false;
    const int rendered = part.StreamPartBody([&](const char* piece, std::size_t length) {
        sendFailed = !SendBytes(piece, length);
        return !sendFailed;
    });
    if (rendered) return Piece::Sent;
    return sendFailed ? Piece::NotSent : Piece::NotRendered;
}
