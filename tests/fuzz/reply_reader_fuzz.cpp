// Fuzzes the session's reply reader, and the login exchanges and the mail
// transaction above it, with server bytes that arrive through a socket pair:
// the whole input waits in the socket, then the server side stops writing, so
// every read ends at once and a run never waits. Whatever the server sends,
// the session must not crash, must report success only for the code it
// awaited, and must keep in its last reply only bytes the server sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "platform/platform.h"
#include "smtp/smtp_session.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// More than any reply of interest, and well inside a socket pair's buffer, so
// the whole input can be written before the session reads.
constexpr std::size_t longestServerText = 64 * 1024;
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
    ~ServerSide() { ::close(server_); }
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;

    // The session's end; the session closes it.
    int ClientHandle() const { return client_; }

    // Everything the server says, then the end of its writing; the client may
    // still send.
    void SayAndStop(const std::string& text) {
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t count = ::write(server_, text.data() + written, text.size() - written);
            FUZZ_CHECK(count > 0);
            written += static_cast<std::size_t>(count);
        }
        ::shutdown(server_, SHUT_WR);
    }

  private:
    int client_ = -1;
    int server_ = -1;
};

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
    FUZZ_CHECK(serverText.find(session.LastReplyText()) != std::string::npos);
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
    const std::string serverText = input.ConsumeRandomLengthString(longestServerText);
    ServerSide server;
    if (wholeSession) {
        RunWholeSession(input, serverText, server);
    } else {
        ReadReplies(input, serverText, server);
    }
    return 0;
}
