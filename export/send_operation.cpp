#include "export/send_operation.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/failure_sentence.h"
#include "export/host_error.h"
#include "export/kept_sessions.h"
#include "export/mail_message_source.h"
#include "export/message_composer.h"
#include "export/observed_session.h"
#include "export/send_result.h"
#include "export/token_login.h"
#include "mime/header_field.h"
#include "export/send_log_texts.h"
#include "platform/error_codes.h"
#include "platform/log_line.h"
#include "platform/platform.h"

namespace {

std::string OrEmpty(const char* text) {
    return text ? text : "";
}

// The format filled with the values, whatever its length.
template <typename... Values>
std::string FormatText(const char* format, Values... values) {
    // In the log's encoding, as the line it goes into.
    const char* own = platform::LogFormatText(format);
    const int length = std::snprintf(nullptr, 0, own, values...);
    if (length <= 0) return "";
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), own, values...);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

// The log line names the line of the caller. The error text is one of the
// send's own texts, whose outside values were escaped when it was composed.
void LogError(const std::string& errorText, int line = __builtin_LINE()) {
    platform::LogLine(SEND_LOG_SOURCE, platform::LogFormat(SEND_ERROR_TEXT, line),
                      platform::ComposedLogText{errorText.c_str()});
}

void LogParameters(const SendOptions& options, const SendRequest& request) {
    const char* subject = options.logContent ? request.subject.c_str() : CONTENT_NOT_LOGGED_TEXT;
    const char* content = options.logContent ? request.text.c_str() : CONTENT_NOT_LOGGED_TEXT;
    platform::LogLine(SEND_LOG_SOURCE, SEND_PARAMETERS_TEXT, options.fromName.c_str(),
                      request.to.c_str(), subject, content);
    if (!options.verifyPeer) platform::LogLine(SEND_LOG_SOURCE, VERIFY_OFF_WARNING_TEXT);
}

SmtpAuthMethod LoginMethod(const SendSnapshot& snapshot) {
    return snapshot.settings.loginFlag == 1 ? snapshot.options.auth : Auth_None;
}

SessionOptions SessionOptionsOf(const SendOptions& options) {
    SessionOptions session;
    session.tls = options.security;
    session.verifyPeer = options.verifyPeer;
    session.caFile = options.caFile;
    session.heloName = options.heloName;
    session.pipelining = options.pipelining;
    session.partialDelivery = options.partialDelivery;
    session.finalReplyTimeoutMs = options.finalReplyTimeoutMs.value_or(0);
    return session;
}

// A failure of the host's call itself, refused before the server is asked.
bool RefusedAsUsage(const std::string& sentence) {
    LogError(platform::EscapedLogText(sentence));
    ReportFailureBeforeSession(FailureKind::Usage, HOST_ERROR_INVALID_PARAMETER, sentence);
    return false;
}

// The init call stores any number; a send never takes one past the ports'
// range for another port (65536 + P would reach P). Port 0 is tried, and
// refused by the system, as before.
bool PortInRange(const SendSnapshot& snapshot) {
    const std::int32_t port = snapshot.settings.serverPort;
    if (port >= 0 && port <= 65535) return true;
    return RefusedAsUsage("port " + std::to_string(port) +
                          " is not a TCP port number; nothing was sent");
}

// A transaction without a RCPT would send MAIL and DATA for nobody. The
// plain send of ordinal 3 keeps its old dialogue.
bool HasRecipients(const SendRequest& request, const CMailMessage& message) {
    if (!request.rich || !message.toRecipients.empty() || !message.ccRecipients.empty() ||
        !message.bccRecipients.empty()) {
        return true;
    }
    return RefusedAsUsage("no recipient: To, Cc and Bcc hold no address; nothing was sent");
}

// A subject past the longest header text is refused before connecting, so
// that its encoding cannot cost the host many times its size.
bool HeaderTextsFit(const SendRequest& request) {
    if (request.subject.size() <= longestHeaderText) return true;
    const std::string sentence = "the subject is " + std::to_string(request.subject.size()) +
                                 " bytes long, more than the " +
                                 std::to_string(longestHeaderText) + " a header text may hold";
    LogError(sentence);
    ReportFailureBeforeSession(FailureKind::Usage, QUENDO_ERROR_TEXT_TOO_LONG, sentence);
    return false;
}

// Every attachment opens, or the send fails before it talks to the server.
bool AttachmentsReadable(const SendRequest& request, const std::string& charset) {
    for (const std::string& path : request.attachments) {
        platform::InputFile file;
        if (file.Open(path, charset)) continue;
        const std::uint32_t number = platform::GetLastError();
        const std::string sentence =
            "attachment " + path + " cannot be read: " + FileFailureReason(number);
        LogError(platform::EscapedLogText(sentence));
        ReportFailureBeforeSession(FailureKind::LocalFile, number, sentence);
        return false;
    }
    return true;
}

