// Whole sessions over TLS against real SMTP servers (tls_smtp_servers.py):
// the message arrives over STARTTLS and implicit TLS, and every certificate
// or dialogue a client must refuse is refused before any credential or
// message byte reaches the server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/mail_message_source.h"
#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "platform/error_codes.h"
#include "smtp/smtp_session.h"
#include "tests/support/tls_test_servers.h"

namespace {

using testsupport::tls::JournalOf;

// Short, so that a server that stalls costs little; long enough for a
// handshake under Wine on a loaded machine.
constexpr std::uint32_t REPLY_TIMEOUT_MS = 10000;

// The server writes its journal line for a command before it answers; a
// refused session may end before the server has read what it was sent.
std::string JournalAfterAMoment(const std::string& server) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return JournalOf(server);
}

std::unique_ptr<CMailMessage> Message() {
    auto message = std::make_unique<CMailMessage>();
    message->from = CMailAddress("Sender", "sender@quendo.test");
    message->AddRecipientList("rcpt@quendo.test", Recipient_To);
    message->subject = "over TLS";
    message->SetPlainBody("sent over TLS\r\n");
    return message;
}

struct TlsCase {
    const char* server;
    TlsMode mode;
    SmtpAuthMethod login;
    bool verifyPeer;
    bool delivered;
    // The refusal's number (0 for a delivery).
    std::uint32_t lastError;
};

SessionStep StepOf(std::uint32_t lastError) {
    return lastError == QUENDO_ERROR_TLS_UNAVAILABLE ? SessionStep::StartTls
                                                     : SessionStep::TlsHandshake;
}

void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.server;
}

class TlsSessionTest : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsSessionTest, TheMessageGoesOnlyOverAVerifiedChannel) {
    const TlsCase& c = GetParam();
    const std::uint16_t port = testsupport::tls::ServerPort(c.server);
    if (port == 0) GTEST_SKIP() << "not started by tls_smtp_servers.py";
    SessionOptions options;
    options.tls = c.mode;
    options.verifyPeer = c.verifyPeer;
    options.caFile = testsupport::tls::TrustedCaFile();
    bool delivered = false;
    std::uint32_t lastError = 0;
    SessionFailure failure;
    {
        CSmtpSession session(REPLY_TIMEOUT_MS);
        session.SetOptions(options);
        // Wine's certificate check matches names only; "localhost" also
        // names ::1 first on many machines, where nothing listens.
        const auto message = Message();
        delivered = session.OpenSession("localhost", c.login, "tim", "secret", port, "") &&
                    session.TransmitMessage(EnvelopeOf(*message), MailMessageSource(*message));
        lastError = platform::GetLastError();
        failure = session.LastFailure();
    }
    const std::string journal = JournalAfterAMoment(c.server);
    EXPECT_EQ(delivered, c.delivered) << journal << "\n"
                                      << lastError << " " << failure.reply << " " << failure.detail;
    if (c.delivered) {
        EXPECT_EQ(journal.find("HELO"), std::string::npos) << journal;
        EXPECT_NE(journal.find("TLS\n"), std::string::npos) << journal;
        EXPECT_NE(journal.find("MESSAGE 1\n"), std::string::npos) << journal;
        // Nothing but EHLO and STARTTLS before the channel is up.
        EXPECT_LT(journal.find("TLS\n"), journal.find("MAIL")) << journal;
        EXPECT_LT(journal.find("TLS\n"), journal.find("AUTH")) << journal;
        return;
    }
    EXPECT_EQ(lastError, c.lastError);
    EXPECT_EQ(failure.step, StepOf(lastError));
    EXPECT_EQ(failure.code, lastError);
    EXPECT_EQ(journal.find("AUTH"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("MAIL"), std::string::npos) << journal;
}

constexpr std::uint32_t refused = QUENDO_ERROR_TLS_UNAVAILABLE;
constexpr std::uint32_t handshakeFailed = QUENDO_ERROR_TLS_HANDSHAKE;

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsSessionTest,
    testing::Values(
        TlsCase{"starttls-good", TlsMode::StartTls, Auth_Auto, true, true, 0},
        TlsCase{"starttls-anonymous", TlsMode::StartTls, Auth_None, true, true, 0},
        TlsCase{"implicit-good", TlsMode::Implicit, Auth_Plain, true, true, 0},
        TlsCase{"implicit-login", TlsMode::Implicit, Auth_Login, true, true, 0},
        // Verification off is the host's explicit choice.
        TlsCase{"starttls-unverified", TlsMode::StartTls, Auth_Plain, false, true, 0},
        TlsCase{"starttls-wrong-name", TlsMode::StartTls, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"starttls-untrusted", TlsMode::StartTls, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"starttls-expired", TlsMode::StartTls, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"starttls-client-only", TlsMode::StartTls, Auth_Plain, true, false,
                handshakeFailed},
        TlsCase{"starttls-no-tls-key-usage", TlsMode::StartTls, Auth_Plain, true, false,
                handshakeFailed},
        TlsCase{"implicit-wrong-name", TlsMode::Implicit, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"implicit-untrusted", TlsMode::Implicit, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"plain", TlsMode::StartTls, Auth_Plain, true, false, refused},
        TlsCase{"starttls-454", TlsMode::StartTls, Auth_Plain, true, false, refused},
        TlsCase{"starttls-inject", TlsMode::StartTls, Auth_Plain, true, false, refused},
        TlsCase{"starttls-close", TlsMode::StartTls, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"starttls-garbage", TlsMode::StartTls, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"implicit-close", TlsMode::Implicit, Auth_Plain, true, false, handshakeFailed},
        TlsCase{"implicit-garbage", TlsMode::Implicit, Auth_Plain, true, false, handshakeFailed}),
    [](const auto& info) {
        std::string name = info.param.server + std::to_string(info.index);
        std::erase(name, '-');
        return name;
    });

}  // namespace
