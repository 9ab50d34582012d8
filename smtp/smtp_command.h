// The commands of the dialogue as values: each one's text is its line on the
// wire, built in one place for the sequential and the pipelined paths.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Fills each "%s" of `format` with the next of `texts`, in order, into
// `command`. Refuses, leaving `command` empty, when a text holds a CR or LF
// byte, so that no filled-in text can add a line of its own to the command
// stream.
bool FillCommand(std::string_view format, std::initializer_list<std::string_view> texts,
                 std::string& command);

// A zero-terminated text as a view; null reads as empty.
std::string_view CommandText(const char* text);

// One command line, CR LF included. A command whose outside text holds a
// line break has no line (Refused) and must not be sent. A secret one (a
// credential or its encoding) is wiped when it goes and is shown masked.
class SmtpCommand {
  public:
    SmtpCommand(std::string_view format, std::initializer_list<std::string_view> texts,
                bool secret = false);
    ~SmtpCommand();
    SmtpCommand(const SmtpCommand&) = delete;
    SmtpCommand& operator=(const SmtpCommand&) = delete;
    SmtpCommand(SmtpCommand&& other) noexcept;
    SmtpCommand& operator=(SmtpCommand&&) = delete;

    const std::string& Line() const { return line_; }
    bool Refused() const { return line_.empty(); }
    bool Secret() const { return secret_; }
    // The envelope address a MAIL or RCPT names; empty for the others.
    const std::string& Address() const { return address_; }
    // The line as a log may show it, without its CR LF: "AUTH PLAIN ****"
    // for a secret AUTH, "****" for a secret answer.
    std::string Shown() const;
    // The credential a secret command carries: what follows the mechanism of
    // an AUTH, the whole line of an answer; empty for the others.
    std::string_view SecretPart() const;

    SmtpCommand& Naming(std::string_view address);

  private:
    std::string line_;
    std::string address_;
    bool secret_;
};

namespace command {

// `parameters` are the ESMTP parameters behind the path, empty for none.
SmtpCommand Mail(std::string_view from, std::string_view parameters = {});
SmtpCommand Rcpt(std::string_view to, std::string_view parameters = {});
SmtpCommand Data();
SmtpCommand Quit();
SmtpCommand Rset();
SmtpCommand Ehlo(std::string_view clientName);
SmtpCommand Helo(std::string_view clientName);
SmtpCommand StartTls();
// `initialResponse` (already encoded) goes on the same line; a command that
// carries one is secret.
SmtpCommand Auth(std::string_view mechanism, std::string_view initialResponse = {});
// The answer to a login's 334 prompt, always secret (a user name too).
SmtpCommand LoginAnswer(std::string_view answer);
// "*": ends a login exchange the client cannot go on with.
SmtpCommand CancelLogin();

}  // namespace command
