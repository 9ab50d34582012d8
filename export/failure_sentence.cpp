/*
 * Turns the facts of a failed send, or the number of a file error, into an English sentence.
 * DescribeFailure chooses between three shapes, no connection, refused by the server, and failed
 * on the way, and takes the noun for the step and the cause from the helpers above it. It copies
 * the server's reply and the session's detail in as they came, so PrintableSentence has to run
 * over the result before a host prints it. Nothing is kept between calls.
 */
#include "export/failure_sentence.h"

#include "platform/error_codes.h"
#include "platform/log_line.h"

namespace {

struct StepWords {
    SessionStep step;
    const char* noun;
};

// Connect and None have no row because DescribeFailure answers them before it asks for a noun.
// Message and EndOfData share one, as both concern the message itself.
constexpr StepWords stepWords[] = {
    {SessionStep::Greeting, "greeting"},   {SessionStep::Hello, "EHLO/HELO"},
    {SessionStep::StartTls, "STARTTLS"},   {SessionStep::TlsHandshake, "TLS handshake"},
    {SessionStep::Login, "login"},         {SessionStep::Mail, "sender"},
    {SessionStep::Recipient, "recipient"}, {SessionStep::Data, "DATA"},
    {SessionStep::Message, "message"},     {SessionStep::EndOfData, "message"},
};

// A step without a row is called "session". For a sender or recipient the address follows when
// known: "recipient" with address A gives "recipient <A>".
std::string StepNoun(const FailureFacts& facts) {
    std::string noun = "session";
    for (const StepWords& words : stepWords) {
        if (words.step == facts.step) noun = words.noun;
    }
    const bool namesAddress =
        facts.step == SessionStep::Mail || facts.step == SessionStep::Recipient;
    if (namesAddress && !facts.address.empty()) noun += " <" + facts.address + ">";
    return noun;
}

// Used only when the session left no detail of its own. A number without a case still appears in
// the sentence, as "error" and its value.
std::string Cause(const FailureFacts& facts) {
    switch (facts.number) {
        case WSAECONNREFUSED:
            return "connection refused";
        case WSAETIMEDOUT:
            return "no answer within " + std::to_string(facts.timeoutMs) + " ms";
        case WSAEINVAL:
            return "the server name does not resolve";
        case WSAEHOSTUNREACH:
            return "the host is unreachable";
        case WSAENETUNREACH:
            return "the network is unreachable";
        case WSAECONNRESET:
            return "the connection was reset";
        case WSAECONNABORTED:
            return "the connection was aborted";
        case WSAEMSGSIZE:
            return "a reply longer than 1 MiB";
        case WSAEPROTONOSUPPORT:
        case ERROR_BAD_COMMAND:
            return "an unexpected reply";
        case ERROR_INVALID_DATA:
            return "a text of the command holds a line break, so it was not sent";
        case ERROR_OUTOFMEMORY:
            return "memory ran out";
        case QUENDO_ERROR_TLS_UNAVAILABLE:
            return "TLS is not available";
        case QUENDO_ERROR_TLS_HANDSHAKE:
            return "the TLS handshake failed";
        case QUENDO_ERROR_LOGIN_REFUSED:
            return "the login was refused";
        case QUENDO_ERROR_NO_AUTH_OFFERED:
            return "the server offers no login";
        case QUENDO_ERROR_NO_USABLE_LOGIN:
            return "no login method the server offers may be used";
        default:
            return "error " + std::to_string(facts.number);
    }
}

// A refusal is the server's answer with a code of trouble (4xx, 5xx);
// anything else is a failure to talk.
bool IsRefusal(const FailureFacts& facts) {
    // Only the first byte counts, and the check for an empty reply must precede it: "535 ..." is a
    // refusal, "250 ..." is not.
    return !facts.reply.empty() && (facts.reply[0] == '4' || facts.reply[0] == '5');
}

}  // namespace

std::string DescribeFailure(const FailureFacts& facts) {
    const std::string where = facts.host + ":" + std::to_string(facts.port);
    // The session's own words say more than the number.
    const std::string cause = facts.detail.empty() ? Cause(facts) : facts.detail;
    // Decided before the reply is looked at, so a failure at these steps never reads as a refusal.
    if (facts.step == SessionStep::Connect || facts.step == SessionStep::None) {
        return "cannot connect to " + where + ": " + cause;
    }
    if (IsRefusal(facts)) return StepNoun(facts) + " refused by " + facts.host + ": " + facts.reply;
    // Reached also when the last reply was a good one. A timeout of 30000 ms at DATA after "250
    // OK" reads "DATA failed with host:port: no answer within 30000 ms (last reply: 250 OK)".
    std::string sentence = StepNoun(facts) + " failed with " + where + ": " + cause;
    if (!facts.reply.empty()) sentence += " (last reply: " + facts.reply + ")";
    return sentence;
}

std::string FileFailureReason(std::uint32_t number) {
    switch (number) {
        case FILE_ERROR_NOT_FOUND:
            return "the file does not exist";
        case FILE_ERROR_PATH_NOT_FOUND:
            return "a folder of the path does not exist";
        case FILE_ERROR_TOO_MANY_OPEN:
            return "too many files are open";
        case FILE_ERROR_ACCESS_DENIED:
            return "access denied, or not a regular file";
        case FILE_ERROR_NOT_ENOUGH_MEMORY:
            return "memory ran out";
        case FILE_ERROR_SHARING_VIOLATION:
            return "another program holds the file";
        case FILE_ERROR_HANDLE_EOF:
            return "the file ended before its length";
        case FILE_ERROR_NAME_TOO_LONG:
            return "the path is too long";
        case FILE_ERROR_READ_FAULT:
        default:
            // A read fault shares this branch with unlisted numbers, so the number itself is
            // shown.
            return "read error " + std::to_string(number);
    }
}

std::string PrintableSentence(const std::string& sentence) {
    std::string folded;
    folded.reserve(sentence.size());
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        const char c = sentence[i];
        // Drops the CR of a CR LF pair, so the pair becomes one space and not two: "a\r\nb" gives
        // "a b". A lone CR or LF still becomes a space.
        if (c == '\r' && i + 1 < sentence.size() && sentence[i + 1] == '\n') continue;
        folded += c == '\r' || c == '\n' ? ' ' : c;
    }
    // Escaping comes after the folding; the other way round, line breaks would already be escapes
    // and no longer turn into spaces.
    return platform::EscapedLogText(folded);
}
