// quendo-send oauth2 login: the device-code sign-in (RFC 8628) that gives a
// host the refresh token for its configuration.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs the command whose arguments follow "oauth2". The sign-in's
// instructions go to `messages`, the refresh token, as a configuration line,
// to `out`. Returns quendo-send's exit status.
int RunOAuth2Command(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& messages);
