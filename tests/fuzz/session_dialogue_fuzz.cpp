// Fuzzes a whole session against fuzzed server bytes arriving in fuzzed
// pieces: the greeting, EHLO, one login (each method, OAUTHBEARER and the
// automatic choice too), two transactions one after the other or pipelined with the reset
// between them, and QUIT. The server's text is a fuzzed run of replies, each
// one picked from plausible ones or raw bytes, so that runs reach every step.
// Properties, on the bytes the client wrote and the order of the dialogue:
// - no AUTH command unless the EHLO reply offered AUTH;
// - no MAIL before a 235 was read, when a login was asked for;
// - the password (a text found nowhere else) never in clear text except in
//   the clear-text LOGIN variant, its Base64 forms only in the mechanism
//   that sends them, and never in clear text for the automatic choice;
// - no line the client writes holds a CR or LF except its CR LF end.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "export/mail_message_source.h"
#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "smtp/session_observer.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_session.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/server_stream.h"

namespace {

constexpr std::string_view user = "fuzz-user";
// Its length is no multiple of three: its Base64 form cannot be part of the
// Base64 of a longer text it ends.
constexpr std::string_view password = "Pw-7fuzzSecret!x";
constexpr int mostReplies = 24;
constexpr std::size_t longestRawReply = 200;
constexpr int mostReceiptSizes = 6;
constexpr std::size_t largestReceipt = 600;

constexpr std::array<std::string_view, 16> plausibleReplies = {
    "220 fuzz.example ESMTP\r\n",
    "250-fuzz.example\r\n250-PIPELINING\r\n250-ENHANCEDSTATUSCODES\r\n"
    "250 AUTH CRAM-MD5 LOGIN PLAIN XOAUTH2 OAUTHBEARER\r\n",
    "250-fuzz.example\r\n250 PIPELINING\r\n",
    "250-fuzz.example\r\n250 AUTH=LOGIN PLAIN\r\n",
    "334 VXNlcm5hbWU6\r\n",
    "334 UGFzc3dvcmQ6\r\n",
    "334 PDQ5MTcuMTIzQGZ1enouZXhhbXBsZT4=\r\n",
    "334 Username:\r\n",
    "235 2.7.0 accepted\r\n",
    "535 5.7.8 refused\r\n",
    "250 2.1.0 ok\r\n",
    "354 go ahead\r\n",
    "250 2.0.0 queued as 1F2E3D\r\n",
    "550 5.1.1 no such user\r\n",
    "221 2.0.0 bye\r\n",
    "421 4.3.2 closing\r\n",
};

std::string Base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = 0;
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        for (std::size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            text += i <= count ? alphabet[(group >> (18 - 6 * i)) & 0x3f] : '=';
        }
    }
    return text;
}

bool Contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != text.npos;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) return false;
    }
    return true;
}

// An EHLO reply line ("250-AUTH ..." or "250 AUTH=...", blanks before
// the keyword tolerated) naming AUTH.
bool OffersAuth(const SmtpReply& reply) {
    for (const std::string_view line : reply.Lines()) {
        const std::size_t start = line.find_first_not_of(' ', 4);
        if (line.size() < 8 || start == line.npos) continue;
        const std::string_view keyword = line.substr(start);
        if (StartsWithIgnoringCase(keyword, "auth") &&
            (keyword.size() == 4 || keyword[4] == ' ' || keyword[4] == '=')) {
            return true;
        }
    }
    return false;
}

// Follows the dialogue in its order: which reply answered EHLO, and
// whether a 235 came before each MAIL.
class DialogueChecker final : public SessionObserver {
  public:
    explicit DialogueChecker(bool loginRequired) : loginRequired_(loginRequired) {}

    void CommandSent(const SmtpCommand& command, SessionStep) override {
        const std::string& line = command.Line();
        if (StartsWithIgnoringCase(line, "ehlo ")) {
            ehloAnswerDue_ = true;
            authOffered_ = false;
        }
        if (StartsWithIgnoringCase(line, "auth ")) FUZZ_CHECK(authOffered_);
        if (StartsWithIgnoringCase(line, "mail from:")) FUZZ_CHECK(!loginRequired_ || loggedIn_);
    }
    void ReplyRead(const SmtpReply& reply) override {
        if (ehloAnswerDue_) {
            authOffered_ = reply.outcome != SmtpReply::Outcome::NotRead && OffersAuth(reply);
            ehloAnswerDue_ = false;
        }
        if (reply.Matched() && reply.code == 235) loggedIn_ = true;
    }
    void MessageBytes(std::size_t) override {}
    void EndOfData() override {}
    void Failed(const SessionFailure&) override {}

