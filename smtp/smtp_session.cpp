#include "smtp/smtp_session.h"

#include <algorithm>
#include <exception>

#include "platform/error_codes.h"
#include "smtp/reply_codes.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_log_texts.h"

namespace {

constexpr int HOST_NAME_CAPACITY = 100;
// What a session calls itself when the machine will not tell its name.
constexpr const char* FALLBACK_HOST_NAME = "localhost";

bool EqualsAsciiIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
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
        sock.Close();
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
    constexpr std::size_t largestPiece = 1u << 30;
    do {
        const std::size_t piece = std::min(length, largestPiece);
        if (!sock.Send(data, static_cast<int>(piece), replyTimeoutMs)) {
            linkFailed_ = true;
            return false;
        }
        data += piece;
        length -= piece;
    } while (length > 0);
    return true;
}

bool CSmtpSession::OpenSession(const char* serverHost, SmtpAuthMethod authMethod,
                               const char* userName, const char* password, int port,
                               const char* bindAddress) {
    linkFailed_ = false;
    transactionUnfinished_ = false;
    serverPipelines_ = false;
    if (!sock.Create()) {
        LogKeepingLastError(logSocketNotCreated);
        return false;
    }
    if (!sock.Connect(serverHost, port, bindAddress, replyTimeoutMs)) {
        LogKeepingLastError(logNoConnection);
        return false;
    }
    connected = 1;
    if (!AwaitReply(REPLY_READY)) {
        LogKeepingLastError("-----An unexpected SMTP login response was received!");
        return CloseAfterFailure();
    }
    if (localHostName == "auto") TakeMachineHostName();
    const bool greeted = authMethod == Auth_None
                             ? GreetBasic(localHostName.c_str())
                             : GreetExtended(localHostName.c_str(), userName, password, authMethod);
    return greeted || CloseAfterFailure();
}

// Socket calls of the QUIT exchange may clear the thread's last-error on
// some systems; the cause of the failure stays unless QUIT itself failed.
bool CSmtpSession::CloseAfterFailure() {
    const std::uint32_t cause = platform::GetLastError();
    if (CloseSession()) platform::SetLastError(cause);
    return false;
}

void CSmtpSession::TakeMachineHostName() {
    char name[HOST_NAME_CAPACITY] = {};
    const bool known = platform::gethostname(name, sizeof name) == 0 && name[0] != '\0';
    localHostName = known ? name : FALLBACK_HOST_NAME;
}

// With pipelining chosen the greeting is EHLO, to learn whether the server
// pipelines; a server that refuses EHLO is greeted with HELO as before.
bool CSmtpSession::GreetBasic(const char* hostName) {
    if (options_.pipelining) {
        if (!SendCommand("EHLO %s\r\n", {CommandText(hostName)})) return false;
        if (AwaitReply(REPLY_DONE)) {
            NoteCapabilities();
            return true;
        }
        if (linkFailed_) return false;
    }
    return SendCommand("HELO %s\r\n", {CommandText(hostName)}) && AwaitReply(REPLY_DONE);
}

// The EHLO reply's lines after the first name one extension each.
void CSmtpSession::NoteCapabilities() {
    serverPipelines_ = false;
    std::size_t start = 0;
    while (start < lastReply.size()) {
        const std::size_t end = std::min(lastReply.find("\r\n", start), lastReply.size());
        if (start > 0 && end - start >= 4 && EqualsAsciiIgnoringCase(
                                                std::string_view(lastReply).substr(
                                                    start + 4, end - start - 4),
                                                "PIPELINING")) {
            serverPipelines_ = true;
        }
        start = end + 2;
    }
}

bool CSmtpSession::CloseSession() {
    bool answered = false;
    if (connected) {
        SendCommand("QUIT\r\n");
        answered = AwaitReply(REPLY_CLOSING);
        if (!answered) platform::SetLastError(ERROR_BAD_COMMAND);
        connected = 0;
    }
    sock.Close();
    return answered;
}
