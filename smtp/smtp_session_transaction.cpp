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

constexpr const char* commandNotSent =
    "Failed in call to send MAIL command, GetLastError returns: %d";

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

// MAIL FROM, a RCPT TO for every To, Cc and Bcc address and DATA, as one
// text; false when a text cannot make a command (the sequential path then
// says why, at the command concerned).
bool ComposeBatch(const CMailMessage& message, std::string& batch, std::size_t& recipientCount) {
    std::string command;
    if (!FillCommand("MAIL FROM:<%s>\r\n", {CommandText(message.from.emailAddress.c_str())},
                     command)) {
        return false;
    }
    batch = command;
    recipientCount = 0;
    for (const auto* list :
         {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) {
            if (!FillCommand("RCPT TO:<%s>\r\n", {CommandText(address->emailAddress.c_str())},
                             command)) {
                return false;
            }
            batch += command;
            ++recipientCount;
        }
    }
    batch += "DATA\r\n";
    return true;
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
    lastFailure_ = SessionFailure();
    mailAnswered_ = false;
    transactionUnfinished_ = !RunTransaction(message);
    return !transactionUnfinished_;
}

bool CSmtpSession::RunTransaction(const CMailMessage& message) {
    if (!EnvelopeIsValid(message)) {
        platform::SetLastError(ERROR_INVALID_DATA);
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return Failed(SessionStep::Mail);
    }
    if (options_.pipelining && capabilities_.pipelining) {
        std::string batch;
        std::size_t recipientCount = 0;
        if (ComposeBatch(message, batch, recipientCount)) {
            return RunPipelinedTransaction(message, batch, recipientCount);
        }
    }
    if (!SendCommand("MAIL FROM:<%s>\r\n", {CommandText(message.from.emailAddress.c_str())})) {
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return Failed(SessionStep::Mail);
    }
    const bool mailAccepted = AwaitReply(REPLY_DONE);
    mailAnswered_ = !linkFailed_;
    if (!mailAccepted) {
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
    return SendTextAndEndOfData(message);
}

// The whole batch leaves in one write (separate writes would each wait for
// the server's delayed acknowledgement), then the replies are read in order.
// The first refusal decides, with the log line, last-error, reply and step
// that the sequential path gives for it; the replies after it are read only
// to keep the dialogue in step.
bool CSmtpSession::RunPipelinedTransaction(const CMailMessage& message, const std::string& batch,
                                           std::size_t recipientCount) {
    if (!SendText(batch)) {
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return Failed(SessionStep::Mail);
    }
    const bool mailAccepted = AwaitReply(REPLY_DONE);
    mailAnswered_ = !linkFailed_;
    if (!mailAccepted) {
        DrainBatch(recipientCount + 1);
        FailWithBadCommand("An unexpected MAIL response was received");
        return Failed(SessionStep::Mail);
    }
    for (std::size_t done = 0; done < recipientCount; ++done) {
        if (!AwaitReply(REPLY_DONE)) {
            DrainBatch(recipientCount - done);
            platform::SetLastError(ERROR_BAD_COMMAND);
            return Failed(SessionStep::Recipient);
        }
    }
    if (!AwaitReply(REPLY_START_MAIL_INPUT)) {
        FailWithBadCommand("An unexpected DATA response was received");
        return Failed(SessionStep::Data);
    }
    return SendTextAndEndOfData(message);
}

// Reads the `repliesLeft` replies still owed to the batch (the last is
// DATA's) and leaves the reply and the cause of the failure that stopped it.
// A DATA that was accepted nonetheless has put the server in the message
// text, which nothing but the connection's end can leave without
// delivering; the connection is dropped then.
void CSmtpSession::DrainBatch(std::size_t repliesLeft) {
    const std::string failedReply = lastReply;
    const std::int32_t failedCode = lastReplyCode;
    const std::uint32_t cause = platform::GetLastError();
    bool inMessageText = false;
    for (; repliesLeft > 0 && !linkFailed_; --repliesLeft) {
        // Past the observers of AwaitReply: the refusal is what they keep.
        inMessageText = CSmtpSession::AwaitReply(REPLY_START_MAIL_INPUT) && repliesLeft == 1;
    }
    if (inMessageText) DropConnection();
    lastReply = failedReply;
    lastReplyCode = failedCode;
    platform::SetLastError(cause);
}

// The header, the body and the end of data, once DATA has its 354.
bool CSmtpSession::SendTextAndEndOfData(const CMailMessage& message) {
    if (!SendMessageContent(message)) return Failed(SessionStep::Message);
    // A message may be the first of a pipelined group and QUIT its last: both
    // leave in one segment.
    const bool quitFollows =
        quitWithEndOfData_ && options_.pipelining && capabilities_.pipelining;
    {
        const MoreFollows group(quitFollows ? Stream() : nullptr);
        // The end-of-data line begins a line: its own CR LF only when the
        // body did not end with one.
        if (!SendMessageText(message.BodyEndsWithLineEnd() ? ".\r\n" : "\r\n.\r\n",
                             "Failed in call to send end of message indicator, GetLastError "
                             "returns: %d")) {
            return Failed(SessionStep::EndOfData);
        }
    }
    if (quitFollows) quitSent_ = SendCommand("QUIT\r\n");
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

// A closed connection has its end waiting, and a 421 its bytes.
bool CSmtpSession::CanCarryAnotherMessage() {
    return connected && !linkFailed_ && stream_ && inbound_.Empty() && !stream_->InputWaiting();
}

bool CSmtpSession::ReadyForNextMessage() {
    if (!transactionUnfinished_) return true;
    if (!SendCommand("RSET\r\n") || !AwaitReply(REPLY_DONE)) return false;
    transactionUnfinished_ = false;
    return true;
}
