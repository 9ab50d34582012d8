#include "smtp/smtp_session.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/error_codes.h"
#include "platform/server_names.h"
#include "smtp/login_steps.h"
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
constexpr std::size_t PROMPT_OFFSET = 4;  // the code "334" and the separator behind it
// How long a QUIT may wait on a connection whose last send or read failed:
// a server that went silent once rarely answers QUIT, and the host has
// waited a whole time-out already.
constexpr std::uint32_t QUIT_WAIT_AFTER_FAILURE_MS = 2000;

// The machine's name, asked once per process: it does not change while a
// host sends.
const std::string& MachineHostName() {
    static const std::string name = [] {
        char text[HOST_NAME_CAPACITY] = {};
        const bool known = platform::gethostname(text, sizeof text) == 0 && text[0] != '\0';
        return std::string(known ? text : FALLBACK_HOST_NAME);
    }();
    return name;
}

// What a failed exchange of a step adds: a log line for a command that
// could not be sent, and for an answer that is not the one awaited, which
// leaves ERROR_BAD_COMMAND. Each log line is written from a line of its own
// (the log names it).
struct StepWording {
    SessionStep step;
    std::optional<platform::LogFormat> notSent;
    std::optional<platform::LogFormat> unexpected;
};

const StepWording& WordingOf(SessionStep step) {
    static const StepWording wordings[] = {
        {SessionStep::Mail, platform::LogFormat(logCommandNotSent),
         platform::LogFormat("An unexpected MAIL response was received")},
        {SessionStep::Recipient, std::nullopt, std::nullopt},
        {SessionStep::Data, platform::LogFormat(logCommandNotSent),
         platform::LogFormat("An unexpected DATA response was received")},
    };
    static const StepWording plain{SessionStep::None, std::nullopt, std::nullopt};
    for (const StepWording& wording : wordings) {
        if (wording.step == step) return wording;
    }
    return plain;
}

// The transaction's refusals are a bad command to the host; the steps before
// keep the reader's own number.
bool RefusalIsBadCommand(SessionStep step) {
    const FailureKind kind = KindOfStep(step);
    return kind == FailureKind::Sender || kind == FailureKind::Recipient ||
           kind == FailureKind::Data;
}

// PLAIN, XOAUTH2 and OAUTHBEARER send their credential with the AUTH command
// itself, so they go only to a server that lists them.
bool OffersExplicitMechanism(const ServerCapabilities& offered, SmtpAuthMethod method) {
    if (method == Auth_Plain) return offered.OffersMechanism("PLAIN");
    if (method == Auth_XOAuth2) return offered.OffersMechanism("XOAUTH2");
    if (method == Auth_OAuthBearer) return offered.OffersMechanism("OAUTHBEARER");
    return true;
}

bool IsTransactionStep(SessionStep step) {
    return RefusalIsBadCommand(step) || KindOfStep(step) == FailureKind::Message;
}

bool IsLoginMethod(SmtpAuthMethod method) {
    return method >= Auth_CramMd5 && method <= Auth_OAuthBearer;
}

}  // namespace

CSmtpSession::CSmtpSession(std::uint32_t replyTimeoutMs)
    : replyTimeoutMs(replyTimeoutMs), waitMs_(replyTimeoutMs) {}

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
    return SendCommand(SmtpCommand(format, texts));
}

