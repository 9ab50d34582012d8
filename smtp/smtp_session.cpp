#include "smtp/smtp_session.h"

#include <exception>

#include "platform/error_codes.h"
#include "smtp/reply_codes.h"
#include "smtp/session_socket.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_log_texts.h"
#include "smtp/tls_stream.h"

namespace {

constexpr int HOST_NAME_CAPACITY = 100;
// What a session calls itself when the machine will not tell its name.
constexpr const char* FALLBACK_HOST_NAME = "localhost";

// The name the certificate must carry: an IPv6 literal without the brackets
// it may be written in.
std::string ServerName(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return std::string(host);
}

}  // namespace

CSmtpSession::CSmtpSession(std::uint32_t replyTimeoutMs) : replyTimeoutMs(replyTimeoutMs) {}

// A destructor lets no exception out: memory that runs out during the QUIT
// exchange (or while an earlier failure unwinds through the session) would
// end the host process. The connection is then dropped without its QUIT.
CSmtpSession::~CSmtpSession() {
    try {
        if (connected) CloseSession();
    } catch (const std::exception&) {
        if (stream_) stream_->Close();
    }
}

bool CSmtpSession::ProgressHook(std::int32_t, std::int32_t) {
    return true;
}

std::string CSmtpSession::GetLastReply() const {
    return lastReply;
}

std::uint32_t CSmtpSession::ReadTickCounter() {
    return platform::GetTickCount();
}

std::unique_ptr<ByteStream> CSmtpSession::SwapStream(std::unique_ptr<ByteStream> replacement) {
    std::swap(stream_, replacement);
    return replacement;
}

