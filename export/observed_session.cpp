/*
 * Runs an SMTP session that is its own observer: the base session's callbacks arrive here and
 * become log lines or the stored failure. Message text is only counted after the DATA command,
 * then logged as one line with its size.
 */
#include "export/observed_session.h"

#include <exception>
#include <string>

#include "smtp/smtp_log.h"

namespace {

// A reply of several lines becomes one log line: "250-a\r\n250 b\r\n" gives "250-a 250 b".
std::string OnOneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r') continue;
        line += c == '\n' ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

ObservedSession::ObservedSession(std::uint32_t replyTimeoutMs, const SessionOptions& options,
                                 bool logDialogue)
    : CSmtpSession(replyTimeoutMs), logDialogue_(logDialogue) {
    SetOptions(options);
    SetObserver(this);
}

// As the session's own destructor: memory that runs out during the QUIT
// exchange drops the connection instead of ending the host.
ObservedSession::~ObservedSession() {
    try {
        if (connected) CloseSession();
    } catch (const std::exception&) {
        if (Stream()) Stream()->Close();
        connected = 0;
    }
    // The observer part of this object is destroyed before the base session, which must not call
    // it after that.
    SetObserver(nullptr);
}

void ObservedSession::LogDialogue(std::string_view direction, std::string_view text) const {
    if (!logDialogue_) return;
    const std::string line = std::string(direction) + OnOneLine(text);
    // Passed as an argument, so that a percent sign in a reply is not read as a format.
    LogKeepingLastError("%s", line.c_str());
}

void ObservedSession::CommandSent(const SmtpCommand& command, SessionStep step) {
    if (step == SessionStep::Data) messageBytes_ = 0;
    LogDialogue("C: ", command.Shown());
}

void ObservedSession::ReplyRead(const SmtpReply& reply) {
    LogDialogue("S: ", reply.text);
}

void ObservedSession::MessageBytes(std::size_t count) {
    messageBytes_ += count;
}

void ObservedSession::EndOfData() {
    LogDialogue("C: ", "(message text, " + std::to_string(messageBytes_) + " bytes)");
    LogDialogue("C: ", ".");
    messageBytes_ = 0;
}

void ObservedSession::Failed(const SessionFailure& failure) {
    failure_ = failure;
}