bool CSmtpSession::SendCommand(const SmtpCommand& command, SessionStep step) {
    if (command.Refused()) {
        platform::SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    if (observer_) observer_->CommandSent(command, step);
    if (command.Secret()) sentSecrets_.Keep(command.SecretPart());
    return SendText(command.Line());
}

bool CSmtpSession::SendBytes(const char* data, std::size_t length) {
    if (!stream_) {
        platform::SetLastError(WSAENOTCONN);
        return false;
    }
    if (stream_->WriteAll(data, length, Deadline::After(waitMs_))) return true;
    linkFailed_ = true;
    return false;
}

void CSmtpSession::TellEndOfData(std::uint64_t textBytes) {
    if (!observer_) return;
    observer_->MessageBytes(static_cast<std::size_t>(textBytes));
    observer_->EndOfData();
}

// The number is the one the failure left; a failure that left none is an
// unexpected answer.
bool CSmtpSession::Failed(SessionStep step, std::string detail, bool answered) {
    if (lastFailure_.step != SessionStep::None) return false;
    const std::uint32_t number = platform::GetLastError();
    lastFailure_.step = step;
    lastFailure_.kind = KindOfStep(step);
    lastFailure_.code = number != 0             ? number
                        : IsTransactionStep(step) ? ERROR_BAD_COMMAND
                                                  : WSAEPROTONOSUPPORT;
    lastFailure_.reply = answered ? lastReply : std::string();
    const bool wholeReply =
        answered && (reply_.outcome == ReplyOutcome::OtherCode ||
                     reply_.outcome == ReplyOutcome::Matched);
    lastFailure_.replyCode = wholeReply ? reply_.code : 0;
    lastFailure_.enhancedCode = wholeReply ? EnhancedCodeOf(reply_.text) : std::string();
    lastFailure_.address = addressUnderWay_;
    lastFailure_.detail = std::move(detail);
    if (observer_) observer_->Failed(lastFailure_);
    platform::SetLastError(number);
    return false;
}

bool CSmtpSession::Exchange(const SmtpCommand& command, int expected, SessionStep step) {
    addressUnderWay_ = command.Address();
    if (!SendCommand(command, step)) return FailedExchange(step, false);
    return AwaitReply(expected) || FailedExchange(step, true);
}

bool CSmtpSession::FailedExchange(SessionStep step, bool sent) {
    const StepWording& wording = WordingOf(step);
    if (!sent && wording.notSent) {
        LogKeepingLastError(*wording.notSent, static_cast<int>(platform::GetLastError()));
    }
    // A reply that did not come keeps the reader's number (a time-out, a
    // closed connection).
    const bool answered = reply_.outcome != ReplyOutcome::NotRead;
    if (sent && answered && RefusalIsBadCommand(step)) platform::SetLastError(ERROR_BAD_COMMAND);
    if (sent && wording.unexpected) LogKeepingLastError(*wording.unexpected);
    return Failed(step);
}

bool CSmtpSession::Converse(const SmtpCommand& command, int expected, SessionStep step) {
    addressUnderWay_ = command.Address();
    return SendCommand(command, step) && AwaitReply(expected);
}

bool CSmtpSession::OpenSession(const char* serverHost, SmtpAuthMethod authMethod,
                               const char* userName, const char* password, int port,
                               const char* bindAddress) {
    lastFailure_ = SessionFailure();
    addressUnderWay_.clear();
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
    if (localHostName == "auto") {
        localHostName = options_.heloName.empty() ? MachineHostName() : options_.heloName;
    }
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
        if (Converse(command::Ehlo(CommandText(hostName)), REPLY_DONE, SessionStep::Hello)) {
            capabilities_ = ParseCapabilities(lastReply);
            return true;
        }
        if (reply_.outcome != ReplyOutcome::OtherCode) return false;
    }
    return Converse(command::Helo(CommandText(hostName)), REPLY_DONE, SessionStep::Hello);
}

