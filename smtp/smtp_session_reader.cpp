#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "smtp/reply_codes.h"
#include "smtp/reply_text.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_log_texts.h"
#include "smtp/smtp_session.h"

namespace {

constexpr int READER_BUFFER_SIZE = 256;
constexpr int READER_GROWTH = 4096;
constexpr const char* LINE_END = "\r\n";
// What one receipt may bring at most; a TLS record's plain text fits.
constexpr std::size_t RECEIPT_SIZE = 16384;

// Releases the block the reader leaves in its grown-buffer slot, on every way
// out of AwaitReply.
struct GrownBlock {
    char* block = nullptr;
    ~GrownBlock() { delete[] block; }
};

// The reply's bytes and a zero behind them, in the caller's buffer when they
// fit, else in a block of the caller's size grown by whole steps.
void HandOver(std::string_view reply, char* buffer, int bufferSize, char** grownBuffer,
              int growBy) {
    const std::size_t needed = reply.size() + 1;
    char* into = buffer;
    if (needed > static_cast<std::size_t>(bufferSize)) {
        const std::size_t step = static_cast<std::size_t>(growBy);
        const std::size_t steps = (needed - static_cast<std::size_t>(bufferSize) + step - 1) / step;
        into = new char[static_cast<std::size_t>(bufferSize) + steps * step];
        *grownBuffer = into;
    }
    std::memcpy(into, reply.data(), reply.size());
    into[reply.size()] = '\0';
}

std::string_view LastLine(std::string_view reply, std::string_view terminator) {
    const std::size_t previousEnd = reply.rfind(terminator);
    return previousEnd == reply.npos ? reply : reply.substr(previousEnd + terminator.size());
}

}  // namespace

bool CSmtpSession::AwaitReply(int expectedCode) {
    return ReadReply(expectedCode, true);
}

bool CSmtpSession::ReadReply(int expectedCode, bool told) {
    char buffer[READER_BUFFER_SIZE];
    GrownBlock grown;
    const bool expected = ReceiveReply(buffer, READER_BUFFER_SIZE, LINE_END, expectedCode,
                                       &grown.block, READER_GROWTH);
    // A reply of any code leaves the dialogue in step; no reply does not.
    if (reply_.outcome == ReplyOutcome::NotRead) linkFailed_ = true;
    // A server that echoes a credential gets it masked before anyone sees.
    sentSecrets_.MaskIn(reply_.text);
    sentSecrets_.MaskIn(lastReply);
    if (told && observer_) observer_->ReplyRead(reply_);
    return expected;
}

bool CSmtpSession::ReceiveReply(char* buffer, int bufferSize, const char* terminator,
                                int expectedCode, char** grownBuffer, int growBy) {
    reply_ = SmtpReply();
    if (!buffer || bufferSize < 2 || !terminator || !*terminator || !grownBuffer || growBy < 1) {
        platform::SetLastError(WSAEINVAL);
        return false;
    }
    const std::string_view ending(terminator);
    std::size_t length = 0;
    if (!ReadWholeReply(ending, length)) return false;
    const std::string_view reply = inbound_.Front(length);
    HandOver(reply, buffer, bufferSize, grownBuffer, growBy);
    const bool matched = JudgeReply(reply.substr(0, length - ending.size()), ending, expectedCode);
    inbound_.Consume(length);
    return matched;
}

// Receives until the buffer holds a whole reply, all within one deadline
// from the start of the wait: a server that trickles its bytes cannot hold
// the session longer than one that stays silent.
bool CSmtpSession::ReadWholeReply(std::string_view terminator, std::size_t& length) {
    const Deadline deadline(ReadTickCounter(), waitMs_);
    while ((length = inbound_.WholeReplyLength(terminator)) == 0) {
        if (inbound_.Size() > maxReplyLength) return EndRead(WSAEMSGSIZE);
        const std::uint32_t left = deadline.RemainingAt(ReadTickCounter());
        if (left == 0) return EndRead(WSAETIMEDOUT);
        if (!stream_) return EndRead(WSAENOTCONN);
        // Never more than one byte past the limit is taken in.
        const std::size_t room = std::min(RECEIPT_SIZE, maxReplyLength + 1 - inbound_.Size());
        const int got = stream_->ReadSome(inbound_.Room(room), room, Deadline::After(left));
        if (got > 0) {
            inbound_.Commit(static_cast<std::size_t>(got));
            continue;
        }
        const std::uint32_t cause = platform::GetLastError();
        if (got < 0 && cause == WSAETIMEDOUT) return EndRead(cause);
        const std::string received(inbound_.Pending());
        LogKeepingLastError(logReceiveFailed, got, received.c_str());
        // A server that closed in the middle of a reply leaves a number of
        // its own, not whatever the slot held.
        return EndRead(got == 0 ? WSAECONNRESET : cause);
    }
    return true;
}

// A reply that could not be read whole leaves what came in lastReply; the
// bytes are dropped, so that the next reply starts afresh.
bool CSmtpSession::EndRead(std::uint32_t cause) {
    lastReply.assign(inbound_.Pending());
    reply_.text = lastReply;
    inbound_.Clear();
    platform::SetLastError(cause);
    return false;
}

bool CSmtpSession::JudgeReply(std::string_view reply, std::string_view terminator,
                              int expectedCode) {
    std::int32_t code = 0;
    if (!ReadReplyLines(reply, terminator, &code)) {
        TakeReply(ReplyOutcome::Malformed, 0, reply);
        platform::SetLastError(WSAEPROTONOSUPPORT);
        return false;
    }
    lastReplyCode = code;
    if (AnswersAwaited(expectedCode, code)) {
        TakeReply(ReplyOutcome::Matched, code, reply);
        return true;
    }
    TakeReply(ReplyOutcome::OtherCode, code, LastLine(reply, terminator));
    platform::SetLastError(WSAEPROTONOSUPPORT);
    return false;
}

// The reply's value, and its text where the façade's GetLastReply finds it.
void CSmtpSession::TakeReply(SmtpReply::Outcome outcome, std::int32_t code,
                             std::string_view text) {
    reply_.outcome = outcome;
    reply_.code = code;
    reply_.text.assign(text);
    lastReply.assign(text);
}