bool CSmtpSession::SendCommand(std::string_view format,
                               std::initializer_list<std::string_view> texts) {
    std::string command;
    if (!FillCommand(format, texts, command)) {
        platform::SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return SendText(command);
}

bool CSmtpSession::SendBytes(const char* data, std::size_t length) {
    if (!stream_) {
        platform::SetLastError(WSAENOTCONN);
        return false;
    }
    if (stream_->WriteAll(data, length, Deadline::After(replyTimeoutMs))) return true;
    linkFailed_ = true;
    return false;
}

bool CSmtpSession::Failed(SessionStep step, std::string detail) {
    if (lastFailure_.step == SessionStep::None) {
        lastFailure_.step = step;
        lastFailure_.code = platform::GetLastError();
        lastFailure_.reply = lastReply;
        lastFailure_.detail = std::move(detail);
    }
    return false;
}

bool CSmtpSession::OpenSession(const char* serverHost, SmtpAuthMethod authMethod,
                               const char* userName, const char* password, int port,
                               const char* bindAddress) {
    lastFailure_ = SessionFailure();
    capabilities_ = ServerCapabilities();
    tlsActive_ = false;
    linkFailed_ = false;
    transactionUnfinished_ = false;
    quitSent_ = false;
    if (!Connect(serverHost, port, bindAddress)) return Failed(SessionStep::Connect);
    connected = 1;
    if (options_.tls == TlsMode::Implicit && !StartTls(serverHost)) return CloseAfterFailure();
    if (!AwaitReply(REPLY_READY)) {
        LogKeepingLastError("-----An unexpected SMTP login response was received!");
        Failed(SessionStep::Greeting);
        return CloseAfterFailure();
    }
    if (localHostName == "auto") TakeMachineHostName();
    return Greet(serverHost, authMethod, userName, password) || CloseAfterFailure();
}

bool CSmtpSession::Connect(const char* serverHost, int port, const char* bindAddress) {
    auto socket = std::make_unique<CSessionSocket>();
    CSessionSocket& tcp = *socket;
    // The socket stays with the session even when it does not connect; it is
    // closed when the session is closed or destroyed.
    stream_ = std::move(socket);
    inbound_.Clear();
    if (!tcp.Create()) {
        LogKeepingLastError(logSocketNotCreated);
        return false;
    }
    if (!tcp.Connect(serverHost, port, bindAddress, replyTimeoutMs)) {
        LogKeepingLastError(logNoConnection);
        return false;
    }
    return true;
}

// The QUIT exchange must not hide why the session failed: its own failure
// (a server that went silent does not answer QUIT either) would otherwise
// replace the cause.
bool CSmtpSession::CloseAfterFailure() {
    const std::uint32_t cause = platform::GetLastError();
    CloseSession();
    platform::SetLastError(cause);
    return false;
}

void CSmtpSession::TakeMachineHostName() {
    if (!options_.heloName.empty()) {
        localHostName = options_.heloName;
        return;
    }
    char name[HOST_NAME_CAPACITY] = {};
    const bool known = platform::gethostname(name, sizeof name) == 0 && name[0] != '\0';
    localHostName = known ? name : FALLBACK_HOST_NAME;
}

// HELO as always when neither TLS nor a login is asked for; EHLO otherwise,
// with STARTTLS and a second EHLO before the login when asked for.
bool CSmtpSession::Greet(const char* serverHost, SmtpAuthMethod authMethod, const char* userName,
                         const char* password) {
    const char* hostName = localHostName.c_str();
    if (options_.tls == TlsMode::None && authMethod == Auth_None) {
        return GreetBasic(hostName) || Failed(SessionStep::Hello);
    }
    if (options_.tls == TlsMode::StartTls && !(SayHello(hostName) && StartTlsInPlace(serverHost))) {
        return false;
    }
    if (authMethod == Auth_None) return SayHello(hostName);
    return GreetExtended(hostName, userName, password, authMethod);
}

// With pipelining chosen the greeting is EHLO, to learn whether the server
// pipelines; a server that refuses EHLO is greeted with HELO as before.
bool CSmtpSession::GreetBasic(const char* hostName) {
    if (options_.pipelining) {
        capabilities_ = ServerCapabilities();
        if (!SendCommand("EHLO %s\r\n", {CommandText(hostName)})) return false;
        if (AwaitReply(REPLY_DONE)) {
            capabilities_ = ParseCapabilities(lastReply);
            return true;
        }
        if (lastOutcome_ != ReplyOutcome::OtherCode) return false;
    }
    return SendCommand("HELO %s\r\n", {CommandText(hostName)}) && AwaitReply(REPLY_DONE);
}

bool CSmtpSession::SayHello(const char* hostName) {
    capabilities_ = ServerCapabilities();
    if (!SendCommand("EHLO %s\r\n", {CommandText(hostName)}) || !AwaitReply(REPLY_DONE)) {
        return Failed(SessionStep::Hello);
    }
    capabilities_ = ParseCapabilities(lastReply);
    return true;
}

bool CSmtpSession::StartTlsInPlace(const char* serverHost) {
    if (!capabilities_.startTls) {
        platform::SetLastError(QUENDO_ERROR_TLS_UNAVAILABLE);
        LogKeepingLastError("-----The server does not offer STARTTLS; nothing more is sent");
        return Failed(SessionStep::StartTls, "STARTTLS not offered");
    }
    if (!SendCommand("STARTTLS\r\n")) return Failed(SessionStep::StartTls);
    if (!AwaitReply(REPLY_READY)) {
        if (lastOutcome_ != ReplyOutcome::OtherCode) return Failed(SessionStep::StartTls);
        platform::SetLastError(QUENDO_ERROR_TLS_UNAVAILABLE);
        LogKeepingLastError("-----STARTTLS was refused: %s", lastReply.c_str());
        return Failed(SessionStep::StartTls, "STARTTLS refused");
    }
    // Whatever came behind the 220 was sent before the handshake, in clear
    // text, by anyone on the path: it must never be read as a protected reply.
    // The server waits for a handshake now, so no QUIT follows either.
    if (!inbound_.Empty()) {
        platform::SetLastError(QUENDO_ERROR_TLS_UNAVAILABLE);
        LogKeepingLastError("-----Clear text followed the STARTTLS reply; the session ends");
        DropConnection();
        return Failed(SessionStep::StartTls, "clear text after the STARTTLS reply");
    }
    return StartTls(serverHost);
}

bool CSmtpSession::StartTls(const char* serverHost) {
    platform::TlsClientOptions tls;
    tls.serverName = ServerName(CommandText(serverHost));
    tls.verifyPeer = options_.verifyPeer;
    tls.caFile = options_.caFile;
    platform::TlsFailure failure;
    stream_ = StartTlsStream(std::move(stream_), tls, Deadline::After(replyTimeoutMs), failure);
    if (stream_) {
        tlsActive_ = true;
        return true;
    }
    // The connection went with the failed handshake: no QUIT can be sent.
    DropConnection();
    platform::SetLastError(QUENDO_ERROR_TLS_HANDSHAKE);
    LogKeepingLastError("-----The TLS handshake with the server failed: %s",
                        failure.reason.c_str());
    return Failed(SessionStep::TlsHandshake, failure.reason);
}

void CSmtpSession::DropConnection() {
    connected = 0;
    if (stream_) stream_->Close();
    stream_.reset();
    inbound_.Clear();
}

bool CSmtpSession::CloseSession() {
    bool answered = false;
    if (connected) {
        if (!quitSent_) SendCommand("QUIT\r\n");
        answered = AwaitReply(REPLY_CLOSING);
        if (!answered) platform::SetLastError(ERROR_BAD_COMMAND);
    }
    DropConnection();
    return answered;
}