bool CSmtpSession::SayHello(const char* hostName) {
    capabilities_ = ServerCapabilities();
    if (!Exchange(command::Ehlo(CommandText(hostName)), REPLY_DONE, SessionStep::Hello)) {
        return false;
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
    if (!Converse(command::StartTls(), REPLY_READY, SessionStep::StartTls)) {
        if (reply_.outcome != ReplyOutcome::OtherCode) return Failed(SessionStep::StartTls);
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
    tls.serverName = platform::BareServerName(std::string(CommandText(serverHost)));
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
        if (linkFailed_) waitMs_ = std::min(replyTimeoutMs, QUIT_WAIT_AFTER_FAILURE_MS);
        if (!quitSent_) SendCommand(command::Quit());
        answered = AwaitReply(REPLY_CLOSING);
        waitMs_ = replyTimeoutMs;
        if (!answered) platform::SetLastError(ERROR_BAD_COMMAND);
    }
    DropConnection();
    return answered;
}

bool CSmtpSession::GreetExtended(const char* hostName, const char* userName, const char* password,
                                 SmtpAuthMethod authMethod) {
    return SayHello(hostName) && Login(userName, password, authMethod);
}

// Before any credential leaves: a method the session knows, a server that
// offers AUTH at all, and, for the automatic choice, a mechanism fit for the
// connection. A refusal by the server is told apart from a broken exchange.
bool CSmtpSession::Login(const char* userName, const char* password, SmtpAuthMethod authMethod) {
    if (!IsLoginMethod(authMethod)) return Failed(SessionStep::Login, "no login method");
    if (!capabilities_.offersAuth) {
        platform::SetLastError(QUENDO_ERROR_NO_AUTH_OFFERED);
        LogKeepingLastError("-----The server offers no AUTH; the credentials are not sent");
        return Failed(SessionStep::Login, "no AUTH offered");
    }
    const SmtpAuthMethod chosen =
        authMethod == Auth_Auto ? ChooseLogin(capabilities_, tlsActive_) : authMethod;
    if (chosen == Auth_None || !OffersExplicitMechanism(capabilities_, authMethod)) {
        platform::SetLastError(QUENDO_ERROR_NO_USABLE_LOGIN);
        LogKeepingLastError(
            "-----No AUTH mechanism the server offers may be used here; the credentials are not "
            "sent");
        return Failed(SessionStep::Login, "no usable AUTH mechanism offered");
    }
    if (RunLogin(userName, password, chosen)) return true;
    if (reply_.outcome == ReplyOutcome::OtherCode) {
        platform::SetLastError(QUENDO_ERROR_LOGIN_REFUSED);
        LogKeepingLastError("-----The server refused the login: %s", lastReply.c_str());
        return Failed(SessionStep::Login, "login refused");
    }
    return Failed(SessionStep::Login);
}

bool CSmtpSession::RunLogin(const char* userName, const char* password, SmtpAuthMethod authMethod) {
    const std::unique_ptr<LoginSteps> steps =
        MakeLoginSteps(authMethod, CommandText(userName), CommandText(password));
    return steps && RunLoginSteps(*steps);
}

// Every prompt (a 334, awaited or not) goes to the mechanism, which answers
// it or ends the exchange; a 235 awaited ends it well.
bool CSmtpSession::RunLoginSteps(LoginSteps& steps) {
    const SecretsMasked masked(sentSecrets_);
    auto step = std::make_unique<LoginStep>(steps.Start());
    while (true) {
        if (step->command && !SendCommand(*step->command, SessionStep::Login)) return false;
        const bool expected = AwaitReply(step->awaited);
        if (expected && step->awaited == REPLY_LOGGED_IN) return true;
        const bool prompt = expected || (reply_.outcome == ReplyOutcome::OtherCode &&
                                         reply_.code == REPLY_SEND_ANSWER);
        if (!prompt) return false;
        const std::string_view text = std::string_view(lastReply).substr(
            std::min(PROMPT_OFFSET, lastReply.size()));
        std::optional<LoginStep> next = steps.Next(text);
        if (!next) {
            // A prompt the mechanism cannot answer: a number of its own, not
            // whatever an earlier call left.
            platform::SetLastError(WSAEPROTONOSUPPORT);
            return false;
        }
        step = std::make_unique<LoginStep>(std::move(*next));
    }
}

bool CSmtpSession::AuthenticateCramMd5(const char* userName, const char* password) {
    return RunLogin(userName, password, Auth_CramMd5);
}

bool CSmtpSession::AuthenticateLogin(const char* userName, const char* password) {
    return RunLogin(userName, password, Auth_Login);
}

bool CSmtpSession::AuthenticateLoginClearText(const char* userName, const char* password) {
    return RunLogin(userName, password, Auth_LoginPlain);
}

bool CSmtpSession::AuthenticatePlain(const char* userName, const char* password) {
    return RunLogin(userName, password, Auth_Plain);
}

bool CSmtpSession::AuthenticateXOAuth2(const char* userName, const char* accessToken) {
    return RunLogin(userName, accessToken, Auth_XOAuth2);
}
