#include <memory>

#include "platform/error_codes.h"
#include "smtp/data_writer.h"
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
// command is sent.
bool EnvelopeIsValid(const Envelope& envelope) {
    if (!IsValidEnvelopeAddress(envelope.sender)) return false;
    for (const std::string& recipient : envelope.recipients) {
        if (!IsValidEnvelopeAddress(recipient)) return false;
    }
    return true;
}

// MAIL FROM, a RCPT TO for every recipient and DATA, as one text; false
// when a text cannot make a command (the sequential path then says why, at
// the command concerned).
bool ComposeBatch(const Envelope& envelope, std::string& batch) {
    std::string command;
    if (!FillCommand("MAIL FROM:<%s>\r\n", {CommandText(envelope.sender.c_str())}, command)) {
        return false;
    }
    batch = command;
    for (const std::string& recipient : envelope.recipients) {
        if (!FillCommand("RCPT TO:<%s>\r\n", {CommandText(recipient.c_str())}, command)) {
            return false;
        }
        batch += command;
    }
    batch += "DATA\r\n";
    return true;
}

}  // namespace

bool CSmtpSession::TransmitMessage(const Envelope& envelope, const MessageSource& message) {
    lastFailure_ = SessionFailure();
    mailAnswered_ = false;
    if (!EnvelopeIsValid(envelope)) {
        platform::SetLastError(ERROR_INVALID_DATA);
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        Failed(SessionStep::Mail, "an envelope address holds \"<\", \">\", a blank or a "
                                  "control character, or is too long; nothing was sent");
        // The server was not asked: its last reply is no part of this failure.
        lastFailure_.reply.clear();
        return false;
    }
    transactionUnfinished_ = !RunTransaction(envelope, message);
    return !transactionUnfinished_;
}

bool CSmtpSession::RunTransaction(const Envelope& envelope, const MessageSource& message) {
    if (options_.pipelining && capabilities_.pipelining) {
        std::string batch;
        if (ComposeBatch(envelope, batch)) {
            return RunPipelinedTransaction(message, batch, envelope.recipients.size());
        }
    }
    if (!SendCommand("MAIL FROM:<%s>\r\n", {CommandText(envelope.sender.c_str())})) {
        LogKeepingLastError(commandNotSent, LastErrorNumber());
        return Failed(SessionStep::Mail);
    }
    const bool mailAccepted = AwaitReply(REPLY_DONE);
    mailAnswered_ = !linkFailed_;
    if (!mailAccepted) {
        FailWithBadCommand("An unexpected MAIL response was received");
        return Failed(SessionStep::Mail);
    }
    for (const std::string& recipient : envelope.recipients) {
        if (!SendRecipient(recipient)) return Failed(SessionStep::Recipient);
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
bool CSmtpSession::RunPipelinedTransaction(const MessageSource& message, const std::string& batch,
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
        if (!SendBytes(endOfData.data(), endOfData.size())) {
            LogKeepingLastError(
                "Failed in call to send end of message indicator, GetLastError returns: %d",
                LastErrorNumber());
            return FailedInMessageText(SessionStep::EndOfData);
        }
    }
    if (quitFollows) quitSent_ = SendCommand("QUIT\r\n");
    if (!AwaitReply(REPLY_DONE)) {
        // A reply that never came whole leaves the server's state unknown.
        if (linkFailed_) DropConnection();
        FailWithBadCommand("An unexpected end of message response was received");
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
    return FailedInMessageText(SessionStep::Message, failure);
}

bool CSmtpSession::FailedInMessageText(SessionStep step, std::string detail) {
    // The cause outlives the closing of the socket, which may change it.
    const std::uint32_t cause = platform::GetLastError();
    DropConnection();
    platform::SetLastError(cause);
    return Failed(step, std::move(detail));
}

bool CSmtpSession::SendRecipient(const std::string& address) {
    if (!SendCommand("RCPT TO:<%s>\r\n", {CommandText(address.c_str())})) return false;
    if (AwaitReply(REPLY_DONE)) return true;
    platform::SetLastError(ERROR_BAD_COMMAND);
    return false;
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
