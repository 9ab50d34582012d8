// The login mechanisms as pure steps, with no socket: the command that
// starts the exchange, then for each 334 prompt the next step or the end.
// The session drives them with one loop (see CSmtpSession::Login).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "smtp/smtp_auth_method.h"
#include "smtp/smtp_command.h"

// The code a step awaits when no reply may move the exchange on.
inline constexpr int NO_REPLY_ACCEPTED = 0;

struct LoginStep {
    // What goes to the server; none: the next reply is awaited at once.
    std::optional<SmtpCommand> command;
    // The code that moves the exchange on: 334 for another prompt, 235 for
    // its end.
    int awaited;
};

class LoginSteps {
  public:
    virtual ~LoginSteps() = default;
    virtual LoginStep Start() = 0;
    // The step after a 334 whose text behind the code is `prompt`; none when
    // the prompt is not one the mechanism can answer here.
    virtual std::optional<LoginStep> Next(std::string_view prompt) = 0;
};

// Null for a method that is no mechanism (Auth_None, Auth_Auto, ...). The
// texts are copied, to be wiped when the steps go.
std::unique_ptr<LoginSteps> MakeLoginSteps(SmtpAuthMethod method, std::string_view userName,
                                           std::string_view password);
