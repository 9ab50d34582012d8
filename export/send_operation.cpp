#include "export/send_operation.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/failure_sentence.h"
#include "export/host_error.h"
#include "export/kept_sessions.h"
#include "export/message_composer.h"
#include "export/observed_session.h"
#include "platform/secure_wipe.h"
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
    const int length = std::snprintf(nullptr, 0, format, values...);
    if (length <= 0) return "";
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), format, values...);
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
    return session;
}

// Every attachment opens, or the send fails before it talks to the server.
bool AttachmentsReadable(const SendRequest& request) {
    for (const std::string& path : request.attachments) {
        platform::InputFile file;
        if (file.Open(path)) continue;
        const std::uint32_t number = platform::GetLastError();
        const std::string sentence =
            "attachment " + path + " cannot be read: " + FileFailureReason(number);
        LogError(platform::EscapedLogText(sentence));
        SetHostError(number, sentence);
        return false;
    }
    return true;
}

// Which number tells the cause of a failure best.
enum class FailedCall {
    // The number of the first read or write that failed: closing after a
    // failed opening may leave the number of its QUIT instead.
    Open,
    // The number the session left: it names a refusal (22) rather than the
    // reader's "unexpected code".
    Transmit,
};

// What the session says about its failure, completed with what the export
// layer saw of the dialogue when the session says nothing.
FailureFacts FactsOfFailure(const SendSnapshot& snapshot, const ObservedSession& session,
                            FailedCall call, std::uint32_t lastError) {
    const SessionFailure& told = session.LastFailure();
    const DialogueProgress& seen = session.Progress();
    FailureFacts facts;
    facts.host = snapshot.settings.serverHost;
    facts.port = snapshot.settings.serverPort;
    facts.timeoutMs = snapshot.options.timeoutMs;
    facts.address = seen.address;
    const bool toldStep = told.step != SessionStep::None;
    facts.step = toldStep ? told.step : seen.step;
    facts.reply = toldStep ? told.reply : seen.reply;
    facts.detail = told.detail;
    const bool open = call == FailedCall::Open;
    // A failure without any number (a login prompt of another form ...) is
    // an unexpected answer.
    const std::uint32_t fallback = open ? WSAEPROTONOSUPPORT : ERROR_BAD_COMMAND;
    for (const std::uint32_t number :
         {toldStep ? told.code : 0u, open ? seen.failureNumber : lastError,
          open ? lastError : seen.failureNumber, fallback}) {
        if (facts.number == 0) facts.number = number;
    }
    return facts;
}

void ReportSessionFailure(const SendSnapshot& snapshot, const ObservedSession& session,
                          FailedCall call, std::uint32_t lastError) {
    const FailureFacts facts = FactsOfFailure(snapshot, session, call, lastError);
    SetHostError(facts.number, DescribeFailure(facts));
}

// The login texts of the send: the options', else the init call's. Wiped
// when the send ends.
struct LoginTexts {
    std::string user;
    std::string password;
    explicit LoginTexts(const SendSnapshot& snapshot)
        : user(snapshot.options.user.value_or(snapshot.settings.userName)),
          password(snapshot.options.password.value_or(snapshot.settings.password)) {}
    ~LoginTexts() { SecureWipe(password); }
    LoginTexts(const LoginTexts&) = delete;
    LoginTexts& operator=(const LoginTexts&) = delete;
};

// Everything a connection is opened with, so that a kept one serves only the
// sends it fits; it holds the password, and is wiped when the send ends.
// The numbers come first; the room for the texts is then reserved whole
// and they are added without copies, so that no block with the password in
// it is released unwiped.
struct ConnectionKey {
    std::string text;
    ConnectionKey(const SendSnapshot& snapshot, const LoginTexts& login) {
        const SendOptions& o = snapshot.options;
        for (const long long number :
             {static_cast<long long>(snapshot.settings.serverPort),
              static_cast<long long>(LoginMethod(snapshot)), static_cast<long long>(o.security),
              static_cast<long long>(o.verifyPeer), static_cast<long long>(o.timeoutMs),
              static_cast<long long>(o.logDialogue), static_cast<long long>(o.pipelining)}) {
            Add(std::to_string(number));
        }
        const std::string_view texts[] = {snapshot.settings.serverHost, login.user,
                                          login.password, o.caFile, o.heloName};
        std::size_t size = text.size();
        for (const std::string_view field : texts) size += field.size() + 1;
        text.reserve(size);
        for (const std::string_view field : texts) Add(field);
    }
    ~ConnectionKey() { SecureWipe(text); }
    ConnectionKey(const ConnectionKey&) = delete;
    ConnectionKey& operator=(const ConnectionKey&) = delete;

