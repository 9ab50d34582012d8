#include <algorithm>
#include <memory>
#include <vector>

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

// A reply that came whole with another code is a bad command; one that did
// not come (a time-out, a closed connection) keeps the reader's number.
void FailWithBadCommand(platform::LogFormat logText, SmtpReply::Outcome outcome) {
    if (outcome != SmtpReply::Outcome::NotRead) platform::SetLastError(ERROR_BAD_COMMAND);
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

// The envelope the commands carry: the sender, then every To, Cc and Bcc
// address in order.
struct Envelope {
    std::string_view from;
    std::vector<std::string_view> recipients;
};

Envelope EnvelopeOf(const CMailMessage& message) {
    Envelope envelope{message.from.emailAddress, {}};
    for (const auto* list : {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) envelope.recipients.push_back(address->emailAddress);
    }
    return envelope;
}

// An address that could end its command's path early (and add ESMTP
// parameters or a command of its own) stops the transaction before any
// command is sent: the step of the first such address, None when all are
// fit.
SessionStep InvalidEnvelopeStep(const Envelope& envelope) {
    if (!IsValidEnvelopeAddress(std::string(envelope.from))) return SessionStep::Mail;
    const bool recipientsValid =
        std::all_of(envelope.recipients.begin(), envelope.recipients.end(),
                    [](std::string_view to) { return IsValidEnvelopeAddress(std::string(to)); });
    return recipientsValid ? SessionStep::None : SessionStep::Recipient;
}

// The commands of a transaction before its text: MAIL FROM, a RCPT TO for
// every recipient, DATA.
std::vector<SmtpCommand> EnvelopeCommands(const Envelope& envelope) {
    std::vector<SmtpCommand> commands;
    commands.reserve(envelope.recipients.size() + 2);
    commands.push_back(command::Mail(envelope.from));
    for (const std::string_view to : envelope.recipients) commands.push_back(command::Rcpt(to));
    commands.push_back(command::Data());
    return commands;
}

SessionStep StepOf(std::size_t index, std::size_t count) {
    if (index == 0) return SessionStep::Mail;
    return index + 1 == count ? SessionStep::Data : SessionStep::Recipient;
}

// The same commands as one text; false when one cannot be made (the
// sequential path then says why, at the command concerned).
bool JoinBatch(const std::vector<SmtpCommand>& commands, std::string& batch) {
    batch.clear();
    for (const SmtpCommand& each : commands) {
        if (each.Refused()) return false;
        batch += each.Line();
    }
    return true;
}

}  // namespace

bool CSmtpSession::TransmitMessage(const CMailMessage& message) {
    lastFailure_ = SessionFailure();
    addressUnderWay_.clear();
    mailAnswered_ = false;
    const SessionStep invalid = InvalidEnvelopeStep(EnvelopeOf(message));
    if (invalid != SessionStep::None) {
        platform::SetLastError(ERROR_INVALID_DATA);
        LogKeepingLastError(logCommandNotSent, LastErrorNumber());
        // The server was not asked: its last reply is no part of this failure.
        return Failed(invalid,
                      "an envelope address holds \"<\", \">\", a blank or a control character, or "
                      "is too long; nothing was sent",
                      false);
    }
    transactionUnfinished_ = !RunTransaction(message);
    inMessageText_ = false;
    return !transactionUnfinished_;
}

bool CSmtpSession::RunTransaction(const CMailMessage& message) {
    const std::vector<SmtpCommand> commands = EnvelopeCommands(EnvelopeOf(message));
    if (options_.pipelining && capabilities_.pipelining) {
        std::string batch;
        if (JoinBatch(commands, batch)) return RunPipelinedTransaction(message, commands, batch);
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const bool accepted = Exchange(commands[i], i + 1 == commands.size() ? REPLY_START_MAIL_INPUT
                                                                             : REPLY_DONE,
                                       StepOf(i, commands.size()));
        if (i == 0) mailAnswered_ = !linkFailed_;
        if (!accepted) return false;
    }
    inMessageText_ = true;
    return SendTextAndEndOfData(message);
}

// The whole batch leaves in one write (separate writes would each wait for
// the server's delayed acknowledgement), then the replies are read in order.
// The first refusal decides, with the log line, last-error, reply and step
// that the sequential path gives for it; the replies after it are read only
// to keep the dialogue in step.
bool CSmtpSession::RunPipelinedTransaction(const CMailMessage& message,
                                           const std::vector<SmtpCommand>& commands,
                                           const std::string& batch) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (observer_) observer_->CommandSent(commands[i], StepOf(i, commands.size()));
    }
    addressUnderWay_ = commands.front().Address();
    if (!SendText(batch)) return FailedExchange(SessionStep::Mail, false);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const bool last = i + 1 == commands.size();
        addressUnderWay_ = commands[i].Address();
        const bool accepted = AwaitReply(last ? REPLY_START_MAIL_INPUT : REPLY_DONE);
        if (i == 0) mailAnswered_ = !linkFailed_;
        if (accepted) continue;
        if (!last) DrainBatch(commands.size() - 1 - i);
        return FailedExchange(StepOf(i, commands.size()), true);
    }
    inMessageText_ = true;
    return SendTextAndEndOfData(message);
}

// Reads the `repliesLeft` replies still owed to the batch (the last is
// DATA's) and leaves the reply and the cause of the failure that stopped it.
// A DATA that was accepted nonetheless has put the server in the message
// text, which nothing but the connection's end can leave without
// delivering; the connection is dropped then.
void CSmtpSession::DrainBatch(std::size_t repliesLeft) {
    const SmtpReply failedReply = reply_;
    const std::string failedText = lastReply;
    const std::int32_t failedCode = lastReplyCode;
    const std::uint32_t cause = platform::GetLastError();
    bool inMessageText = false;
    for (; repliesLeft > 0 && !linkFailed_; --repliesLeft) {
        // Not told to the observer: the refusal is what it keeps.
        inMessageText = ReadReply(REPLY_START_MAIL_INPUT, false) && repliesLeft == 1;
    }
    if (inMessageText) DropConnection();
    reply_ = failedReply;
    lastReply = failedText;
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
        TellEndOfData();
        // The end-of-data line begins a line: its own CR LF only when the
        // body did not end with one.
        if (!SendMessageText(message.BodyEndsWithLineEnd() ? ".\r\n" : "\r\n.\r\n",
                             "Failed in call to send end of message indicator, GetLastError "
                             "returns: %d")) {
            return Failed(SessionStep::EndOfData);
        }
    }
    if (quitFollows) quitSent_ = SendCommand(command::Quit());
    if (!AwaitReply(REPLY_DONE)) {
        FailWithBadCommand("An unexpected end of message response was received", reply_.outcome);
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
    return Exchange(command::Rcpt(address.emailAddress), REPLY_DONE, SessionStep::Recipient);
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
    if (!Converse(command::Rset(), REPLY_DONE, SessionStep::None)) return false;
    transactionUnfinished_ = false;
    return true;
}
