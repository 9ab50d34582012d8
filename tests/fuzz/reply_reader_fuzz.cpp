// Fuzzes the session's reply reader, and the login exchanges and the mail
// transaction above it, with server bytes that arrive through a socket pair:
// a writer thread pours the whole text into the socket as fast as the
// session reads it, then stops writing, so every read ends at once and a run
// never waits. Whatever the server sends, the session must not crash, must
// report success only for the code it awaited, and must keep in its last
// reply only bytes the server sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "platform/platform.h"
#include "smtp/smtp_session.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestServerText = 64 * 1024;
// A piece repeated inside the server's text takes it to either side of the
// reader's limit of 1 MiB without an input that large. Such runs are slow, so
// their lengths stay near the limit, where the reader decides.
constexpr std::size_t longestRepeatedPiece = 512;
constexpr std::size_t shortestRepetition = CSmtpSession::maxReplyLength - 4096;
constexpr std::size_t longestRepetition = CSmtpSession::maxReplyLength + 4096;
constexpr int mostReplies = 64;

class ServerSide {
  public:
    ServerSide() {
        int ends[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
        client_ = ends[0];
        server_ = ends[1];
        FUZZ_CHECK(::fcntl(client_, F_SETFL, ::fcntl(client_, F_GETFL) | O_NONBLOCK) == 0);
    }
    // The session has closed its end by now, which ends a writer still
    // blocked in its socket.
    ~ServerSide() {
        if (writer_.joinable()) writer_.join();
        ::close(server_);
    }
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;

    // The session's end; the session closes it.
    int ClientHandle() const { return client_; }

    // Everything the server says, then the end of its writing; the client may
    // still send. `text` must outlive the server side.
    void SayAndStop(const std::string& text) {
        writer_ = std::thread([this, &text] { WriteAndStop(text); });
    }

  private:
    int client_ = -1;
    int server_ = -1;
    std::thread writer_;

    // Stops early, without a signal, when the session closes its end first.
    void WriteAndStop(const std::string& text) const {
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t count =
                ::send(server_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
            if (count <= 0) return;
            written += static_cast<std::size_t>(count);
        }
        ::shutdown(server_, SHUT_WR);
    }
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

// A session already connected over the socket pair.
class PairedSession : public CSmtpSession {
  public:
    explicit PairedSession(int handle) : CSmtpSession(1000) {
        sock.handle = handle;
        connected = 1;
    }
    const std::string& LastReplyText() const { return lastReply; }
    int LastReplyCode() const { return lastReplyCode; }
};

void CheckReply(const PairedSession& session, bool succeeded, int expectedCode,
                const std::string& serverText) {
    if (succeeded) FUZZ_CHECK(session.LastReplyCode() == expectedCode);
    FUZZ_CHECK(session.LastReplyText().size() <= serverText.size());
    FUZZ_CHECK(Contains(serverText, session.LastReplyText()));
}

void ReadReplies(FuzzedDataProvider& input, const std::string& serverText, ServerSide& server) {
    int expected[mostReplies];
    for (int& code : expected) code = input.ConsumeIntegralInRange<int>(-5, 999);
    PairedSession session(server.ClientHandle());
    server.SayAndStop(serverText);
    for (const int code : expected) {
        const bool succeeded = session.AwaitReply(code);
        CheckReply(session, succeeded, code, serverText);
        if (!succeeded) break;
    }
}

void RunWholeSession(FuzzedDataProvider& input, const std::string& serverText, ServerSide& server) {
    const auto method = static_cast<SmtpAuthMethod>(input.ConsumeIntegralInRange<int>(0, 4));
    CMailMessage message;
    message.from = CMailAddress("Sender", "sender@example.com");
    message.AddRecipientList("a@example.com, B <b@example.com>", Recipient_To);
    message.subject = "fuzzed";
    message.SetPlainBody("line one\r\n.line two\r\n");

    PairedSession session(server.ClientHandle());
    server.SayAndStop(serverText);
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
    const std::string serverText = ConsumeServerText(input);
    ServerSide server;
    if (wholeSession) {
        RunWholeSession(input, serverText, server);
    } else {
        ReadReplies(input, serverText, server);
    }
    return 0;
}
