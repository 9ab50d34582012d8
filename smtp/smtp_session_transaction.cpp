#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error_codes.h"
#include "smtp/envelope_address.h"
#include "smtp/message_size.h"
#include "smtp/data_writer.h"
#include "smtp/reply_codes.h"
#include "smtp/reply_details.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_session.h"

namespace {

// A message text up to this size leaves in one send with its end-of-data
// line; a larger one in pieces of about this size or the ones it is made in.
constexpr std::size_t GATHERED_TEXT_BYTES = 16 * 1024;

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

WireEnvelope WireEnvelopeOf(const Envelope& envelope) {
    return WireEnvelope{envelope.sender, envelope.recipients, {}};
}

// An address that could end its command's path early (and add ESMTP
// parameters or a command of its own) stops the transaction before any
// command is sent: the step of the first such address, None when all are
// fit.
SessionStep InvalidEnvelopeStep(const WireEnvelope& envelope) {
    if (!IsValidEnvelopeAddress(envelope.from)) return SessionStep::Mail;
    const bool recipientsValid =
        std::all_of(envelope.recipients.begin(), envelope.recipients.end(),
                    [](const std::string& to) { return IsValidEnvelopeAddress(to); });
    return recipientsValid ? SessionStep::None : SessionStep::Recipient;
}

// The commands of a transaction before its text: MAIL FROM, a RCPT TO for
// every recipient, DATA.
std::vector<SmtpCommand> EnvelopeCommands(const WireEnvelope& envelope) {
    std::vector<SmtpCommand> commands;
    commands.reserve(envelope.recipients.size() + 2);
    commands.push_back(command::Mail(envelope.from, envelope.mailParameters));
    for (const std::string& to : envelope.recipients) commands.push_back(command::Rcpt(to));
    commands.push_back(command::Data());
    return commands;
}

void AddParameter(WireEnvelope& envelope, std::string_view parameter) {
    if (parameter.empty()) return;
    if (!envelope.mailParameters.empty()) envelope.mailParameters += ' ';
    envelope.mailParameters.append(parameter);
}

// The last line of a reply's text (lines separated by CR LF).
std::string_view LastLine(std::string_view reply) {
    const std::size_t previousEnd = reply.rfind("\r\n");
    return previousEnd == reply.npos ? reply : reply.substr(previousEnd + 2);
}

// A whole reply of trouble: 4xx (try later) or 5xx (give up).
bool IsRefusal(const SmtpReply& reply) {
    const int replyClass = reply.code / 100;
    return reply.outcome == SmtpReply::Outcome::OtherCode && (replyClass == 4 || replyClass == 5);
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

bool CSmtpSession::TransmitMessage(const Envelope& given, const MessageSource& message) {
    lastFailure_ = SessionFailure();
    delivery_ = DeliveryReport();
    addressUnderWay_.clear();
    mailAnswered_ = false;
    WireEnvelope envelope = WireEnvelopeOf(given);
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
    if (!EncodeEnvelope(envelope) || !DeclareSize(message, envelope)) return false;
    transactionUnfinished_ = !RunTransaction(message, envelope);
    return !transactionUnfinished_;
}

// Every address in the form the server can take: UTF-8 with SMTPUTF8 on
// MAIL when offered, else a domain's A-labels; an address that has no form
// here is refused before MAIL.
bool CSmtpSession::EncodeEnvelope(WireEnvelope& envelope) {
    bool utf8 = false;
    const auto encode = [&](std::string& address, SessionStep step) {
        const EnvelopeAddress encoded = EncodeEnvelopeAddress(address, capabilities_.smtpUtf8);
        if (encoded.form == AddressForm::NeedsSmtpUtf8) {
            return RefuseAddress(address, step, QUENDO_ERROR_NEEDS_SMTPUTF8,
                                 "has a non-ASCII local part and the server does not offer "
                                 "SMTPUTF8");
        }
        if (encoded.form == AddressForm::Malformed) {
            return RefuseAddress(address, step, ERROR_INVALID_DATA,
                                 "is not UTF-8, or its domain is no valid internationalised name");
        }
        utf8 = utf8 || encoded.form == AddressForm::Utf8;
        address = encoded.text;
        return true;
    };
    if (!encode(envelope.from, SessionStep::Mail)) return false;
    for (std::string& to : envelope.recipients) {
        if (!encode(to, SessionStep::Recipient)) return false;
    }
    if (utf8) AddParameter(envelope, "SMTPUTF8");
    return true;
}

bool CSmtpSession::RefuseAddress(const std::string& address, SessionStep step,
                                 std::uint32_t number, const std::string& why) {
    addressUnderWay_ = address;
    platform::SetLastError(number);
    const std::string detail = "the address " + address + " " + why + "; nothing was sent";
    LogKeepingLastError("-----%s", detail.c_str());
    return Failed(step, detail, false);
}

// With SIZE offered, MAIL FROM declares the message's size, and a message
// over the server's limit goes no further: the server would refuse it only
// once all of it had been uploaded.
bool CSmtpSession::DeclareSize(const MessageSource& message, WireEnvelope& envelope) {
    if (!capabilities_.offersSize) return true;
    const std::uint64_t size = MessageSize(message);
    const SizeDecision decision = DecideMessageSize(capabilities_, size);
    if (decision.exceedsLimit) {
        platform::SetLastError(QUENDO_ERROR_MESSAGE_TOO_LARGE);
        const std::string detail = "the message has " + std::to_string(size) +
                                   " bytes, more than the " +
                                   std::to_string(capabilities_.sizeLimit) +
                                   " the server takes; nothing was sent";
        LogKeepingLastError("-----%s", detail.c_str());
        return Failed(SessionStep::Message, detail, false);
    }
    AddParameter(envelope, decision.mailParameter);
    return true;
}

// The bytes between DATA's 354 and the end-of-data line, the line end in
// front of that line included: the text written once through a data writer
// that only counts.
std::uint64_t CSmtpSession::MessageSize(const MessageSource& message) {
    std::uint64_t count = 0;
    DataWriter counter([&count](const char*, std::size_t length) {
        count += length;
        return true;
    });
    std::string failure;
    message.ForCounting().WriteTo(counter, failure);
    return count + (counter.EndOfDataLine().size() - 3);
}

bool CSmtpSession::RunTransaction(const MessageSource& message, const WireEnvelope& envelope) {
    const std::vector<SmtpCommand> commands = EnvelopeCommands(envelope);
    if (options_.pipelining && capabilities_.pipelining) {
        std::string batch;
        if (JoinBatch(commands, batch)) return RunPipelinedTransaction(message, commands, batch);
    }
    if (!Exchange(commands.front(), REPLY_DONE, SessionStep::Mail)) {
        mailAnswered_ = !linkFailed_;
        return false;
    }
    mailAnswered_ = true;
    for (std::size_t i = 1; i + 1 < commands.size(); ++i) {
        if (!SendCommand(commands[i], SessionStep::Recipient)) {
            addressUnderWay_ = commands[i].Address();
            return FailedExchange(SessionStep::Recipient, false);
        }
        if (!TakeRecipientReply(commands[i].Address())) return false;
    }
    if (!AnyRecipientAccepted()) return false;
    if (!Exchange(commands.back(), REPLY_START_MAIL_INPUT, SessionStep::Data)) return false;
    return SendTextAndEndOfData(message);
}

// The reply to the RCPT for `address`: an acceptance, or a refusal that
// ends the transaction unless partial delivery lets it go on to the next
// recipient. A reply that could not be read ends it in any case.
bool CSmtpSession::TakeRecipientReply(const std::string& address) {
    addressUnderWay_ = address;
    if (AwaitReply(REPLY_DONE)) {
        delivery_.accepted.push_back(address);
        return true;
    }
    if (reply_.outcome == ReplyOutcome::OtherCode) {
        delivery_.refused.push_back(RefusalOf(address, reply_.code, lastReply));
        if (options_.partialDelivery) {
            LogKeepingLastError("-----The recipient %s was refused (%s); the others go on",
                                address.c_str(), lastReply.c_str());
            return true;
        }
    }
    return FailedExchange(SessionStep::Recipient, true);
}

// With partial delivery a message goes on only when a recipient is left;
// the refusal that fails it is a temporary one when there is one, since
// that recipient may be reached later.
bool CSmtpSession::AnyRecipientAccepted() {
    if (delivery_.refused.empty() || !delivery_.accepted.empty()) return true;
    const auto deciding = std::find_if(delivery_.refused.begin(), delivery_.refused.end(),
                                       [](const RecipientRefusal& r) { return r.code / 100 == 4; });
    const RecipientRefusal& refusal =
        deciding != delivery_.refused.end() ? *deciding : delivery_.refused.front();
    addressUnderWay_ = refusal.address;
    lastReplyCode = refusal.code;
    TakeReply(ReplyOutcome::OtherCode, refusal.code,
              std::to_string(refusal.code) + (refusal.text.empty() ? "" : " " + refusal.text));
    platform::SetLastError(ERROR_BAD_COMMAND);
    return Failed(SessionStep::Recipient, "no recipient was accepted");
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
    const bool mailAccepted = AwaitReply(REPLY_DONE);
    mailAnswered_ = !linkFailed_;
    if (!mailAccepted) {
        DrainBatch(commands.size() - 1);
        return FailedExchange(SessionStep::Mail, true);
    }
    for (std::size_t i = 1; i + 1 < commands.size(); ++i) {
        if (TakeRecipientReply(commands[i].Address())) continue;
        DrainBatch(commands.size() - 1 - i);
        return false;
    }
    addressUnderWay_.clear();
    if (delivery_.accepted.empty() && !delivery_.refused.empty()) {
        // DATA's reply is still owed; a server that accepted it nonetheless
        // is inside the message text.
        DrainBatch(1);
        return AnyRecipientAccepted();
    }
    if (!AwaitReply(REPLY_START_MAIL_INPUT)) return FailedExchange(SessionStep::Data, true);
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
    DataWriter writer([this](const char* data, std::size_t length) { return SendBytes(data, length); },
                      GATHERED_TEXT_BYTES);
    if (!SendMessageText(message, writer)) return false;
    // A message may be the first of a pipelined group and QUIT its last: both
    // leave in one segment.
    const bool quitFollows =
        quitWithEndOfData_ && options_.pipelining && capabilities_.pipelining;
    // A text sent in several pieces ends in a piece that must not wait for
    // the acknowledgement of the others: the server answers only the whole.
    if (writer.SendsMade() > 0 && Stream()) Stream()->SendWritesAtOnce();
    bool sent;
    {
        const MoreFollows group(quitFollows ? Stream() : nullptr);
        sent = writer.Finish();
    }
    if (!sent && writer.FailedInText()) return FailedTextSend(std::string());
    TellEndOfData(writer.TextBytesOnWire());
    if (!sent) {
        LogKeepingLastError(
            "Failed in call to send end of message indicator, GetLastError returns: %d",
            LastErrorNumber());
        return FailedInMessageText(SessionStep::EndOfData);
    }
    delivery_.endOfDataWritten = true;
    if (quitFollows) quitSent_ = SendCommand(command::Quit());
    waitMs_ = FinalReplyWaitMs();
    const bool taken = AwaitReply(REPLY_DONE);
    waitMs_ = replyTimeoutMs;
    if (reply_.outcome == ReplyOutcome::Matched || reply_.outcome == ReplyOutcome::OtherCode) {
        delivery_.finalReply = reply_.text;
    }
    if (taken) {
        delivery_.queueId = QueueIdOf(delivery_.finalReply);
        delivery_.enhancedCode = EnhancedCodeOf(delivery_.finalReply);
        return true;
    }
    if (!IsRefusal(reply_)) {
        // A reply that never came whole leaves the server's state unknown:
        // no QUIT follows on this connection.
        if (reply_.outcome == ReplyOutcome::NotRead) {
            const std::uint32_t cause = platform::GetLastError();
            DropConnection();
            platform::SetLastError(cause);
        }
        return OutcomeUnknown();
    }
    FailWithBadCommand("An unexpected end of message response was received", reply_.outcome);
    return Failed(SessionStep::EndOfData);
}

// The server checks a whole message before it answers its end of data: that
// wait may be set longer than the others.
std::uint32_t CSmtpSession::FinalReplyWaitMs() const {
    return options_.finalReplyTimeoutMs != 0 ? options_.finalReplyTimeoutMs : replyTimeoutMs;
}

// The end of data went out and no refusal came back: silence, a closed or
// reset connection, or an answer that means nothing here. The server may
// have taken the message, so it must not be sent again as if it had not.
bool CSmtpSession::OutcomeUnknown() {
    const std::uint32_t cause = platform::GetLastError();
    std::string what = reply_.outcome == ReplyOutcome::NotRead
                           ? (cause == WSAETIMEDOUT ? "no answer to the end of data within " +
                                                          std::to_string(FinalReplyWaitMs()) + " ms"
                                                    : "the connection ended after the end of data")
                           : "an answer to the end of data that is no verdict";
    what += ": the server may have accepted the message; do not resend blindly";
    // Nothing more can be said on this connection with any certainty.
    linkFailed_ = true;
    platform::SetLastError(QUENDO_ERROR_OUTCOME_UNKNOWN);
    LogKeepingLastError("-----%s", what.c_str());
    return Failed(SessionStep::EndOfData, what);
}

// The header and the body, through `writer`: a small message waits in it for
// its end-of-data line; the pieces of a large one follow one another at once,
// so the socket may pack them into whole segments.
bool CSmtpSession::SendMessageText(const MessageSource& message, DataWriter& writer) {
    std::string failure;
    bool written = false;
    {
        const MoreFollows batch(Stream());
        written = message.WriteTo(writer, failure);
    }
    if (written) return true;
    if (writer.Failed()) return FailedTextSend(failure);
    // A text the source could not make is the fault of a local file, unless
    // the host's own callback stopped it.
    const bool localFile = platform::GetLastError() != QUENDO_ERROR_CANCELLED;
    return FailedInMessageText(SessionStep::Message, failure,
                               localFile ? FailureKind::LocalFile : FailureKind::Message);
}

// A send of the message text was refused: the header and the body share the
// log line.
bool CSmtpSession::FailedTextSend(std::string detail) {
    LogKeepingLastError("Failed in call to send the header, GetLastError returns: %d",
                        LastErrorNumber());
    return FailedInMessageText(SessionStep::Message, std::move(detail), FailureKind::Message);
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

std::string CSmtpSession::EnhancedCodeOf(std::string_view reply) const {
    return capabilities_.enhancedStatusCodes ? EnhancedStatusCode(LastLine(reply)) : std::string();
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
