/*
 * Watches an SMTP dialogue by overriding SendBytes and AwaitReply, and leaves the exchange itself
 * to CSmtpSession. Outgoing commands pass through FollowCommandLine, which sets the current step
 * and queues MAIL, RCPT and DATA; a later reply takes the oldest queued command, so that progress_
 * names the one that was answered. Two flags set on replies, inLoginExchange_ and inMessageText_,
 * decide whether the next bytes are taken as credentials, message text or commands.
 */
#include "export/observed_session.h"

#include <exception>
#include <tuple>

#include "platform/platform.h"
#include "smtp/reply_codes.h"
#include "smtp/smtp_log.h"

namespace {

// The end-of-data line, with its own line end before it when the text did
// not end with one.
constexpr std::string_view END_OF_DATA = "\r\n.\r\n";
// Both forms are compared with a whole SendBytes call, so the end of the text is noticed only when
// it is sent by itself.
constexpr std::string_view END_OF_DATA_AFTER_LINE_END = ".\r\n";
constexpr std::string_view MASK = "****";

std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string_view FirstWord(std::string_view line) {
    return line.substr(0, line.find(' '));
}

// What is between the first "<" and the following ">", or the rest after the
// colon.
std::string CommandAddress(std::string_view line) {
    const std::size_t open = line.find('<');
    if (open != line.npos) {
        const std::size_t close = line.find('>', open);
        // "MAIL FROM:<>" gives an empty address, and without a ">" the rest of the line is taken.
        return std::string(
            line.substr(open + 1, close == line.npos ? line.npos : close - open - 1));
    }
    const std::size_t colon = line.find(':');
    return colon == line.npos ? std::string() : std::string(line.substr(colon + 1));
}

// "AUTH MECHANISM" and a mask for whatever follows the mechanism.
std::string MaskedAuthCommand(std::string_view line) {
    // Position 5 is just past "AUTH ", so the space found here ends the mechanism: "AUTH PLAIN
    // abc" becomes "AUTH PLAIN ****", while "AUTH LOGIN" has nothing to mask and stays whole.
    const std::size_t mechanismEnd = line.find(' ', 5);
    if (mechanismEnd == line.npos) return std::string(line);
    return std::string(line.substr(0, mechanismEnd)) + " " + std::string(MASK);
}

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
}

// As the session's own destructor: memory that runs out during the QUIT
// exchange drops the connection instead of ending the host.
ObservedSession::~ObservedSession() {
    try {
        // While this destructor runs, virtual calls still reach the overrides of this class; in
        // the base destructor they no longer would.
        if (connected) CloseSession();
    } catch (const std::exception&) {
        if (Stream()) Stream()->Close();
        connected = 0;
    }
}

void ObservedSession::LogDialogue(std::string_view direction, std::string_view text) const {
    if (!logDialogue_) return;
    const std::string line = std::string(direction) + OnOneLine(text);
    LogKeepingLastError("%s", line.c_str());
}

void ObservedSession::BeginAnotherMessage() {
    progress_ = DialogueProgress{};
    progress_.step = SessionStep::Mail;
    inMessageText_ = false;
    unanswered_.clear();
}

void ObservedSession::NoteFailure() {
    // The first number stays, since later errors may only follow from it, and failures after QUIT
    // are not counted.
    if (closing_ || progress_.failureNumber != 0) return;
    progress_.failureNumber = platform::GetLastError();
}

bool ObservedSession::SendBytes(const char* data, std::size_t length) {
    const std::string_view bytes(data, length);
    if (inMessageText_) {
        if (bytes == END_OF_DATA || bytes == END_OF_DATA_AFTER_LINE_END) {
            inMessageText_ = false;
            progress_.step = SessionStep::EndOfData;
            LogDialogue("C: ", "(message text, " + std::to_string(messageBytes_) + " bytes)");
            LogDialogue("C: ", ".");
        } else {
            messageBytes_ += length;
            progress_.step = SessionStep::Message;
        }
    } else {
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = bytes.find("\r\n", start);
            // A pipelined buffer with MAIL, RCPT and DATA is followed as three commands. This
            // happens before the bytes go out, so a failed write already has its step.
            FollowCommandLine(bytes.substr(start, end == bytes.npos ? bytes.npos : end - start));
            start = end == bytes.npos ? bytes.size() : end + 2;
        }
    }
    const bool sent = CSmtpSession::SendBytes(data, length);
    if (!sent) NoteFailure();
    return sent;
}

void ObservedSession::FollowCommandLine(std::string_view line) {
    // The answer to a login prompt is not parsed either, so a credential that starts with a word
    // such as QUIT cannot change the state.
    if (inLoginExchange_) {
        LogDialogue("C: ", MASK);
        return;
    }
    const std::string verb = UpperAscii(FirstWord(line));
    if (verb == "QUIT") {
        closing_ = true;
    } else if (verb == "EHLO" || verb == "HELO") {
        progress_.step = SessionStep::Hello;
    } else if (verb == "STARTTLS") {
        progress_.step = SessionStep::StartTls;
    } else if (verb == "AUTH") {
        progress_.step = SessionStep::Login;
        LogDialogue("C: ", MaskedAuthCommand(line));
        return;
    } else if (verb == "MAIL") {
        progress_.step = SessionStep::Mail;
        progress_.address = CommandAddress(line);
    } else if (verb == "RCPT") {
        progress_.step = SessionStep::Recipient;
        progress_.address = CommandAddress(line);
    } else if (verb == "DATA") {
        progress_.step = SessionStep::Data;
    }
    if (verb == "MAIL" || verb == "RCPT" || verb == "DATA") {
        unanswered_.emplace_back(progress_.step, progress_.address);
    }
    LogDialogue("C: ", line);
}

bool ObservedSession::AwaitReply(int expectedCode) {
    if (!awaitedAnyReply_ && progress_.step == SessionStep::Connect) {
        progress_.step = SessionStep::Greeting;
    }
    awaitedAnyReply_ = true;
    const bool answered = CSmtpSession::AwaitReply(expectedCode);
    if (!answered) NoteFailure();
    LogDialogue("S: ", lastReply);
    // The reply to QUIT must not replace the one that explains a failure.
    if (closing_) return answered;
    if (!unanswered_.empty()) {
        // After a batch of MAIL, RCPT and DATA the step already reads Data. The first reply sets
        // it back to Mail, the second to Recipient and the third to Data, so a refused recipient
        // is reported with its own address and the test for Data below does not pass too early.
        std::tie(progress_.step, progress_.address) = unanswered_.front();
        unanswered_.pop_front();
    }
    progress_.reply = OnOneLine(lastReply);
    // The answers to a login's prompts carry the credentials.
    inLoginExchange_ = progress_.step == SessionStep::Login && lastReplyCode == REPLY_SEND_ANSWER;
    if (progress_.step == SessionStep::Data && answered) {
        inMessageText_ = true;
        messageBytes_ = 0;
    }
    return answered;
}
