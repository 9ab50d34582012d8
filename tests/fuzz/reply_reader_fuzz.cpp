// Fuzzes the session's reply reader, and the login exchanges and the mail
// transaction above it, with server bytes that arrive through an in-memory
// stream in receipts of fuzzed sizes, then the end of the stream, so a run
// never waits. Whatever the server sends, the session must not crash, must
// report success only for the code it awaited and for a reply within the
// limit, and must keep in its last reply only bytes the server sent.
//
// Built twice: as it is, with server texts of up to 64 KiB; with
// NEAR_REPLY_LIMIT, with a fuzzed piece repeated inside the text to either
// side of the reader's limit of 1 MiB (without inputs that large). The
// second runs slowly, so it is a program of its own rather than a rare case
// of the first.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "export/mail_message_source.h"
#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/server_stream.h"

namespace {

using fuzzing::StreamSession;

constexpr std::size_t longestServerText = 64 * 1024;
constexpr int mostReplies = 64;
constexpr int mostReceiptSizes = 8;
constexpr std::size_t largestReceipt = 20000;

#ifdef NEAR_REPLY_LIMIT
constexpr std::size_t longestRepeatedPiece = 512;
constexpr std::size_t shortestRepetition = CSmtpSession::maxReplyLength - 4096;
constexpr std::size_t longestRepetition = CSmtpSession::maxReplyLength + 4096;

std::string ConsumeServerText(FuzzedDataProvider& input) {
    std::string text = input.ConsumeRandomLengthString(longestServerText);
    std::string piece = input.ConsumeRandomLengthString(longestRepeatedPiece);
    if (piece.empty()) piece = "250-";
    const std::size_t repeated =
        input.ConsumeIntegralInRange<std::size_t>(shortestRepetition, longestRepetition);
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, text.size());
    std::string filler;
    filler.reserve(repeated + piece.size());
    while (filler.size() < repeated) filler += piece;
    text.insert(at, filler);
    return text;
}
#else
std::string ConsumeServerText(FuzzedDataProvider& input) {
    return input.ConsumeRandomLengthString(longestServerText);
}
#endif

// Linear however repetitive both texts are (the C library's two-way search).
bool Contains(const std::string& text, const std::string& part) {
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

void CheckReply(const StreamSession& session, bool succeeded, int expectedCode,
                const std::string& serverText) {
    if (succeeded) {
        FUZZ_CHECK(session.LastReplyCode() == expectedCode);
        // No reply past the limit is ever taken.
        FUZZ_CHECK(session.LastReplyText().size() <= CSmtpSession::maxReplyLength);
    }
    FUZZ_CHECK(session.LastReplyText().size() <= serverText.size());
    FUZZ_CHECK(Contains(serverText, session.LastReplyText()));
}

void ReadReplies(FuzzedDataProvider& input, const std::string& serverText,
                 const std::vector<std::size_t>& receiptSizes) {
    int expected[mostReplies];
    for (int& code : expected) code = input.ConsumeIntegralInRange<int>(-5, 999);
    StreamSession session(serverText, receiptSizes);
    for (const int code : expected) {
        const bool succeeded = session.AwaitReply(code);
        CheckReply(session, succeeded, code, serverText);
        if (!succeeded) break;
    }
}

void RunWholeSession(FuzzedDataProvider& input, const std::string& serverText,
                     const std::vector<std::size_t>& receiptSizes) {
    const auto method = static_cast<SmtpAuthMethod>(input.ConsumeIntegralInRange<int>(0, 7));
    CMailMessage message;
    message.from = CMailAddress("Sender", "sender@example.com");
    message.AddRecipientList("a@example.com, B <b@example.com>", Recipient_To);
    message.subject = "fuzzed";
    message.SetPlainBody("line one\r\n.line two\r\n");

    StreamSession session(serverText, receiptSizes);
    if (!session.AwaitReply(220)) return;
    if (!session.GreetExtended("fuzz-host", "user", "secret", method)) return;
    const bool delivered = session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message));
    CheckReply(session, delivered, 250, serverText);
    session.CloseSession();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failures are logged on every run; the log is of no interest here.
    ::setenv("LOG4C_FILE", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool wholeSession = input.ConsumeBool();
    const std::vector<std::size_t> receiptSizes =
        fuzzing::ConsumeReceiptSizes(input, mostReceiptSizes, largestReceipt);
    const std::string serverText = ConsumeServerText(input);
    if (wholeSession) {
        RunWholeSession(input, serverText, receiptSizes);
    } else {
        ReadReplies(input, serverText, receiptSizes);
    }
    return 0;
}