  private:
    void Add(std::string_view field) {
        text.append(field);
        text += '\0';
    }
};

// The session of a send: a kept one when keep_alive found one, else null.
std::unique_ptr<ObservedSession> KeptSessionFor(const SendSnapshot& snapshot,
                                                const ConnectionKey& key) {
    if (!snapshot.options.keepAlive) return nullptr;
    auto session = TakeKeptSession(key.text, snapshot.options.keepAliveIdleMs);
    if (session) session->BeginAnotherMessage();
    return session;
}

// The message over a kept connection. One that turns out to have died while
// idle, before the server answered the message's first command, is let go
// (`session` null) so that a new connection takes the message; once the
// server has answered, nothing is sent again, so no message goes twice.
bool TransmitOverKept(std::unique_ptr<ObservedSession>& session, const CMailMessage& message) {
    if (session->TransmitMessage(message)) return true;
    if (session->LostBeforeTheMessageStarted()) {
        session->DropConnection();
        session.reset();
    }
    return false;
}

// A new session, opened and greeted; null, with the failure logged and
// reported, when it could not be.
std::unique_ptr<ObservedSession> OpenNewSession(const SendSnapshot& snapshot,
                                                const LoginTexts& login) {
    const SendOptions& options = snapshot.options;
    auto session = std::make_unique<ObservedSession>(
        options.timeoutMs, SessionOptionsOf(options), options.logDialogue);
    session->QuitWithEndOfData(!options.keepAlive);
    if (session->OpenSession(snapshot.settings.serverHost, LoginMethod(snapshot),
                             login.user.c_str(), login.password.c_str(),
                             snapshot.settings.serverPort, "")) {
        return session;
    }
    const std::uint32_t lastError = platform::GetLastError();
    LogError(FormatText(OPEN_FAILED_TEXT, static_cast<int>(lastError)));
    ReportSessionFailure(snapshot, *session, FailedCall::Open, lastError);
    return nullptr;
}

// With keep_alive the session waits for the next send (when its connection
// can carry one); otherwise it closes with QUIT as it goes.
void FinishWith(std::unique_ptr<ObservedSession> session, const SendSnapshot& snapshot,
                const ConnectionKey& key) {
    if (snapshot.options.keepAlive) KeepSession(std::move(session), key.text);
}

}  // namespace

int RunSendOperation(const SendSnapshot& snapshot, const SendRequest& request) {
    const platform::LogBatch oneSendsLines;
    const SendOptions& options = snapshot.options;
    platform::LogLine(SEND_LOG_SOURCE, SEND_START_TEXT);
    LogParameters(options, request);
    if (!options.verifyPeer) platform::LogLine(SEND_LOG_SOURCE, VERIFY_OFF_WARNING_TEXT);
    if (!AttachmentsReadable(request)) return -1;

    std::unique_ptr<CMailMessage> message = ComposeMessage(snapshot, request);
    const LoginTexts login(snapshot);
    const ConnectionKey key(snapshot, login);
    std::unique_ptr<ObservedSession> session = KeptSessionFor(snapshot, key);
    bool delivered = session && TransmitOverKept(session, *message);
    if (!session) {
        session = OpenNewSession(snapshot, login);
        if (!session) return -1;
        delivered = session->TransmitMessage(*message);
    }
    if (!delivered) {
        const std::uint32_t lastError = platform::GetLastError();
        const std::string reply = platform::EscapedLogText(session->GetLastReply());
        LogError(FormatText(TRANSMIT_FAILED_TEXT, reply.c_str()));
        ReportSessionFailure(snapshot, *session, FailedCall::Transmit, lastError);
        FinishWith(std::move(session), snapshot, key);
        return -1;
    }
    platform::LogLine(SEND_LOG_SOURCE, SEND_SUCCEEDED_TEXT);
    message.reset();
    platform::LogLine(SEND_LOG_SOURCE, SEND_END_TEXT);
    ClearHostError();
    FinishWith(std::move(session), snapshot, key);
    return 0;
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
