#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error_codes.h"
#include "smtp/data_writer.h"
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

// An address that could end its command's path early (and add ESMTP
// parameters or a command of its own) stops the transaction before any
// command is sent: the step of the first such address, None when all are
// fit.
SessionStep InvalidEnvelopeStep(const Envelope& envelope) {
    if (!IsValidEnvelopeAddress(envelope.sender)) return SessionStep::Mail;
    const bool recipientsValid =
        std::all_of(envelope.recipients.begin(), envelope.recipients.end(),
                    [](const std::string& to) { return IsValidEnvelopeAddress(to); });
    return recipientsValid ? SessionStep::None : SessionStep::Recipient;
}

// The commands of a transaction before its text: MAIL FROM, a RCPT TO for
// every recipient, DATA.
std::vector<SmtpCommand> EnvelopeCommands(const Envelope& envelope) {
    std::vector<SmtpCommand> commands;
    commands.reserve(envelope.recipients.size() + 2);
    commands.push_back(command::Mail(envelope.sender));
    for (const std::string& to : envelope.recipients) commands.push_back(command::Rcpt(to));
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

bool CSmtpSession::TransmitMessage(const Envelope& envelope, const MessageSource& message) {
    lastFailure_ = SessionFailure();
    addressUnderWay_.clear();
    mailAnswered_ = false;
    const SessionStep invalid = InvalidEnvelopeStep(envelope);
    if (invalid != SessionStep::None) {
        platform::SetLastError(ERROR_INVALID_DATA);
        LogKeepingLastError(logCommandNotSent, LastErrorNumber());
        // The server was not asked: its last reply is no part of this failure.
        return Failed(invalid,
                      "an envelope address holds \"<\", \">\", a blank or a control character, or "
                      "is too long; nothing was sent",
                      false);
    }
    transactionUnfinished_ = !RunTransaction(envelope, message);
    inMessageText_ = false;
    return !transactionUnfinished_;
}

bool CSmtpSession::RunTransaction(const Envelope& envelope, const MessageSource& message) {
    const std::vector<SmtpCommand> commands = EnvelopeCommands(envelope);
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
bool CSmtpSession::RunPipelinedTransaction(const MessageSource& message,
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

// The message text and the end of data, once DATA has its 354. From here on
// every byte the session sends belongs to the text until the end-of-data
// line: a failure leaves no way back but dropping the connection.
bool CSmtpSession::SendTextAndEndOfData(const MessageSource& message) {
    std::string_view endOfData;
    if (!SendMessageText(message, endOfData)) return false;
    // A message may be the first of a pipelined group and QUIT its last: both
    // leave in one segment.
    const bool quitFollows =
        quitWithEndOfData_ && options_.pipelining && capabilities_.pipelining;
    {
        const MoreFollows group(quitFollows ? Stream() : nullptr);
        TellEndOfData();
        if (!SendBytes(endOfData.data(), endOfData.size())) {
            LogKeepingLastError(
                "Failed in call to send end of message indicator, GetLastError returns: %d",
                LastErrorNumber());
            return FailedInMessageText(SessionStep::EndOfData);
        }
    }
    if (quitFollows) quitSent_ = SendCommand(command::Quit());
    if (!AwaitReply(REPLY_DONE)) {
        // A reply that never came whole leaves the server's state unknown.
        if (linkFailed_) DropConnection();
        FailWithBadCommand("An unexpected end of message response was received", reply_.outcome);
        return Failed(SessionStep::EndOfData);
    }
    return true;
}

// The header and the body. Their pieces follow one another at once, so the
// socket may pack them into whole segments; the end-of-data line after them
// sends what is left.
bool CSmtpSession::SendMessageText(const MessageSource& message, std::string_view& endOfData) {
    DataWriter writer([this](const char* data, std::size_t length) {
        return SendBytes(data, length);
    });
    std::string failure;
    bool written = false;
    {
        const MoreFollows batch(Stream());
        written = message.WriteTo(writer, failure);
    }
    if (written) {
        endOfData = writer.EndOfDataLine();
        return true;
    }
    // The header is the first send. Its failure and the body's are logged
    // from lines of their own, which the log line names.
    if (writer.Failed() && writer.SendsMade() == 0) {
        LogKeepingLastError("Failed in call to send the header, GetLastError returns: %d",
                            LastErrorNumber());
    } else if (writer.Failed()) {
        LogKeepingLastError("Failed in call to send the header, GetLastError returns: %d",
                            LastErrorNumber());
    }
    // A text the source could not make is the fault of a local file, unless
    // the host's own callback stopped it.
    const bool localFile = !writer.Failed() && platform::GetLastError() != QUENDO_ERROR_CANCELLED;
    return FailedInMessageText(SessionStep::Message, failure,
                               localFile ? FailureKind::LocalFile : FailureKind::Message);
}

bool CSmtpSession::FailedInMessageText(SessionStep step, std::string detail, FailureKind kind) {
    // The cause outlives the closing of the socket, which may change it.
    const std::uint32_t cause = platform::GetLastError();
    DropConnection();
    platform::SetLastError(cause);
    const bool first = lastFailure_.step == SessionStep::None;
    Failed(step, std::move(detail));
    if (first) lastFailure_.kind = kind;
    return false;
}

bool CSmtpSession::SendRecipient(const std::string& address) {
    return Exchange(command::Rcpt(address), REPLY_DONE, SessionStep::Recipient);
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
