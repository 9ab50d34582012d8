// Fuzzes the session's reply reader, and the login exchanges and the mail
// transaction above it, with server bytes that arrive through an in-memory
// stream in receipts of fuzzed sizes, then the end of the stream, so a run
// never waits. A piece repeated inside the server's text takes it to either
// side of the reader's limit of 1 MiB without an input that large. Whatever the server sends, the session must not crash, must
// report success only for the code it awaited, and must keep in its last
// reply only bytes the server sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "smtp/smtp_session.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestServerText = 64 * 1024;
// Runs that long are slow, so their lengths stay near the limit, where the
// reader decides.
constexpr std::size_t longestRepeatedPiece = 512;
constexpr std::size_t shortestRepetition = CSmtpSession::maxReplyLength - 4096;
constexpr std::size_t longestRepetition = CSmtpSession::maxReplyLength + 4096;
constexpr int mostReplies = 64;

// The server's side: its whole text, handed out in receipts of the sizes
// the input chose, then the end of the stream. What the client writes is
// taken and dropped.
class ServerText final : public ByteStream {
  public:
    ServerText(std::string text, std::size_t receiptSize)
        : text_(std::move(text)), receiptSize_(std::max<std::size_t>(receiptSize, 1)) {}

    bool WriteAll(const char*, std::size_t, const Deadline&) override { return !closed_; }
    int ReadSome(char* into, std::size_t room, const Deadline&) override {
        if (closed_) {
            platform::SetLastError(WSAENOTSOCK);
            return -1;
        }
        const std::size_t count = std::min({room, receiptSize_, text_.size() - at_});
        std::copy_n(text_.data() + at_, count, into);
        at_ += count;
        return static_cast<int>(count);
    }
    void SetMoreFollows(bool) override {}
    void Close() override { closed_ = true; }

  private:
    std::string text_;
    std::size_t receiptSize_;
    std::size_t at_ = 0;
    bool closed_ = false;
};

// A session already connected to the server's text.
class PairedSession : public CSmtpSession {
  public:
    PairedSession(const std::string& serverText, std::size_t receiptSize) : CSmtpSession(1000) {
        SwapStream(std::make_unique<ServerText>(serverText, receiptSize));
        connected = 1;
    }
    const std::string& LastReplyText() const { return lastReply; }
    int LastReplyCode() const { return lastReplyCode; }
};

// The fuzzer's text, sometimes with a piece repeated inside it to about the
// reply limit.
std::string ConsumeServerText(FuzzedDataProvider& input) {
    std::string text = input.ConsumeRandomLengthString(longestServerText);
    const std::string piece = input.ConsumeRandomLengthString(longestRepeatedPiece);
    if (piece.empty() || !input.ConsumeBool()) return text;
    const std::size_t repeated =
        input.ConsumeIntegralInRange<std::size_t>(shortestRepetition, longestRepetition);
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, text.size());
    std::string filler;
    filler.reserve(repeated + piece.size());
    while (filler.size() < repeated) filler += piece;
    text.insert(at, filler);
    return text;
}

// Linear however repetitive both texts are (the C library's two-way search).
bool Contains(const std::string& text, const std::string& part) {
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

void CheckReply(const PairedSession& session, bool succeeded, int expectedCode,
                const std::string& serverText) {
    if (succeeded) FUZZ_CHECK(session.LastReplyCode() == expectedCode);
    FUZZ_CHECK(session.LastReplyText().size() <= serverText.size());
    FUZZ_CHECK(Contains(serverText, session.LastReplyText()));
}

void ReadReplies(FuzzedDataProvider& input, const std::string& serverText,
                 std::size_t receiptSize) {
    int expected[mostReplies];
    for (int& code : expected) code = input.ConsumeIntegralInRange<int>(-5, 999);
    PairedSession session(serverText, receiptSize);
    for (const int code : expected) {
        const bool succeeded = session.AwaitReply(code);
        CheckReply(session, succeeded, code, serverText);
        if (!succeeded) break;
    }
}

void RunWholeSession(FuzzedDataProvider& input, const std::string& serverText,
                     std::size_t receiptSize) {
    const auto method = static_cast<SmtpAuthMethod>(input.ConsumeIntegralInRange<int>(0, 7));
    CMailMessage message;
    message.from = CMailAddress("Sender", "sender@example.com");
    message.AddRecipientList("a@example.com, B <b@example.com>", Recipient_To);
    message.subject = "fuzzed";
    message.SetPlainBody("line one\r\n.line two\r\n");

    PairedSession session(serverText, receiptSize);
    if (!session.AwaitReply(220)) return;
    if (!session.GreetExtended("fuzz-host", "user", "secret", method)) return;
    const bool delivered = session.TransmitMessage(message);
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
    const auto receiptSize = input.ConsumeIntegralInRange<std::size_t>(1, 20000);
    const std::string serverText = ConsumeServerText(input);
    if (wholeSession) {
        RunWholeSession(input, serverText, receiptSize);
    } else {
        ReadReplies(input, serverText, receiptSize);
    }
    return 0;
}