  private:
    const bool loginRequired_;
    bool ehloAnswerDue_ = false;
    bool authOffered_ = false;
    bool loggedIn_ = false;
};

std::string ConsumeServerText(FuzzedDataProvider& input) {
    std::string text;
    const int replies = input.ConsumeIntegralInRange<int>(1, mostReplies);
    for (int i = 0; i < replies && input.remaining_bytes() > 0; ++i) {
        if (input.ConsumeBool()) {
            text += plausibleReplies[input.ConsumeIntegralInRange<std::size_t>(
                0, plausibleReplies.size() - 1)];
        } else {
            text += input.ConsumeRandomLengthString(longestRawReply);
        }
    }
    return text;
}

// Every CR starts a CR LF, every LF ends one.
void CheckLineEnds(std::string_view written) {
    for (std::size_t at = 0; at < written.size(); ++at) {
        if (written[at] == '\r') FUZZ_CHECK(at + 1 < written.size() && written[at + 1] == '\n');
        if (written[at] == '\n') FUZZ_CHECK(at > 0 && written[at - 1] == '\r');
    }
}

// Whether the mechanism may carry the password in its form: named
// explicitly, or chosen automatically and named on the wire.
bool MayUse(SmtpAuthMethod method, SmtpAuthMethod mechanism, std::string_view written,
            std::string_view authLine) {
    return method == mechanism || (method == Auth_Auto && Contains(written, authLine));
}

void CheckPassword(SmtpAuthMethod method, std::string_view written) {
    const std::string plain = std::string("\0", 1) + std::string(user) + '\0' + std::string(password);
    const std::string xoauth2 =
        "user=" + std::string(user) + "\x01" "auth=Bearer " + std::string(password) + "\x01\x01";
    const std::string oauthBearer =
        "n,a=" + std::string(user) + ",\x01" "auth=Bearer " + std::string(password) + "\x01\x01";
    if (Contains(written, password)) FUZZ_CHECK(method == Auth_LoginPlain);
    if (Contains(written, Base64(password))) {
        FUZZ_CHECK(MayUse(method, Auth_Login, written, "AUTH LOGIN\r\n"));
    }
    if (Contains(written, Base64(plain))) {
        FUZZ_CHECK(MayUse(method, Auth_Plain, written, "AUTH PLAIN"));
    }
    if (Contains(written, Base64(xoauth2))) {
        FUZZ_CHECK(MayUse(method, Auth_XOAuth2, written, "AUTH XOAUTH2"));
    }
    if (Contains(written, Base64(oauthBearer))) {
        FUZZ_CHECK(MayUse(method, Auth_OAuthBearer, written, "AUTH OAUTHBEARER"));
    }
}

void FillMessage(CMailMessage& message, const char* subject) {
    message.from = CMailAddress("Sender", "sender@example.com");
    message.AddRecipientList("a@example.com, B <b@example.com>", Recipient_To);
    message.subject = subject;
    message.SetPlainBody("line one\r\n.line two\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failures are logged on every run; the log is of no interest here.
    ::setenv("LOG4C_FILE", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto method = static_cast<SmtpAuthMethod>(input.ConsumeIntegralInRange<int>(1, 7));
    SessionOptions options;
    options.pipelining = input.ConsumeBool();
    const std::vector<std::size_t> receiptSizes =
        fuzzing::ConsumeReceiptSizes(input, mostReceiptSizes, largestReceipt);
    const std::string serverText = ConsumeServerText(input);

    CMailMessage first, second;
    FillMessage(first, "first");
    FillMessage(second, "second");
    DialogueChecker checker(true);
    {
        fuzzing::StreamSession session(serverText, receiptSizes);
        session.SetOptions(options);
        session.SetObserver(&checker);
        const std::string userText(user), passwordText(password);
        if (session.AwaitReply(220) &&
            session.GreetExtended("fuzz-host", userText.c_str(), passwordText.c_str(), method)) {
            session.TransmitMessage(EnvelopeOf(first), MailMessageSource(first));
            if (session.CanCarryAnotherMessage() && session.ReadyForNextMessage()) {
                session.TransmitMessage(EnvelopeOf(second), MailMessageSource(second));
            }
        }
        session.CloseSession();
        CheckLineEnds(session.Written());
        CheckPassword(method, session.Written());
    }
    return 0;
}