// The host's outcome of a failure the session told: the sentence and the
// fields of the last send, both from the one failure value.
void ReportSessionFailure(const SendSnapshot& snapshot, const SessionFailure& failure,
                          const DeliveryReport& report = {}) {
    FailureFacts facts;
    facts.kind = failure.kind;
    facts.step = failure.step;
    facts.number = failure.code;
    facts.host = snapshot.settings.serverHost;
    facts.port = snapshot.settings.serverPort;
    facts.timeoutMs = snapshot.options.timeoutMs;
    facts.address = failure.address;
    facts.reply = failure.reply;
    facts.replyCode = failure.replyCode;
    facts.enhancedCode = failure.enhancedCode;
    facts.detail = failure.detail;
    ReportFailure(facts, report, snapshot.options.partialDelivery);
}

// A server's answer with a code of trouble (4xx, 5xx).
bool IsRefusalReply(const std::string& reply) {
    return !reply.empty() && (reply[0] == '4' || reply[0] == '5');
}

// The login texts of the send: the options', else the init call's, and the
// access token in the place of the password when the send fetches one.
// Views of the snapshot's and the token's own texts, so no further copy of
// a secret is made.
struct LoginTexts {
    const char* user;
    const char* password;
    LoginTexts(const SendSnapshot& snapshot, const TokenLogin& tokens)
        : user(snapshot.options.user ? snapshot.options.user->c_str()
                                     : snapshot.settings.userName),
          password(tokens.Wanted()                ? tokens.Token().c_str()
                   : snapshot.options.password ? snapshot.options.password->text.c_str()
                                               : snapshot.settings.password) {}
};

ConnectionKey KeyOf(const SendSnapshot& snapshot, const TokenLogin& tokens) {
    const LoginTexts login(snapshot, tokens);
    const SendOptions& o = snapshot.options;
    ConnectionKey key;
    key.serverHost = snapshot.settings.serverHost;
    key.serverPort = snapshot.settings.serverPort;
    key.login = LoginMethod(snapshot);
    key.security = o.security;
    key.verifyPeer = o.verifyPeer;
    key.timeoutMs = o.timeoutMs;
    key.logDialogue = o.logDialogue;
    key.pipelining = o.pipelining;
    key.partialDelivery = o.partialDelivery;
    key.finalReplyTimeoutMs = o.finalReplyTimeoutMs.value_or(0);
    key.user = login.user;
    key.passwordDigest =
        tokens.Wanted() ? tokens.AccountDigest() : PasswordDigest(login.password);
    key.caFile = o.caFile;
    key.heloName = o.heloName;
    return key;
}

// The session of a send: a kept one when keep_alive found one, else null.
std::unique_ptr<ObservedSession> KeptSessionFor(const SendSnapshot& snapshot,
                                                const ConnectionKey& key) {
    if (!snapshot.options.keepAlive) return nullptr;
    auto session = TakeKeptSession(key, snapshot.options.keepAliveIdleMs);
    return session;
}

// The message over a kept connection. One that turns out to have died while
// idle, before the server answered the message's first command, is let go
// (`session` null) so that a new connection takes the message; once the
// server has answered, nothing is sent again, so no message goes twice.
bool TransmitOverKept(std::unique_ptr<ObservedSession>& session, const Envelope& envelope,
                      const MessageSource& source) {
    if (session->TransmitMessage(envelope, source)) return true;
    if (session->LostBeforeTheMessageStarted()) {
        session->DropConnection();
        session.reset();
    }
    return false;
}

// A session opened and greeted, or null with the failure logged, the
// session itself left in `failed` for its report.
std::unique_ptr<ObservedSession> TryOpenSession(const SendSnapshot& snapshot,
                                                const TokenLogin& tokens,
                                                std::unique_ptr<ObservedSession>& failed) {
    const SendOptions& options = snapshot.options;
    auto session = std::make_unique<ObservedSession>(
        options.timeoutMs, SessionOptionsOf(options), options.logDialogue);
    session->QuitWithEndOfData(!options.keepAlive);
    const LoginTexts login(snapshot, tokens);
    if (session->OpenSession(snapshot.settings.serverHost, LoginMethod(snapshot), login.user,
                             login.password, snapshot.settings.serverPort, "")) {
        return session;
    }
    const SessionFailure& failure = session->Failure();
    // A refused login is no failure to connect.
    const bool loginRefused =
        failure.kind == FailureKind::Login && IsRefusalReply(failure.reply);
    LogError(FormatText(loginRefused ? LOGIN_REFUSED_TEXT : OPEN_FAILED_TEXT,
                        static_cast<int>(platform::GetLastError())));
    failed = std::move(session);
    return nullptr;
}

