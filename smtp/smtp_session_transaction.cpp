#include <algorithm>
#include <memory>
#include <vector>

#include "mime/mail_address.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "mime/text_transform.h"
#include "platform/error_codes.h"
#include "smtp/envelope_address.h"
#include "smtp/message_size.h"
#include "smtp/reply_codes.h"
#include "smtp/reply_details.h"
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

WireEnvelope EnvelopeOf(const CMailMessage& message) {
    WireEnvelope envelope{message.from.emailAddress, {}, {}};
    for (const auto* list : {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) envelope.recipients.push_back(address->emailAddress);
    }
    return envelope;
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

// Takes in bytes and only counts them, for the size of a message text.
class CountingStream final : public ByteStream {
  public:
    bool WriteAll(const char*, std::size_t length, const Deadline&) override {
        count_ += length;
        return true;
    }
    int ReadSome(char*, std::size_t, const Deadline&) override { return -1; }
    void SetMoreFollows(bool) override {}
    void Close() override {}
    std::uint64_t Count() const { return count_; }

  private:
    std::uint64_t count_ = 0;
};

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

bool CSmtpSession::TransmitMessage(const CMailMessage& message) {
    lastFailure_ = SessionFailure();
    delivery_ = DeliveryReport();
    addressUnderWay_.clear();
    mailAnswered_ = false;
    WireEnvelope envelope = EnvelopeOf(message);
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
    inMessageText_ = false;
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
bool CSmtpSession::DeclareSize(const CMailMessage& message, WireEnvelope& envelope) {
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
// front of that line included, counted by rendering the text once without
// sending it.
std::uint64_t CSmtpSession::MessageSize(const CMailMessage& message) {
    auto counter = std::make_unique<CountingStream>();
    const CountingStream& counted = *counter;
    std::unique_ptr<ByteStream> connection = SwapStream(std::move(counter));
    SendMessageContent(message);
    const std::uint64_t size = counted.Count() + (message.BodyEndsWithLineEnd() ? 0 : 2);
    SwapStream(std::move(connection));
    return size;
}

bool CSmtpSession::RunTransaction(const CMailMessage& message, const WireEnvelope& envelope) {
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
    inMessageText_ = true;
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
bool CSmtpSession::RunPipelinedTransaction(const CMailMessage& message,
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
    if (!IsRefusal(reply_)) return OutcomeUnknown();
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

std::string CSmtpSession::EnhancedCodeOf(std::string_view reply) const {
    return capabilities_.enhancedStatusCodes ? EnhancedStatusCode(LastLine(reply)) : std::string();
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
