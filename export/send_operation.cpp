#include "export/send_operation.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "export/kept_sessions.h"
#include "export/send_log_texts.h"
#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "platform/log_line.h"
#include "platform/platform.h"
#include "smtp/smtp_session.h"

namespace {

constexpr const char* SENDER_DISPLAY_NAME = "Veltrano";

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

// The log line names the line of the caller.
void LogError(const std::string& errorText, int line = __builtin_LINE()) {
    platform::LogLine(SEND_LOG_SOURCE, platform::LogFormat(SEND_ERROR_TEXT, line),
                      errorText.c_str());
}

// The texts of one send, copied from the host's arguments and the settings.
struct SendTexts {
    std::string recipients;
    std::string subject;
    std::string content;
    std::string senderAddress;
};

std::unique_ptr<CMailMessage> ComposeMessage(const MailSettings& settings, const SendTexts& texts) {
    auto message = std::make_unique<CMailMessage>();
    message->EnableMime(settings.mimeSwitch);
    message->SetCharset(settings.charsetName);
    message->AddRecipientList(texts.recipients, Recipient_To);
    if (!texts.subject.empty()) message->subject = texts.subject;
    if (!texts.content.empty()) {
        if (settings.htmlSwitch != 0) {
            message->SetHtmlBody(texts.content, "");
        } else {
            message->SetPlainBody(texts.content);
        }
    }
    const CMailAddress sender = texts.senderAddress.empty()
                                    ? CMailAddress(texts.senderAddress)
                                    : CMailAddress(SENDER_DISPLAY_NAME, texts.senderAddress);
    message->from = sender;
    message->replyTo = sender;
    return message;
}

SmtpAuthMethod LoginMethod(const MailSettings& settings) {
    return settings.loginFlag == 1 ? Auth_Login : Auth_None;
}

// What a connection was opened with: a kept one serves only sends of the same.
std::string ConnectionKey(const MailSettings& settings) {
    std::string key;
    for (const std::string& field :
         {std::string(settings.serverHost), std::to_string(settings.serverPort),
          std::to_string(LoginMethod(settings)), std::string(settings.userName),
          std::string(settings.password)}) {
        key += field;
        key += '\0';
    }
    return key;
}

// A new session, opened and greeted; null (the failure logged) when it
// could not be.
std::unique_ptr<CSmtpSession> OpenNewSession(const MailSettings& settings,
                                             std::uint32_t replyTimeoutMs) {
    auto session = std::make_unique<CSmtpSession>(replyTimeoutMs);
    if (session->OpenSession(settings.serverHost, LoginMethod(settings), settings.userName,
                             settings.password, settings.serverPort, "")) {
        return session;
    }
    LogError(FormatText(OPEN_FAILED_TEXT, static_cast<int>(platform::GetLastError())));
    return nullptr;
}

// The message over a kept connection when there is one, else over a new
// one. A kept connection that turns out to have died while idle, before the
// server answered the message's first command, is replaced by a new one
// once; once the server has answered, nothing is sent again, so no message
// can go twice.
bool Deliver(const CMailMessage& message, const MailSettings& settings,
             const ConnectionReuse& reuse, std::uint32_t replyTimeoutMs,
             std::unique_ptr<CSmtpSession>& session) {
    if (reuse.keepAlive) session = TakeKeptSession(ConnectionKey(settings), reuse.idleLimitMs);
    if (session) {
        if (session->TransmitMessage(message)) return true;
        if (!session->LostBeforeTheMessageStarted()) return false;
        session->DropConnection();
    }
    session = OpenNewSession(settings, replyTimeoutMs);
    return session && session->TransmitMessage(message);
}

}  // namespace

int RunSendOperation(const MailSettings& settings, const char* recipients, const char* subject,
                     const char* content, std::uint32_t replyTimeoutMs,
                     const ConnectionReuse& reuse) {
    platform::LogLine(SEND_LOG_SOURCE, SEND_START_TEXT);
    const SendTexts texts{OrEmpty(recipients), OrEmpty(subject), OrEmpty(content),
                          settings.senderAddress};
    platform::LogLine(SEND_LOG_SOURCE, SEND_PARAMETERS_TEXT, SENDER_DISPLAY_NAME,
                      texts.recipients.c_str(), texts.subject.c_str(), texts.content.c_str());

    std::unique_ptr<CMailMessage> message = ComposeMessage(settings, texts);
    std::unique_ptr<CSmtpSession> session;
    const bool delivered = Deliver(*message, settings, reuse, replyTimeoutMs, session);
    if (!session) {
        message.reset();
        return -1;
    }
    if (!delivered) {
        LogError(FormatText(TRANSMIT_FAILED_TEXT, session->GetLastReply().c_str()));
        message.reset();
        if (reuse.keepAlive) KeepSession(std::move(session), ConnectionKey(settings));
        return -1;
    }
    platform::LogLine(SEND_LOG_SOURCE, SEND_SUCCEEDED_TEXT);
    message.reset();
    platform::LogLine(SEND_LOG_SOURCE, SEND_END_TEXT);
    if (reuse.keepAlive) KeepSession(std::move(session), ConnectionKey(settings));
    return 0;
}
