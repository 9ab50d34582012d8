/*
 * Builds command lines from formats and outside texts, and decides how much of each may be shown.
 * The functions in `command` choose the format and the secrecy; the constructor reserves the line
 * and has FillCommand write it. A refused text leaves the line empty, which is all that Refused
 * looks at, so it must be asked before sending. Shown and SecretPart cut a secret AUTH line at the
 * same space, so that what one masks is what the other returns.
 */
#include "smtp/smtp_command.h"

#include <utility>

#include "platform/secure_wipe.h"

namespace {

constexpr std::string_view PLACEHOLDER = "%s";
constexpr std::string_view MASK = "****";
constexpr std::string_view AUTH_VERB = "AUTH ";

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

// The path of MAIL or RCPT with its parameters behind it, when there are any.
SmtpCommand PathCommand(std::string_view verb, std::string_view address,
                        std::string_view parameters) {
    // Address and parameters stay placeholders, so FillCommand checks both for line breaks. An
    // empty address gives "MAIL FROM:<>", the null sender.
    const std::string format = std::string(verb) + ":<%s>" + (parameters.empty() ? "" : " %s") +
                               "\r\n";
    SmtpCommand made = parameters.empty() ? SmtpCommand(format, {address})
                                          : SmtpCommand(format, {address, parameters});
    // Set even when the line was refused, so the address can still be named in a failure.
    made.Naming(address);
    return made;
}

}  // namespace

bool FillCommand(std::string_view format, std::initializer_list<std::string_view> texts,
                 std::string& command) {
    command.clear();
    const std::string_view* next = texts.begin();
    std::size_t from = 0;
    // Only `format` is searched, so a "%s" inside a filled-in text stays as it is. For "EHLO
    // %s\r\n", `at` is 5 and `from` becomes 7, and the line end is appended after the loop.
    // Placeholders beyond the last text remain in the line.
    for (std::size_t at = format.find(PLACEHOLDER); at != format.npos && next != texts.end();
         at = format.find(PLACEHOLDER, from)) {
        if (HoldsLineBreak(*next)) {
            command.clear();
            return false;
        }
        command.append(format.substr(from, at - from));
        command.append(*next++);
        from = at + PLACEHOLDER.size();
    }
    command.append(format.substr(from));
    return true;
}

std::string_view CommandText(const char* text) {
    return text ? std::string_view(text) : "";
}

// The line's block is reserved whole first: a secret one must not grow
// through blocks released with parts of it inside.
SmtpCommand::SmtpCommand(std::string_view format, std::initializer_list<std::string_view> texts,
                         bool secret)
    : secret_(secret) {
    // An upper bound, since the placeholders are counted too: "AUTH %s %s\r\n" (12) with "PLAIN"
    // and a 20-byte response reserves 37 bytes and fills 33.
    std::size_t size = format.size();
    for (const std::string_view text : texts) size += text.size();
    line_.reserve(size);
    FillCommand(format, texts, line_);
}

SmtpCommand::~SmtpCommand() {
    if (secret_) SecureWipe(line_);
}

// A secret line moves its block along; the short-string buffer a small one
// lived in is wiped behind it.
SmtpCommand::SmtpCommand(SmtpCommand&& other) noexcept
    : line_(std::move(other.line_)), address_(std::move(other.address_)), secret_(other.secret_) {
    // The moved-from object keeps its secret_ flag, so its destructor wipes again, which does no
    // harm.
    if (secret_) SecureWipe(other.line_);
}

SmtpCommand& SmtpCommand::Naming(std::string_view address) {
    address_ = address;
    return *this;
}

std::string SmtpCommand::Shown() const {
    const std::string_view line = std::string_view(line_).substr(0, line_.find("\r\n"));
    if (!secret_) return std::string(line);
    if (!line.starts_with(AUTH_VERB)) return std::string(MASK);
    const std::size_t mechanismEnd = line.find(' ', AUTH_VERB.size());
    // In "AUTH PLAIN abcd" the space is found at 10, so "AUTH PLAIN" is kept and the rest masked.
    return std::string(line.substr(0, mechanismEnd)) + " " + std::string(MASK);
}

std::string_view SmtpCommand::SecretPart() const {
    if (!secret_) return {};
    const std::string_view line = std::string_view(line_).substr(0, line_.find("\r\n"));
    if (!line.starts_with(AUTH_VERB)) return line;
    const std::size_t mechanismEnd = line.find(' ', AUTH_VERB.size());
    // Without this test npos + 1 would wrap to 0 and return the whole line as the secret. The view
    // points into line_ and is good only while this command lives.
    return mechanismEnd == line.npos ? std::string_view() : line.substr(mechanismEnd + 1);
}

namespace command {

SmtpCommand Mail(std::string_view from, std::string_view parameters) {
    return PathCommand("MAIL FROM", from, parameters);
}

SmtpCommand Rcpt(std::string_view to, std::string_view parameters) {
    return PathCommand("RCPT TO", to, parameters);
}

SmtpCommand Data() {
    return SmtpCommand("DATA\r\n", {});
}

SmtpCommand Quit() {
    return SmtpCommand("QUIT\r\n", {});
}

SmtpCommand Rset() {
    return SmtpCommand("RSET\r\n", {});
}

SmtpCommand Ehlo(std::string_view clientName) {
    return SmtpCommand("EHLO %s\r\n", {clientName});
}

SmtpCommand Helo(std::string_view clientName) {
    return SmtpCommand("HELO %s\r\n", {clientName});
}

SmtpCommand StartTls() {
    return SmtpCommand("STARTTLS\r\n", {});
}

SmtpCommand Auth(std::string_view mechanism, std::string_view initialResponse) {
    // With the mechanism alone nothing confidential is on the line, so it is shown in full.
    if (initialResponse.empty()) return SmtpCommand("AUTH %s\r\n", {mechanism});
    return SmtpCommand("AUTH %s %s\r\n", {mechanism, initialResponse}, true);
}

SmtpCommand LoginAnswer(std::string_view answer) {
    // An empty answer still makes the line "\r\n", so it is not mistaken for a refused one.
    return SmtpCommand("%s\r\n", {answer}, true);
}

SmtpCommand CancelLogin() {
    return SmtpCommand("*\r\n", {});
}

}  // namespace command