// A new session, opened and greeted; null, with the failure logged and
// reported, when it could not be. An access token the server refuses is
// renewed once, and the login tried once more over a new connection.
std::unique_ptr<ObservedSession> OpenNewSession(const SendSnapshot& snapshot,
                                                TokenLogin& tokens) {
    std::unique_ptr<ObservedSession> failed;
    if (auto session = TryOpenSession(snapshot, tokens, failed)) return session;
    const bool tokenRefused =
        tokens.Wanted() && failed->Failure().code == QUENDO_ERROR_LOGIN_REFUSED;
    if (tokenRefused) {
        failed.reset();
        if (!tokens.Renew()) return nullptr;
        if (auto session = TryOpenSession(snapshot, tokens, failed)) return session;
    }
    ReportSessionFailure(snapshot, failed->Failure());
    return nullptr;
}

// With keep_alive the session waits for the next send (when its connection
// can carry one); otherwise it closes with QUIT as it goes.
void FinishWith(std::unique_ptr<ObservedSession> session, const SendSnapshot& snapshot,
                const ConnectionKey& key) {
    if (snapshot.options.keepAlive) KeepSession(std::move(session), key);
}

// The send's lines: in its log encoding (else the thread's), the host's texts
// read in the message's charset, to the option log_file's file when nothing
// else decides.
platform::LogContext LogContextOf(const SendSnapshot& snapshot) {
    platform::LogContext context = platform::CurrentLogContext();
    context.encoding = snapshot.options.logEncoding.value_or(context.encoding);
    context.hostCharset = ChosenCharset(snapshot);
    context.file = snapshot.options.logFile;
    return context;
}

int SendWithinLogContext(const SendSnapshot& snapshot, const SendRequest& request) {
    const platform::LogBatch oneSendsLines;
    const SendOptions& options = snapshot.options;
    platform::LogLine(SEND_LOG_SOURCE, SEND_START_TEXT);
    BeginSendResult();
    // Before the parameters' line, which would copy the whole text.
    if (!HeaderTextsFit(request)) return -1;
    LogParameters(options, request);
    if (!PortInRange(snapshot) || !AttachmentsReadable(request, ChosenCharset(snapshot))) return -1;

    std::unique_ptr<CMailMessage> message = ComposeMessage(snapshot, request);
    if (!HasRecipients(request, *message)) return -1;
    DeliveryOutcome outcome;
    return DeliverComposed(snapshot, EnvelopeOf(*message), MailMessageSource(*message), outcome);
}

}  // namespace

void BeginMessageSend(const SendSnapshot& snapshot, const SendRequest& request) {
    const platform::ScopedLogContext logContext(LogContextOf(snapshot));
    platform::LogLine(SEND_LOG_SOURCE, SEND_START_TEXT);
    BeginSendResult();
    LogParameters(snapshot.options, request);
}

int DeliverComposed(const SendSnapshot& snapshot, const Envelope& envelope,
                    const MessageSource& source, DeliveryOutcome& outcome) {
    // The message handles' sends come here directly.
    const platform::ScopedLogContext logContext(LogContextOf(snapshot));
    TokenLogin tokens(snapshot);
    if (tokens.Wanted() && !tokens.Obtain()) {
        outcome.failure = ThreadHostError().number;
        return -1;
    }
    const ConnectionKey key = KeyOf(snapshot, tokens);
    std::unique_ptr<ObservedSession> session = KeptSessionFor(snapshot, key);
    bool delivered = session && TransmitOverKept(session, envelope, source);
    if (!session) {
        session = OpenNewSession(snapshot, tokens);
        if (!session) {
            outcome.failure = ThreadHostError().number;
            return -1;
        }
        delivered = session->TransmitMessage(envelope, source);
    }
    outcome.reply = session->GetLastReply();
    outcome.report = session->LastDelivery();
    outcome.enhancedCode =
        delivered ? outcome.report.enhancedCode : session->Failure().enhancedCode;
    if (!delivered) {
        const std::string reply = platform::EscapedLogText(session->GetLastReply());
        LogError(FormatText(TRANSMIT_FAILED_TEXT, reply.c_str()));
        ReportSessionFailure(snapshot, session->Failure(), session->LastDelivery());
        outcome.failure = ThreadHostError().number;
        outcome.reply = session->Failure().reply;
        FinishWith(std::move(session), snapshot, key);
        return -1;
    }
    platform::LogLine(SEND_LOG_SOURCE, SEND_SUCCEEDED_TEXT);
    platform::LogLine(SEND_LOG_SOURCE, SEND_END_TEXT);
    ReportSuccess(snapshot.settings.serverHost, session->LastDelivery());
    FinishWith(std::move(session), snapshot, key);
    return 0;
}

int RunSendOperation(const SendSnapshot& snapshot, const SendRequest& request) {
    const platform::ScopedLogContext logContext(LogContextOf(snapshot));
    return SendWithinLogContext(snapshot, request);
}

int RunSendOperation(const MailSettings& settings, const char* recipients, const char* subject,
                     const char* content, std::uint32_t replyTimeoutMs) {
    SendSnapshot snapshot;
    snapshot.settings = settings;
    snapshot.options.timeoutMs = replyTimeoutMs;
    SendRequest request;
    request.to = OrEmpty(recipients);
    request.subject = OrEmpty(subject);
    request.text = OrEmpty(content);
    return RunSendOperation(snapshot, request);
}
